#include "budget/scatter_calibration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/tools/roots.hpp>

#include "budget/gum.hpp"

namespace zeplix {

namespace {

constexpr double HALF_PI = 1.5707963267948966;
constexpr double MAX_DOF = 1e4;  // beyond it the t law is the normal one to the calibration's accuracy
constexpr int QUANTILES = 32;    // of X = chi^2(n)/n in the midpoint rule of the coverage

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * 3.141592653589793); }

// The Student t law of nu degrees of freedom (the normal one above MAX_DOF).
struct TLaw {
  double nu;
  double log_norm = 0;  // log of the density's constant
  explicit TLaw(double dof) : nu(dof) {
    if (nu <= MAX_DOF)
      log_norm = std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2) - 0.5 * std::log(nu * 3.141592653589793);
  }
  double pdf(double t) const {
    if (nu > MAX_DOF) return normal_pdf(t);
    return std::exp(log_norm - (nu + 1) / 2 * std::log1p(t * t / nu));
  }
  double cdf(double t) const {
    if (nu > MAX_DOF) return normal_cdf(t);
    // F(t) = 1 - I_{nu/(nu + t^2)}(nu/2, 1/2) / 2 for t >= 0.
    const double tail = 0.5 * boost::math::ibeta(nu / 2, 0.5, nu / (nu + t * t));
    return t >= 0 ? 1 - tail : tail;
  }
};

}  // namespace

double sum_within(double a, double nu, double b, double h) {
  a = std::fabs(a), b = std::fabs(b);
  const TLaw T(nu);
  if (!(b > 0)) return a > 0 ? 2 * T.cdf(h / a) - 1 : 1.0;
  if (!(a > 0)) return 2 * normal_cdf(h / b) - 1;
  using gauss = boost::math::quadrature::gauss<double, 64>;
  if (a >= b) {
    // Over the normal term, where the t law's distribution function
    // varies on the scale a/b >= 1.
    const auto f = [&](double z) { return normal_pdf(z) * (T.cdf((h - b * z) / a) - T.cdf((-h - b * z) / a)); };
    return gauss::integrate(f, -9.0, 9.0);
  }
  // Over the t term, t = tan(theta) mapping the real line onto (-pi/2,
  // pi/2), where the normal distribution function varies on the scale b/a > 1.
  const auto f = [&](double theta) {
    const double t = std::tan(theta);
    return T.pdf(t) * (1 + t * t) * (normal_cdf((h - a * t) / b) - normal_cdf((-h - a * t) / b));
  };
  return gauss::integrate(f, -HALF_PI, HALF_PI);
}

double sum_coverage_factor(double a, double nu, double b, double p) {
  a = std::fabs(a), b = std::fabs(b);
  const double u = std::sqrt(a * a + b * b);
  if (!(u > 0)) return coverage_factor(INFINITE_DOF, p);
  const auto miss = [&](double k) { return sum_within(a, nu, b, k * u) - p; };
  // Between the normal law's factor and the wider term's own: the
  // standardised sum is no wider-tailed than its widest term.
  const double lo = coverage_factor(INFINITE_DOF, p) * 0.999;
  const double hi = coverage_factor(nu > MAX_DOF ? INFINITE_DOF : nu, p) * 1.001;
  if (miss(lo) >= 0) return lo;
  if (miss(hi) <= 0) return hi;
  boost::math::tools::eps_tolerance<double> tolerance(30);
  std::uintmax_t iterations = 60;
  const auto root = boost::math::tools::toms748_solve(miss, lo, hi, tolerance, iterations);
  return (root.first + root.second) / 2;
}

double sum_law_coverage(double rho, double n, double nu_prime, double p) {
  const boost::math::chi_squared_distribution<double> chi2(n);
  double sum = 0;
  for (int i = 0; i < QUANTILES; ++i) {
    const double X = boost::math::quantile(chi2, (i + 0.5) / QUANTILES) / n;
    const double r = rho * X;  // the observed share of this quantile
    const double k = sum_coverage_factor(std::sqrt(r), nu_prime, 1.0, p);
    sum += 2 * normal_cdf(k * std::sqrt(r + 1) / std::sqrt(rho + 1)) - 1;
  }
  return sum / QUANTILES;
}

double calibrated_scatter_dof(double rho, double n, double p) {
  if (!(rho > 0) || !std::isfinite(rho) || !(n > 0)) return n;
  // C falls as nu' grows; nu' = n where the law of the sum is exact or
  // wider than it needs to be nowhere.
  const auto excess = [&](double log_nu) { return sum_law_coverage(rho, n, std::exp(log_nu), p) - p; };
  const double lo = std::log(n), hi = std::log(MAX_DOF);
  if (excess(lo) <= 0) return n;
  if (excess(hi) >= 0) return MAX_DOF;
  boost::math::tools::eps_tolerance<double> tolerance(12);  // log nu' to about 2.5e-4
  std::uintmax_t iterations = 40;
  const auto root = boost::math::tools::toms748_solve(excess, lo, hi, tolerance, iterations);
  return std::exp((root.first + root.second) / 2);
}

}  // namespace zeplix
