// Counting efficiencies of the three-tube Poisson model.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "detector/detector.hpp"
#include "detector/efficiency_paths.hpp"
#include "numerics/exp.hpp"
#include "numerics/exp_avx2.hpp"

namespace zeplix {
namespace {

using Effic = Efficiencies;

Effic run(double e1, double e2, double e3, int ncan, const Grid& FE, const Grid& SPEB) {
  return EFFIC2(e1, e2, e3, ncan, FE, SPEB);
}

// A quenching-like grid: FE rising from 0 with a few tens of keV at the top,
// weights of a soft spectrum normalised to 1.
struct SoftGrid {
  Grid FE, SPEB;
  int n;
  explicit SoftGrid(int nbins) : n(nbins) {
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
      FE(i) = 0.37 * i * i / (i + 3.0);
      SPEB(i) = (i - 0.5) * (n + 0.5 - i) * (n + 0.5 - i);
      sum += SPEB(i);
    }
    for (int i = 1; i <= n; ++i) SPEB(i) /= sum;
  }
};

TEST(Effic2, ZeroParametersOrNoBinsGiveZeroEverywhere) {
  const SoftGrid g(40);
  struct Case {
    double e1, e2, e3;
    int ncan;
  } cases[] = {{0, 0, 0, 40}, {1.3, 0.8, 2.1, 0}, {1.3, 0.8, 2.1, -3}};
  for (const Case& c : cases) {
    const Effic r = run(c.e1, c.e2, c.e3, c.ncan, g.FE, g.SPEB);
    EXPECT_EQ(r.CEAB, 0.0);
    EXPECT_EQ(r.CEBC, 0.0);
    EXPECT_EQ(r.CEAC, 0.0);
    EXPECT_EQ(r.CET, 0.0);
    EXPECT_EQ(r.CED, 0.0);
    EXPECT_EQ(r.PHEL, 0.0f);
  }
}

TEST(Effic2, OneTubeAtZeroKillsTheChannelsThatNeedIt) {
  const SoftGrid g(40);
  // PA = 1 exactly; the inclusion-exclusion groupings leave only rounding.
  const Effic r = run(0.0, 0.9, 1.4, g.n, g.FE, g.SPEB);
  EXPECT_NEAR(r.CEAB, 0.0, 1e-15);
  EXPECT_NEAR(r.CEAC, 0.0, 1e-15);
  EXPECT_NEAR(r.CET, 0.0, 1e-15);
  EXPECT_GT(r.CEBC, 0.1);
  EXPECT_NEAR(r.CED, r.CEBC, 1e-15);  // only B and C can make a double
}

TEST(Effic2, EqualParametersGiveIdenticalDoubles) {
  const SoftGrid g(500);
  const Effic r = run(0.41, 0.41, 0.41, g.n, g.FE, g.SPEB);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.CEAB), std::bit_cast<std::uint64_t>(r.CEBC));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.CEAB), std::bit_cast<std::uint64_t>(r.CEAC));
}

// D is "at least two tubes fire" = AB + BC + AC - 2T, and for non-negative
// parameters 0 <= T <= each double <= D <= 1.
TEST(Effic2, LogicalSumIdentityAndOrdering) {
  const SoftGrid g(500);
  const double params[][3] = {
      {0.01, 0.02, 0.015}, {0.3, 0.5, 0.4}, {1.0, 1.0, 1.0}, {2.5, 0.1, 7.0}, {40, 35, 50}};
  for (const auto& p : params) {
    SCOPED_TRACE(p[0]);
    const Effic r = run(p[0], p[1], p[2], g.n, g.FE, g.SPEB);
    EXPECT_NEAR(r.CED, r.CEAB + r.CEBC + r.CEAC - 2.0 * r.CET, 1e-14);
    EXPECT_LE(0.0, r.CET);
    for (double d : {r.CEAB, r.CEBC, r.CEAC}) {
      EXPECT_LE(r.CET, d);
      EXPECT_LE(d, r.CED);
    }
    EXPECT_LE(r.CED, 1.0 + 1e-15);
  }
}

// One bin, FE = x, weight 1, equal parameters e: p = exp(-x e/3) and the
// channel probabilities are the binomial terms of three tubes.
TEST(Effic2, SingleBinClosedForm) {
  const double cases[][2] = {{1.0, 0.3}, {18.6, 0.05}, {0.2, 4.0}, {5.0, 1.0}};
  for (const auto& c : cases) {
    const double x = c[0], e = c[1];
    Grid FE, SPEB;
    FE(1) = x;
    SPEB(1) = 1.0;
    const Effic r = run(e, e, e, 1, FE, SPEB);
    const double q = 1.0 - std::exp(-x * e / 3.0);
    EXPECT_NEAR(r.CEAB, q * q, 1e-15);
    EXPECT_NEAR(r.CEBC, q * q, 1e-15);
    EXPECT_NEAR(r.CEAC, q * q, 1e-15);
    EXPECT_NEAR(r.CET, q * q * q, 1e-15);
    EXPECT_NEAR(r.CED, 3 * q * q - 2 * q * q * q, 1e-15);
    EXPECT_FLOAT_EQ(r.PHEL, static_cast<float>(3 * e * x));
  }
}

