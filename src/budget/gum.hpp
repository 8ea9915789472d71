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
  std::string name;
  std::string unit;          // of the value and its uncertainty ("1": a relative factor)
  std::string type;          // "A" (statistical analysis of data) or "B"
  double value = 0;          // x_i
  double uncertainty = 0;    // u(x_i)
  double sensitivity = 0;    // c_i = dy/dx_i
  double dof = INFINITE_DOF; // nu_i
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

// Welch-Satterthwaite effective degrees of freedom of a sum of terms with
// standard uncertainties u and degrees of freedom nu (infinite when every
// nu is, or when every u is 0).
double welch_satterthwaite(const std::vector<double>& u, const std::vector<double>& nu);

}  // namespace zeplix
