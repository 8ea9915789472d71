// The statistics of the budget: the coverage factor of the sum of a
// Student t term and a normal one, and the consistency test of the sources
// with uncertainties of few degrees of freedom (its rate on consistent
// sources, and the sources it names).
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "budget/gum.hpp"

namespace zeplix {
namespace {

TEST(CoverageOfTheSum, LimitsAndTheLawOfTheSum) {
  struct Case {
    const char* what;
    double a, nu_a, b, nu_b, expected, tolerance;
  };
  const double normal = coverage_factor(INFINITE_DOF);
  const Case cases[] = {
      {"the t term alone", 1, 1, 0, INFINITE_DOF, coverage_factor(1), 1e-12},
      {"the normal term alone", 0, 1, 2, INFINITE_DOF, normal, 1e-12},
      {"two normal terms: a normal sum", 1, INFINITE_DOF, 3, INFINITE_DOF, normal, 1e-6},
      {"a vanishing normal term", 1, 1, 1e-9, INFINITE_DOF, coverage_factor(1), 1e-4},
      {"the order of the terms", 2, INFINITE_DOF, 1, 4, -1, 0},
  };
  for (const Case& c : cases) {
    const double k = coverage_factor_of_sum(c.a, c.nu_a, c.b, c.nu_b);
    if (c.expected > 0) EXPECT_NEAR(k, c.expected, c.tolerance * c.expected) << c.what;
    else EXPECT_NEAR(k, coverage_factor_of_sum(c.b, c.nu_b, c.a, c.nu_a), 1e-9) << c.what;
  }
  // One degree of freedom beside a normal term of the same size: the
  // interval holds a drawn sum 95 % of the time, where Welch-Satterthwaite
  // (about 4 degrees of freedom, k 2.8) gives far less.
  const double k = coverage_factor_of_sum(1, 1, 1, INFINITE_DOF);
  EXPECT_GT(k, 3.5);
  std::mt19937_64 g(4242);
  std::normal_distribution<double> z;
  std::student_t_distribution<double> t(1);
  const int M = 200000;
  int held = 0;
  for (int i = 0; i < M; ++i) held += std::fabs(t(g) + z(g)) <= k * std::sqrt(2.0);
  EXPECT_NEAR(static_cast<double>(held) / M, 0.95, 4 * std::sqrt(0.95 * 0.05 / M));
  // The degrees of freedom of the Student t law of a coverage factor.
  EXPECT_NEAR(equivalent_dof(coverage_factor(5.0)), 5.0, 1e-6);
  EXPECT_TRUE(std::isinf(equivalent_dof(normal)));
}

TEST(ConsistencyTest, FiresAtItsLevelOnConsistentSourcesOfFewDegreesOfFreedom) {
  // Consistent sources whose uncertainties are estimates of 4 degrees of
  // freedom (as a kB band of a line through 6 points is), three designs:
  // the test fires at its 5 %, the chi-squared law that takes the
  // uncertainties as exact far more often.
  std::mt19937_64 g(8080);
  std::normal_distribution<double> z;
  std::chi_squared_distribution<double> chi2_4(4.0);
  for (const int N : {2, 6}) {
    const int runs = 400;
    int fired = 0, fired_exact = 0;
    for (int r = 0; r < runs; ++r) {
      std::vector<double> x, u, nu;
      for (int i = 0; i < N; ++i) {
        const double sigma = 0.5 + 0.25 * i;
        x.push_back(100 + sigma * z(g));
        u.push_back(sigma * std::sqrt(chi2_4(g) / 4.0));
        nu.push_back(4.0);
      }
      const ConsistencyTest t = consistency_test(x, u, nu);
      fired += t.probability < CONSISTENCY_LEVEL;
      fired_exact += t.chi2_probability < CONSISTENCY_LEVEL;
    }
    const double rate = static_cast<double>(fired) / runs;
    EXPECT_NEAR(rate, 0.05, 0.025) << N << " sources";
    EXPECT_GT(static_cast<double>(fired_exact) / runs, 0.08) << N << " sources";
  }
}

TEST(ConsistencyTest, NamesTheSourcesThatDisagree) {
  struct Case {
    const char* what;
    std::vector<double> x, u, nu;
    std::vector<int> named;
  };
  const double inf = INFINITE_DOF;
  const Case cases[] = {
      {"consistent", {100.0, 100.5, 99.6}, {0.5, 0.5, 0.5}, {4, 4, 4}, {}},
      {"the second far off", {100.0, 104.0, 99.8, 100.2}, {0.4, 0.4, 0.4, 0.4}, {inf, inf, inf, inf}, {2}},
      {"two apart: both", {100.0, 101.5}, {0.2, 0.6}, {inf, inf}, {1, 2}},
  };
  for (const Case& c : cases) {
    const ConsistencyTest t = consistency_test(c.x, c.u, c.nu);
    EXPECT_EQ(t.disagreeing, c.named) << c.what;
    EXPECT_EQ(t.agreement.size(), c.x.size()) << c.what;
  }
  // Exact uncertainties: the test is the chi-squared law itself.
  const ConsistencyTest exact = consistency_test({1.0, 2.0, 4.0}, {1.0, 1.0, 1.0}, {inf, inf, inf});
  EXPECT_DOUBLE_EQ(exact.probability, exact.chi2_probability);
  // One source, or an uncertainty of zero: nothing to test.
  EXPECT_TRUE(std::isnan(consistency_test({1.0}, {1.0}, {inf}).probability));
  EXPECT_TRUE(std::isnan(consistency_test({1.0, 2.0}, {1.0, 0.0}, {inf, inf}).probability));
}

// The level is 5 %, not 1 %: three sources with exact uncertainties of 1,
// the third at a from the others, so that chi^2 = 2 a^2 / 3 with 2 degrees
// of freedom and the probability exp(-chi^2 / 2). At 3 % the test fires and
// names the third; at 2 % and 4.9 % too; at 6 % it does not.
TEST(ConsistencyTest, FiresBelowFivePerCentAndNotAbove) {
  const double inf = INFINITE_DOF;
  for (const double p : {0.02, 0.03, 0.049, 0.06}) {
    const double a = std::sqrt(3.0 * std::log(1.0 / p));  // chi^2 = -2 ln p
    const ConsistencyTest t = consistency_test({0.0, 0.0, a}, {1.0, 1.0, 1.0}, {inf, inf, inf});
    EXPECT_NEAR(t.probability, p, 1e-12 * p) << p;
    if (p < CONSISTENCY_LEVEL)
      EXPECT_EQ(t.disagreeing, std::vector<int>{3}) << p;
    else
      EXPECT_TRUE(t.disagreeing.empty()) << p;
  }
}

}  // namespace
}  // namespace zeplix