// A bin with FE = 0 never counts but keeps its weight; very large parameters
// drive every efficiency to the weight of the bins with FE > 0.
TEST(Effic2, DarkBinsCarryWeightAndSaturationReachesTheLitWeight) {
  Grid FE, SPEB;
  FE(1) = 0.0;
  SPEB(1) = 0.25;
  FE(2) = 3.0;
  SPEB(2) = 0.5;
  FE(3) = 0.0;
  SPEB(3) = 0.25;
  const double e = 0.4;
  const Effic r = run(e, e, e, 3, FE, SPEB);
  const double q = 1.0 - std::exp(-3.0 * e / 3.0);
  EXPECT_NEAR(r.CEAB, 0.5 * q * q, 1e-15);
  EXPECT_NEAR(r.CET, 0.5 * q * q * q, 1e-15);

  const Effic big = run(1e4, 2e4, 3e4, 3, FE, SPEB);
  for (double v : {big.CEAB, big.CEBC, big.CEAC, big.CET, big.CED}) EXPECT_EQ(v, 0.5);
}

// Negative parameters are computed by the same formulas: zero probabilities
// above 1 and channel values outside 0..1; an exponential that overflows
// gives inf/NaN results, and the call returns normally.
TEST(Effic2, NegativeParametersGiveThePlainFormulaValues) {
  Grid FE, SPEB;
  FE(1) = 2.0;
  SPEB(1) = 1.0;
  const double e = -0.5;
  const Effic r = run(e, e, e, 1, FE, SPEB);
  const double q = 1.0 - std::exp(-2.0 * e / 3.0);  // negative
  EXPECT_LT(q, 0.0);
  EXPECT_NEAR(r.CEAB, q * q, 1e-14);
  EXPECT_NEAR(r.CET, q * q * q, 1e-14);
  EXPECT_LT(r.CET, 0.0);
  EXPECT_FLOAT_EQ(r.PHEL, -3.0f);

  const SoftGrid g(500);
  const Effic huge = run(-1e4, 0.3, 0.3, g.n, g.FE, g.SPEB);
  EXPECT_FALSE(std::isfinite(huge.CEAB));
  EXPECT_FALSE(std::isfinite(huge.CET));
  EXPECT_TRUE(std::isfinite(huge.CEBC));  // tube A is not involved
}

// Golden tests of the evaluation order: the model written out again,
// operation by operation in the same groupings, must agree to the last bit
// (with the model's own exponential, whose bits are tested in numerics).
struct Written {
  double ceab = 0, cebc = 0, ceac = 0, cet = 0, ced = 0;
  float phel = 0;
};

Written written_out(double E1, double E2, double E3, int n, const Grid& FE, const Grid& SPEB) {
  Written w;
  const double eta0 = (E1 + E2) + E3;
  for (int i = 1; i <= n; ++i) {
    // PHEL is a single-precision running sum rounded after every addition.
    w.phel = static_cast<float>(static_cast<double>(w.phel) + (FE(i) * SPEB(i)) * eta0);
    const double pa = exp_portable(-(FE(i) * E1) / 3.0);
    const double pb = exp_portable(-(FE(i) * E2) / 3.0);
    const double pc = exp_portable(-(FE(i) * E3) / 3.0);
    const double pab = pa * pb, pac = pa * pc, pbc = pb * pc, pt = pab * pc;
    const double ab = 1.0 - ((pa + pb) - pab);
    const double bc = 1.0 - ((pb + pc) - pbc);
    const double ac = 1.0 - ((pa + pc) - pac);
    const double t = 1.0 - (((((pc - pab) - pbc) - pac) + pt) + (pa + pb));
    const double d = 1.0 - (((pab - 2.0 * pt) + pbc) + pac);
    w.ceab = w.ceab + ab * SPEB(i);
    w.cebc = w.cebc + bc * SPEB(i);
    w.ceac = w.ceac + ac * SPEB(i);
    w.cet = w.cet + t * SPEB(i);
    w.ced = w.ced + d * SPEB(i);
  }
  return w;
}

void expect_bits(const Effic& r, const Written& w) {
  using std::bit_cast;
  EXPECT_EQ(bit_cast<std::uint64_t>(r.CEAB), bit_cast<std::uint64_t>(w.ceab));
  EXPECT_EQ(bit_cast<std::uint64_t>(r.CEBC), bit_cast<std::uint64_t>(w.cebc));
  EXPECT_EQ(bit_cast<std::uint64_t>(r.CEAC), bit_cast<std::uint64_t>(w.ceac));
  EXPECT_EQ(bit_cast<std::uint64_t>(r.CET), bit_cast<std::uint64_t>(w.cet));
  EXPECT_EQ(bit_cast<std::uint64_t>(r.CED), bit_cast<std::uint64_t>(w.ced));
  EXPECT_EQ(bit_cast<std::uint32_t>(r.PHEL), bit_cast<std::uint32_t>(w.phel));
}

