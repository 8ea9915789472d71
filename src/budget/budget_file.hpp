// The budget file: what the uncertainty budget needs beyond the counting
// files. A small TOML file (docs/formats.md):
//
//   reference_time = 2026-12-22T12:00:00Z      # ISO 8601, UTC
//   [half_life]
//   value = 4500.0
//   uncertainty = 8.0                          # standard uncertainty
//   unit = "d"                                 # s, min, h, d or a (365.25 d)
//   [relative_uncertainty]
//   mass = 0.0005                              # each weighing, independent
//   balance = 0.0002                           # the balance's calibration, common
//   preparation = 0.001                        # each source's preparation, independent
//   live_time = 0.001                          # live-time / dead-time correction
//   background = 0.01                          # or "scatter"
//   [kb]
//   uncertainty = 0.0005                       # cm/MeV, common to all sources
//   dof = 4                                    # of the kB's own determination
//   [[source]]                                 # one per source, in file order
//   start = 2026-12-22T08:00:00Z
//   duration = 1800.0                          # s, optional
//   [[component]]                              # any number
//   name = "adsorption"
//   relative_uncertainty = 0.001               # or uncertainty, or half_width
//   value = 1.0                                # a correction factor, optional: 1
//   distribution = "normal"                    # rectangular, triangular, student-t
//   dof = 50                                   # optional: infinite
//   note = "certificate 123"                   # optional, also in [half_life] and [kb]
//   [note]                                     # notes of the relative uncertainties
//   balance = "calibration certificate C-17"
//
// Dates and times are read in UTC: a time with an offset is converted to
// UTC, one without is taken as UTC; a bare date is its midnight UTC.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/time.hpp"  // utc_seconds

namespace zeplix {

// The probability distribution of an input quantity (GUM 4.3, GUM
// Supplement 1 6.4): a normal law of standard uncertainty u; a rectangular
// law of half-width a (u = a/sqrt 3); a symmetric triangular law of
// half-width a (u = a/sqrt 6); a Student t law scaled by u with nu degrees
// of freedom (GUM Supplement 1 6.4.9: the GUM takes u with nu degrees of
// freedom, the Monte Carlo draws u t_nu).
enum class Distribution { normal, rectangular, triangular, student_t };

const char* distribution_name(Distribution d);

// A named component: a factor that multiplies the result (a correction
// such as a dilution or an impurity correction, value 1 when it only
// carries an uncertainty).
struct NamedComponent {
  std::string name;
  double value = 1;                 // the factor's best estimate
  double relative_uncertainty = 0;  // its standard uncertainty over its value
  Distribution distribution = Distribution::normal;
  double half_width = 0;            // rectangular, triangular: in units of the value
  std::optional<double> dof;        // none: infinite
  std::string note;                 // where the value comes from (a certificate, a reference)
  double uncertainty() const { return relative_uncertainty * value; }
};

struct SourceTiming {
  std::optional<double> start;     // counting start, s since 1970-01-01T00:00:00Z
  std::optional<double> duration;  // s; none: points x repetitions x counting time
};

struct BudgetInputs {
  std::string file;                 // where it was read
  double reference_time = 0;        // s since 1970-01-01T00:00:00Z (UTC)
  bool decay = false;               // half-life and start times given
  double half_life = 0;             // s
  double half_life_uncertainty = 0; // s
  std::string half_life_unit = "s"; // as given, for the table
  double half_life_in_unit = 0, half_life_uncertainty_in_unit = 0;
  double mass = 0;                  // relative standard uncertainties
  double balance = 0;               // common to every weighing
  double preparation = 0;           // of each source, independent
  double live_time = 0;
  double kb_uncertainty = 0;        // cm/MeV, a kB common to all sources
  std::optional<double> kb_dof;     // of the kB's own determination
  double background = 0;
  std::vector<SourceTiming> sources;
  std::vector<NamedComponent> components;
  // The notes of the other components, by their key in the file: "half_life"
  // and "kb" (their tables' note), "mass", "balance", "preparation",
  // "live_time" and "background" (the [note] table).
  std::map<std::string, std::string> notes;
};

// Reads and checks the budget file; throws an Error naming the file and the
// key. `bytes`, when given, receives the bytes read (for the file's
// identity).
BudgetInputs read_budget_file(const std::string& path, std::string* bytes = nullptr);
// The same from text (tests); `name` stands for the file in messages.
BudgetInputs parse_budget(const std::string& text, const std::string& name);

struct MeasurementCounts;

// The counting interval of every source with a decay correction (the
// file's duration, or points x repetitions x counting time) against the
// half-life: more than 50 half-lives leave no counts of the reference
// activity. Returns the refusal naming the file and the source, or "".
std::string check_counting_intervals(const BudgetInputs& b, const MeasurementCounts& m);

}  // namespace zeplix
