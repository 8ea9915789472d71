#include "support/decay.hpp"

#include <cmath>
#include <numbers>

namespace zeplix {

double decay_constant(double half_life) { return std::numbers::ln2 / half_life; }

double decay_factor(double lambda, double t0, double T, double t_ref) {
  const double x = lambda * T;
  // x / (1 - exp(-x)) = x / -expm1(-x); 1 when there is no counting time.
  const double interval = x == 0.0 ? 1.0 : x / -std::expm1(-x);
  return interval * std::exp(lambda * (t0 - t_ref));
}

double decay_log_derivative(double lambda, double t0, double T, double t_ref) {
  const double x = lambda * T;
  // 1/lambda - T/(exp(x) - 1) = T (1/x - 1/expm1(x)), which tends to T/2.
  const double interval = x == 0.0 ? T / 2.0 : T * (1.0 / x - 1.0 / std::expm1(x));
  return (t0 - t_ref) + interval;
}

}  // namespace zeplix
