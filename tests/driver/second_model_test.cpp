// The whole analysis on a second efficiency model: the closed-form
// two-line model of the detector's tests, given to the analysis and to the
// dialog in place of the program's own, is what every search and every
// efficiency table evaluates, and a measurement made with it is analysed
// back to the kB and the activity that made it.
#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../detector/two_line_model.hpp"
#include "driver/analyse.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"
#include "types/precision.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

const std::string EXAMPLES = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The net rates (cps/mg) of NS sources of one solution of `activity`
// kBq/g (= Bq/mg) counted at NP points of falling ETA0 with three slightly
// different tubes, as the model at kB `kb` gives them, with a relative
// uncertainty of 1e-3 on each D rate. Each source has its own small
// offset of the figures of merit, so that the sources are not copies.
MeasurementSet measured_with(const EfficiencyModel& model, double kb, double activity, int NS, int NP) {
  const auto m = model.at_kb(kb);
  MeasurementSet set;
  set.NS = NS;
  set.NP = NP;
  for (int IS = 1; IS <= NS; ++IS) {
    set.MASS(IS) = 20.0f;
    set.T(IS) = 100.0f;
    set.NR(IS) = 3;
    for (int IP = 1; IP <= NP; ++IP) {
      const double eta0 = 6.0 * std::pow(0.8 / 6.0, (IP - 1.0) / (NP - 1.0)) * (1.0 + 0.01 * IS);
      const Efficiencies e = m->efficiencies(0.34 * eta0, 0.32 * eta0, 0.34 * eta0);
      const double rate[MAXCH] = {e.CEAB, e.CEBC, e.CEAC, e.CET, e.CED};
      for (int J = 1; J <= MAXCH; ++J) set.COUNT(J, IP, IS) = single(activity * rate[J - 1]);
      set.ERRC(5, IP, IS) = single(1e-3 * activity * e.CED);
    }
  }
  return set;
}

RunParameters h3_parameters() {
  const auto lib = read_library_entries(EXAMPLES + "DONNE.TAB");
  return run_parameters(lib->nuclides.at(0), lib->scintillators.at(0));
}

// The analysis finds the kB of zero slope near the one that made the
// rates and the activity there; every efficiency of a pass is the test
// model's at the kB of that pass and the figures of merit found. The
// program's own model on the same rates finds another activity: the model
// given is the one that was used.
TEST(SecondModel, TheAnalysisFindsTheKbAndActivityThatMadeTheRates) {
  const testing::TwoLineModel model;
  const double kb = 0.011, activity = 40.0;
  const MeasurementSet set = measured_with(model, kb, activity, 2, 8);
  const RunParameters p = h3_parameters();
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    AnalysisOptions o;
    o.threads = threads;
    const auto out = analyse(p, model, set, o);
    ASSERT_EQ(out->NS, 2);
    for (int IS = 1; IS <= 2; ++IS) {
      SCOPED_TRACE("source " + std::to_string(IS));
      EXPECT_NEAR(out->summary.SKB(IS), kb, 2e-5);
      EXPECT_NEAR(out->summary.SACT(IS), activity, 1e-4 * activity);
      const SourcePasses& sp = out->sources(IS);
      for (int K = 1; K <= p.NKB + 2; ++K) {
        const auto at = model.at_kb(sp.KB(K));
        const PassResult& pass = sp.pass(K);
        for (int IP = 1; IP <= set.NP; ++IP) {
          const Efficiencies e = at->efficiencies(pass.ETA1M(IP), pass.ETA2M(IP), pass.ETA3M(IP));
          EXPECT_EQ(bits(pass.EFFD(IP)), bits(e.CED)) << "slot " << K << ", point " << IP;
          EXPECT_EQ(bits(pass.EFFT(IP)), bits(e.CET)) << "slot " << K << ", point " << IP;
        }
      }
    }
    EXPECT_NEAR(out->solution.N0SOL1, activity, 1e-4 * activity);
  }
  const SpectrumGrid g = spectrum_grid(p);
  const auto legacy = analyse(p, legacy_model(p, g), set);
  EXPECT_GT(std::fabs(legacy->solution.N0SOL1 / activity - 1.0), 0.1);
}

// The searches started from a nominal outcome, as the Monte Carlo draws
// start them: Newton's method on the test model (its derivatives the
// interface's differences) converges at every point of nearby rates, finds
// the figures of merit of the fixed simplex to its tolerance, and the kB and
// activity that made the rates.
TEST(SecondModel, NewtonsSearchesFromANominalOutcomeConverge) {
  const testing::TwoLineModel model;
  const RunParameters p = h3_parameters();
  const auto nominal = analyse(p, model, measured_with(model, 0.011, 40.0, 2, 8));
  const MeasurementSet nearby = measured_with(model, 0.0112, 41.0, 2, 8);
  AnalysisOptions o;
  o.nominal = nominal.get();
  o.search = NominalSearch::newton;
  const auto started = analyse(p, model, nearby, o);
  const auto fresh = analyse(p, model, nearby);
  EXPECT_EQ(started->newton_searches, 2 * (p.NKB + 2) * 8);
  EXPECT_EQ(started->newton_fallbacks, 0);
  for (int IS = 1; IS <= 2; ++IS) {
    EXPECT_NEAR(started->summary.SKB(IS), 0.0112, 2e-5);
    EXPECT_NEAR(started->summary.SACT(IS), 41.0, 1e-4 * 41.0);
    for (int IP = 1; IP <= 8; ++IP)
      EXPECT_NEAR(started->sources(IS).pass(1).ETA1M(IP), fresh->sources(IS).pass(1).ETA1M(IP),
                  1e-3 * fresh->sources(IS).pass(1).ETA1M(IP));
  }
}

struct Rows : RunObserver {
  std::vector<TableRow> rows;
  void efficiency_row(const TableRow& row) override { rows.push_back(row); }
};

// The dialog's efficiency tables, with the test model made for the run:
// every row is the test model's at the row's kB and symmetric tubes.
TEST(SecondModel, TheDialogsEfficiencyTablesAreTheModelsGiven) {
  const fs::path old = fs::current_path();
  const zeplix::test::PrivateDir scratch("zeplix-second-model-");
  const fs::path dir = scratch.path();
  fs::copy_file(EXAMPLES + "DONNE.TAB", dir / "DONNE.TAB");
  fs::current_path(dir);
  const testing::TwoLineModel model;
  Rows rows;
  RunOptions options;
  options.observer = &rows;
  options.model = [](const RunParameters&, const SpectrumGrid&) -> std::unique_ptr<const EfficiencyModel> {
    return std::make_unique<testing::TwoLineModel>();
  };
  std::istringstream in("2\n2\nY\nY\nY\nY\n1.5\nN\n");
  std::ostringstream out, err;
  const int status = run_dialog(in, out, err, options);
  fs::current_path(old);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << err.str();
  ASSERT_GT(rows.rows.size(), 20u);
  for (const TableRow& r : rows.rows) {
    SCOPED_TRACE(std::to_string(r.XKB) + " " + std::to_string(r.ETAX));
    const double ETA1 = r.ETAX / 3.0;
    const Efficiencies e = model.at_kb(r.XKB)->efficiencies(ETA1, ETA1, ETA1);
    EXPECT_EQ(bits(r.CEAB), bits(e.CEAB));
    EXPECT_EQ(bits(r.CET), bits(e.CET));
    EXPECT_EQ(bits(r.CED), bits(e.CED));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.PHELI), std::bit_cast<std::uint32_t>(e.PHEL));
  }
}

}  // namespace
}  // namespace zeplix
