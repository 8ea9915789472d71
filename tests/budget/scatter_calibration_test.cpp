// The calibrated degrees of freedom of the scatter of the sources: the
// quadrature of the law of the sum against the adaptive one, the law of
// the sum's frequentist over-coverage that the calibration removes, its
// limits, and the budget that uses it.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "budget/gum.hpp"
#include "budget/scatter_calibration.hpp"

namespace zeplix {
namespace {

TEST(ScatterCalibration, QuadratureAgreesWithTheAdaptiveLawOfTheSum) {
  // From a scatter far below the common part to one far above it, for the
  // degrees of freedom of 2, 3 and 6 sources and a calibrated value between.
  const double shares[] = {0.05, 0.3, 1.0, 3.0, 20.0};
  const double dofs[] = {1.0, 1.6, 2.0, 5.0};
  for (const double a : shares)
    for (const double nu : dofs) {
      const double fast = sum_coverage_factor(a, nu, 1.0);
      const double adaptive = coverage_factor_of_sum(a, nu, 1.0, INFINITE_DOF);
      EXPECT_NEAR(fast, adaptive, 5e-4 * adaptive) << "a " << a << ", nu " << nu;
    }
  // The one-term limits are the t and normal quantiles themselves.
  EXPECT_NEAR(sum_coverage_factor(1.0, 1.0, 0.0), coverage_factor(1.0), 1e-9);
  EXPECT_NEAR(sum_coverage_factor(0.0, 1.0, 1.0), coverage_factor(INFINITE_DOF), 1e-9);
  EXPECT_NEAR(sum_within(1.0, 3.0, 0.0, coverage_factor(3.0)), 0.95, 1e-9);
}

TEST(ScatterCalibration, RemovesTheOverCoverageOfTheLawOfTheSum) {
  struct Case {
    double n, rho;
    double over;  // the law of the sum's coverage at least this
  };
  // Two, three and six sources with the scatter at half, once and three
  // times the common part's variance.
  const Case cases[] = {{1, 0.5, 0.975}, {1, 1, 0.975}, {1, 3, 0.965}, {2, 1, 0.965}, {5, 1, 0.955}};
  for (const Case& c : cases) {
    EXPECT_GT(sum_law_coverage(c.rho, c.n, c.n), c.over) << "n " << c.n << ", rho " << c.rho;
    const double nu = calibrated_scatter_dof(c.rho, c.n);
    EXPECT_GT(nu, c.n) << "n " << c.n << ", rho " << c.rho;
    EXPECT_NEAR(sum_law_coverage(c.rho, c.n, nu), 0.95, 1e-3) << "n " << c.n << ", rho " << c.rho;
  }
  // Where the law of the sum is exact already (no common part, no scatter)
  // the degrees of freedom stay those of the scatter.
  EXPECT_EQ(calibrated_scatter_dof(INFINITE_DOF, 1.0), 1.0);
  EXPECT_EQ(calibrated_scatter_dof(0.0, 2.0), 2.0);
  EXPECT_NEAR(calibrated_scatter_dof(1e5, 1.0), 1.0, 0.01);
}

TEST(ScatterCalibration, TheFrequentistCoverageIsThatOfDrawnMeasurements) {
  // The midpoint rule over the law of s^2 against drawn measurements: one
  // degree of freedom, the scatter's variance once the common part's.
  const double rho = 1.0, nu = 2.0;
  std::mt19937_64 g(31);
  std::normal_distribution<double> z;
  std::chi_squared_distribution<double> chi2(1.0);
  const int M = 4000;
  int held = 0;
  for (int i = 0; i < M; ++i) {
    const double e = std::sqrt(rho + 1) * z(g), s2 = rho * chi2(g);
    held += std::fabs(e) <= sum_coverage_factor(std::sqrt(s2), nu, 1.0) * std::sqrt(s2 + 1);
  }
  EXPECT_NEAR(static_cast<double>(held) / M, sum_law_coverage(rho, 1.0, nu), 4 * std::sqrt(0.95 * 0.05 / M));
}

}  // namespace
}  // namespace zeplix
