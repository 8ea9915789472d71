// The figure-of-merit search: the three tube parameters ETA1, ETA2, ETA3
// whose model ratios T/AB, T/BC, T/AC reproduce the measured ones.
//
// AMOEBA is a Nelder-Mead downhill simplex in three dimensions (Nelder and
// Mead, Computer Journal 7 (1965) 308), kept in its legacy form: the legacy
// names, control flow and tie-breaking (strict comparisons, the first index
// wins), single-precision YPR, YPRR and RTOL, a stop test on the size of the
// four mismatch values, and the centroid of the last simplex as its result.
// Its one evaluation is the efficiencies of the model at the pass's kB
// (ModelAtKb), whichever model that is.
//
// Everything lives on the stack of the call: no allocation, no statics, so
// searches may run on several threads at once.

#include <cmath>
#include <limits>

#include "detector/efficiency_model.hpp"
#include "types/precision.hpp"

namespace zeplix {

namespace {

constexpr int MP = 4;         // rows of P: vertices
constexpr int NP = 3;         // columns of P: parameters
constexpr int NDIM = 3;       // dimensions of the search
constexpr int MPTS = NDIM + 1;  // vertices of the simplex
constexpr int NMAX = 3;       // length of PBAR, PR, PRR
constexpr double ALPHA = 1.0;  // reflection
constexpr double BETA = 0.5;   // contraction
constexpr double GAMMA = 2.0;  // expansion

static_assert(MP == MPTS && NP == NDIM && NMAX == NDIM, "shape of the simplex");

using Point = Vec<double, NMAX>;

// Mismatch of the point (ETA1, ETA2, ETA3) (ratio_mismatch), evaluated on a
// private efficiency record.
double mismatch(double ETA1, double ETA2, double ETA3, const ModelAtKb& M, double TDCR1,
                double TDCR2, double TDCR3) {
  const double Y = ratio_mismatch(M.efficiencies(ETA1, ETA2, ETA3, EfficiencyParts::ratios),
                                  TDCR1, TDCR2, TDCR3);
  // Departure from the legacy: a point where a double-coincidence efficiency
  // vanishes (a parameter of exactly zero) gives 0/0, and an overflowing
  // exponential gives inf - inf. Such an undefined mismatch is ranked as
  // +infinity, worse than every defined one, so that the simplex moves away
  // from it. Kept as NaN it would compare false with everything: a NaN
  // vertex 1 would stay "best" for ever and a NaN reflection would be
  // accepted as lying between the best and the second worst.
  if (std::isnan(Y)) return std::numeric_limits<double>::infinity();
  return Y;
}

double mismatch_at(const Point& PT, const ModelAtKb& M, double TDCR1, double TDCR2, double TDCR3) {
  return mismatch(PT(1), PT(2), PT(3), M, TDCR1, TDCR2, TDCR3);
}

}  // namespace

SearchResult AMOEBA(Simplex& P, double DEL, const ModelAtKb& M, double TDCR1, double TDCR2,
                    double TDCR3) {
  Vec<double, MPTS> Y;
  Point PBAR, PR, PRR;
  float YPR = 0, YPRR = 0, RTOL = 0;
  int ILO = 1, IHI = 2, INHI = 1;

  // The mismatch of each starting vertex, kept in double.
  for (int I = 1; I <= MPTS; ++I) {
    Y(I) = mismatch(P(I, 1), P(I, 2), P(I, 3), M, TDCR1, TDCR2, TDCR3);
  }
  int ITER = 0;

  // Each pass of this loop is one step: rank, stop test, reflect, then one of
  // expand, accept, contract or shrink. ITER grows by one per pass and the
  // stop test ends the loop at ITMAX, so it runs at most ITMAX + 1 rankings,
  // whatever the mismatch values are (an infinite Y compares like any value).
  for (;;) {
    // Rank the vertices: best ILO, worst IHI, second worst INHI. Strict
    // comparisons: among equal values the lowest index stays best, and with
    // Y(1) = Y(2) vertex 2 starts as the worst.
    ILO = 1;
    if (Y(1) > Y(2)) {
      IHI = 1;
      INHI = 2;
    } else {
      IHI = 2;
      INHI = 1;
    }
    for (int I = 1; I <= MPTS; ++I) {
      if (Y(I) < Y(ILO)) ILO = I;
      if (Y(I) > Y(IHI)) {
        INHI = IHI;
        IHI = I;
      } else if (Y(I) > Y(INHI)) {
        if (I != IHI) INHI = I;
      }
    }

    // Stop when the four mismatch values are small together, or at the step
    // limit. RTOL is single
    // precision and so is every partial sum: the first partial sum is Y(1)^2
    // alone, rounded, and each further square is added to the widened float
    // sum and rounded again; the root of the widened sum is rounded last.
    float S = single(Y(1) * Y(1));
    S = single(static_cast<double>(S) + Y(2) * Y(2));
    S = single(static_cast<double>(S) + Y(3) * Y(3));
    S = single(static_cast<double>(S) + Y(4) * Y(4));
    RTOL = single(std::sqrt(static_cast<double>(S)));
    if (DEL > static_cast<double>(RTOL)) break;
    if (ITER == ITMAX) break;

    ITER = ITER + 1;

    // Reflect the worst vertex through the centroid PBAR of the others.
    for (int J = 1; J <= NDIM; ++J) {
      double SUM = 0.0;
      for (int I = 1; I <= MPTS; ++I) {
        if (I != IHI) SUM = SUM + P(I, J);
      }
      PBAR(J) = SUM / 3.0;
      PR(J) = (1.0 + ALPHA) * PBAR(J) - ALPHA * P(IHI, J);
    }
    YPR = single(mismatch_at(PR, M, TDCR1, TDCR2, TDCR3));

    if (static_cast<double>(YPR) <= Y(ILO)) {
      // As good as the best or better: try going twice as far (expansion),
      // and keep the expanded point only when it beats the best.
      for (int J = 1; J <= NDIM; ++J) PRR(J) = GAMMA * PR(J) + (1.0 - GAMMA) * PBAR(J);
      YPRR = single(mismatch_at(PRR, M, TDCR1, TDCR2, TDCR3));
      if (static_cast<double>(YPRR) < Y(ILO)) {
        for (int J = 1; J <= NDIM; ++J) P(IHI, J) = PRR(J);
        Y(IHI) = static_cast<double>(YPRR);
      } else {
        for (int J = 1; J <= NDIM; ++J) P(IHI, J) = PR(J);
        Y(IHI) = static_cast<double>(YPR);
      }
    } else if (static_cast<double>(YPR) >= Y(INHI)) {
      // No better than the second worst: take the reflection if it beats
      // the worst, then try halfway between the worst and the centroid
      // (contraction); when that does not help, shrink.
      if (static_cast<double>(YPR) < Y(IHI)) {
        for (int J = 1; J <= NDIM; ++J) P(IHI, J) = PR(J);
        Y(IHI) = static_cast<double>(YPR);
      }
      for (int J = 1; J <= NDIM; ++J) PRR(J) = BETA * P(IHI, J) + (1.0 - BETA) * PBAR(J);
      YPRR = single(mismatch_at(PRR, M, TDCR1, TDCR2, TDCR3));
      if (static_cast<double>(YPRR) < Y(IHI)) {
        for (int J = 1; J <= NDIM; ++J) P(IHI, J) = PRR(J);
        Y(IHI) = static_cast<double>(YPRR);
      } else {
        // Shrink every vertex but the best halfway towards it; PR is the
        // scratch point and the new mismatch stays in double.
        for (int I = 1; I <= MPTS; ++I) {
          if (I == ILO) continue;
          for (int J = 1; J <= NDIM; ++J) {
            PR(J) = (P(ILO, J) + P(I, J)) * 0.5;
            P(I, J) = PR(J);
          }
          Y(I) = mismatch_at(PR, M, TDCR1, TDCR2, TDCR3);
        }
      }
    } else {
      // Strictly between the best and the second worst: take the reflection.
      for (int J = 1; J <= NDIM; ++J) P(IHI, J) = PR(J);
      Y(IHI) = static_cast<double>(YPR);
    }
  }

  // The result is the centroid of all four vertices, the worst included.
  SearchResult r;
  r.ITER = ITER;
  r.ETA1M = (((P(1, 1) + P(2, 1)) + P(3, 1)) + P(4, 1)) / 4.0;
  r.ETA2M = (((P(1, 2) + P(2, 2)) + P(3, 2)) + P(4, 2)) / 4.0;
  r.ETA3M = (((P(1, 3) + P(2, 3)) + P(3, 3)) + P(4, 3)) / 4.0;
  return r;
}

FitResult FIT(const ModelAtKb& M, double TDCR1, double TDCR2, double TDCR3, double DEL) {
  // The fixed starting simplex, single-precision literals widened to double:
  // 0.1f = 0.10000000149011612, 0.01f = 0.009999999776482582,
  // 0.4f = 0.4000000059604645.
  constexpr double E1 = static_cast<double>(0.1f);
  constexpr double E2 = static_cast<double>(0.01f);
  constexpr double E4 = static_cast<double>(0.4f);
  Simplex P;
  P(1, 1) = E1; P(1, 2) = E2; P(1, 3) = E2;
  P(2, 1) = E2; P(2, 2) = E1; P(2, 3) = E2;
  P(3, 1) = E2; P(3, 2) = E2; P(3, 3) = E1;
  P(4, 1) = E4; P(4, 2) = E4; P(4, 3) = E4;

  FitResult r;
  r.search = AMOEBA(P, DEL, M, TDCR1, TDCR2, TDCR3);

  // The efficiency record is that of the returned parameters, recomputed.
  r.eff = M.efficiencies(r.search.ETA1M, r.search.ETA2M, r.search.ETA3M);
  return r;
}

}  // namespace zeplix
