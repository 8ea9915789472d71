// The Monte Carlo model of a whole measurement, the same model as the GUM
// budget's, each effect drawn once: the effects that vary between sources
// either one by one (every source count from its Poisson law, every
// weighing, every preparation, and the complete analysis with its kB
// searches on the drawn data) or, with the scatter evaluation, as the
// sources' mean drawn from its Student t law; the common effects
// (background counts and rates, a common kB, half-life, live time,
// balance, the named factors) from their distributions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/monte_carlo.hpp"
#include "budget/run_counts.hpp"

namespace zeplix {

// The Newton searches of the draws and their fallbacks to the simplex,
// added once per draw.
struct McSearchCounts {
  std::atomic<long long> searches{0}, fallbacks{0};
};

// Where the searches of the draws start: about the figures of merit of the
// nominal analysis, or from the fixed starting simplex of the dialog.
enum class McStart { nominal, fixed };

// A kB given for the whole measurement instead of each source's own, with
// its standard uncertainty (cm/MeV).
struct FixedKb {
  double kb = 0, uncertainty = 0;
};

// What the Monte Carlo draws of a measurement are made from. The caller owns
// the measurement and its budget, which must outlive the propagation.
struct McSetup {
  // The parameters and the efficiency model of the run, which every
  // draw's analysis takes as they are, the counts, the budget file and the
  // GUM budget (its evaluation, scatter, slopes).
  const RunParameters& parameters;
  const EfficiencyModel& model;
  const MeasurementCounts& counts;
  const BudgetInputs& inputs;
  const Budget& budget;
  // The nominal analysis: where the searches of every draw start (with
  // McStart::nominal), and what a draw that changes nothing the analysis
  // reads (the scatter evaluation without background) takes as it is.
  const RunOutcome& nominal;
  // The analysis at one given kB, drawn from its uncertainty; none: each
  // source's kB found again in every draw.
  std::optional<FixedKb> fixed_kb{};
  McStart start = McStart::nominal;
  // With the nominal start: Newton's method from it, or a simplex about it.
  NominalSearch search = NominalSearch::newton;
  // The runs of an imported measurement (null: none): every record redrawn
  // from its registered counts, and the import's half-life drawn through
  // each run's decay factor.
  const ImportedRuns* runs = nullptr;
  // When set, every draw adds its Newton searches and fallbacks here.
  McSearchCounts* search_counts = nullptr;
  // The model at the trial kB values, shared by the draws (made from the
  // parameters and the model when this is null).
  const TrialModels* trial = nullptr;
  // When set, called after every draw with the number of draws done, from
  // the thread that did it (so it must be safe to call from several).
  std::function<void(long long)> progress = nullptr;
};

// One draw of the solution activity at the reference time, kBq/g; the
// draw's analysis is written into `work`.
double measurement_draw(const McSetup& setup, std::mt19937_64& g, RunOutcome& work);

// The analysis of one draw's rates (and kB, for a fixed kB) into `out`: the
// one place where a draw runs the analysis.
void draw_analysis(const McSetup& setup, const MeasurementSet& set, double kb, RunOutcome& out);

// A draw of a named factor from its distribution.
double draw_factor(const NamedComponent& c, std::mt19937_64& g);

// The counts of one record redrawn: the disjoint event classes (T, and the
// AB, BC and AC coincidences without the third tube) each from its Poisson
// law, the doubles and D built from them, so that the channels keep their
// correlation; D keeps its difference from AB + BC + AC - 2T.
CountRecord redraw(const CountRecord& c, std::mt19937_64& g);

// The draws in draw order (a draw without a finite result is NaN) and
// their summary, with the searches the draws did.
struct McRun {
  std::vector<double> draws;
  McSummary summary;
};
// `first`: the index of the first draw (a batch of an adaptive run).
McRun measurement_mc(const McSetup& setup, int draws, std::uint64_t seed, int threads, long long first = 0);
McSummary run_measurement_mc(const McSetup& setup, int draws, std::uint64_t seed, int threads);

}  // namespace zeplix
