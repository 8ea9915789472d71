#include "budget/gum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/tools/roots.hpp>

namespace zeplix {

double BudgetComponent::contribution() const { return std::fabs(sensitivity) * uncertainty; }

double coverage_factor(double nu, double p) {
  const double q = 0.5 + p / 2.0;  // two-sided: the upper (1 + p)/2 quantile
  if (!std::isfinite(nu)) return boost::math::quantile(boost::math::normal_distribution<double>(), q);
  return boost::math::quantile(boost::math::students_t_distribution<double>(nu), q);
}

namespace {

// The distribution function of a Student t law of nu degrees of freedom
// (infinite: the normal law) and its density.
double t_cdf(double nu, double x) {
  if (!std::isfinite(nu)) return boost::math::cdf(boost::math::normal_distribution<double>(), x);
  return boost::math::cdf(boost::math::students_t_distribution<double>(nu), x);
}
double t_pdf(double nu, double x) {
  if (!std::isfinite(nu)) return boost::math::pdf(boost::math::normal_distribution<double>(), x);
  return boost::math::pdf(boost::math::students_t_distribution<double>(nu), x);
}

// P(|a T_a + b T_b| <= h), a >= b > 0: the integral over T_a (the wider
// term, so that the inner distribution function is smooth in it) of the
// probability that b T_b falls within h of -a T_a, with t = tan(theta)
// to map the real line onto (-pi/2, pi/2).
double probability_within(double a, double nu_a, double b, double nu_b, double h) {
  const auto f = [&](double theta) {
    const double t = std::tan(theta), jacobian = 1.0 + t * t;
    return t_pdf(nu_a, t) * jacobian * (t_cdf(nu_b, (h - a * t) / b) - t_cdf(nu_b, (-h - a * t) / b));
  };
  const double half_pi = 1.5707963267948966;
  return boost::math::quadrature::gauss_kronrod<double, 61>::integrate(f, -half_pi, half_pi, 15, 1e-12);
}

}  // namespace

double coverage_factor_of_sum(double a, double nu_a, double b, double nu_b, double p) {
  a = std::fabs(a), b = std::fabs(b);
  if (!(b > 0)) return coverage_factor(nu_a, p);
  if (!(a > 0)) return coverage_factor(nu_b, p);
  if (a < b) std::swap(a, b), std::swap(nu_a, nu_b);
  const double u = std::sqrt(a * a + b * b);
  const auto miss = [&](double k) { return probability_within(a, nu_a, b, nu_b, k * u) - p; };
  // The factor lies between the normal law's and the wider of the two
  // terms' own: the standardised sum is no wider-tailed than its widest term.
  double lo = coverage_factor(INFINITE_DOF, p) * 0.999;
  double hi = std::max(coverage_factor(nu_a, p), coverage_factor(nu_b, p)) * 1.001;
  if (miss(lo) >= 0) return lo;
  if (miss(hi) <= 0) return hi;
  boost::math::tools::eps_tolerance<double> tolerance(40);
  std::uintmax_t iterations = 100;
  const auto root = boost::math::tools::toms748_solve(miss, lo, hi, tolerance, iterations);
  return (root.first + root.second) / 2.0;
}

double equivalent_dof(double k, double p) {
  if (!(k > coverage_factor(INFINITE_DOF, p))) return INFINITE_DOF;
  // t_{(1+p)/2}(nu) falls as nu grows: bisect in log nu from 0.1 to 1e7.
  double lo = std::log(0.1), hi = std::log(1e7);
  if (coverage_factor(std::exp(hi), p) >= k) return INFINITE_DOF;
  for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {  // at most 200 halvings
    const double mid = (lo + hi) / 2.0;
    (coverage_factor(std::exp(mid), p) > k ? lo : hi) = mid;
  }
  return std::exp((lo + hi) / 2.0);
}

double welch_satterthwaite(const std::vector<double>& u, const std::vector<double>& nu) {
  double sum2 = 0, denominator = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double u2 = u[i] * u[i];
    sum2 += u2;
    // A term with infinite nu still counts in sum2, so it raises the result: u = {3, 4} with nu =
    // {10, infinity} gives 625 / 8.1 = 77.2.
    if (std::isfinite(nu[i])) denominator += u2 * u2 / nu[i];
  }
  if (denominator == 0) return INFINITE_DOF;
  return sum2 * sum2 / denominator;
}

Combined combine(double y, const std::vector<BudgetComponent>& components) {
  Combined c;
  c.value = y;
  std::vector<double> u, nu;
  double sum2 = 0;
  for (const BudgetComponent& b : components) {
    const double ui = b.contribution();
    sum2 += ui * ui;
    u.push_back(ui);
    nu.push_back(b.dof);
  }
  c.uncertainty = std::sqrt(sum2);
  c.dof = welch_satterthwaite(u, nu);
  c.coverage_factor = coverage_factor(c.dof, c.probability);
  c.expanded = c.coverage_factor * c.uncertainty;
  return c;
}

GumValidation validate_gum(const Combined& c, double mc_low, double mc_high, int digits) {
  GumValidation v;
  v.digits = digits;
  // u_c = c x 10^l with c an integer of `digits` digits: l = floor(log10 u_c) - (digits - 1).
  const double l = std::floor(std::log10(c.uncertainty)) - (digits - 1);
  v = validate_gum_within(c, mc_low, mc_high, 0.5 * std::pow(10.0, l));
  v.digits = digits;
  return v;
}

GumValidation validate_gum_within(const Combined& c, double mc_low, double mc_high, double tolerance) {
  GumValidation v;
  v.digits = 0;
  v.tolerance = tolerance;
  v.low_difference = std::fabs(c.value - c.expanded - mc_low);
  v.high_difference = std::fabs(c.value + c.expanded - mc_high);
  v.validated = std::isfinite(v.tolerance) && v.low_difference <= v.tolerance && v.high_difference <= v.tolerance;
  return v;
}

}  // namespace zeplix
