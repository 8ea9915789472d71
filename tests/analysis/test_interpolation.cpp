// Lagrange interpolation of kB with the warnings for repeated abscissae.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"

namespace zeplix {
namespace {

struct Interpolated {
  double FIN = -999.0;
  std::string report;   // every record followed by "|"; INTRP writes nothing else
};

std::string shown(const RecordBuffer& b) {
  std::string s;
  for (const Formatted& f : b.items())
    for (const std::string& r : f.records) s += r + "|";
  return s;
}

Interpolated interpolate(int N, const std::vector<double>& x, const std::vector<double>& f, double XIN) {
  SlotD X, F;
  for (std::size_t k = 0; k < x.size(); ++k) {
    X(static_cast<int>(k) + 1) = x[k];
    F(static_cast<int>(k) + 1) = f[k];
  }
  RecordBuffer report;
  Interpolated r;
  r.FIN = INTRP(report, N, X, F, XIN);
  r.report = shown(report);
  return r;
}

Interpolated interpolate(const std::vector<double>& x, const std::vector<double>& f, double XIN) {
  return interpolate(static_cast<int>(x.size()), x, f, XIN);
}

const std::string kOmitted = " ***  have been omitted in an interpolation procedure|";

TEST(Intrp, OnePointIsAConstant) {
  for (double XIN : {-40.0, 0.0, 0.3, 17.5}) {
    const Interpolated r = interpolate({0.3}, {0.012}, XIN);
    EXPECT_EQ(r.FIN, 0.012) << XIN;
    EXPECT_EQ(r.report, "");
  }
}

TEST(Intrp, TwoPointsGiveTheLineAlsoOutside) {
  // The line through (-10, 0.006) and (20, 0.018).
  const auto line = [](double x) { return 0.006 + (x + 10.0) * (0.012 / 30.0); };
  for (double XIN : {-10.0, 0.0, 5.0, 20.0, 50.0, -40.0}) {
    const Interpolated r = interpolate({-10.0, 20.0}, {0.006, 0.018}, XIN);
    EXPECT_NEAR(r.FIN, line(XIN), 1e-16) << XIN;
    EXPECT_EQ(r.report, "");
  }
}

TEST(Intrp, AllAbscissaeEqualKeepsTheLastPoint) {
  const Interpolated r = interpolate({1.25, 1.25, 1.25, 1.25, 1.25},
                            {0.006, 0.009, 0.012, 0.015, 0.018}, -3.0);
  EXPECT_EQ(r.FIN, 0.018);
  EXPECT_EQ(r.report,
            " ***  WARNING !!!   point (X,F)=(  1.25000   .00600 )|" + kOmitted +
                " ***  WARNING !!!   point (X,F)=(  1.25000   .00900 )|" + kOmitted +
                " ***  WARNING !!!   point (X,F)=(  1.25000   .01200 )|" + kOmitted +
                " ***  WARNING !!!   point (X,F)=(  1.25000   .01500 )|" + kOmitted);
}

// A cubic in the slope, so that four kept points reproduce it exactly.
double cubic(double x) { return ((2e-7 * x + 1e-5) * x - 3e-4) * x + 0.012; }

TEST(Intrp, RepeatedAbscissaDropsTheEarlierPoint) {
  // Points 2 and 4 share x = -3; point 2 is off the cubic, so keeping it
  // (or dropping point 4) would show in the result.
  const std::vector<double> x = {12.5, -3.0, 4.75, -3.0, -20.0};
  const std::vector<double> f = {cubic(12.5), 0.5, cubic(4.75), cubic(-3.0), cubic(-20.0)};
  for (double XIN : {0.0, 7.0, -25.0}) {
    const Interpolated r = interpolate(x, f, XIN);
    EXPECT_NEAR(r.FIN, cubic(XIN), 1e-15) << XIN;
    EXPECT_EQ(r.report, " ***  WARNING !!!   point (X,F)=( -3.00000   .50000 )|" + kOmitted);
  }
}

TEST(Intrp, KeptAbscissaReturnsItsOrdinate) {
  const std::vector<double> x = {89.552, 41.0, -3.5, -47.25, -96.0};
  const std::vector<double> f = {0.006, 0.009, 0.012, 0.015, 0.018};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(interpolate(x, f, x[static_cast<std::size_t>(k)]).FIN,
              f[static_cast<std::size_t>(k)]);
  }
}

TEST(Intrp, FivePointsExtrapolateTheQuartic) {
  const auto quartic = [](double s) {
    return (((1e-9 * s - 2e-8) * s + 3e-6) * s - 1.2e-4) * s + 0.011;
  };
  const std::vector<double> x = {60.0, 25.0, -5.0, -30.0, -62.0};
  std::vector<double> f;
  for (double s : x) f.push_back(quartic(s));
  for (double XIN : {0.0, 80.0, -90.0}) {
    const Interpolated r = interpolate(x, f, XIN);
    EXPECT_NEAR(r.FIN, quartic(XIN), 1e-13) << XIN;
    EXPECT_EQ(r.report, "");
  }
}

// The tables hold eight points: a count below 1 is an empty table (FIN = 0)
// and a count above 8 uses the eight points; nothing outside is read.
TEST(Intrp, CountOutsideTheTables) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> f = {0.1, 0.4, 0.9, 1.6, 2.5, 3.6, 4.9, 6.4};
  for (int N : {0, -3}) {
    const Interpolated r = interpolate(N, x, f, 2.5);
    EXPECT_EQ(r.FIN, 0.0) << N;
    EXPECT_EQ(r.report, "");
  }
  const double eight = interpolate(8, x, f, 2.5).FIN;
  EXPECT_NEAR(eight, 0.625, 1e-12);
  for (int N : {9, 10, 1000}) EXPECT_EQ(interpolate(N, x, f, 2.5).FIN, eight) << N;
}

}  // namespace
}  // namespace zeplix
