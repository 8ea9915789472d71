#include "budget/gum.hpp"

#include <cmath>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

namespace zeplix {

double BudgetComponent::contribution() const { return std::fabs(sensitivity) * uncertainty; }

double coverage_factor(double nu, double p) {
  const double q = 0.5 + p / 2.0;  // two-sided: the upper (1 + p)/2 quantile
  if (!std::isfinite(nu)) return boost::math::quantile(boost::math::normal_distribution<double>(), q);
  return boost::math::quantile(boost::math::students_t_distribution<double>(nu), q);
}

double welch_satterthwaite(const std::vector<double>& u, const std::vector<double>& nu) {
  double sum2 = 0, denominator = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double u2 = u[i] * u[i];
    sum2 += u2;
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