// Single bins of weight 1 show every bin formula unblurred by the sums; small
// photoelectron numbers, where the inclusion-exclusion cancels most, are the
// sharpest.
TEST(Effic2, GoldenBinFormulas) {
  const double E1 = 0.3127, E2 = 0.5419, E3 = 0.2783;
  for (double x = 0.01; x < 60.0; x *= 1.37) {
    SCOPED_TRACE(x);
    Grid FE, SPEB;
    FE(1) = x;
    SPEB(1) = 1.0;
    expect_bits(run(E1, E2, E3, 1, FE, SPEB), written_out(E1, E2, E3, 1, FE, SPEB));
  }
}

TEST(Effic2, GoldenSpectrumSums) {
  const SoftGrid g(60);
  const double E1 = 0.3127, E2 = 0.5419, E3 = 0.2783;
  expect_bits(run(E1, E2, E3, g.n, g.FE, g.SPEB), written_out(E1, E2, E3, g.n, g.FE, g.SPEB));
}

// The vector path and the portable one give the same bits for every field,
// with a partial block of 1 to 3 bins at the end, for the ratios alone, and
// with arguments that take the exponential's special cases (FE = 0, an
// underflow, a negative parameter).
TEST(Effic2, VectorPathGivesThePortableBits) {
  if (!cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA: only the portable path runs";
  SoftGrid g(500);
  g.FE(1) = 0.0;
  g.FE(7) = 3000.0;  // exp(-FE ETA/3) underflows or is subnormal
  g.FE(8) = 2230.0;
  const struct {
    double e1, e2, e3;
  } etas[] = {{0.86, 0.80, 0.84}, {0.0031, 2.9, 1.0}, {-0.2, 0.5, 0.7}, {3.0, 3.0, 3.0}, {300.0, 0.8, 0.84}};
  const auto same = [](const Effic& a, const Effic& b) {
    using std::bit_cast;
    EXPECT_EQ(bit_cast<std::uint64_t>(a.CEAB), bit_cast<std::uint64_t>(b.CEAB));
    EXPECT_EQ(bit_cast<std::uint64_t>(a.CEBC), bit_cast<std::uint64_t>(b.CEBC));
    EXPECT_EQ(bit_cast<std::uint64_t>(a.CEAC), bit_cast<std::uint64_t>(b.CEAC));
    EXPECT_EQ(bit_cast<std::uint64_t>(a.CET), bit_cast<std::uint64_t>(b.CET));
    EXPECT_EQ(bit_cast<std::uint64_t>(a.CED), bit_cast<std::uint64_t>(b.CED));
    EXPECT_EQ(bit_cast<std::uint32_t>(a.PHEL), bit_cast<std::uint32_t>(b.PHEL));
  };
  for (const auto& e : etas)
    for (const int n : {1, 2, 3, 4, 5, 7, 8, 9, 13, 499, 500}) {
      SCOPED_TRACE(testing::Message() << "ETA " << e.e1 << " " << e.e2 << " " << e.e3 << ", " << n << " bins");
      const Effic s = efficiency_paths::scalar(e.e1, e.e2, e.e3, n, g.FE, g.SPEB, EfficiencyParts::all);
      same(efficiency_paths::avx2(e.e1, e.e2, e.e3, n, g.FE, g.SPEB, EfficiencyParts::all), s);
      expect_bits(s, written_out(e.e1, e.e2, e.e3, n, g.FE, g.SPEB));
      // CED without PHEL: the same CED.
      for (const Effic& a :
           {efficiency_paths::scalar(e.e1, e.e2, e.e3, n, g.FE, g.SPEB, EfficiencyParts::activity),
            efficiency_paths::avx2(e.e1, e.e2, e.e3, n, g.FE, g.SPEB, EfficiencyParts::activity)}) {
        Effic want = s;
        want.PHEL = 0;
        same(a, want);
      }
      // The ratios alone: the four sums unchanged, CED and PHEL not formed.
      for (const Effic& r :
           {efficiency_paths::scalar(e.e1, e.e2, e.e3, n, g.FE, g.SPEB, EfficiencyParts::ratios),
            efficiency_paths::avx2(e.e1, e.e2, e.e3, n, g.FE, g.SPEB, EfficiencyParts::ratios)}) {
        Effic want = s;
        want.CED = 0;
        want.PHEL = 0;
        same(r, want);
      }
    }
}

}  // namespace
}  // namespace zeplix
