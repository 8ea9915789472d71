/*
 * Copies a finished analysis into the budget's own structures without recomputing anything; the
 * outcome must not be null.
 */
#include "budget/run_figures.hpp"

namespace zeplix {

AnalysisFigures figures_of(std::shared_ptr<const RunOutcome> outcome) {
  const RunOutcome& o = *outcome;
  AnalysisFigures a;
  const int NKB = o.NKB;
  for (int IS = 1; IS <= o.NS; ++IS) {
    const SourcePasses& sp = o.sources(IS);
    // With NKB = 5, pass 5 is the zero-slope kB and passes 6 and 7 its band's upper and lower
    // ends.
    const PassResult& zero = sp.pass(NKB);
    SourceFigures f;
    f.kb = sp.KB(NKB);
    f.kb_plus = sp.KB(NKB + 1);
    f.kb_minus = sp.KB(NKB + 2);
    f.activity = zero.ACT;
    f.sigma = zero.SIGMA;
    f.activity_plus = sp.pass(NKB + 1).ACT;
    f.activity_minus = sp.pass(NKB + 2).ACT;
    f.NP = o.NP;
    // Point IP, counted from 1, lands at vector index IP - 1.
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
  // The result now shares ownership, and outcome is null afterwards.
  a.outcome = std::move(outcome);
  return a;
}

}  // namespace zeplix
