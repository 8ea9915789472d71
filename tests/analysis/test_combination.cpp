// Combination of the sources: plain mean and standard deviation of the mean.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/analysis.hpp"

namespace zeplix {
namespace {

// What a test keeps of SETSOUR's result: the combined activity and its uncertainty, both in the
// unit of the input.
struct Combined {
  double N0SOL1 = 0, ER1 = 0;
};

// Copies the lists into the 1-based source tables. The loop runs over act, so sigma needs at least
// as many entries.
Combined combine(const std::vector<double>& act, const std::vector<double>& sigma) {
  SourceD SACT, SSIGMA;
  const int NS = static_cast<int>(act.size());
  for (int IS = 1; IS <= NS; ++IS) {
    SACT(IS) = act[static_cast<std::size_t>(IS - 1)];
    SSIGMA(IS) = sigma[static_cast<std::size_t>(IS - 1)];
  }
  const SolutionActivity s = SETSOUR(NS, SACT, SSIGMA);
  Combined c;
  c.N0SOL1 = s.N0SOL1;
  c.ER1 = s.ER1;
  return c;
}

TEST(Setsour, ThreeSourcesAgainstClosedFormsIgnoringTheirUncertainties) {
  // Closed forms: mean 613/6; the squared deviations add up to 61/6, so
  // ER1 = sqrt((61/6)/6) = sqrt(61/36).
  for (const std::vector<double>& sigma :
       {std::vector<double>{0.5, 0.7, 0.2}, std::vector<double>{100.0, 0.0, 3.0}}) {
    // Dividing by n(n - 1) = 3 * 2 gives the variance of the mean. Both sigma lists must give the
    // same result.
    const Combined c = combine({100.0, 102.0, 104.5}, sigma);
    EXPECT_NEAR(c.N0SOL1, 613.0 / 6.0, 1e-12);
    EXPECT_NEAR(c.ER1, std::sqrt(61.0 / 36.0), 1e-13);
    EXPECT_NEAR(c.N0SOL1, 102.166667, 5e-7);
    EXPECT_NEAR(c.ER1, 1.301708, 5e-7);
  }
}

// With one source n(n - 1) is 0, so its given uncertainty must be passed on instead.
TEST(Setsour, OneSourceKeepsItsOwnValues) {
  const Combined c = combine({57.25}, {0.83});
  EXPECT_EQ(c.N0SOL1, 57.25);
  EXPECT_EQ(c.ER1, 0.83);
}

TEST(Setsour, EqualActivitiesAndOrder) {
  // 42.125 and its sums are exact in binary, which permits comparison with exactly 0.
  const Combined eq = combine({42.125, 42.125}, {1.0, 2.0});
  EXPECT_EQ(eq.N0SOL1, 42.125);
  EXPECT_EQ(eq.ER1, 0.0);

  const Combined a = combine({100.0, 102.0, 104.5, 99.75}, {1, 1, 1, 1});
  const Combined b = combine({104.5, 99.75, 100.0, 102.0}, {1, 1, 1, 1});
  EXPECT_NEAR(a.N0SOL1, b.N0SOL1, 1e-12);
  EXPECT_NEAR(a.ER1, b.ER1, 1e-12);
}

}  // namespace
}  // namespace zeplix
