// Newton's method for the three tube figures of merit, for searches that
// start close to their solution (the Monte Carlo draws start at the
// figures of merit of the nominal analysis of the same pass and point).
//
// The unknowns are ETA = (ETA1, ETA2, ETA3), the equations
//   F_k(ETA) = CET/CE_k - TDCR_k = 0,  k = AB, BC, AC,
// and the Jacobian J_kj = (dCET/dETA_j CE_k - CET dCE_k/dETA_j) / CE_k^2
// comes with the efficiencies from the model at the kB (ModelAtKb::jacobian;
// the legacy model's from the same three exponentials per bin,
// efficiency_jacobian). Each step solves J d = -F by Gaussian elimination
// with partial pivoting and moves to ETA + d. Near the solution the
// mismatch is squared at every step, so a start within the counting
// scatter of the solution needs two or three steps.
//
// It stops with converged = true when the sum of the squared mismatches is
// at most DEL^2 (the simplex stops when the four vertices' sums, each about
// the size of this one, are below DEL together, so this is far tighter).
// Every iterate is evaluated once, by the Jacobian, whose efficiencies are
// the model's record there (to rounding): when the iterate passes the
// test, that record is the search's result. CED, which only the result
// needs, is asked of the Jacobian where the iterate is expected to pass
// (the last mismatch already small, its sum of squares below NEAR: Newton
// squares it); an iterate that passes unforeseen has its record completed
// by the efficiencies. The result has no PHEL (0): the expected number of
// photoelectrons is no part of a point's activity, and its
// single-precision sum would cost a third of an evaluation. It gives up at NEWTON_MAX_STEPS, on a Jacobian that
// is singular or not finite, and when a figure of merit leaves (0, inf);
// the caller then takes the simplex. Everything is on the stack; nothing is
// shared.
#include <cmath>
#include <limits>

#include "detector/efficiency_model.hpp"

namespace zeplix {

namespace {

// The sum of squares below which the next iterate is expected to converge.
constexpr double NEAR = 1e-8;

// Solves the 3 x 3 system A d = b in place (partial pivoting, the first
// largest pivot wins); false when a pivot is zero or not finite.
bool solve3(double A[3][3], double b[3], double d[3]) {
  for (int c = 0; c < 3; ++c) {
    int p = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    if (!(std::fabs(A[p][c]) > 0.0) || !std::isfinite(A[p][c])) return false;
    if (p != c) {
      for (int k = 0; k < 3; ++k) std::swap(A[p][k], A[c][k]);
      std::swap(b[p], b[c]);
    }
    for (int r = c + 1; r < 3; ++r) {
      const double m = A[r][c] / A[c][c];
      for (int k = c; k < 3; ++k) A[r][k] = A[r][k] - m * A[c][k];
      b[r] = b[r] - m * b[c];
    }
  }
  for (int r = 2; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < 3; ++k) s = s - A[r][k] * d[k];
    d[r] = s / A[r][r];
    if (!std::isfinite(d[r])) return false;
  }
  return true;
}

}  // namespace

NewtonResult newton_search(double ETA1, double ETA2, double ETA3, const ModelAtKb& M,
                           double TDCR1, double TDCR2, double TDCR3, double DEL) {
  NewtonResult r;
  double eta[3] = {ETA1, ETA2, ETA3};
  const double tol = DEL * DEL;
  double last = std::numeric_limits<double>::infinity();  // the previous iterate's sum of squares
  for (int step = 1; step <= NEWTON_MAX_STEPS; ++step) {
    r.steps = step;
    r.ETA1M = eta[0];
    r.ETA2M = eta[1];
    r.ETA3M = eta[2];
    for (const double e : eta)
      if (!(e > 0.0) || !std::isfinite(e)) return r;  // left the physical region
    const EfficiencyParts parts = last < NEAR ? EfficiencyParts::activity : EfficiencyParts::ratios;
    const EfficiencyJacobian j = M.jacobian(eta[0], eta[1], eta[2], parts);
    ++r.evaluations;
    const double CE[3] = {j.CEAB, j.CEBC, j.CEAC};
    const double TD[3] = {TDCR1, TDCR2, TDCR3};
    // dCE_k / dETA_j; a channel does not depend on the tube it leaves out.
    const double DCE[3][3] = {{j.D_AB1, j.D_AB2, 0.0}, {0.0, j.D_BC2, j.D_BC3}, {j.D_AC1, 0.0, j.D_AC3}};
    const double DT[3] = {j.D_T1, j.D_T2, j.D_T3};
    double F[3];
    for (int k = 0; k < 3; ++k) F[k] = j.CET / CE[k] - TD[k];
    const double Y = (F[0] * F[0] + F[1] * F[1]) + F[2] * F[2];
    if (!std::isfinite(Y)) return r;
    if (Y <= tol) {
      r.converged = true;
      if (parts == EfficiencyParts::activity) {
        r.eff = j.efficiencies();
      } else {
        r.eff = M.efficiencies(eta[0], eta[1], eta[2], EfficiencyParts::activity);
        ++r.evaluations;
      }
      return r;
    }
    last = Y;
    double A[3][3];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) A[k][c] = (DT[c] * CE[k] - j.CET * DCE[k][c]) / (CE[k] * CE[k]);
    double b[3] = {-F[0], -F[1], -F[2]};
    double d[3] = {0, 0, 0};
    if (!solve3(A, b, d)) return r;
    for (int k = 0; k < 3; ++k) eta[k] = eta[k] + d[k];
  }
  return r;  // the step limit: not converged
}

}  // namespace zeplix
