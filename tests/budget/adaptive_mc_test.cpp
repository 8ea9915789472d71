// The adaptive Monte Carlo (GUM Supplement 1, 7.9) on a model whose
// distribution is known: it stops when every estimate is stable to the
// tolerance, its first batch is the run of M draws with the same seed, it
// stops at its largest number of draws and says it did not get there, and
// the symmetric interval of a symmetric law matches the shortest.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "budget/gum.hpp"
#include "budget/monte_carlo.hpp"

namespace {

using namespace zeplix;

// y = x1 + 2 x2, normal inputs: y ~ N(20, 0.5^2).
double linear_model(std::mt19937_64& g) {
  const double x1 = 10.0 + 0.3 * normal(g), x2 = 5.0 + 0.2 * normal(g);
  return x1 + 2.0 * x2;
}

BatchDraws batches(int threads) {
  return [threads](long long first, int count) {
    return run_draws_per_thread(count, 7, threads, [] { return DrawModel(linear_model); }, first);
  };
}

TEST(AdaptiveMonteCarlo, StopsWhenEveryEstimateIsStableAndContinuesTheDraws) {
  AdaptiveSettings s;
  s.batch = 2000;
  s.tolerance = 0.04;  // one end of the shortest interval of 2000 draws has a sigma of about 0.04: a few batches
  const AdaptiveRun run = run_adaptive(batches(4), s);
  const AdaptiveOutcome& o = run.outcome;
  ASSERT_TRUE(o.stabilised);
  EXPECT_GE(o.batches, 2);
  EXPECT_LE(o.batches, 20);
  EXPECT_EQ(run.draws.size(), static_cast<std::size_t>(o.batches) * 2000u);
  for (const double spread : {o.mean_spread, o.uncertainty_spread, o.low_spread, o.high_spread})
    EXPECT_LE(spread, s.tolerance);
  // The batches continue the draw indices: the first is the plain run of
  // 2000 draws with that seed, the second starts at draw 2000, for any
  // number of threads.
  const std::vector<double> plain = run_draws_per_thread(4000, 7, 1, [] { return DrawModel(linear_model); });
  EXPECT_EQ(std::vector<double>(run.draws.begin(), run.draws.begin() + 4000), plain);
  // The results are those of all the draws: y = 20, u = 0.5, ends 20 -+ 0.98.
  const McSummary all = summarise(run.draws, 7);
  EXPECT_NEAR(all.mean, 20.0, 4 * all.mean_uncertainty);
  EXPECT_NEAR(all.uncertainty, 0.5, 4 * all.uncertainty_uncertainty);
  EXPECT_NEAR(all.low, 20 - 1.959964 * 0.5, 0.03);
  EXPECT_NEAR(all.symmetric_low, 20 - 1.959964 * 0.5, 0.03);
  EXPECT_NEAR(all.symmetric_high, 20 + 1.959964 * 0.5, 0.03);
}

TEST(AdaptiveMonteCarlo, StopsAtItsLargestNumberOfDrawsAndSaysSo) {
  AdaptiveSettings s;
  s.batch = 1000;
  s.max_draws = 5000;
  s.tolerance = 1e-6;  // not reached by any number of draws worth running
  const AdaptiveRun run = run_adaptive(batches(2), s);
  EXPECT_FALSE(run.outcome.stabilised);
  EXPECT_EQ(run.outcome.batches, 5);
  EXPECT_EQ(run.draws.size(), 5000u);
  EXPECT_GT(run.outcome.high_spread, s.tolerance);
}

TEST(AdaptiveMonteCarlo, ValidationUsesTheToleranceGiven) {
  Combined c;
  c.value = 100;
  c.uncertainty = 0.36;  // two significant digits: delta = 0.005
  c.expanded = 0.72;
  const GumValidation own = validate_gum(c, 99.27, 100.73);
  EXPECT_DOUBLE_EQ(own.tolerance, 0.005);
  EXPECT_FALSE(own.validated);  // ends 0.01 away
  const GumValidation stated = validate_gum_within(c, 99.27, 100.73, 0.02);
  EXPECT_TRUE(stated.validated);
  EXPECT_DOUBLE_EQ(stated.tolerance, 0.02);
}

}  // namespace
