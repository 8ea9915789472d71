// Newton's method for the figures of merit and the Jacobian it uses.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "detector/efficiency_model.hpp"
#include "tritium_like_grid.hpp"
#include "detector/efficiency_paths.hpp"
#include "numerics/exp_avx2.hpp"

namespace zeplix {
namespace {


struct Ratios {
  double T1, T2, T3;
};

Ratios ratios_at(const Grid500& g, double e1, double e2, double e3) {
  const Efficiencies e = EFFIC2(e1, e2, e3, g.NCAN, g.FE, g.SPEB);
  return {e.CET / e.CEAB, e.CET / e.CEBC, e.CET / e.CEAC};
}

// The efficiencies of the Jacobian, whose sums are kept in four lanes and
// whose means are rounded otherwise, agree with EFFIC2's to rounding.
void expect_effic2_to_rounding(const Efficiencies& j, const Efficiencies& e, bool ced) {
  constexpr double REL = 1e-14;
  EXPECT_NEAR(j.CEAB, e.CEAB, REL * e.CEAB);
  EXPECT_NEAR(j.CEBC, e.CEBC, REL * e.CEBC);
  EXPECT_NEAR(j.CEAC, e.CEAC, REL * e.CEAC);
  EXPECT_NEAR(j.CET, e.CET, REL * e.CET);
  if (ced) {
    EXPECT_NEAR(j.CED, e.CED, REL * e.CED);
  }
}

// The derivatives against central differences of EFFIC2, and the vector
// path against the portable one, bit for bit.
TEST(EfficiencyJacobian, MatchesDifferencesAndIsTheSameOnBothPaths) {
  const Grid500 g;
  const double eta[3] = {0.86, 0.41, 1.7};
  const EfficiencyJacobian j = efficiency_jacobian(eta[0], eta[1], eta[2], g.NCAN, g.FE, g.SPEB);
  const Efficiencies e = EFFIC2(eta[0], eta[1], eta[2], g.NCAN, g.FE, g.SPEB);
  expect_effic2_to_rounding(j.efficiencies(), e, false);
  const double want[4][3] = {{j.D_AB1, j.D_AB2, 0.0},
                             {0.0, j.D_BC2, j.D_BC3},
                             {j.D_AC1, 0.0, j.D_AC3},
                             {j.D_T1, j.D_T2, j.D_T3}};
  for (int k = 0; k < 3; ++k) {
    const double h = 1e-6 * eta[k];
    double up[3] = {eta[0], eta[1], eta[2]}, down[3] = {eta[0], eta[1], eta[2]};
    up[k] += h;
    down[k] -= h;
    const Efficiencies a = EFFIC2(up[0], up[1], up[2], g.NCAN, g.FE, g.SPEB);
    const Efficiencies b = EFFIC2(down[0], down[1], down[2], g.NCAN, g.FE, g.SPEB);
    const double diff[4] = {(a.CEAB - b.CEAB) / (2 * h), (a.CEBC - b.CEBC) / (2 * h),
                            (a.CEAC - b.CEAC) / (2 * h), (a.CET - b.CET) / (2 * h)};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(want[c][k], diff[c], 1e-7) << "channel " << c << ", ETA" << k + 1;
  }
  // With every part the record has CED and PHEL, PHEL EFFIC2's to the bit;
  // with the activity's parts CED and no PHEL; with the ratios neither.
  const Efficiencies a =
      efficiency_jacobian(eta[0], eta[1], eta[2], g.NCAN, g.FE, g.SPEB, EfficiencyParts::all).efficiencies();
  expect_effic2_to_rounding(a, e, true);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.PHEL), std::bit_cast<std::uint32_t>(e.PHEL));
  const Efficiencies act =
      efficiency_jacobian(eta[0], eta[1], eta[2], g.NCAN, g.FE, g.SPEB, EfficiencyParts::activity).efficiencies();
  EXPECT_EQ(act.CED, a.CED);
  EXPECT_EQ(act.PHEL, 0.0f);
  EXPECT_EQ(j.CED, 0.0);
  EXPECT_EQ(j.PHEL, 0.0f);
  if (!cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA: only the portable path runs";
  // Both paths, on grids that end in every lane, with finite and infinite
  // figures of merit (the lanes beyond the grid must add nothing), means
  // beyond the exponential's main path (ETA1 = 300) and a grid with a bin
  // of no light (each chunk takes the exponential with or without the test
  // of its special cases).
  Grid500 dark;
  dark.FE(40) = 0.0;
  const double points[][3] = {{eta[0], eta[1], eta[2]}, {0.3, INFINITY, 2.0}, {300.0, 0.8, 0.84}};
  const Grid500* const grids[] = {&g, &dark};
  for (const Grid500* grid : grids) {
    for (const auto& p : points)
      for (const EfficiencyParts parts : {EfficiencyParts::ratios, EfficiencyParts::activity, EfficiencyParts::all})
        for (const int n : {1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 499, 500}) {
          const Grid& FE = grid->FE;
          const EfficiencyJacobian s = efficiency_paths::jacobian_scalar(p[0], p[1], p[2], n, FE, g.SPEB, parts);
          const EfficiencyJacobian v = efficiency_paths::jacobian_avx2(p[0], p[1], p[2], n, FE, g.SPEB, parts);
          const double* ps = &s.CEAB;
          const double* pv = &v.CEAB;
          for (int k = 0; k < 14; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ps[k]), std::bit_cast<std::uint64_t>(pv[k]))
                << n << " bins, sum " << k << ", ETA2 " << p[1];
          EXPECT_EQ(std::bit_cast<std::uint32_t>(s.PHEL), std::bit_cast<std::uint32_t>(v.PHEL));
        }
  }
}

