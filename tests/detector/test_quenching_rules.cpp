// The quenching rules beyond the upper edge of a bin (its centre, each
// Simpson point its own energy) and the weighted sum of models of a
// mixture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detector/quenching_model.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

// The H-3 spectrum of 500 bins up to 18.6 keV and the first scintillator of
// the example library.
struct Tritium {
  int NCAN = 500;
  Grid EB, SPEB;
  Scintillator sc{1.2f, 2.0f, 0.87f, 0.5435f, 0.0625f};
  Tritium() { SPECTB(1.0f, 3.0f, -1, 18.6f, 1, NCAN, EB, SPEB); }
  double PAS() const { return EB(NCAN) / (NCAN - 0.5); }
};

// With kB = 0 and no wall effect every positive point has the integrand 1:
// the centre of bin N has the quenched energy EB(N) - PAS/12 (BIRKS drops
// the point at 0 of bin 1, 1/12 of its width) and the lower half of bin 1
// 11/12 of PAS/2; the Simpson points E_k = k PAS/4 have exactly E_k.
TEST(QuenchingRules, WithoutQuenchingTheEnergiesThemselves) {
  const Tritium t;
  const double PAS = t.PAS();
  Grid FE, QE, WE;
  double RNG = 0;
  FJON(t.NCAN, t.EB, 0.0, QuenchingChoice{nullptr, false, QuenchingRule::centre}, t.sc.R, t.sc.H, t.sc.RO, t.sc.ZA,
       t.sc.EJ, FE, QE, WE, RNG);
  EXPECT_NEAR(QE(1), 11.0 / 24.0 * PAS, 1e-15);
  for (int N : {2, 3, 250, 500}) EXPECT_NEAR(QE(N), t.EB(N) - PAS / 12.0, 1e-12) << N;
  std::vector<double> Q, R;
  quenching_at_simpson_points(t.NCAN, t.EB, 0.0, QuenchingChoice{}, t.sc.RO, t.sc.ZA, t.sc.EJ, Q, R);
  ASSERT_EQ(Q.size(), 2001u);
  EXPECT_EQ(Q[0], 0.0);
  for (std::size_t k : {1u, 2u, 3u, 4u, 1000u, 2000u}) EXPECT_NEAR(Q[k], k * PAS / 4.0, 1e-12) << k;
}

// At kB 0.01 the three rules agree where they should: the Simpson points'
// quenched energy at the bin edges is the edge table's (both integrate the
// same integrand; the edge table drops 1/12 of the first bin's lowest
// point, a constant, and its Simpson rule across the kink of the stopping
// power at 0.1 keV is off by 2e-6 keV), at the centres the centre table's,
// and the range at the top edge is FJON's; the centre lies between the two
// edges.
TEST(QuenchingRules, TheRulesOnOneIntegral) {
  const Tritium t;
  Grid FEe, QEe, WEe, FEc, QEc, WEc;
  double RNGe = 0, RNGc = 0;
  const QuenchingChoice edge{}, centre{nullptr, true, QuenchingRule::centre};
  FJON(t.NCAN, t.EB, 0.01, edge, t.sc.R, t.sc.H, t.sc.RO, t.sc.ZA, t.sc.EJ, FEe, QEe, WEe, RNGe);
  FJON(t.NCAN, t.EB, 0.01, centre, t.sc.R, t.sc.H, t.sc.RO, t.sc.ZA, t.sc.EJ, FEc, QEc, WEc, RNGc);
  EXPECT_EQ(RNGe, RNGc);
  std::vector<double> Q, R;
  quenching_at_simpson_points(t.NCAN, t.EB, 0.01, edge, t.sc.RO, t.sc.ZA, t.sc.EJ, Q, R);
  const double dropped = Q[4] - QEe(1);  // the first bin's point at 0
  EXPECT_GT(dropped, 0.0);
  EXPECT_NEAR(Q[8] - dropped, QEe(2), 1e-12);  // below the kink
  for (int N : {2, 10, 100, 500}) {
    EXPECT_NEAR(Q[static_cast<std::size_t>(4 * N)] - dropped, QEe(N), 3e-6) << N;
    EXPECT_NEAR(Q[static_cast<std::size_t>(4 * N - 2)] - dropped, QEc(N), 3e-6) << N;
    EXPECT_LT(QEe(N - 1), QEc(N));
    EXPECT_LT(QEc(N), QEe(N));
    EXPECT_LT(FEc(N), QEc(N));  // the wall effect takes a little
  }
  const double dropped_range = R[4] - BIRKS(t.EB(1), t.PAS(), 0.01, t.sc.RO, t.sc.ZA, t.sc.EJ).S2;
  EXPECT_NEAR(R.back() - dropped_range, RNGe, 1e-6 * RNGe);
  // The default choice keeps FJON's bits.
  Grid FE0;
  FJON(t.NCAN, t.EB, 0.01, t.sc.R, t.sc.H, t.sc.RO, t.sc.ZA, t.sc.EJ, FE0);
  for (int N = 1; N <= t.NCAN; ++N) ASSERT_EQ(FE0(N), FEe(N)) << N;
}

