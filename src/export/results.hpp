// The results of one run as the exports need them, collected from the run
// observer while the report is printed: the program's own numbers in full
// precision, never re-computed from the report's rounded text.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "detector/two_tube.hpp"
#include "driver/observer.hpp"
#include "export/trace.hpp"

namespace zeplix {

// Version of the export layouts (JSON and CSV); raised whenever a field
// changes its meaning or disappears.
inline constexpr int EXPORT_LAYOUT_VERSION = 4;

// A spectrum file that a run used.
struct SpectrumFileUsed {
  std::string file;                   // the path as given
  std::string sha256;                 // of its bytes
  std::optional<double> stated_mean;  // the mean energy the file states, keV
  double mean = 0;                    // the mean energy of its weights on the program's bins, keV
};

// One member of a mixture.
struct MixtureMemberUsed {
  std::string radionuclide;                // its name in the library
  double weight = 0;                       // as given
  std::optional<SpectrumFileUsed> file;    // its evaluated spectrum; none: analytic
};

// The spectrum that the run's bins were filled from.
struct SpectrumUsed {
  std::string source = "analytic";  // "analytic", "file", "shape_factor" or "mixture"
  double endpoint = 0;              // keV, the endpoint of the grid
  double mean = 0;                  // mean energy per emission from the bins, keV
  std::optional<SpectrumFileUsed> file;                 // source "file"
  std::optional<std::array<double, 4>> shape_factor;    // a, b, c, d (source "shape_factor")
  std::vector<MixtureMemberUsed> mixture;               // source "mixture", the first member's activity
};

// The physics of the quenching tables besides kB: the stopping power of the
// Birks integral (the model's Bethe formula, or a table read from a file)
// and whether the wall-effect correction is applied.
struct StoppingTableUsed {
  std::string file;               // the path as given
  std::string sha256;             // of its bytes
  std::size_t rows = 0;
  double first_energy = 0, last_energy = 0;  // keV
};
struct QuenchingUsed {
  std::optional<StoppingTableUsed> table;  // none: the Bethe formula of the scintillator
  bool wall_effect = true;
  // Which energy of a bin gives its quenched energy: "edge" (the upper
  // edge, the model's own), "centre" or "exact" (--quenching).
  std::string rule = "edge";
};

// The command of a run: an activity analysis, or efficiency tables only.
enum class RunMode { activity, efficiency };
// Its name in the exports: "activity" or "efficiency".
inline const char* mode_name(RunMode m) { return m == RunMode::activity ? "activity" : "efficiency"; }

// What the run was asked to do (known to the command line, not to the
// observer).
struct RunInfo {
  RunMode mode = RunMode::efficiency;
  std::string program_version;
  std::string library;              // the library file
  std::string radionuclide;         // its name as listed
  int radionuclide_number = 0;      // position in the library
  std::string scintillator;         // its description as listed
  int scintillator_number = 0;
  std::string background;           // background file, empty when none
  std::string sources;              // source counts file (activity mode)
  int print_option = 0;             // activity mode
  SpectrumUsed spectrum;
  QuenchingUsed quenching;
};

// One conclusion as the report draws it: whether it holds, its threshold,
// and the sources that it names (for the two spreads, the sources with the
// smallest and the largest value; for the three list tests, the sources
// that pass the test).
struct Conclusion {
  std::string name;
  bool flag = false;
  double threshold = 0;
  std::string unit;
  std::string test;            // how a value is compared with the threshold
  std::vector<int> sources;
};

struct SourceResult {
  int number = 0;
  float mass = 0;              // mg
  float counting_time = 0;     // s
  int repetitions = 0;
  SourcePasses passes;         // the eight passes as computed
  int NKB = 0;                 // slot of the kB of zero relative slope
  double kb = 0, kb_uncertainty = 0;              // SKB, SIGMAK
  double activity = 0, activity_uncertainty = 0;  // SACT, SSIGMA
  double max_tdcr = 0;                            // TDCRM
  std::vector<std::string> warnings;              // interpolation warnings, as reported
};

struct SolutionResult {
  double activity = 0, activity_uncertainty = 0;  // N0SOL1, ER1, kBq/g
  double mean_kb = 0;                             // mean interpolated kB, cm/MeV
  std::vector<Conclusion> conclusions;
};

struct EfficiencyRow {
  int table = 0;   // 1: the table of falling ETA0; 2, 3, ...: one typed ETA0 each
  double kb = 0, eta0 = 0, tdcr = 0;
  float phel = 0;
  double eff_ab = 0, eff_bc = 0, eff_ac = 0, eff_t = 0, eff_d = 0;
  // The coincidence efficiency of a two-tube counter at the same light
  // (symmetric tubes of ETA0 / 2 each, detector/two_tube.hpp).
  double eff_two_tube = 0;
};

// The radionuclide and scintillator parameters read from the library.
struct Parameters {
  float Z = 0, A = 0, EMAX = 0;
  int ISIGNE = 0, IFORBN = 0;
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
  double DEL = 0;
  int NCAN = 0;
};

// The emission as the exports name it: "beta-minus" for ISIGNE -1,
// "beta-plus" otherwise.
const char* emission_name(const Parameters& p);

struct RunResults {
  RunInfo info;
  bool started = false;        // any result seen
  Parameters parameters;
  std::vector<double> trial_kb;
  int points = 0;              // NP
  std::vector<SourceResult> sources;
  std::optional<SolutionResult> solution;
  std::vector<EfficiencyRow> efficiency;
  RunTrace trace;              // set by the command line
};

// Collects the results as the driver prints them.
class ResultsCollector : public RunObserver {
 public:
  explicit ResultsCollector(RunInfo info) { results_.info = std::move(info); }
  void inputs(const RunParameters& p, const SpectrumGrid& g, const MeasurementSet& set,
              const std::shared_ptr<const EfficiencyModel>& model) override;
  void source(const SourcePasses& sp, const SourceOutcome& outcome) override;
  void solution(const RunOutcome& outcome) override;
  void efficiency_row(const TableRow& row) override;
  const RunResults& results() const { return results_; }

