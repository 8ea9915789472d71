#include "budget/evaluation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "budget/run_counts.hpp"
#include "driver/pass.hpp"
#include "driver/analyse.hpp"
#include "driver/verdict.hpp"
#include "support/error.hpp"
#include "support/exit_status.hpp"
#include "support/progress.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace {

// An imported measurement: the run tables beside its files give each
// record's registered counts and the import's decay correction, which takes
// the place of the budget's own (a measurement is never corrected twice:
// the inputs then lose theirs).
struct RunsUsed {
  std::string refusal;  // the request cannot be evaluated ("" when it can)
  std::optional<ImportedRuns> runs;
  std::vector<std::string> notes;
  bool replaces_decay = false;  // the import's decay correction replaces the budget file's
};
RunsUsed use_runs(const EvaluationRequest& rq) {
  const BudgetInputs& inputs = rq.inputs;
  RunsRead read = imported_runs(rq.sources_runs, rq.sources_runs_file, rq.background_runs, rq.background_runs_file,
                                rq.counts);
  RunsUsed used;
  used.runs = std::move(read.runs);
  used.notes = std::move(read.why);
  const std::optional<ImportedRuns>& runs = used.runs;
  // What the import corrected is recorded in the sources file itself (its
  // description line) and in its run table: either is enough to never
  // correct the rates for decay again, with or without the other.
  const std::optional<double>& recorded = rq.counts.corrections.decay_reference;
  const bool in_table = runs && runs->decay;
  if (in_table && recorded && std::fabs(*recorded - runs->decay->reference_time) > 0.5) {
    used.refusal = runs->sources_table + ": its decay correction to " + iso_utc(runs->decay->reference_time) +
                   " is not the one that the sources file's description line records (to " + iso_utc(*recorded) +
                   ")";
    return used;
  }
  if (in_table || recorded) {
    const double corrected_to = in_table ? runs->decay->reference_time : *recorded;
    const std::string where = in_table ? runs->sources_table : std::string("the sources file's description line");
    if (std::fabs(inputs.reference_time - corrected_to) > 0.5) {
      used.refusal = inputs.file + ", reference_time: " + iso_utc(inputs.reference_time) + " is not the time " +
                     iso_utc(corrected_to) + " to which the import corrected the rates for decay (" + where +
                     "); give that time, or import again with this one";
      return used;
    }
    if (inputs.decay)
      used.notes.push_back("the budget file's half-life and start times are not used: the import corrected the "
                           "rates with its own");
    used.replaces_decay = true;
  }
  if (runs && runs->counted > 0)
    used.notes.push_back("counting statistics from the registered counts of " + std::to_string(runs->counted) +
                         " of " + std::to_string(runs->records) +
                         " records (the run tables beside the counting files)");
  return used;
}

// The adaptive Monte Carlo (GUM Supplement 1, 7.9): batches until the mean,
// the standard uncertainty and both interval ends are stable to the
// tolerance of the clause 8 comparison, which then uses the same tolerance.
void adaptive_mc(const EvaluationRequest& rq, McSetup& setup, BudgetReport& r, BudgetEvaluation& e) {
  const MonteCarloRequest& mc_rq = rq.monte_carlo;
  // The model at the trial kB values and the search counts, once for every batch.
  const std::unique_ptr<const TrialModels> trial = trial_models(rq.parameters, rq.model);
  setup.trial = trial.get();
  McSearchCounts counts;
  setup.search_counts = &counts;
  AdaptiveSettings settings;
  settings.batch = mc_rq.draws;
  settings.max_draws = mc_rq.max_draws;
  settings.stated = mc_rq.tolerance.has_value();
  settings.tolerance = mc_rq.tolerance ? *mc_rq.tolerance : validate_gum(r.budget.combined, 0, 0).tolerance;
  // The scatter of two or three sources is drawn from a Student t law of at
  // most two degrees of freedom, which has no variance.
  settings.ends_only = r.budget.between != BetweenSources::propagated && r.budget.scatter_law_dof() <= 2;
  AdaptiveRun run = run_adaptive(
      [&](long long first, int count) {
        std::optional<ProgressLine> line;
        if (rq.progress) {
          line.emplace(*rq.progress, "zeplix7: Monte Carlo batch " + std::to_string(first / count + 1), count);
          setup.progress = [&line](long long done) { line->update(done); };
        }
        std::vector<double> draws = measurement_mc(setup, count, mc_rq.seed, rq.threads, first).draws;
        setup.progress = nullptr;
        return draws;
      },
      settings);
  r.adaptive = run.outcome;
  McSummary summary = summarise(run.draws, mc_rq.seed);
  summary.newton = setup.start == McStart::nominal && setup.search == NominalSearch::newton && !setup.fixed_kb;
  summary.newton_searches = counts.searches.load();
  summary.newton_fallbacks = counts.fallbacks.load();
  e.draws = std::move(run.draws);
  r.monte_carlo = std::move(summary);
  if (r.monte_carlo->draws > 0) {
    r.validation = validate_gum_within(r.budget.combined, r.monte_carlo->low, r.monte_carlo->high, settings.tolerance);
    if (!settings.stated) r.validation->digits = 2;
  }
}