// The exact rule's efficiencies: between those of the centre and of the
// edge for a figure of merit where quenching matters, the centre's within a
// few 1e-4 (the rules differ at second order within a bin), and at a very
// large figure of merit 1 less the share of the point at 0 keV (SPEB(1)/12,
// the only electrons without light).
TEST(QuenchingRules, ExactModel) {
  const Tritium t;
  const auto edge = grid_model(t.NCAN, t.EB, t.SPEB, t.sc, {})->at_kb(0.01);
  const auto centre = grid_model(t.NCAN, t.EB, t.SPEB, t.sc, {nullptr, true, QuenchingRule::centre})->at_kb(0.01);
  const auto exact = grid_model(t.NCAN, t.EB, t.SPEB, t.sc, {nullptr, true, QuenchingRule::exact})->at_kb(0.01);
  for (double eta : {0.1, 0.5, 1.0}) {
    const Efficiencies e = edge->efficiencies(eta, eta, eta), c = centre->efficiencies(eta, eta, eta),
                       x = exact->efficiencies(eta, eta, eta);
    EXPECT_LT(x.CED, e.CED) << eta;
    EXPECT_GT(x.CED, 0.98 * c.CED) << eta;
    EXPECT_NEAR(x.CED, c.CED, 5e-3 * c.CED) << eta;
    EXPECT_NEAR(x.CED, x.CEAB + x.CEBC + x.CEAC - 2 * x.CET, 1e-15);
  }
  const Efficiencies big = exact->efficiencies(1e6, 1e6, 1e6);
  EXPECT_NEAR(big.CED, 1.0 - t.SPEB(1) / 12.0, 1e-12);
  // Its derivatives are those of its efficiencies.
  const EfficiencyJacobian J = exact->jacobian(0.4, 0.5, 0.6);
  const double h = 1e-6;
  EXPECT_NEAR(J.D_T2, (exact->efficiencies(0.4, 0.5 + h, 0.6).CET - exact->efficiencies(0.4, 0.5 - h, 0.6).CET) / (2 * h),
              1e-7);
  // Its Jacobian's efficiencies are its efficiencies to rounding (their
  // sums kept in lanes), PHEL to the bit.
  const Efficiencies x = exact->efficiencies(0.4, 0.5, 0.6);
  EXPECT_NEAR(J.CET, x.CET, 1e-14 * x.CET);
  const EfficiencyJacobian Jall = exact->jacobian(0.4, 0.5, 0.6, EfficiencyParts::all);
  EXPECT_NEAR(Jall.CED, x.CED, 1e-14 * x.CED);
  EXPECT_EQ(Jall.PHEL, x.PHEL);
}

