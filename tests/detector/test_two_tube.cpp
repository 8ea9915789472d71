// The two-tube counter's coincidence efficiency: the three-tube counter's
// double coincidence of the same two tubes, its limits, and the inversion
// of it for symmetric tubes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "detector/two_tube.hpp"
#include "spectrum/spectrum.hpp"
#include "tritium_like_grid.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A coincidence of two tubes does not see a third: the two-tube efficiency
// is the three-tube CEAB at the same two tubes, to the bit, for symmetric
// and asymmetric tubes and any third tube; a tube of figure of merit 0
// gives nothing.
TEST(TwoTube, IsTheThreeTubeDoubleOfTheSameTubes) {
  const Grid500 g;
  const TwoTubeAtKb m(g.NCAN, g.FE, g.SPEB);
  const struct {
    double a, b, c;
  } cases[] = {{0.4, 0.4, 0.4}, {0.4, 0.4, 3.0}, {0.25, 0.61, 0.0}, {2.5, 0.07, 1.1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c);
    const Efficiencies e = EFFIC2(k.a, k.b, k.c, g.NCAN, g.FE, g.SPEB);
    EXPECT_EQ(bits(m.coincidence(k.a, k.b)), bits(e.CEAB));
    EXPECT_EQ(bits(m.coincidence(k.b, k.a)), bits(EFFIC2(k.b, k.a, k.c, g.NCAN, g.FE, g.SPEB).CEAB));
    // Its channels as a counter of tubes A and B: D is the one double, and
    // the third tube's channels are empty. The three-tube counter with C
    // dark gives the same D.
    const Efficiencies two = m.efficiencies(k.a, k.b, k.c);
    EXPECT_EQ(bits(two.CED), bits(e.CEAB));
    EXPECT_EQ(two.CET, 0.0);
    EXPECT_NEAR(EFFIC2(k.a, k.b, 0.0, g.NCAN, g.FE, g.SPEB).CED, two.CED, 1e-15);
  }
  EXPECT_NEAR(m.coincidence(0.0, 0.7), 0.0, 1e-15);
}

// At the same light (equal ETA0) the two-tube counter's tubes see half of it
// each and the three-tube counter's a third: on one bin of light x with
// p = exp(-x ETA0 / 6) and q = exp(-x ETA0 / 9), the two-tube efficiency is
// (1 - p)^2 and the three-tube D is 3 (1 - q)^2 - 2 (1 - q)^3. The two-tube
// efficiency lies between the three-tube T and D, and tends to 1 with the
// light.
TEST(TwoTube, AtTheSameLightAsTheThreeTubeCounter) {
  Grid FE, SPEB;
  FE(1) = 2.0;
  SPEB(1) = 1.0;
  const TwoTubeAtKb one(1, FE, SPEB);
  for (const double ETA0 : {0.1, 1.0, 4.0}) {
    const double p = std::exp(-2.0 * ETA0 / 6.0), q = std::exp(-2.0 * ETA0 / 9.0);
    EXPECT_NEAR(one.symmetric(ETA0), (1 - p) * (1 - p), 1e-15);
    const Efficiencies e = EFFIC2(ETA0 / 3, ETA0 / 3, ETA0 / 3, 1, FE, SPEB);
    EXPECT_NEAR(e.CED, 3 * (1 - q) * (1 - q) - 2 * (1 - q) * (1 - q) * (1 - q), 1e-15);
  }
  const Grid500 g;
  const TwoTubeAtKb m(g.NCAN, g.FE, g.SPEB);
  for (const double ETA0 : {0.3, 1.5, 6.0, 30.0}) {
    const Efficiencies e = EFFIC2(ETA0 / 3, ETA0 / 3, ETA0 / 3, g.NCAN, g.FE, g.SPEB);
    EXPECT_GT(m.symmetric(ETA0), e.CET);
    EXPECT_LT(m.symmetric(ETA0), e.CED);
  }
  EXPECT_NEAR(m.symmetric(1e7), 1.0, 1e-12);
  EXPECT_NEAR(m.limit(), 1.0, 1e-12);
}

// The figure of merit of symmetric tubes at an efficiency gives that
// efficiency back; efficiencies outside (0, limit) have none.
TEST(TwoTube, FigureOfMeritAtAnEfficiency) {
  const Grid500 g;
  const TwoTubeAtKb m(g.NCAN, g.FE, g.SPEB);
  for (const double eps : {1e-4, 0.2, 0.45, 0.7, 0.999}) {
    const std::optional<double> eta = m.figure_of_merit(eps);
    ASSERT_TRUE(eta) << eps;
    EXPECT_NEAR(m.symmetric(*eta), eps, 1e-12 * (1 + eps / (1 - eps))) << eps;
  }
  for (const double eps : {0.0, -0.1, 1.0, 1.5, std::nan("")}) EXPECT_FALSE(m.figure_of_merit(eps)) << eps;
  // A table of bins that give no light in its lower half: the limit is the
  // weight of the upper half.
  Grid FE = g.FE;
  for (int i = 1; i <= 250; ++i) FE(i) = 0.0;
  const TwoTubeAtKb dark(g.NCAN, FE, g.SPEB);
  double upper = 0;
  for (int i = 251; i <= 500; ++i) upper += g.SPEB(i);
  EXPECT_DOUBLE_EQ(dark.limit(), upper);
  EXPECT_FALSE(dark.figure_of_merit(upper + 1e-9));
  EXPECT_TRUE(dark.figure_of_merit(upper * 0.5));
}

// The run's two-tube model tabulates FJON under the run's quenching choice.
TEST(TwoTube, ModelTabulatesTheQuenchingOfItsKb) {
  const int NCAN = 500;
  Grid EB, SPEB;
  SPECTB(1.0f, 3.0f, -1, 18.6f, 1, NCAN, EB, SPEB);
  const Scintillator s{1.30f, 1.88f, 0.98f, 0.55f, 0.065f};
  for (const QuenchingChoice& q : {QuenchingChoice{}, QuenchingChoice{nullptr, false}}) {
    const TwoTubeModel model(NCAN, EB, SPEB, s, q);
    Grid FE;
    FJON(NCAN, EB, 0.01, q, s.R, s.H, s.RO, s.ZA, s.EJ, FE);
    const auto m = model.two_tube_at_kb(0.01);
    EXPECT_EQ(bits(m->coincidence(0.3, 0.5)), bits(two_tube_efficiency(0.3, 0.5, NCAN, FE, SPEB)));
    EXPECT_EQ(bits(model.at_kb(0.01)->efficiencies(0.3, 0.5, 9.0).CEAB), bits(m->coincidence(0.3, 0.5)));
  }
}

}  // namespace
}  // namespace zeplix
