// The uncertainty budget of a batch activity run: its options, the checks
// before the run, and the budget after it (standard output, exports,
// plots). The dialog, its console transcript and its report are not
// touched: the budget is formed from the records that the run hands its
// observer, with no analysis of its own after the run. With --fixed-kb no
// dialog runs: the budget's analysis is the one at the given kB.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "budget/measurement_mc.hpp"
#include "driver/verdict.hpp"
#include "import/run_table.hpp"

// The command line's parser; only the units that read options include it.
namespace CLI {
class App;
}

namespace zeplix {

struct BudgetEvaluation;
struct BudgetHeadline;
class FileLines;
struct InputFileTrace;
struct LibraryEntries;
struct MeasurementDetails;
struct ReportBudget;
class RunObserver;

// Draws of --monte-carlo. The 95 % coverage interval of M draws is bounded
// by order statistics with (1 - p) M = M / 20 draws outside it: with 20
// draws it is the range of the sample, and its ends rest on the one or two
// most extreme draws. At least 100 draws (5 / (1 - p)) leave five draws
// outside the interval, the fewest that make it more than the sample's
// extremes while a test of the whole command still runs in seconds. GUM
// Supplement 1 (7.2.2) recommends M large compared with 1 / (1 - p), 10^4
// for p = 0.95: fewer draws are warned.
inline constexpr int MC_MIN_DRAWS = 100;
inline constexpr int MC_RECOMMENDED_DRAWS = 10000;
inline constexpr int MC_MAX_DRAWS = 10000000;
// The batch of --monte-carlo auto: M = max(100 / (1 - p), 10^4) draws (GUM
// Supplement 1, 7.9.2 b), at most MC_MAX_DRAWS in all.
inline constexpr int MC_BATCH_DRAWS = 10000;
// --fixed-kb and --kb-uncertainty, cm/MeV: the physical range of kB.
inline constexpr double MAX_OPTION_KB = MAX_PHYSICAL_KB;

struct BudgetOptions {
  std::string file;              // --budget
  int monte_carlo = 0;           // --monte-carlo N (with auto: the batch size)
  bool mc_auto = false;          // --monte-carlo auto: batches until stable
  std::optional<double> mc_tolerance;  // --mc-tolerance, kBq/g
  std::uint64_t seed = 1;        // --seed
  std::optional<double> fixed_kb;
  double kb_uncertainty = 0;
  std::string json, csv;         // --budget-json, --budget-csv
  McStart mc_start = McStart::nominal;               // --mc-start: nominal or fixed
  NominalSearch mc_search = NominalSearch::newton;         // --mc-search: newton or simplex (with a nominal start)
  BetweenSources between = BetweenSources::scatter_t;  // --between-sources
  std::string mc_draws;          // --mc-draws FILE
  bool requested() const { return !file.empty(); }
};

void add_budget_options(CLI::App& activity, BudgetOptions& o);

// Threads of the budget's runs: --threads, else the context's, else all cores.
int budget_threads(int option, int context);

// What the budget needs to know of the request.
struct BudgetRequest {
  std::string plots;
  // The library as the command line read it, and the 1-based entries of
  // the radionuclide and the scintillator.
  const LibraryEntries* library = nullptr;
  int nuclide = 0, scintillator = 0;
  int threads = 1;
  // The run's identity, for the footers of the budget's plots.
  std::string identity;
  // The run tables beside the counting files that name their digests (an
  // imported measurement): the registered counts and the import's decay
  // correction of every record.
  std::optional<import::RunTable> background_runs, sources_runs;
  std::string background_runs_file, sources_runs_file;
  // Show the Monte Carlo's progress on the error stream (a terminal).
  bool progress = false;
  // The input quantities of the run's efficiency model (the decay data of
  // a --decay-data run), components of the budget.
  std::vector<ModelInput> model_inputs;
  // The efficiency model of the fixed-kB path on the run's parameters;
  // none: the legacy model on the library entry's analytic spectrum.
  std::function<std::unique_ptr<const EfficiencyModel>(const RunParameters&)> model;
};

class BudgetCommand {
 public:
  explicit BudgetCommand(BudgetOptions o);
  ~BudgetCommand();
  // Checks the options, reads the budget file and matches it with the
  // counting files before the run; returns an error message (the command
  // ends with status 2) or an empty text. `measurement`, when given, is
  // what the measurement reader found in the files (the counts are taken
  // from it); otherwise the files are read here.
  std::string check(const FileLines* background, const FileLines& sources,
                    const MeasurementDetails* measurement);
  // What the options ask for that is allowed but weak (few Monte Carlo
  // draws), for standard error.
  std::vector<std::string> option_warnings() const;
  // The observer to give the dialog: forwards everything to `next` (may be
  // null) and keeps the run's parameters, its model and its outcome.
  RunObserver* observer(RunObserver* next);
  // The budget file's identity (after check).
  const InputFileTrace& file_trace() const;
  // After a run that ended well: the budget and its Monte Carlo
  // propagation. Returns the exit status.
  int compute(const BudgetRequest& rq, std::ostream& err);
  // What the batch summary leads with (after compute).
  BudgetHeadline headline() const;
  // The budget to `out`, the exports. Returns the exit status.
  int write(const BudgetRequest& rq, std::ostream& out, std::ostream& err);
  // The fixed-kB path: no dialog, no trial passes. Returns the exit status.
  int run_fixed_kb(const BudgetRequest& rq, std::ostream& out, std::ostream& err);
  bool fixed_kb() const { return options_.fixed_kb.has_value(); }
  // The budget's part of the HTML report, once write() has made it; null before.
  const ReportBudget* report_budget() const;

 private:
  // Keeps the evaluation `e` when it gave a budget, else reports why it
  // gave none; returns the exit status.
  int evaluated(BudgetEvaluation e, std::ostream& err);
  struct Impl;
  BudgetOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeplix
