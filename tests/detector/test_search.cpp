// The figure-of-merit search and its console line.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "detector/efficiency_model.hpp"
#include "tritium_like_grid.hpp"
#include "records/channel.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }


using Record = Efficiencies;

Record model(const Grid500& g, double e1, double e2, double e3) {
  return EFFIC2(e1, e2, e3, g.NCAN, g.FE, g.SPEB);
}

struct Search {
  int ITER = -1;
  Record rec;
  double ETA1M = 0, ETA2M = 0, ETA3M = 0;
};

Search fit(const Grid500& g, double T1, double T2, double T3, double DEL = 1e-8) {
  Search s;
  const FitResult r = FIT(g.model(), T1, T2, T3, DEL);
  s.ITER = r.search.ITER;
  s.rec = r.eff;
  s.ETA1M = r.search.ETA1M;
  s.ETA2M = r.search.ETA2M;
  s.ETA3M = r.search.ETA3M;
  return s;
}

// The returned record is a fresh evaluation at the returned parameters.
void expect_record_at_result(const Grid500& g, const Search& s) {
  const Record fresh = model(g, s.ETA1M, s.ETA2M, s.ETA3M);
  EXPECT_EQ(bits(s.rec.CEAB), bits(fresh.CEAB));
  EXPECT_EQ(bits(s.rec.CEBC), bits(fresh.CEBC));
  EXPECT_EQ(bits(s.rec.CEAC), bits(fresh.CEAC));
  EXPECT_EQ(bits(s.rec.CET), bits(fresh.CET));
  EXPECT_EQ(bits(s.rec.CED), bits(fresh.CED));
  EXPECT_EQ(bits(s.rec.PHEL), bits(fresh.PHEL));
}

TEST(Fit, StopAtTheFirstRankingReturnsTheStartingCentroid) {
  const Grid500 g;
  const Search s = fit(g, 0.5, 0.5, 0.5, 1e30);
  EXPECT_EQ(s.ITER, 0);
  // (((0.1f + 0.01f) + 0.01f) + 0.4f) / 4 in double, each column in its own
  // order; computed with Python from the float32 values: 0.13000000175088644.
  const std::uint64_t centroid = bits(0x1.0a3d70ep-3);
  EXPECT_EQ(bits(s.ETA1M), centroid);
  EXPECT_EQ(bits(s.ETA2M), centroid);
  EXPECT_EQ(bits(s.ETA3M), centroid);
  expect_record_at_result(g, s);
}

// Measured ratios computed from the model at known parameters are found
// again: the stop test holds each ratio to about 1e-4, so the parameters
// and the D efficiency come back to a few parts in 1e4.
TEST(Fit, RecoversKnownParameters) {
  const Grid500 g;
  struct Row {
    double e1, e2, e3;
  };
  const std::vector<Row> rows = {
      {0.45, 0.40, 0.50},  // unequal tubes
      {0.30, 0.30, 0.30},  // equal tubes
      {0.10, 0.15, 0.12},  // low efficiency, TDCR about 0.3
      {1.20, 0.80, 1.00},  // high efficiency
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.e1);
    const Record m = model(g, row.e1, row.e2, row.e3);
    const Search s = fit(g, m.CET / m.CEAB, m.CET / m.CEBC, m.CET / m.CEAC);
    EXPECT_GT(s.ITER, 0);
    EXPECT_LT(s.ITER, 500);
    EXPECT_NEAR(s.ETA1M, row.e1, 1e-3 * row.e1);
    EXPECT_NEAR(s.ETA2M, row.e2, 1e-3 * row.e2);
    EXPECT_NEAR(s.ETA3M, row.e3, 1e-3 * row.e3);
    EXPECT_NEAR(s.rec.CET / s.rec.CEAB, m.CET / m.CEAB, 1e-4);
    EXPECT_NEAR(s.rec.CED, m.CED, 2e-4 * m.CED);
    expect_record_at_result(g, s);
  }
}

// T/AB can never exceed 1 for any real parameters, so ratios of 1.5 are out
// of reach: the mismatch stays above 0.75 and the step limit ends the search.
TEST(Fit, UnreachableRatiosRunToTheStepLimit) {
  const Grid500 g;
  const Search s = fit(g, 1.5, 1.5, 1.5);
  EXPECT_EQ(s.ITER, 500);
  EXPECT_TRUE(std::isfinite(s.ETA1M) && std::isfinite(s.ETA2M) && std::isfinite(s.ETA3M));
  expect_record_at_result(g, s);
}

// A realistic tritium point on the spectrum and quenching tables of the
// program (kB = 0.01 cm/MeV, a toluene-like cocktail in a 20 ml vial).
TEST(Fit, TritiumPointOnTheProgramTables) {
  Grid500 g;
  Grid EB;
  SPECTB(1.0f, 3.0f, -1, 18.6f, 1, g.NCAN, EB, g.SPEB);
  FJON(g.NCAN, EB, 0.01, 1.2f, 1.5f, 0.98f, 0.54f, 0.065f, g.FE);
  const double e1 = 0.9, e2 = 1.0, e3 = 1.1;
  const Record m = model(g, e1, e2, e3);
  ASSERT_GT(m.CET / m.CED, 0.3);
  ASSERT_LT(m.CET / m.CED, 0.7);
  const Search s = fit(g, m.CET / m.CEAB, m.CET / m.CEBC, m.CET / m.CEAC);
  EXPECT_LT(s.ITER, 500);
  EXPECT_NEAR(s.ETA1M, e1, 1e-3 * e1);
  EXPECT_NEAR(s.ETA2M, e2, 1e-3 * e2);
  EXPECT_NEAR(s.ETA3M, e3, 1e-3 * e3);
  EXPECT_NEAR(s.rec.CED, m.CED, 1e-4 * m.CED);
}

// Vertices where the mismatch is undefined: (0, 0, 0) makes every efficiency
// exactly 0 (0/0), and a parameter of -2000 overflows the exponential
// (inf - inf). Such a vertex is ranked as the worst, so the search moves away
// from it; every search ends within the step limit with finite parameters.
TEST(Amoeba, UndefinedMismatchAtAVertex) {
  const Grid500 g;
  const Record m = model(g, 0.45, 0.40, 0.50);
  const double T1 = m.CET / m.CEAB, T2 = m.CET / m.CEBC, T3 = m.CET / m.CEAC;
  struct Row {
    double v1[3];
    bool converges;
  };
  const std::vector<Row> rows = {
      {{0.0, 0.0, 0.0}, true},
      {{0.0, 0.01, 0.01}, true},
      {{-2000.0, 0.01, 0.01}, false},  // ends at the limit, collapsed
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.v1[0]);
    Simplex P;
    const double rest[3][3] = {{0.01, 0.1, 0.01}, {0.01, 0.01, 0.1}, {0.4, 0.4, 0.4}};
    for (int j = 1; j <= 3; ++j) {
      P(1, j) = row.v1[j - 1];
      for (int i = 2; i <= 4; ++i) P(i, j) = rest[i - 2][j - 1];
    }
    const SearchResult r = AMOEBA(P, 1e-8, g.model(), T1, T2, T3);
    const int ITER = r.ITER;
    const double e1 = r.ETA1M, e2 = r.ETA2M, e3 = r.ETA3M;
    EXPECT_LE(ITER, 500);
    EXPECT_TRUE(std::isfinite(e1) && std::isfinite(e2) && std::isfinite(e3));
    if (row.converges) {
      EXPECT_LT(ITER, 500);
      EXPECT_NEAR(e1, 0.45, 1e-3);
      EXPECT_NEAR(e2, 0.40, 1e-3);
      EXPECT_NEAR(e3, 0.50, 1e-3);
    }
  }

  // Every vertex undefined: nothing to rank, the step limit ends it.
  Simplex Z;
  const SearchResult z = AMOEBA(Z, 1e-8, g.model(), T1, T2, T3);
  EXPECT_EQ(z.ITER, 500);
  EXPECT_EQ(z.ETA1M, 0.0);
  EXPECT_EQ(z.ETA2M, 0.0);
  EXPECT_EQ(z.ETA3M, 0.0);
}

// Searches share nothing: concurrent searches give the bits of serial ones.
TEST(Fit, ConcurrentSearchesMatchSerialOnes) {
  const Grid500 g;
  const std::vector<double> targets = {0.52, 0.61, 0.68, 0.74, 0.79, 0.83};
  std::vector<Search> serial, parallel(targets.size());
  for (double t : targets) serial.push_back(fit(g, t, t * 0.99, t * 1.01));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    threads.emplace_back([&, k] {
      const double t = targets[k];
      parallel[k] = fit(g, t, t * 0.99, t * 1.01);
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t k = 0; k < targets.size(); ++k) {
    EXPECT_EQ(parallel[k].ITER, serial[k].ITER);
    EXPECT_EQ(bits(parallel[k].ETA1M), bits(serial[k].ETA1M));
    EXPECT_EQ(bits(parallel[k].ETA2M), bits(serial[k].ETA2M));
    EXPECT_EQ(bits(parallel[k].ETA3M), bits(serial[k].ETA3M));
    EXPECT_EQ(bits(parallel[k].rec.CED), bits(serial[k].rec.CED));
  }
}

}  // namespace
}  // namespace zeplix
