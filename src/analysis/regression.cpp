// Least-squares straight line of the point activities against TDCR.

#include <cmath>

#include "analysis/analysis.hpp"

namespace zeplix {

namespace {

// The numerators under the two roots are sums of squares written as
// differences of large sums; for points with no scatter they may round to a
// small negative number, which stands for zero.
double root_of_residue(double NUM, double DEN) {
  if (NUM < 0.0) return 0.0;
  return std::sqrt(NUM / DEN);
}

}  // namespace

// Needs NP >= 3 and two different TDCR values (the measurement reader
// refuses anything else); otherwise the divisions by NP*(NP-1), NP-2 or
// SUMT2 return the plain IEEE values (inf or NaN).
ActivityLine fit_activity_line(int NP, const PointD& A, const PointD& TDCR) {
  double SUMTD = 0.0, SUMA = 0.0, SUMA2 = 0.0;
  for (int L = 1; L <= NP; ++L) {
    SUMTD = SUMTD + TDCR(L);
    SUMA = SUMA + A(L);
    SUMA2 = SUMA2 + A(L) * A(L);
  }
  const double TD = SUMTD / static_cast<double>(NP);  // mean TDCR
  const double ACT = SUMA / static_cast<double>(NP);

  double SUMAT = 0.0, SUMT2 = 0.0;
  for (int L = 1; L <= NP; ++L) {
    const double TT = TDCR(L) - TD;
    SUMAT = SUMAT + A(L) * TT;
    SUMT2 = SUMT2 + TT * TT;
  }

  // Experimental standard deviation of the mean (NP - 1 degrees of freedom);
  // NP*(NP-1) is an integer product.
  const int NN1 = NP * (NP - 1);
  const double SIGMA = root_of_residue(SUMA2 - static_cast<double>(NP) * (ACT * ACT),
                                       static_cast<double>(NN1));

  const double AX = SUMAT / SUMT2;

  // Residual sum of squares about the line, NP - 2 degrees of freedom.
  const double SIGAX = root_of_residue((SUMA2 - AX * SUMAT) - SUMA * ACT,
                                       static_cast<double>(NP - 2) * SUMT2);
  return {ACT, SIGMA, AX, SIGAX};
}

}  // namespace zeplix
