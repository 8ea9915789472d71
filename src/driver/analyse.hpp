// The analysis of a measurement set: every kB pass of every source, each
// source's outcome, the solution and the conclusions, as records. The
// dialog, the batch commands, the budget and its Monte Carlo draws and the
// validation tools all call it; it writes nothing (the interpolation
// warnings are kept in the records, for the dialog to print).
#pragma once

#include <functional>
#include <memory>

#include "analysis/analysis.hpp"
#include "driver/pass.hpp"
#include "driver/run_inputs.hpp"
#include "input/input.hpp"

namespace zeplix {

// The sources' results as the final results read them: by kB slot and
// source, the activity line of each pass (its activity ACT with
// uncertainty SIGMA, its slope AQ in kBq/g per unit of TDCR and the
// relative slope's uncertainty SIGAX, %), and by source its outcome and its
// largest TDCR.
struct SourceSummary {
  SlotSource ACT, SIGMA, AQ, SIGAX;
  SourceD SKB, SIGMAK, SACT, SSIGMA, TDCRM;
};

// Everything an analysis finds.
struct RunOutcome {
  int NS = 0, NP = 0, NKB = 0;  // sources, points, the slot of zero slope
  // At kB values given from outside (analyse_at_kb): no trial passes and
  // no conclusions (see there).
  bool given_kb = false;
  Vec<SourcePasses, MAXS> sources;  // by source
  SourceSummary summary;
  SolutionActivity solution;        // N0SOL1, ER1
  Conclusions conclusions;
  // Searches done by Newton's method, and those of them that did not
  // converge and were done again by the simplex.
  int newton_searches = 0, newton_fallbacks = 0;

  SourceOutcome outcome(int IS) const {
    return {summary.SKB(IS), summary.SIGMAK(IS), summary.SACT(IS), summary.SSIGMA(IS)};
  }
};

// How far an analysis has got: kB passes finished and figure-of-merit
// searches done, over all sources.
struct PassProgress {
  int sources = 0;
  int passes_done = 0, passes_total = 0;
  int searches_done = 0, searches_total = 0;
};
using ProgressFn = std::function<void(const PassProgress&)>;

// Called with the number of a source whose passes and outcome are all in
// the outcome record.
using SourceReadyFn = std::function<void(int IS)>;

struct AnalysisOptions {
  // Searches at once (1: in the calling thread, in the order of a
  // sequential run; the results are the same bits for any number).
  int threads = 1;
  // Called from the calling thread only: after each task it runs, or while
  // it waits, and once at the end with everything done.
  ProgressFn progress;
  // Called from the calling thread for source 1, 2, ... NS in this order,
  // each as soon as that source is complete, while the later sources may
  // still be computed.
  SourceReadyFn ready;
  // Where the searches start: with none, from the fixed starting simplex
  // of the dialog; else from the figures of merit of the same source, kB
  // slot and point in `nominal` (an analysis of nearby data of the same
  // shape), searched on as `search` says: fewer steps, to the same
  // tolerance or a tighter one.
  const RunOutcome* nominal = nullptr;
  NominalSearch search = NominalSearch::simplex;
  // The models at the trial kB values made before from the same model,
  // taken where they fit; none: the analysis makes those of its trial kB
  // values.
  const TrialModels* trial = nullptr;
};

// The run's legacy model: Birks' law with the wall effect and the
// quenching physics of `p`, and the Poisson statistics of EFFIC2 on the
// spectrum grid `g`.
BirksPoissonModel legacy_model(const RunParameters& p, const SpectrumGrid& g);

// The eight passes of every source of `set` on `model`: the trial passes,
// the kB of zero relative slope and the two kB values of its uncertainty
// band, each source's outcome, the solution (SETSOUR) and the conclusions.
// `p` gives the trial kB values and the searches' DEL. An outcome record
// may be used again (a draw of the budget keeps one): every number of its
// NS sources and NP points that the analysis computes is written, and what
// it does not compute (further points or sources, the trial slots of an
// analysis at given kB values) keeps what the record held.
void analyse(const RunParameters& p, const EfficiencyModel& model, const MeasurementSet& set,
             const AnalysisOptions& options, RunOutcome& out);
std::unique_ptr<RunOutcome> analyse(const RunParameters& p, const EfficiencyModel& model,
                                    const MeasurementSet& set, const AnalysisOptions& options = {});

// What a pass at a kB given from outside takes as its activity: the plain
// mean of its point activities with their scatter about it (SIGMA, the
// standard deviation of the mean, 0 for one point: any number of counting
// points from 1), or the activity line of the pass, as a kB pass of
// analyse has it (three points at least).
enum class GivenKbActivity { point_mean, activity_line };

// The activity of every source at a kB given from outside and at kb +- u
// (kb - u held at 0), in slots NKB, NKB + 1 and NKB + 2. The source's
// outcome and the solution follow as in analyse; there are no trial
// passes and no conclusions.
void analyse_at_kb(const RunParameters& p, const EfficiencyModel& model, const MeasurementSet& set,
                   double kb, double u, GivenKbActivity activity, RunOutcome& out);
std::unique_ptr<RunOutcome> analyse_at_kb(const RunParameters& p, const EfficiencyModel& model,
                                          const MeasurementSet& set, double kb, double u,
                                          GivenKbActivity activity = GivenKbActivity::point_mean);

}  // namespace zeplix
