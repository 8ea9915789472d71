// What the sections of the validation page share: the page text, the
// program's routines wrapped for symmetric tubes, the program's analysis of
// a measurement (`analyse`) on the files of a directory, and the files of
// the source tree.
//
// Each section is a function that returns its markdown, its rows of the
// summary table and its plots; validation.cpp puts them together.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "detector/efficiency_model.hpp"
#include "driver/analyse.hpp"
#include "generator/measurement_generator.hpp"
#include "input/library_entries.hpp"
#include "types/capacities.hpp"
#include "support/formatted.hpp"
#include "validation/svg_plot.hpp"

namespace zeplix {
struct SpectrumChoice;
}

namespace zeplix::validation {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Text.

// Appends the printf-formatted text to `text` (a line of at most 4 KiB).
__attribute__((format(printf, 2, 3))) void add(std::string& text, const char* fmt, ...);
void add_v(std::string& text, const char* fmt, va_list ap);

class Page {
 public:
  __attribute__((format(printf, 2, 3))) void f(const char* fmt, ...);
  void s(const std::string& t) { text_ += t; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Percent deviation of a model value from its reference.
inline double percent(double model, double ref) { return (model / ref - 1.0) * 100.0; }

// ---------------------------------------------------------------------------
// What a section gives back.

// The kinds of row in the summary table.
inline constexpr const char* kIndependent = "independent reference";
inline constexpr const char* kSelf = "self-consistency";
inline constexpr const char* kUnchecked = "no reference";

struct SummaryRow {
  std::string stage, kind, reference, result;
};

struct Section {
  std::string markdown;
  std::vector<SummaryRow> summary;
  std::vector<std::pair<std::string, std::string>> plots;  // file name, SVG text
  void plot(const std::string& name, const plot::Figure& fig) {
    plots.emplace_back(name, plot::render(fig));
  }
};

inline const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};

// ---------------------------------------------------------------------------
// Interruption: a signal asks the run to stop; long loops call this and it
// throws, so that every temporary directory is removed on the way out.

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};
void check_interrupt();
// Set by the signal handler of the tool.
void request_stop(int signal_number);
int stop_signal();

// ---------------------------------------------------------------------------
// Files.

void write_file(const fs::path& path, const std::string& text);
std::string read_file(const fs::path& path);

// A fresh private directory `parent/prefix-XXXXXX`, removed with everything
// in it when the object goes (unless released).
class ScratchDir {
 public:
  ScratchDir(const fs::path& parent, const std::string& prefix);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------
// The bundled library, examples/DONNE.TAB.

struct Scintillator {
  std::string name;
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
};

struct Nuclide {
  std::string name;
  float Z = 0, A = 0, EMA = 0;
  int INTER = 0;  // -1 beta minus allowed, -2 unique first forbidden, +1 beta plus
  // ISIGNE and IFORBN of the code, as the dialog takes them.
  int sign() const { return emission_class(INTER).ISIGNE; }
  int forbiddenness() const { return emission_class(INTER).IFORBN; }
};

struct Library {
  std::vector<Nuclide> nuclides;
  std::vector<Scintillator> scintillators;
  const Nuclide& nuclide(const std::string& name) const;
  // The position of the nuclide in the library, from 1; 0 when it is not there.
  int position(const std::string& name) const;
};

Library read_library(const fs::path& path);

// A directory `name` of `scratch` with a copy of the bundled library
// examples/DONNE.TAB of the source tree `root`, for a simulated measurement
// and its analysis.
fs::path library_dir(const fs::path& root, const fs::path& scratch, const std::string& name);

// The generator's settings that write the measurement files BACKGR.DAT and
// SOURCES.DAT into `dir` from its library DONNE.TAB, where analyse reads
// them.
generator::Settings generated_in(const fs::path& dir);

// Everything a section may use.
struct Inputs {
  fs::path root;     // the source tree
  fs::path scratch;  // a private directory for the analyses
  Library library;   // examples/DONNE.TAB
};

// ---------------------------------------------------------------------------
// The program's routines.

struct Spectrum {
  Grid EB, SPEB;
};

// SPECTB on NCAN bins up to the endpoint EMAX, keV.
void tabulate(const Nuclide& n, float EMAX, int NCAN, Spectrum& sp);

struct Efficiencies {
  double ETA0 = 0, TDCR = 0, CEAB = 0, CET = 0, CED = 0;
};

// The efficiencies of symmetric tubes at the detector figure of merit ETA0,
// ETA1 = ETA2 = ETA3 = ETA0/3, as in the program's efficiency table, from
// the model at one kB.
Efficiencies symmetric(double ETA0, const ModelAtKb& M);
// The symmetric-tube efficiencies at a given TDCR, ETA0 found by
// solve_log_eta on CET/CED, which rises with ETA0, over the whole range of
// ETA0 from 1e-4 to 1e4.
Efficiencies at_tdcr(double target, const ModelAtKb& M);
// ln ETA0 where symmetric tubes give TDCR t, by Brent's method on the
// bracket [a, b] of ln ETA0 (TDCR rises with ETA0), to 1e-11 in ln ETA0.
double solve_log_eta(double t, const ModelAtKb& M, double a, double b);
// The largest TDCR that symmetric tubes reach in that range.
double highest_tdcr(const ModelAtKb& M);

// ---------------------------------------------------------------------------
// The whole activity analysis: the program's `analyse`, as the dialog's
// activity run calls it.

struct PassRecord {
  int IS = 0, K = 0;
  double XKB = 0, ACT = 0, SIGMA = 0, SLOPE = 0, SIGAX = 0;
};

// What an analysis read: the run's parameters, its spectrum grid and its
// measurement set.
struct AnalysisInputs {
  RunParameters parameters;
  SpectrumGrid grid;
  MeasurementSet set;
};

struct Analysis {
  std::unique_ptr<AnalysisInputs> in;
  std::unique_ptr<RunOutcome> outcome;
  std::vector<PassRecord> passes;  // by source, then kB slot
  const SourceSummary& summary() const { return outcome->summary; }
  const SolutionActivity& solution() const { return outcome->solution; }
  double mean_kb() const;
};

// The analysis of the measurement files BACKGR.DAT and SOURCES.DAT in
// `dir` with the radionuclide at position `nuclide` of its library
// DONNE.TAB and the first scintillator, at the trial kB values that the
// dialog offers. `spectrum` (null: the analytic one) and `quenching` are
// the physics choices of a batch run.
// A mixture's members are each evaluated on their own grid, as a run does,
// unless `common_grid` asks for the one grid up to the largest endpoint.
Analysis analyse(const fs::path& dir, int nuclide = 1, const SpectrumChoice* spectrum = nullptr,
                 QuenchingChoice quenching = {}, bool common_grid = false);

// ---------------------------------------------------------------------------
// The sections, in the order of the page.

Section section_spectrum(const Inputs& in);
Section section_stopping(const Inputs& in);
Section section_efficiency(const Inputs& in);
Section section_recovery(const Inputs& in);
Section section_sensitivity(const Inputs& in);
Section section_decay(const Inputs& in);

}  // namespace zeplix::validation
