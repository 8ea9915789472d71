// The analysis of a measurement set as one call: it gives the dialog's
// numbers to the last bit on any number of threads, hands each source on in
// order once it is complete, starts its searches from a nearby analysis
// when asked, and analyses at kB values given from outside.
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

#include "driver/analyse.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

const std::string EXAMPLES = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The inputs of the bundled H-3 example: its library's first radionuclide
// and scintillator, its spectrum and its measurement files.
struct Example {
  RunParameters p;
  SpectrumGrid g;
  MeasurementSet set;
};

const Example& example() {
  static const std::unique_ptr<Example> e = [] {
    auto x = std::make_unique<Example>();
    const auto lib = read_library_entries(EXAMPLES + "DONNE.TAB");
    x->p = run_parameters(lib->nuclides.at(0), lib->scintillators.at(0));
    x->g = spectrum_grid(x->p);
    EXPECT_FALSE(read_measurement_files(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT", x->set));
    return x;
  }();
  return *e;
}

// Every number of two outcomes is the same bits: each pass of each source
// point by point, the kB slots, the sources' results and the solution.
void expect_same(const RunOutcome& a, const RunOutcome& b) {
  ASSERT_EQ(a.NS, b.NS);
  ASSERT_EQ(a.NP, b.NP);
  for (int IS = 1; IS <= a.NS; ++IS) {
    SCOPED_TRACE("source " + std::to_string(IS));
    for (int K = 1; K <= a.NKB + 2; ++K) {
      const PassResult &x = a.sources(IS).pass(K), &y = b.sources(IS).pass(K);
      EXPECT_EQ(bits(a.sources(IS).KB(K)), bits(b.sources(IS).KB(K))) << "slot " << K;
      EXPECT_EQ(bits(x.ACT), bits(y.ACT)) << "slot " << K;
      EXPECT_EQ(bits(x.SIGAX), bits(y.SIGAX)) << "slot " << K;
      for (int IP = 1; IP <= a.NP; ++IP) {
        EXPECT_EQ(bits(x.ETA1M(IP)), bits(y.ETA1M(IP))) << "slot " << K << ", point " << IP;
        EXPECT_EQ(bits(x.A(IP)), bits(y.A(IP))) << "slot " << K << ", point " << IP;
        EXPECT_EQ(x.ITER(IP), y.ITER(IP)) << "slot " << K << ", point " << IP;
      }
    }
    EXPECT_EQ(bits(a.summary.SACT(IS)), bits(b.summary.SACT(IS)));
    EXPECT_EQ(bits(a.summary.SSIGMA(IS)), bits(b.summary.SSIGMA(IS)));
    EXPECT_EQ(bits(a.summary.SIGMAK(IS)), bits(b.summary.SIGMAK(IS)));
  }
  EXPECT_EQ(bits(a.solution.N0SOL1), bits(b.solution.N0SOL1));
  EXPECT_EQ(bits(a.solution.ER1), bits(b.solution.ER1));
}

struct Kept : RunObserver {
  std::unique_ptr<RunOutcome> outcome;
  void solution(const RunOutcome& o) override { outcome = std::make_unique<RunOutcome>(o); }
};

// The dialog's own outcome, from a run of the example in a scratch
// directory (printing option 3, no closing table).
std::unique_ptr<RunOutcome> dialog_outcome() {
  const fs::path old = fs::current_path();
  const zeplix::test::PrivateDir scratch("zeplix-analyse-");
  const fs::path dir = scratch.path();
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"}) fs::copy_file(EXAMPLES + f, dir / f);
  fs::current_path(dir);
  Kept kept;
  std::istringstream in("2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n3\nN\n");
  std::ostringstream out, err;
  RunOptions options;
  options.observer = &kept;
  const int status = run_dialog(in, out, err, options);
  fs::current_path(old);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << err.str();
  return std::move(kept.outcome);
}

TEST(Analyse, IsTheDialogsOnAnyNumberOfThreads) {
  const Example& x = example();
  const auto dialog = dialog_outcome();
  ASSERT_TRUE(dialog);
  ASSERT_EQ(dialog->NS, 3);
  for (const int threads : {1, 3}) {
    for (const bool reader : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (reader ? ", with a reader" : ""));
      AnalysisOptions o;
      o.threads = threads;
      // Each source comes complete (its outcome in the summary), in order.
      std::vector<int> order;
      auto out = std::make_unique<RunOutcome>();
      if (reader) {
        o.ready = [&](int IS) {
          order.push_back(IS);
          EXPECT_EQ(bits(out->summary.SACT(IS)), bits(dialog->summary.SACT(IS)));
        };
      }
      analyse(x.p, legacy_model(x.p, x.g), x.set, o, *out);
      expect_same(*out, *dialog);
      if (reader) {
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
      }
      EXPECT_EQ(out->newton_searches, 0);
    }
  }
  // An outcome record used again gives the same bits.
  auto again = std::make_unique<RunOutcome>(*dialog);
  analyse(x.p, legacy_model(x.p, x.g), x.set, {}, *again);
  expect_same(*again, *dialog);
}

// Started from the figures of merit of the nominal analysis, the searches
// land within their tolerance of it, by either search; Newton converges at
// every point of the example and the threads change no bit.
TEST(Analyse, StartsFromTheFiguresOfMeritOfANominalOutcome) {
  const Example& x = example();
  const BirksPoissonModel model = legacy_model(x.p, x.g);
  const auto nominal = analyse(x.p, model, x.set);
  const auto trial = trial_models(x.p, model);
  for (const NominalSearch search : {NominalSearch::simplex, NominalSearch::newton}) {
    const bool newton = search == NominalSearch::newton;
    SCOPED_TRACE(newton ? "Newton" : "simplex");
    AnalysisOptions o;
    o.nominal = nominal.get();
    o.search = search;
    o.trial = trial.get();
    const auto one = analyse(x.p, model, x.set, o);
    o.threads = 3;
    const auto three = analyse(x.p, model, x.set, o);
    expect_same(*one, *three);
    EXPECT_EQ(one->newton_searches, newton ? 3 * 8 * 6 : 0);  // sources x passes x points
    EXPECT_EQ(one->newton_fallbacks, 0);
    EXPECT_EQ(three->newton_searches, one->newton_searches);
    EXPECT_NEAR(one->solution.N0SOL1, nominal->solution.N0SOL1, 2e-4 * nominal->solution.N0SOL1);
    for (int IS = 1; IS <= 3; ++IS)
      EXPECT_NEAR(one->summary.SKB(IS), nominal->summary.SKB(IS), 0.02 * nominal->summary.SKB(IS));
  }
}

// A model at a trial kB made once is taken only for that kB of the model
// object it was made from; any other kB, or another model (here without the
// wall effect), makes its own, and an analysis handed the trial models of
// another model gives its own model's numbers.
TEST(Analyse, TrialModelsAreTakenOnlyForTheirOwnModelAndKb) {
  const Example& x = example();
  const BirksPoissonModel model = legacy_model(x.p, x.g);
  const auto trial = trial_models(x.p, model);
  ASSERT_EQ(trial->count, x.p.NKB - 1);
  const auto ced = [](const ModelAtKb& m) { return bits(m.efficiencies(0.4, 0.5, 0.6).CED); };
  EXPECT_EQ(model_at(model, x.p.KB(2), trial.get()), trial->at(2));
  const auto other_kb = model_at(model, 0.0105, trial.get());
  EXPECT_EQ(ced(*other_kb), ced(*model.at_kb(0.0105)));
  RunParameters no_wall = x.p;
  no_wall.quenching.wall_effect = false;
  const BirksPoissonModel other = legacy_model(no_wall, x.g);
  const auto own = model_at(other, x.p.KB(2), trial.get());
  EXPECT_NE(own, trial->at(2));
  EXPECT_EQ(ced(*own), ced(*other.at_kb(x.p.KB(2))));
  EXPECT_NE(ced(*own), ced(*trial->at(2)));

  AnalysisOptions o;
  o.trial = trial.get();
  expect_same(*analyse(no_wall, other, x.set, o), *analyse(no_wall, other, x.set));
}

// At kB values given from outside: each pass is the plain mean of its point
// activities with their scatter, the band's lower end is held at 0, and a
// single point has no scatter.
TEST(Analyse, AtGivenKbValues) {
  const Example& x = example();
  struct Case {
    const char* what;
    int NP;
    double kb, u;
    double low;  // the lower end of the band
  };
  const Case cases[] = {
      {"six points", 6, 0.0105, 0.0009, 0.0105 - 0.0009},
      {"a band below zero", 6, 0.002, 0.005, 0.0},
      {"one point", 1, 0.0105, 0.0, 0.0105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = std::make_unique<MeasurementSet>(x.set);
    set->NP = c.NP;
    const auto out = analyse_at_kb(x.p, legacy_model(x.p, x.g), *set, c.kb, c.u);
    EXPECT_TRUE(out->given_kb);
    for (int IS = 1; IS <= set->NS; ++IS) {
      const SourcePasses& sp = out->sources(IS);
      const int NKB = out->NKB;
      EXPECT_EQ(sp.KB(NKB), c.kb);
      EXPECT_EQ(sp.KB(NKB + 1), c.kb + c.u);
      EXPECT_EQ(sp.KB(NKB + 2), c.low);
      const PassResult& at = sp.pass(NKB);
      double sum = 0;
      for (int IP = 1; IP <= c.NP; ++IP) sum += at.A(IP);
      EXPECT_EQ(bits(at.ACT), bits(sum / c.NP));
      if (c.NP == 1) {
        EXPECT_EQ(at.SIGMA, 0.0);
      } else {
        EXPECT_GT(at.SIGMA, 0.0);
      }
      const double half = (sp.pass(NKB + 2).ACT - sp.pass(NKB + 1).ACT) / 2.0;
      EXPECT_EQ(bits(out->summary.SSIGMA(IS)), bits(std::sqrt(at.SIGMA * at.SIGMA + half * half)));
      EXPECT_EQ(bits(out->summary.SACT(IS)), bits(at.ACT));
    }
    EXPECT_TRUE(std::isfinite(out->solution.N0SOL1));
    EXPECT_GT(out->solution.N0SOL1, 0);
  }
}

// With the activity line as the activity, a pass at a given kB is the pass
// of the full analysis at that kB, to the bit.
TEST(Analyse, AtAGivenKbTheActivityLineIsTheFullAnalysisPass) {
  const Example& x = example();
  const BirksPoissonModel model = legacy_model(x.p, x.g);
  const auto full = analyse(x.p, model, x.set);
  const double kb = full->sources(2).KB(6);
  const auto at = analyse_at_kb(x.p, model, x.set, kb, 0.0, GivenKbActivity::activity_line);
  const PassResult &a = at->sources(2).pass(6), &b = full->sources(2).pass(6);
  EXPECT_EQ(bits(a.ACT), bits(b.ACT));
  EXPECT_EQ(bits(a.SIGMA), bits(b.SIGMA));
  EXPECT_EQ(bits(a.SLOPE), bits(b.SLOPE));
  EXPECT_EQ(bits(at->summary.SACT(2)), bits(full->summary.SACT(2)));
}

}  // namespace
}  // namespace zeplix
