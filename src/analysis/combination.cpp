// Combination of the sources of one solution: the plain mean of the source
// activities with the experimental standard deviation of that mean.

#include <cmath>

#include "analysis/analysis.hpp"

namespace zeplix {

SolutionActivity SETSOUR(int NS, const SourceD& SACT, const SourceD& SSIGMA) {
  // A single source keeps its own activity and combined uncertainty.
  if (NS == 1) return {SACT(1), SSIGMA(1)};

  // Every source counts equally; SSIGMA takes no part from here on.
  double SUM = 0.0;
  for (int IS = 1; IS <= NS; ++IS) SUM = SUM + SACT(IS);
  const double N0SOL1 = SUM / static_cast<double>(NS);

  double SUMD2 = 0.0;
  for (int IS = 1; IS <= NS; ++IS) {
    const double D = SACT(IS) - N0SOL1;
    SUMD2 = SUMD2 + D * D;
  }
  const int NN1 = NS * (NS - 1);  // integer product
  return {N0SOL1, std::sqrt(SUMD2 / static_cast<double>(NN1))};
}

}  // namespace zeplix
