// The budget file: what the uncertainty budget needs beyond the counting
// files. A small TOML file (docs/formats.md):
//
//   reference_time = 2026-12-22T12:00:00Z      # ISO 8601, UTC
//   [half_life]
//   value = 4500.0
//   uncertainty = 8.0                          # standard uncertainty
//   unit = "d"                                 # s, min, h, d or a (365.25 d)
//   [relative_uncertainty]
//   mass = 0.0005                              # each weighing
//   live_time = 0.001                          # live-time / dead-time correction
//   background = 0.01                          # or "scatter"
//   [[source]]                                 # one per source, in file order
//   start = 2026-12-22T08:00:00Z
//   duration = 1800.0                          # s, optional
//   [[component]]                              # any number
//   name = "adsorption"
//   relative_uncertainty = 0.001
//   dof = 50                                   # optional: infinite
//
// Dates and times are read in UTC: a time with an offset is converted to
// UTC, one without is taken as UTC; a bare date is its midnight UTC.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/time.hpp"  // utc_seconds

namespace zeplix {

// A budget file that cannot be used: the message names the file and the
// key. The command ends with status 2.
class BudgetError : public std::runtime_error {
 public:
  BudgetError(const std::string& file, const std::string& key, const std::string& what)
      : std::runtime_error(file + (key.empty() ? "" : ", " + key) + ": " + what) {}
};

struct NamedComponent {
  std::string name;
  double relative_uncertainty = 0;
  std::optional<double> dof;  // none: infinite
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
  double live_time = 0;
  bool background_from_scatter = false;
  double background = 0;
  std::vector<SourceTiming> sources;
  std::vector<NamedComponent> components;
};

// Reads and checks the budget file; throws BudgetError.
BudgetInputs read_budget_file(const std::string& path);
// The same from text (tests); `name` stands for the file in messages.
BudgetInputs parse_budget(const std::string& text, const std::string& name);

struct MeasurementCounts;

// The counting interval of every source with a decay correction (the
// file's duration, or points x repetitions x counting time) against the
// half-life: more than 50 half-lives leave no counts of the reference
// activity. Returns the refusal naming the file and the source, or "".
std::string check_counting_intervals(const BudgetInputs& b, const MeasurementCounts& m);

}  // namespace zeplix