// From a start off by the counting scatter and more, Newton reaches the
// figures of merit that made the ratios in a few steps, to a mismatch of
// DEL^2, far closer than the simplex's tolerance.
TEST(NewtonSearch, ConvergesFromNearbyStartsInAFewSteps) {
  const Grid500 g;
  // The steps each start takes: quadratic convergence, one more step for
  // a start farther off (a method that loses its order takes more).
  const struct {
    double e1, e2, e3, off;
    int steps;
  } cases[] = {{0.86, 0.80, 0.84, 0.01, 3}, {0.3, 0.5, 0.25, -0.05, 4}, {2.4, 1.1, 3.0, 0.2, 5}};
  for (const auto& c : cases) {
    const Ratios r = ratios_at(g, c.e1, c.e2, c.e3);
    const NewtonResult n = newton_search(c.e1 * (1 + c.off), c.e2 * (1 - c.off), c.e3, g.model(),
                                         r.T1, r.T2, r.T3, 1e-8);
    SCOPED_TRACE(c.e1);
    EXPECT_TRUE(n.converged);
    EXPECT_EQ(n.steps, c.steps);
    EXPECT_NEAR(n.ETA1M, c.e1, 1e-6 * c.e1);
    EXPECT_NEAR(n.ETA2M, c.e2, 1e-6 * c.e2);
    EXPECT_NEAR(n.ETA3M, c.e3, 1e-6 * c.e3);
    const Ratios m = ratios_at(g, n.ETA1M, n.ETA2M, n.ETA3M);
    const double Y = (m.T1 - r.T1) * (m.T1 - r.T1) + (m.T2 - r.T2) * (m.T2 - r.T2) +
                     (m.T3 - r.T3) * (m.T3 - r.T3);
    EXPECT_LE(Y, 1e-16);
  }
}

// The model of a grid that counts its evaluations.
class CountingModel final : public ModelAtKb {
 public:
  explicit CountingModel(const Grid500& g) : m_(g.model()) {}
  Efficiencies efficiencies(double e1, double e2, double e3, EfficiencyParts parts) const override {
    ++records;
    return m_.efficiencies(e1, e2, e3, parts);
  }
  EfficiencyJacobian jacobian(double e1, double e2, double e3, EfficiencyParts parts) const override {
    ++jacobians;
    if (parts != EfficiencyParts::ratios) ++complete;
    return m_.jacobian(e1, e2, e3, parts);
  }
  mutable int records = 0, jacobians = 0, complete = 0;

