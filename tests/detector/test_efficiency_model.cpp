// The efficiency model behind its interface: the legacy model gives the bits
// of FJON and EFFIC2, and a second model goes through both searches as it
// is.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "detector/efficiency_model.hpp"
#include "spectrum/spectrum.hpp"
#include "two_line_model.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

void expect_same_bits(const Efficiencies& a, const Efficiencies& b) {
  EXPECT_EQ(bits(a.CEAB), bits(b.CEAB));
  EXPECT_EQ(bits(a.CEBC), bits(b.CEBC));
  EXPECT_EQ(bits(a.CEAC), bits(b.CEAC));
  EXPECT_EQ(bits(a.CET), bits(b.CET));
  EXPECT_EQ(bits(a.CED), bits(b.CED));
  EXPECT_EQ(bits(a.PHEL), bits(b.PHEL));
}

// The model at a kB is FJON's table of that kB under the run's quenching
// choice and EFFIC2 on it, both parts, and the Jacobian of the same table;
// a table given to it made elsewhere is used as it is.
TEST(BirksPoissonModel, IsFjonAndEffic2ToTheBit) {
  const int NCAN = 500;
  Grid EB, SPEB;
  SPECTB(6.0f, 14.0f, -1, 156.0f, 1, NCAN, EB, SPEB);  // C-14
  const Scintillator s{1.30f, 1.88f, 0.87f, 0.5435f, 0.0625f};
  const auto table = std::make_shared<const StoppingTable>(StoppingTable{"flat", {0.0, 200.0}, {40.0, 2.0}, {1, 2}});
  const QuenchingChoice choices[] = {{}, {nullptr, false}, {table, true}};
  for (const QuenchingChoice& q : choices) {
    const BirksPoissonModel model(NCAN, EB, SPEB, s, q);
    for (const double XKB : {0.0, 0.0105}) {
      SCOPED_TRACE(XKB);
      Grid FE;
      FJON(NCAN, EB, XKB, q, s.R, s.H, s.RO, s.ZA, s.EJ, FE);
      const auto m = model.at_kb(XKB);
      const BirksPoissonAtKb given(NCAN, FE, SPEB);
      for (const EfficiencyParts parts : {EfficiencyParts::all, EfficiencyParts::ratios}) {
        const Efficiencies want = EFFIC2(0.31, 0.29, 0.35, NCAN, FE, SPEB, parts);
        expect_same_bits(m->efficiencies(0.31, 0.29, 0.35, parts), want);
        expect_same_bits(given.efficiencies(0.31, 0.29, 0.35, parts), want);
      }
      const EfficiencyJacobian a = m->jacobian(0.31, 0.29, 0.35);
      const EfficiencyJacobian b = efficiency_jacobian(0.31, 0.29, 0.35, NCAN, FE, SPEB);
      const double* pa = &a.CEAB;
      const double* pb = &b.CEAB;
      for (int k = 0; k < 13; ++k) EXPECT_EQ(bits(pa[k]), bits(pb[k])) << "sum " << k;
    }
  }
}

// The default derivatives (central differences of the efficiencies) against
// the test model's closed-form ones, at several points; its efficiencies are
// those of efficiencies() to the bit.
TEST(ModelAtKb, DefaultJacobianMatchesClosedFormDerivatives) {
  const testing::TwoLineModel model;
  const auto m = model.concrete(0.01);
  const double points[][3] = {{0.5, 0.6, 0.7}, {2.0, 1.1, 3.5}, {8.0, 9.0, 7.5}};
  for (const auto& p : points) {
    SCOPED_TRACE(p[0]);
    const EfficiencyJacobian d = m->ModelAtKb::jacobian(p[0], p[1], p[2]);
    const EfficiencyJacobian x = m->exact_jacobian(p[0], p[1], p[2]);
    EXPECT_EQ(bits(d.CEAB), bits(x.CEAB));
    EXPECT_EQ(bits(d.CEBC), bits(x.CEBC));
    EXPECT_EQ(bits(d.CEAC), bits(x.CEAC));
    EXPECT_EQ(bits(d.CET), bits(x.CET));
    const double* pd = &d.D_AB1;
    const double* px = &x.D_AB1;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(pd[k], px[k], 1e-9 * std::fabs(px[k])) << "derivative " << k;
  }
}

struct Ratios {
  double T1, T2, T3;
};

Ratios ratios_of(const ModelAtKb& m, double e1, double e2, double e3) {
  const Efficiencies e = m.efficiencies(e1, e2, e3);
  return {e.CET / e.CEAB, e.CET / e.CEBC, e.CET / e.CEAC};
}

// The simplex from its fixed start and Newton's method from a start off by
// a few percent find again the figures of merit that made the ratios of
// the test model, and return the test model's record there: the searches
// evaluate the model they are given and nothing else. The legacy model at
// the same figures of merit has other ratios, so a search that evaluated it
// would not come back to them.
TEST(Searches, FindTheFiguresOfMeritOfASecondModel) {
  const testing::TwoLineModel model;
  const auto m = model.at_kb(0.012);
  const struct {
    double e1, e2, e3;
  } cases[] = {{0.9, 1.0, 1.1}, {3.0, 2.2, 2.6}, {0.35, 0.5, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e1);
    const Ratios r = ratios_of(*m, c.e1, c.e2, c.e3);

    const FitResult f = FIT(*m, r.T1, r.T2, r.T3, 1e-8);
    EXPECT_GT(f.search.ITER, 0);
    EXPECT_LT(f.search.ITER, ITMAX);
    EXPECT_NEAR(f.search.ETA1M, c.e1, 2e-3 * c.e1);
    EXPECT_NEAR(f.search.ETA2M, c.e2, 2e-3 * c.e2);
    EXPECT_NEAR(f.search.ETA3M, c.e3, 2e-3 * c.e3);
    expect_same_bits(f.eff, m->efficiencies(f.search.ETA1M, f.search.ETA2M, f.search.ETA3M));

    const NewtonResult n =
        newton_search(c.e1 * 1.04, c.e2 * 0.97, c.e3 * 1.02, *m, r.T1, r.T2, r.T3, 1e-8);
    EXPECT_TRUE(n.converged);
    EXPECT_LE(n.steps, 6);
    EXPECT_NEAR(n.ETA1M, c.e1, 1e-6 * c.e1);
    EXPECT_NEAR(n.ETA2M, c.e2, 1e-6 * c.e2);
    EXPECT_NEAR(n.ETA3M, c.e3, 1e-6 * c.e3);
    expect_same_bits(n.eff, m->efficiencies(n.ETA1M, n.ETA2M, n.ETA3M));
  }
}

}  // namespace
}  // namespace zeplix