// The budget of the nominal analysis `a` and its Monte Carlo propagation.
void evaluate(const EvaluationRequest& rq, const AnalysisFigures& a, const ImportedRuns* runs,
              const std::vector<std::string>& run_notes, BudgetEvaluation& e) {
  const BudgetInputs& inputs = e.inputs;
  const MeasurementCounts& m = rq.counts;
  BudgetSettings settings;
  settings.between = rq.between;
  settings.fixed_kb = rq.fixed_kb.has_value();
  settings.kb_uncertainty = rq.fixed_kb ? rq.fixed_kb->uncertainty : 0.0;
  settings.threads = rq.threads;
  settings.model_inputs = rq.model_inputs;
  // The counting statistics of an imported measurement from the counts
  // registered, not from rate x T.
  std::optional<CountingStatistics> counted;
  if (runs) {
    counted = counting_statistics(m, *runs);
    settings.counting = &*counted;
    settings.runs = runs;
  }
  BudgetReport& r = e.report;
  r.budget = make_budget(inputs, m, a, rq.parameters, rq.model, settings);
  for (const std::string& n : run_notes) r.budget.notes.push_back(n);
  r.file = rq.file;
  const MonteCarloRequest& mc_rq = rq.monte_carlo;
  if (mc_rq.draws <= 0) return;
  McSetup setup{.parameters = rq.parameters,
                .model = rq.model,
                .counts = m,
                .inputs = inputs,
                .budget = r.budget,
                .nominal = *a.outcome,
                .fixed_kb = rq.fixed_kb,
                .start = mc_rq.start,
                .search = mc_rq.search,
                .runs = runs};
  const auto started = std::chrono::steady_clock::now();
  if (mc_rq.adaptive) {
    adaptive_mc(rq, setup, r, e);
  } else {
    std::optional<ProgressLine> line;
    if (rq.progress) {
      line.emplace(*rq.progress, "zeplix7: Monte Carlo draws", mc_rq.draws);
      setup.progress = [&line](long long done) { line->update(done); };
    }
    McRun mc = measurement_mc(setup, mc_rq.draws, mc_rq.seed, rq.threads);
    line.reset();  // wiped before the budget is printed
    e.draws = std::move(mc.draws);
    r.monte_carlo = std::move(mc.summary);
    if (r.monte_carlo->draws > 0)
      r.validation = validate_gum(r.budget.combined, r.monte_carlo->low, r.monte_carlo->high);
  }
  // An activity below zero is no activity: draws there say that the input
  // uncertainties are too large for the measurement model to be propagated
  // as if it were linear, and the interval may reach below zero.
  const auto negative = std::count_if(e.draws.begin(), e.draws.end(), [](double y) { return y < 0; });
  if (negative > 0)
    e.warnings.push_back(std::to_string(negative) + " of " + std::to_string(e.draws.size()) +
                         " Monte Carlo draws give an activity below zero: the input uncertainties are too large "
                         "for this measurement model, and its interval and uncertainty are not those of an activity");
  r.mc_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

std::string failed_result(const AnalysisFigures& a) { return verdict(*a.outcome).first_reason(); }

BudgetEvaluation evaluate_budget(const EvaluationRequest& rq) {
  BudgetEvaluation e;
  e.inputs = rq.inputs;
  try {
    // With a fixed kB no dialog ran: the analysis at that kB.
    std::optional<AnalysisFigures> at_kb;
    if (!rq.analysis) {
      const auto set = std::make_unique<const MeasurementSet>(net_rates(rq.counts));
      at_kb = figures_of(analyse_at_kb(rq.parameters, rq.model, *set, rq.fixed_kb->kb, rq.fixed_kb->uncertainty));
    }
    const AnalysisFigures& a = rq.analysis ? *rq.analysis : *at_kb;
    // A result that is no number: a budget of it would show a standard
    // uncertainty of 0 or NaN for a value that is none.
    if (const std::string why = failed_result(a); !why.empty()) {
      e.status = EXIT_FAILED_ANALYSIS;
      e.refusal = std::string("no uncertainty budget") + (rq.monte_carlo.draws > 0 ? " and no Monte Carlo" : "") +
                  ": the analysis failed: " + why;
      return e;
    }
    RunsUsed used = use_runs(rq);
    if (!used.refusal.empty()) {
      e.status = EXIT_INPUT;
      e.refusal = std::move(used.refusal);
      return e;
    }
    if (used.replaces_decay) e.inputs.decay = false;
    evaluate(rq, a, used.runs ? &*used.runs : nullptr, used.notes, e);
  } catch (const Error& x) {
    e.status = x.exit_status();
    e.refusal = x.what();
  }
  return e;
}

}  // namespace zeplix
