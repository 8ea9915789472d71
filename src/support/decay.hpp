// Decay correction of an activity to a reference time.
#pragma once

namespace zeplix {

// The factor that turns the activity measured as the mean count rate over
// the counting interval [t0, t0 + T] into the activity at t_ref (all in s,
// lambda in 1/s):
//
//   F = lambda*T / (1 - exp(-lambda*T)) * exp(lambda*(t0 - t_ref))
//
// Derivation (the decay law A(t) = A(t_ref) exp(-lambda (t - t_ref))): the
// counts registered over the interval are proportional to
//   int_{t0}^{t0+T} A(t) dt = A(t_ref) exp(-lambda (t0 - t_ref)) (1 - exp(-lambda T)) / lambda,
// and the analysis reports their mean rate, that integral divided by T.
// Solving for A(t_ref) gives the factor above. It is exact for any T,
// also long against the half-life; for lambda*T -> 0 the first factor
// tends to 1 + lambda*T/2, and it is evaluated with expm1 so that a short
// interval loses no digits.
double decay_factor(double lambda, double t0, double T, double t_ref);

// d(ln F)/d(lambda): T0 - t_ref + 1/lambda - T/(exp(lambda*T) - 1), for the
// sensitivity of the corrected activity to the half-life.
double decay_log_derivative(double lambda, double t0, double T, double t_ref);

// lambda = ln 2 / half-life.
double decay_constant(double half_life);

}  // namespace zeplix