 private:
  BirksPoissonAtKb m_;
};

// Each iterate is evaluated once, by the Jacobian; the one that converges
// gives the record (EFFIC2's there to rounding, CED included, no PHEL)
// without a second evaluation.
TEST(NewtonSearch, EvaluatesEachIterateOnceAndReturnsTheRecordOfTheLast) {
  const Grid500 g;
  const Ratios r = ratios_at(g, 0.86, 0.80, 0.84);
  const CountingModel m(g);
  const NewtonResult n = newton_search(0.86 * 1.003, 0.80 * 0.998, 0.84, m, r.T1, r.T2, r.T3, 1e-8);
  ASSERT_TRUE(n.converged);
  EXPECT_EQ(m.records, 0);
  EXPECT_EQ(m.jacobians, n.steps);
  EXPECT_EQ(n.evaluations, n.steps);
  EXPECT_EQ(m.complete, 1);
  const Efficiencies e = EFFIC2(n.ETA1M, n.ETA2M, n.ETA3M, g.NCAN, g.FE, g.SPEB);
  expect_effic2_to_rounding(n.eff, e, true);
  EXPECT_EQ(n.eff.PHEL, 0.0f);
  // A start that already matches the ratios converges at once, unforeseen:
  // its record is completed by the efficiencies, EFFIC2's bits.
  const CountingModel at(g);
  const NewtonResult z = newton_search(0.86, 0.80, 0.84, at, r.T1, r.T2, r.T3, 1e-8);
  ASSERT_TRUE(z.converged);
  EXPECT_EQ(z.steps, 1);
  EXPECT_EQ(z.evaluations, 2);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(z.eff.CED),
            std::bit_cast<std::uint64_t>(EFFIC2(0.86, 0.80, 0.84, g.NCAN, g.FE, g.SPEB).CED));
  EXPECT_EQ(z.eff.PHEL, 0.0f);
}

// A mismatch that no iterate reaches (a tolerance of 0) takes exactly the
// step limit, and ends not converged at the last iterate.
TEST(NewtonSearch, StopsAtItsStepLimit) {
  const Grid500 g;
  const Ratios r = ratios_at(g, 0.86, 0.80, 0.84);
  const CountingModel m(g);
  // (Ratios that the iterates' rounding meets exactly would pass even a
  // tolerance of 0: these, a part in 10^10 off the model's, do not.)
  const NewtonResult n =
      newton_search(0.86 * 1.01, 0.80 * 0.99, 0.84, m, r.T1 * (1 + 1e-10), r.T2, r.T3, 0.0);
  EXPECT_FALSE(n.converged);
  EXPECT_EQ(n.steps, NEWTON_MAX_STEPS);
  EXPECT_EQ(m.jacobians, NEWTON_MAX_STEPS);
}

// Where there is no solution or the start is outside the physical region,
// it says so (and the caller takes the simplex).
TEST(NewtonSearch, GivesUpWithoutASolutionOrOutsideThePhysicalRegion) {
  const Grid500 g;
  const Ratios r = ratios_at(g, 0.86, 0.80, 0.84);
  const struct {
    double e1, e2, e3, T1, T2, T3;
    int max_steps;
  } cases[] = {
      {0.86, 0.80, 0.84, 1.2, 1.1, 1.3, NEWTON_MAX_STEPS},  // T above the doubles: no solution
      {0.0, 0.80, 0.84, r.T1, r.T2, r.T3, 1},               // a figure of merit of zero
      {-0.5, 0.80, 0.84, r.T1, r.T2, r.T3, 1},              // negative
      {0.86, NAN, 0.84, r.T1, r.T2, r.T3, 1},               // undefined
  };
  for (const auto& c : cases) {
    const NewtonResult n = newton_search(c.e1, c.e2, c.e3, g.model(), c.T1, c.T2, c.T3, 1e-8);
    EXPECT_FALSE(n.converged) << c.e1 << " " << c.T1;
    EXPECT_GE(n.steps, 1);
    EXPECT_LE(n.steps, c.max_steps);
  }
}

}  // namespace
}  // namespace zeplix
