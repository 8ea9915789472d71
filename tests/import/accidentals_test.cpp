// Accidental coincidences: the formula against the rates it was derived
// from, and the counter simulated in time against the formula.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "generator/measurement_generator.hpp"
#include "import/import.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zeplix::import;

// The registered rates of true rates t with singles r at window w, to first
// order: every pair of an opening cluster and a cluster within w that
// together hold more tubes of a channel than the opener alone.
std::array<double, 4> registered(const std::array<double, 4>& t, const std::array<double, 3>& r, double w) {
  const AccidentalRates acc = accidental_rates(t, r, 0.0);  // zero: nothing to subtract
  EXPECT_EQ(acc, (AccidentalRates{}));
  // The first-order sums, written out from the seven clusters: A alone,
  // B alone, C alone, AB only, BC only, AC only, ABC.
  const double T = t[3], xAB = t[0] - T, xBC = t[1] - T, xAC = t[2] - T;
  const double a = r[0] - t[0] - t[2] + T, b = r[1] - t[0] - t[1] + T, c = r[2] - t[1] - t[2] + T;
  const double lambda[8] = {0, a, b, xAB, c, xAC, xBC, T};  // by the set of tubes, A 1, B 2, C 4
  std::array<double, 4> m = t;
  const unsigned need[4] = {3, 6, 5, 7};
  for (unsigned S = 1; S < 8; ++S)
    for (unsigned S2 = 1; S2 < 8; ++S2)
      for (int j = 0; j < 4; ++j)
        if ((S & need[j]) != need[j] && ((S | S2) & need[j]) == need[j]) m[static_cast<std::size_t>(j)] += w * lambda[S] * lambda[S2];
  return m;
}

TEST(Accidentals, TheFormulaGivesBackTheTrueRates) {
  const double w = 40e-9;
  const struct {
    const char* what;
    std::array<double, 4> t;
    std::array<double, 3> r;
  } cases[] = {
      {"noise alone", {0, 0, 0, 0}, {1500, 1200, 900}},
      {"every pulse an AB event", {20000, 0, 0, 0}, {20000, 20000, 0}},
      {"an H-3 counter at ten times the example's rates", {10190, 10182, 10385, 8616}, {13440, 13275, 13440}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array<double, 4> m = registered(c.t, c.r, w);
    const AccidentalRates acc = accidental_rates(m, c.r, w);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(m[j] - acc[j], c.t[j], 1e-6 * (m[j] - c.t[j]) + 1e-9);
  }
  // Noise alone: 2 w rA rB in each double.
  const AccidentalRates n = accidental_rates({2 * w * 1500 * 1200, 0, 0, 0}, {1500, 1200, 900}, w);
  EXPECT_NEAR(n[0], 2 * w * 1500 * 1200, 1e-4 * n[0]);
  // Every pulse of A and B an AB event: nothing accidental in AB.
  EXPECT_NEAR(accidental_rates({20000, 0, 0, 0}, {20000, 20000, 0}, w)[0], 0.0, 1e-9);
  // Two windows: in proportion to the width.
  const AccidentalRates two = two_window_accidentals({100, 200, 300, 50}, 40, {101, 202, 303, 51}, 60);
  EXPECT_EQ(two, (AccidentalRates{2, 4, 6, 2}));
}

// The correction's own uncertainty, part by part: noise alone, where acc(AB)
// = 2 w rA rB and so its relative counting uncertainty is that of the
// product rA rB, sqrt(1/nA + 1/nB); the window's, u_w / w; the formula's,
// w (rA + rB + rC); and a run without counts behind its singles.
TEST(Accidentals, TheUncertaintyOfTheCorrectionPartByPart) {
  const double w = 40e-9;
  const std::array<double, 3> r{1500, 1200, 900};
  const std::array<double, 4> m = registered({0, 0, 0, 0}, r, w);
  // The largest of the doubles': BC, of the fewest counts.
  const std::array<double, 3> n{4e6, 1e6, 2.5e5};
  const AccidentalsUncertainty u = accidentals_uncertainty(m, r, n, w, 2e-9);
  EXPECT_NEAR(u.counting, std::sqrt(1 / 1e6 + 1 / 2.5e5), 1e-4 * u.counting);
  EXPECT_DOUBLE_EQ(u.window, 0.05);
  EXPECT_DOUBLE_EQ(u.model, w * 3600);
  EXPECT_DOUBLE_EQ(u.combined, std::sqrt(u.counting * u.counting + 0.05 * 0.05 + u.model * u.model));
  // An exactly known window and singles counted almost without end leave
  // the formula's part.
  const AccidentalsUncertainty exact = accidentals_uncertainty(m, r, {1e30, 1e30, 1e30}, w, 0.0);
  EXPECT_LT(exact.counting, 1e-12);
  EXPECT_NEAR(exact.combined, exact.model, 1e-12);
}

// One measurement of the counter simulated in time, at ten times the
// example's rates: each run's triples at most its doubles, the accidentals
// that the singles give equal to those that the two windows show within
// their counting statistics, and nothing written beside the folder; a
// simulation that fails leaves no folder.
TEST(Accidentals, TheCounterInTimeMakesThemAsTheFormulaSays) {
  const fs::path dir = fs::temp_directory_path() / ("zeplix-accidentals-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  zeplix::generator::Settings s;
  s.library = std::string(ZEPLIX_SOURCE_DIR) + "/examples/DONNE.TAB";
  s.sources = 1;
  s.points = 3;
  s.reps = 1;
  s.bg_reps = 1;
  s.time = 150;
  s.activity = 1000;
  s.noise_cps = 1500;
  s.counter_dir = (dir / "runs").string();
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  zeplix::generator::write_measurement(s);
  fs::current_path(cwd);
  std::size_t outside = 0;
  for (const auto& e : fs::directory_iterator(dir)) outside += e.path().filename() != "runs";
  EXPECT_EQ(outside, 0u);
  ImportOptions o;
  o.sources_out = (dir / "S.DAT").string();
  o.background_out = (dir / "B.DAT").string();
  const ImportResult r = import_measurement((dir / "runs" / "import.toml").string(), o);
  for (const RunRecord& run : r.source_runs.runs)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_LE(*run.counts[3], *run.counts[j]);
  ASSERT_TRUE(r.accidental_share && r.two_window_share);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_GT((*r.accidental_share)[j], 3e-4);
    EXPECT_NEAR((*r.two_window_share)[j], (*r.accidental_share)[j], 0.15 * (*r.accidental_share)[j]) << j;
  }
  // A folder where the manifest cannot be put (a folder of that name is in
  // the way): none of the counter files is left either.
  s.counter_dir = (dir / "blocked").string();
  fs::create_directories(dir / "blocked" / "import.toml" / "x");
  EXPECT_ANY_THROW(zeplix::generator::write_measurement(s));
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir / "blocked")) left += e.path().filename() != "import.toml";
  EXPECT_EQ(left, 0u);
  fs::remove_all(dir);
}

}  // namespace
