// Combination of standard uncertainties by the law of propagation of
// uncertainty for uncorrelated input quantities (GUM 5.1.2), the effective
// degrees of freedom by the Welch-Satterthwaite formula (GUM G.4.1) and the
// coverage factor for 95 % from Student's t distribution (GUM G.3, G.4).
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace zeplix {

inline constexpr double INFINITE_DOF = std::numeric_limits<double>::infinity();

struct BudgetComponent {
  std::string name{};
  std::string unit = "1";    // of the value and its uncertainty ("1": a relative factor)
  std::string type = "B";    // "A" (statistical analysis of data) or "B"
  double value = 0;          // x_i
  double uncertainty = 0;    // u(x_i)
  double sensitivity = 0;    // c_i = dy/dx_i
  double dof = INFINITE_DOF; // nu_i
  std::string distribution = "normal";  // of x_i (GUM 4.3)
  int source = 0;            // the source it belongs to (1-based); 0: common to all
  double contribution() const;  // u_i(y) = |c_i| u(x_i)
};

struct Combined {
  double value = 0;                 // y
  double uncertainty = 0;           // u_c(y) = sqrt(sum u_i(y)^2)
  double dof = INFINITE_DOF;        // nu_eff = u_c^4 / sum(u_i^4 / nu_i)
  double coverage_factor = 0;       // k = t_{0.975}(nu_eff)
  double expanded = 0;              // U = k u_c
  double probability = 0.95;
};

// Combines the components for the output value y.
Combined combine(double y, const std::vector<BudgetComponent>& components);

// Two-sided coverage factor for probability p with nu degrees of freedom
// (nu infinite: the normal distribution), from Boost.Math.
double coverage_factor(double nu, double p = 0.95);

// The coverage factor k of the sum of two independent terms, a T_a + b T_b,
// with T_a and T_b Student t laws of nu_a and nu_b degrees of freedom
// (infinite: the normal law), so that the interval +- k sqrt(a^2 + b^2)
// holds the sum with probability p: the law of the sum itself, by
// numerical integration, not the Welch-Satterthwaite approximation, which
// for a type A term of one or two degrees of freedom beside terms of
// infinite degrees of freedom gives a coverage factor near 2 whenever the
// type A term comes out small by chance. a or b 0: the other's quantile.
double coverage_factor_of_sum(double a, double nu_a, double b, double nu_b, double p = 0.95);

// The degrees of freedom of the Student t law whose coverage factor for p
// is k (infinite for k at or below the normal law's).
double equivalent_dof(double k, double p = 0.95);

// Welch-Satterthwaite effective degrees of freedom of a sum of terms with
// standard uncertainties u and degrees of freedom nu (infinite when every
// nu is, or when every u is 0).
double welch_satterthwaite(const std::vector<double>& u, const std::vector<double>& nu);

// Validation of the GUM uncertainty framework by the Monte Carlo method
// (GUM Supplement 1, clause 8): u_c written with `digits` significant
// digits as c x 10^l gives the numerical tolerance delta = 10^l / 2; the
// framework is validated when both ends of y +- U lie within delta of the
// ends of the Monte Carlo coverage interval.
struct GumValidation {
  int digits = 2;
  double tolerance = 0;                       // delta
  double low_difference = 0, high_difference = 0;  // |y - U - y_low|, |y + U - y_high|
  bool validated = false;
};
GumValidation validate_gum(const Combined& c, double mc_low, double mc_high, int digits = 2);
// The same with a stated numerical tolerance delta (--mc-tolerance).
GumValidation validate_gum_within(const Combined& c, double mc_low, double mc_high, double tolerance);

}  // namespace zeplix