// The legacy model makes the part of the table that does not depend on kB
// once: its tables, kB after kB in any order, are FJON's bits under every
// rule, with and without the wall effect and with a tabulated stopping
// power (whose table the model no longer needs once it is made).
TEST(QuenchingRules, OneModelGivesFjonsTableAtEveryKb) {
  const Tritium t;
  auto table = std::make_shared<const StoppingTable>(StoppingTable{"flat", {0.0, 20.0}, {40.0, 2.0}, {1, 2}});
  const QuenchingChoice choices[] = {{}, {nullptr, false, QuenchingRule::edge}, {nullptr, true, QuenchingRule::centre},
                                     {table, true, QuenchingRule::edge}};
  for (const QuenchingChoice& q : choices) {
    const BirksPoissonModel model(t.NCAN, t.EB, t.SPEB, t.sc, q);
    for (const double kb : {0.012, 0.0, 0.0075, 0.012, 0.03}) {
      Grid FE;
      FJON(t.NCAN, t.EB, kb, q, t.sc.R, t.sc.H, t.sc.RO, t.sc.ZA, t.sc.EJ, FE);
      const Efficiencies want = BirksPoissonAtKb(t.NCAN, FE, t.SPEB).efficiencies(0.5, 0.6, 0.7);
      const Efficiencies got = model.at_kb(kb)->efficiencies(0.5, 0.6, 0.7);
      EXPECT_EQ(got.CED, want.CED) << kb << " " << static_cast<int>(q.rule) << q.wall_effect;
      EXPECT_EQ(got.CET, want.CET) << kb;
      EXPECT_EQ(got.PHEL, want.PHEL) << kb;
    }
  }
}

// A weighted model is the weighted sum of its members, efficiencies,
// derivatives and PHEL alike.
TEST(QuenchingRules, WeightedModelIsTheSumOfItsMembers) {
  const Tritium t;
  Grid EB, SPEB;
  SPECTB(6.0f, 14.0f, -1, 156.476f, 1, 500, EB, SPEB);
  std::shared_ptr<const EfficiencyModel> h3 = grid_model(t.NCAN, t.EB, t.SPEB, t.sc, {});
  std::shared_ptr<const EfficiencyModel> c14 = grid_model(500, EB, SPEB, t.sc, {});
  const WeightedModel mix({{1.0, h3}, {0.25, c14}});
  const auto m = mix.at_kb(0.012);
  const Efficiencies a = h3->at_kb(0.012)->efficiencies(0.5, 0.6, 0.7), b = c14->at_kb(0.012)->efficiencies(0.5, 0.6, 0.7);
  const Efficiencies s = m->efficiencies(0.5, 0.6, 0.7);
  EXPECT_EQ(s.CEAB, a.CEAB + 0.25 * b.CEAB);
  EXPECT_EQ(s.CET, a.CET + 0.25 * b.CET);
  EXPECT_EQ(s.CED, a.CED + 0.25 * b.CED);
  EXPECT_NEAR(s.PHEL, a.PHEL + 0.25f * b.PHEL, 1e-6f * s.PHEL);
  const EfficiencyJacobian ja = h3->at_kb(0.012)->jacobian(0.5, 0.6, 0.7), jb = c14->at_kb(0.012)->jacobian(0.5, 0.6, 0.7);
  const EfficiencyJacobian js = m->jacobian(0.5, 0.6, 0.7);
  EXPECT_EQ(js.D_AB1, ja.D_AB1 + 0.25 * jb.D_AB1);
  EXPECT_EQ(js.D_T3, ja.D_T3 + 0.25 * jb.D_T3);
  EXPECT_EQ(js.CET, ja.CET + 0.25 * jb.CET);
  EXPECT_NEAR(js.CET, s.CET, 1e-14 * s.CET);
  // With every part, the Jacobian's record is the efficiencies' own, to
  // rounding (PHEL to the bit).
  const EfficiencyJacobian jall = m->jacobian(0.5, 0.6, 0.7, EfficiencyParts::all);
  EXPECT_NEAR(jall.CED, s.CED, 1e-14 * s.CED);
  EXPECT_EQ(jall.PHEL, s.PHEL);
}

}  // namespace
}  // namespace zeplix
