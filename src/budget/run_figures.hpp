// What the budget reads of an analysis, in the form it reads it: the
// figures of every source (its kB band, its activities there and its point
// figures at the kB of zero slope) and of the solution, taken from the
// records of the driver's analysis (driver/analyse.hpp), which does all
// the work, so that the nominal figures are the report's to the last bit.
#pragma once

#include <memory>
#include <vector>

#include "driver/analyse.hpp"

namespace zeplix {

struct SourceFigures {
  double kb = 0, kb_plus = 0, kb_minus = 0;      // zero slope and the ends of its band
  double activity = 0;                           // at kb, kBq/g
  double sigma = 0;                              // scatter of its point activities, kBq/g
  double activity_plus = 0, activity_minus = 0;  // at the ends of the kB band
  int NP = 0;
  std::vector<double> point_activity, point_efficiency_d;  // at kb, by point
  std::vector<double> eta1, eta2, eta3;          // figures of merit at kb, by point
};

struct AnalysisFigures {
  std::vector<SourceFigures> source;
  double solution = 0;         // plain mean of the source activities, kBq/g
  // The report's own uncertainty of that mean: the scatter of the sources,
  // or for one source its point scatter combined with half its kB spread.
  double report_uncertainty = 0;
  // The whole outcome: the rates of every point, and the figures of merit
  // where a later analysis may start its searches.
  std::shared_ptr<const RunOutcome> outcome;
};

// The figures of an outcome of the analysis.
AnalysisFigures figures_of(std::shared_ptr<const RunOutcome> outcome);

}  // namespace zeplix
