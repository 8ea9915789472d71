// The calibrated degrees of freedom of the scatter of the sources.
//
// The mean of NS sources carries the type A term s/sqrt(NS) of n = NS - 1
// degrees of freedom beside the common components b (normal). The law of
// the sum of the Student t term and the normal one (the Bayesian posterior
// of the error given s with Jeffreys' prior) gives intervals whose
// frequentist coverage is 95 % only at the two ends, where one term
// carries all of u; in between it is larger (for two sources 96.5 % with
// the common part an eighth of u^2, 98.4 % with it half), and the
// intervals are wider than they need to be. The plug-in of the observed share into a
// Welch-Satterthwaite degrees of freedom errs the other way (85 to 91 %
// for two sources).
//
// The calibration prepivots the law of the sum (Beran, Biometrika 74, 1987):
// it gives the scatter's Student t term the degrees of freedom nu' >= n for
// which the interval of the law of the sum holds the true value with a
// frequentist probability of exactly p when the true share of the scatter
// is the observed one. The frequentist coverage at a true share
// rho = sigma^2/NS / b^2 is an expectation over the law of s^2, which is
// (sigma^2/NS) chi^2(n)/n whether or not every effect that varies between
// the sources was declared, so the calibration needs nothing that the
// budget file may have left out:
//
//   C(rho; nu') = E_X[ 2 Phi( k(rho X; nu') sqrt(rho X + 1) / sqrt(rho + 1) ) - 1 ],  X ~ chi^2(n)/n
//
// with k(r; nu') the coverage factor of the law of the sum of sqrt(r) T_nu'
// and a standard normal term. C falls as nu' grows; nu' = n where the law
// of the sum is already exact (no common part, or no scatter).
#pragma once

namespace zeplix {

// P(|a T + b Z| <= h), T a Student t law of nu degrees of freedom and Z a
// standard normal one, a, b >= 0: by Gauss-Legendre quadrature of 64 nodes
// over the narrower of the two terms, where the other's distribution
// function varies slowly (to about 1e-8 at the quantiles the calibration
// uses).
double sum_within(double a, double nu, double b, double h);

// The coverage factor k with sum_within(a, nu, b, k sqrt(a^2 + b^2)) = p.
double sum_coverage_factor(double a, double nu, double b, double p = 0.95);

// The frequentist coverage C(rho; nu') above of the interval of the law of
// the sum with nu' degrees of freedom for the scatter, for a scatter of n
// degrees of freedom at the true share rho = (sigma^2/NS) / b^2 (by the
// midpoint rule over 32 quantiles of X).
double sum_law_coverage(double rho, double n, double nu_prime, double p = 0.95);

// The calibrated degrees of freedom nu' >= n with sum_law_coverage(rho, n,
// nu', p) = p at the observed share rho = (s^2/NS) / b^2; n for no common
// part (rho infinite) or no scatter (rho 0), at most 1e4.
double calibrated_scatter_dof(double rho, double n, double p = 0.95);

}  // namespace zeplix
