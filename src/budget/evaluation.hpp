// The budget of a measurement in one call: the one entry point of the
// uncertainty budget. It takes one request record (the measurement, its
// nominal analysis and how to evaluate it) and gives the GUM budget, its
// Monte Carlo propagation when asked for, and why there is none when there
// is none; it neither prints nor writes files (the command layer reports
// what it gives).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/budget_output.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "budget/run_figures.hpp"
#include "export/trace.hpp"
#include "import/run_table.hpp"

namespace zeplix {

// The Monte Carlo propagation asked for: none with 0 draws.
struct MonteCarloRequest {
  int draws = 0;
  // --monte-carlo auto: batches of `draws` until the results are stable to
  // the tolerance (GUM Supplement 1, 7.9), at most `max_draws` in all; the
  // tolerance is the stated one, or that of u_c to two significant digits.
  bool adaptive = false;
  std::optional<double> tolerance{};
  long long max_draws = 10000000;
  std::uint64_t seed = 1;
  McStart start = McStart::nominal;              // where the draws' searches start
  NominalSearch search = NominalSearch::newton;  // how, from the nominal start
};

// One evaluation of a measurement's budget. The caller owns what the
// references name for the length of the call.
struct EvaluationRequest {
  // The budget file as read, with its identity.
  const BudgetInputs& inputs;
  InputFileTrace file{};
  // The counts as the measurement reader read them, and the parameters and
  // efficiency model of the run.
  const MeasurementCounts& counts;
  const RunParameters& parameters;
  const EfficiencyModel& model;
  // The run's nominal analysis (the records its observer was handed); none
  // with a fixed kB, where the analysis at that kB is made here.
  std::optional<AnalysisFigures> analysis{};
  std::optional<FixedKb> fixed_kb{};
  BetweenSources between = BetweenSources::scatter_t;
  // The run tables beside the counting files of an imported measurement
  // (null: none), with the names of their files for the messages.
  const import::RunTable* sources_runs = nullptr;
  std::string sources_runs_file{};
  const import::RunTable* background_runs = nullptr;
  std::string background_runs_file{};
  MonteCarloRequest monte_carlo{};
  // The efficiency model's own input quantities (the decay data of the
  // radionuclide), components of the budget; null: none.
  const std::vector<ModelInput>* model_inputs = nullptr;
  int threads = 1;
  // Where the Monte Carlo shows its progress (a terminal); null: nowhere.
  std::ostream* progress = nullptr;
};

// What an evaluation gives: the budget and the Monte Carlo draws in draw
// order, or, with a status other than EXIT_DONE, the sentence that says why
// there is no budget.
struct BudgetEvaluation {
  int status = 0;
  std::string refusal;
  BudgetReport report;
  std::vector<double> draws;
  // What the budget is given with but should be known: Monte Carlo draws
  // of a negative activity, say.
  std::vector<std::string> warnings;
  // The budget file's inputs as the budget used them (without its own decay
  // correction where the import made one).
  BudgetInputs inputs;
};
BudgetEvaluation evaluate_budget(const EvaluationRequest& rq);

// Why an analysis gives nothing to propagate, the first reason of the one
// verdict on results (driver/verdict.hpp), or "" when it is a result.
std::string failed_result(const AnalysisFigures& a);

}  // namespace zeplix
