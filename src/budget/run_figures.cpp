/*
 * Flattens a finished analysis into plain per-source numbers, copying each value from the
 * outcome's records without computing anything new, and hands back the outcome itself beside them.
 */
#include "budget/run_figures.hpp"

namespace zeplix {

AnalysisFigures figures_of(std::shared_ptr<const RunOutcome> outcome) {
  const RunOutcome& o = *outcome;
  AnalysisFigures a;
  // Sources and points count from 1 here, but the vectors filled by push_back count from 0: source
  // IS ends up at a.source[IS - 1].
  for (int IS = 1; IS <= o.NS; ++IS) {
    const SourcePasses& sp = o.sources(IS);
    const PassResult& zero = sp.zero_slope();
    SourceFigures f;
    f.kb = sp.kb_zero_slope();
    f.kb_plus = sp.kb_band_plus();
    f.kb_minus = sp.kb_band_minus();
    f.activity = zero.ACT;
    f.sigma = zero.SIGMA;
    f.activity_plus = sp.band_plus().ACT;
    f.activity_minus = sp.band_minus().ACT;
    f.NP = o.NP;
    for (int IP = 1; IP <= o.NP; ++IP) {
      f.point_activity.push_back(zero.A(IP));
      f.point_efficiency_d.push_back(zero.EFFD(IP));
      f.eta1.push_back(zero.ETA1M(IP));
      f.eta2.push_back(zero.ETA2M(IP));
      f.eta3.push_back(zero.ETA3M(IP));
    }
    a.source.push_back(std::move(f));
  }
  a.solution = o.solution.N0SOL1;
  a.report_uncertainty = o.solution.ER1;
  // Moving the pointer passes on ownership without ending the object's life, so the reference o
  // stays valid.
  a.outcome = std::move(outcome);
  return a;
}

}  // namespace zeplix
