// The least-squares line of point activity against TDCR.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/analysis.hpp"

namespace zeplix {
namespace {

struct Fit {
  double ACT = 0, SIGMA = 0, AX = 0, SIGAX = 0;
};

Fit fit(const std::vector<double>& tdcr, const std::vector<double>& act) {
  PointD A, TDCR;
  const int NP = static_cast<int>(act.size());
  for (int L = 1; L <= NP; ++L) {
    TDCR(L) = tdcr[static_cast<std::size_t>(L - 1)];
    A(L) = act[static_cast<std::size_t>(L - 1)];
  }
  const ActivityLine line = fit_activity_line(NP, A, TDCR);
  Fit r;
  r.ACT = line.ACT;
  r.SIGMA = line.SIGMA;
  r.AX = line.AX;
  r.SIGAX = line.SIGAX;
  return r;
}

TEST(ActivityLine, ThreePointsAgainstClosedForms) {
  const Fit r = fit({0.5, 0.6, 0.7}, {10.0, 11.5, 12.0});
  // Closed forms: mean 67/6, SIGMA = sqrt(13/36), slope 10, SIGAX = sqrt(25/3).
  EXPECT_NEAR(r.ACT, 67.0 / 6.0, 1e-13);
  EXPECT_NEAR(r.SIGMA, std::sqrt(13.0 / 36.0), 1e-13);
  EXPECT_NEAR(r.AX, 10.0, 1e-12);
  EXPECT_NEAR(r.SIGAX, std::sqrt(25.0 / 3.0), 1e-11);
  // The same values to six decimals, as a reader checks them by hand.
  EXPECT_NEAR(r.ACT, 11.166667, 5e-7);
  EXPECT_NEAR(r.SIGMA, 0.600925, 5e-7);
  EXPECT_NEAR(r.SIGAX, 2.886751, 5e-7);
}

// With no scatter the numerators under the roots are differences of equal
// large sums. In the first three rows the SIGMA numerator rounds to a
// negative number in IEEE double (the first is checked below), which must
// give 0, not NaN.
TEST(ActivityLine, EqualActivitiesGiveZeroSlopeAndSpread) {
  struct Row {
    double a;
    std::vector<double> tdcr;
  };
  const std::vector<Row> rows = {
      {11.3, {0.5, 0.6, 0.7}},
      {99.9, {0.31, 0.47, 0.52}},
      {3.3, {0.40, 0.45, 0.50, 0.55, 0.60, 0.65, 0.70}},
      {10.0, {0.9, 0.2, 0.55, 0.61}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a);
    const std::vector<double> act(row.tdcr.size(), row.a);
    const Fit r = fit(row.tdcr, act);
    EXPECT_NEAR(r.ACT, row.a, 1e-14 * row.a);
    EXPECT_FALSE(std::isnan(r.SIGMA));
    EXPECT_FALSE(std::isnan(r.SIGAX));
    EXPECT_LE(r.SIGMA, 1e-12 * row.a);
    EXPECT_LE(std::fabs(r.AX), 1e-12 * row.a);
    EXPECT_LE(r.SIGAX, 1e-6 * row.a);
  }
  // The first fixture does exercise a negative residue: 3*11.3^2 summed
  // rounds below 3*(mean)^2.
  const double s2 = (11.3 * 11.3 + 11.3 * 11.3) + 11.3 * 11.3;
  const double m = ((11.3 + 11.3) + 11.3) / 3.0;
  ASSERT_LT(s2 - 3.0 * (m * m), 0.0);
  EXPECT_EQ(fit({0.5, 0.6, 0.7}, {11.3, 11.3, 11.3}).SIGMA, 0.0);
}

TEST(ActivityLine, PointsOnALine) {
  struct Row {
    double a0, b;
    std::vector<double> tdcr;
  };
  const std::vector<Row> rows = {
      // This one rounds the residual numerator to -2.3e-13.
      {12.3, 0.1, {0.41, 0.52, 0.63, 0.74, 0.85}},
      {10.0, 3.0, {0.5, 0.6, 0.7}},
      {5.5, -2.2, {0.3, 0.45, 0.6, 0.75}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a0);
    std::vector<double> act;
    double mean_tdcr = 0;
    for (double t : row.tdcr) {
      act.push_back(row.a0 + row.b * t);
      mean_tdcr += t;
    }
    mean_tdcr /= static_cast<double>(row.tdcr.size());
    const Fit r = fit(row.tdcr, act);
    EXPECT_NEAR(r.AX, row.b, 1e-9);
    EXPECT_NEAR(r.ACT, row.a0 + row.b * mean_tdcr, 1e-12);
    EXPECT_FALSE(std::isnan(r.SIGAX));
    EXPECT_LE(r.SIGAX, 1e-5);
  }
}

TEST(ActivityLine, OrderOfThePointsDoesNotMatter) {
  const Fit a = fit({0.5, 0.6, 0.7, 0.45}, {10.0, 11.5, 12.0, 9.1});
  const Fit b = fit({0.7, 0.45, 0.5, 0.6}, {12.0, 9.1, 10.0, 11.5});
  EXPECT_NEAR(a.ACT, b.ACT, 1e-13);
  EXPECT_NEAR(a.SIGMA, b.SIGMA, 1e-13);
  EXPECT_NEAR(a.AX, b.AX, 1e-12);
  EXPECT_NEAR(a.SIGAX, b.SIGAX, 1e-12);
}

}  // namespace
}  // namespace zeplix