 private:
  // The parameters and the points go to the results with the first result.
  void start();
  RunResults results_;
  RunParameters parameters_;
  int points_ = 0;
  // What the inputs say of each source: its mass, counting time and
  // repetitions.
  SourceF mass_, time_;
  SourceI repetitions_;
  // The two-tube model of the run's parameters and grid, and that model at
  // the kB of the last efficiency row.
  std::shared_ptr<const TwoTubeModel> two_tube_;
  std::shared_ptr<const TwoTubeAtKb> two_tube_at_;
  double two_tube_kb_ = 0;
  // A decay-data run's model and that model at the kB of the last row.
  std::shared_ptr<const EfficiencyModel> decay_model_;
  std::shared_ptr<const ModelAtKb> decay_at_;
};

// The conclusions of the final results as the exports list them, with
// their thresholds.
std::vector<Conclusion> export_conclusions(const Conclusions& c);

// The name of a kB slot's role in the exports: "trial", "zero_slope",
// "slope_plus_uncertainty", "slope_minus_uncertainty".
const char* slot_role(SourcePasses::Role role);

// The theoretical TDCR and ratios of one point of a pass, and the measured
// ratios (quotients of the single-precision rates, in double precision).
struct PointRatios {
  double tdcr_theoretical = 0;
  double t_ab = 0, t_bc = 0, t_ac = 0;                          // measured T/AB, T/BC, T/AC
  double t_ab_theoretical = 0, t_bc_theoretical = 0, t_ac_theoretical = 0;
};
PointRatios point_ratios(const SourceData& src, const PassResult& pass, int IP);

}  // namespace zeplix
