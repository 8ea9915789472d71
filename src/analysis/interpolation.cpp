// Inverse interpolation of kB: a global Lagrange polynomial through the
// points of a small table, after dropping every point whose abscissa occurs
// again later in the table.

#include "analysis/analysis.hpp"

namespace zeplix {

double INTRP(Channel& rep, int N, const SlotD& X, const SlotD& F, double XIN) {
  Vec<double, 10> Z;  // abscissae kept
  Vec<double, 10> H;  // ordinates kept

  // The tables X and F hold MAXKB points: a count above that uses all of
  // them, and a count below 1 gives an empty table, whose polynomial is 0.
  // Nothing outside the tables is read.
  const int NN = N < 0 ? 0 : (N > MAXKB ? MAXKB : N);

  // Selection: of every group of equal abscissae only the last point in
  // table order is kept; every point dropped is named in a warning.
  int M = 0;
  for (int K = 1; K <= NN - 1; ++K) {
    bool REPEATED = false;
    for (int L = K + 1; L <= NN; ++L) {
      if (X(L) == X(K)) {
        REPEATED = true;
        break;
      }
    }
    if (REPEATED) {
      write(rep,
            R"~(" ***  WARNING !!!   point (X,F)=(", 2F9.5, " )", /, " ***  have been omitted in an ", "interpolation procedure")~",
            {X(K), F(K)});
      continue;
    }
    M = M + 1;
    Z(M) = X(K);
    H(M) = F(K);
  }
  if (NN >= 1) {
    M = M + 1;
    Z(M) = X(NN);
    H(M) = F(NN);
  }

  // Evaluation: the sum of the ordinates weighted by their Lagrange basis
  // values at XIN, accumulated in FIN in table order.
  double FIN = 0.0;
  for (int I = 1; I <= M; ++I) {
    double B = 1.0;
    for (int J = 1; J <= M; ++J) {
      if (J == I) continue;
      B = ((XIN - Z(J)) * B) / (Z(I) - Z(J));
    }
    FIN = FIN + H(I) * B;
  }
  return FIN;
}

double interpolated_kb(Channel& warnings, int NKB, const SlotD& SLOPE, const SlotD& KB, double SLOPEX) {
  const double value = INTRP(warnings, NKB - 1, SLOPE, KB, SLOPEX);
  return value < 0 ? 0.0 : value;
}

}  // namespace zeplix
