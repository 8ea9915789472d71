// The uncertainty budget: decay factor, GUM combination, budget file,
// Monte Carlo core, and the budget of real measurements.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <unistd.h>

#include "../detector/two_line_model.hpp"
#include "app/budget_command.hpp"
#include "app/summary.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "support/decay.hpp"
#include "budget/gum.hpp"
#include "budget/measurement_mc.hpp"
#include "budget/monte_carlo.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "records/console.hpp"
#include "output/io.hpp"
#include "output/report.hpp"
#include "test_run.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

const std::string ROOT = ZEPLIX_SOURCE_DIR;
const std::string EXAMPLES = ROOT + "/examples/";
const std::string ONE_REP = ROOT + "/tests/dialog/cases/act_one_source_one_repetition/work/";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- decay correction ------------------------------------------------------

TEST(DecayFactor, HandComputedValues) {
  const double ln2 = std::numbers::ln2;
  const double H = 1000.0;  // half-life, s
  const double lambda = ln2 / H;
  struct Case {
    const char* what;
    double t0, T, t_ref, expected;
  };
  const Case cases[] = {
      // No counting time, no delay: nothing to correct.
      {"none", 0, 0, 0, 1.0},
      // Counted one half-life after the reference, in an instant: 2.
      {"delay of one half-life", H, 0, 0, 2.0},
      // Counted one half-life before the reference: 1/2.
      {"reference after the counting", 0, 0, H, 0.5},
      // One half-life of counting: ln2 / (1 - 1/2) = 2 ln 2.
      {"interval of one half-life", 0, H, 0, 2 * ln2},
      // Ten half-lives of counting: 10 ln2 / (1 - 2^-10), long against the
      // half-life, where the mid-point rule (2^5 = 32) is far off.
      {"interval of ten half-lives", 0, 10 * H, 0, 10 * ln2 * 1024.0 / 1023.0},
      // Both: 2 ln 2 x 2^3.
      {"interval and delay", 3 * H, H, 0, 2 * ln2 * 8.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(decay_factor(lambda, c.t0, c.T, c.t_ref), c.expected, 1e-13 * c.expected) << c.what;
  // A short interval: the factor tends to 1 + lambda T / 2 without losing digits.
  const double x = 1e-9;
  EXPECT_NEAR(decay_factor(x / 10.0, 0, 10.0, 0), 1.0 + x / 2.0, 1e-17);
}

TEST(DecayFactor, LogDerivativeMatchesDifferenceQuotient) {
  const double t0 = 5000, T = 3000, t_ref = 1000;
  for (const double lambda : {1e-6, 1e-4, 1e-3}) {
    const double h = lambda * 1e-6;
    const double numeric = (std::log(decay_factor(lambda + h, t0, T, t_ref)) -
                            std::log(decay_factor(lambda - h, t0, T, t_ref))) / (2 * h);
    EXPECT_NEAR(decay_log_derivative(lambda, t0, T, t_ref), numeric, 1e-6 * std::fabs(numeric));
  }
}

// ---- GUM combination -------------------------------------------------------

TEST(Gum, WorkedBudget) {
  // By hand: u_i(y) = 2 x 0.3 = 0.6, 1 x 0.4 = 0.4, |-1| x 0.5 = 0.5;
  // u_c^2 = 0.36 + 0.16 + 0.25 = 0.77; nu_eff = 0.77^2 / (0.6^4/4 + 0.5^4/9)
  // = 0.5929 / 0.039344444 = 15.0695; t_0.975 lies between its values for
  // 15 and 16 degrees of freedom (2.131450 and 2.119905).
  std::vector<BudgetComponent> c(3);
  c[0] = {"a", "1", "A", 1.0, 0.3, 2.0, 4.0};
  c[1] = {"b", "1", "B", 1.0, 0.4, 1.0, INFINITE_DOF};
  c[2] = {"c", "1", "A", 1.0, 0.5, -1.0, 9.0};
  const Combined r = combine(10.0, c);
  EXPECT_DOUBLE_EQ(r.value, 10.0);
  EXPECT_NEAR(r.uncertainty, std::sqrt(0.77), 1e-15);
  EXPECT_NEAR(r.dof, 0.5929 / (0.1296 / 4 + 0.0625 / 9), 1e-12);
  EXPECT_GT(r.coverage_factor, 2.119905);
  EXPECT_LT(r.coverage_factor, 2.131450);
  EXPECT_NEAR(r.expanded, r.coverage_factor * std::sqrt(0.77), 1e-14);
}

TEST(Gum, CoverageFactorsFromStudentsT) {
  // Tabulated two-sided 95 % values (GUM Table G.2 and the normal law).
  EXPECT_NEAR(coverage_factor(2), 4.302653, 1e-6);
  EXPECT_NEAR(coverage_factor(15), 2.131450, 1e-6);
  EXPECT_NEAR(coverage_factor(INFINITE_DOF), 1.959964, 1e-6);
  // Every degree of freedom infinite, or no uncertainty at all.
  EXPECT_TRUE(std::isinf(welch_satterthwaite({1, 2}, {INFINITE_DOF, INFINITE_DOF})));
  EXPECT_TRUE(std::isinf(welch_satterthwaite({0, 0}, {3, 4})));
}

// ---- budget file -------------------------------------------------------------

const char* const GOOD = R"(
reference_time = 2026-12-22T13:00:00+01:00
[half_life]
value = 12.0
uncertainty = 0.5
unit = "h"
[relative_uncertainty]
mass = 0.001
background = "scatter"
[[source]]
start = 2026-12-22T12:00:00Z
duration = 600.0
[[component]]
name = "adsorption"
relative_uncertainty = 0.002
dof = 8
)";

TEST(BudgetFile, ReadsTimesInUtcAndUnits) {
  EXPECT_DOUBLE_EQ(utc_seconds(1970, 1, 1, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(utc_seconds(2000, 3, 1, 0, 0, 0), 951868800.0);
  const BudgetInputs b = parse_budget(GOOD, "b.toml");
  // 13:00 at +01:00 is 12:00 UTC, the start of the counting.
  EXPECT_DOUBLE_EQ(b.reference_time, utc_seconds(2026, 12, 22, 12, 0, 0));
  ASSERT_EQ(b.sources.size(), 1u);
  EXPECT_DOUBLE_EQ(*b.sources[0].start, b.reference_time);
  EXPECT_DOUBLE_EQ(b.half_life, 12.0 * 3600);
  EXPECT_DOUBLE_EQ(b.half_life_uncertainty, 0.5 * 3600);
  EXPECT_TRUE(b.decay);
  EXPECT_EQ(b.background, 0.0);  // "scatter": no relative component is added
  ASSERT_EQ(b.components.size(), 1u);
  EXPECT_EQ(*b.components[0].dof, 8.0);
}

TEST(BudgetFile, RefusalsNameTheFileAndTheKey) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"[relative_uncertainty]\nmass = 0.001\n", "b.toml, reference_time: missing"},
      {"reference_time = 2026-12-22\n[relative_uncertainty]\nmass = -0.001\n",
       "b.toml, relative_uncertainty.mass: an uncertainty cannot be negative"},
      {"reference_time = 2026-12-22\nmasses = 1\n", "b.toml, masses: unknown key"},
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 1\nuncertainty = 0\nunits = \"d\"\n",
       "b.toml, half_life.units: unknown key"},
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 1\nuncertainty = 0\nunit = \"y\"\n",
       "b.toml, half_life.unit: \"y\" is not a unit"},
      {"reference_time = 2026-12-22\n[[source]]\nstart = 2026-12-22T01:00:00Z\n",
       "b.toml, half_life: missing"},
      {"reference_time = \"yesterday\"\n", "b.toml, reference_time: must be an ISO 8601"},
      {"reference_time = 2026-12-22\n[[component]]\nname = \"x\"\nrelative_uncertainty = -1\n",
       "b.toml, component[1].relative_uncertainty: an uncertainty cannot be negative"},
      {"reference_time = 2026-12-22T00:00:00Z\nmass = [\n", "b.toml, line"},
      // Numbers in range after their unit, and times that a decay
      // correction can use.
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 1e308\nuncertainty = 0\nunit = \"a\"\n",
       "b.toml, half_life.value: 1e+308 a is inf s, not a half-life from 1 s to 1e+20 a"},
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 0.5\nuncertainty = 0\nunit = \"s\"\n",
       "b.toml, half_life.value: 0.5 s is 0.5 s, not a half-life"},
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 10\nuncertainty = 10\nunit = \"d\"\n",
       "b.toml, half_life.uncertainty: 10 d is not less than the half-life"},
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 1\nuncertainty = 0\nunit = \"s\"\n"
       "[[source]]\nstart = 2026-12-22T08:00:00Z\n",
       "b.toml, source[1].start: lies 28800 half-lives from reference_time; at most 50"},
      {"reference_time = 9999-12-22\n[half_life]\nvalue = 12.32\nuncertainty = 0.02\nunit = \"a\"\n"
       "[[source]]\nstart = 2026-12-22T08:00:00Z\n",
       "b.toml, reference_time: the year of 9999-12-22T00:00:00Z (in UTC, after its offset) is not from 1900 to 2199"},
      // The range holds in UTC: an hour before 1900 there.
      {"reference_time = 1900-01-01T00:00:00+01:00\n",
       "b.toml, reference_time: the year of 1899-12-31T23:00:00Z (in UTC, after its offset) is not from 1900 to 2199"},
      {"reference_time = 2026-12-22\n[[source]]\nduration = 1e308\n",
       "b.toml, source[1].duration: 1e+308 s is not a counting interval above 0 and at most a year"},
      {"reference_time = 2026-12-22\n[half_life]\nvalue = 1\nuncertainty = 0\nunit = \"h\"\n"
       "[[source]]\nstart = 2026-12-22T00:00:00Z\nduration = 360000\n",
       "b.toml, source[1].duration: spans 100 half-lives; at most 50"},
      {"reference_time = 2026-12-22\n[relative_uncertainty]\nmass = 5\n",
       "b.toml, relative_uncertainty.mass: 5 is not a relative standard uncertainty from 0 to 1"},
      {"reference_time = 2026-12-22\n[[component]]\nname = \"x\"\nrelative_uncertainty = 1e300\n",
       "b.toml, component[1].relative_uncertainty: 1e+300 is not a relative standard uncertainty"},
  };
  for (const Case& c : cases) {
    try {
      parse_budget(c.text, "b.toml");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// ---- Monte Carlo core --------------------------------------------------------

TEST(MonteCarlo, ShortestIntervalAndMoments) {
  // 20 values 1..20, p = 0.9: q = 18, the shortest of [y_r, y_r+18] is
  // [1, 19] (all have width 18: the first one wins).
  std::vector<double> v;
  for (int i = 20; i >= 1; --i) v.push_back(i);
  v.push_back(std::nan(""));
  const McSummary s = summarise(v, 7, 0.9);
  EXPECT_EQ(s.draws, 20);
  EXPECT_EQ(s.failed, 1);
  EXPECT_DOUBLE_EQ(s.mean, 10.5);
  EXPECT_NEAR(s.uncertainty, std::sqrt(35.0), 1e-12);
  EXPECT_DOUBLE_EQ(s.low, 1);
  EXPECT_DOUBLE_EQ(s.high, 19);
  // A skewed sample: the shortest interval sits where the values crowd.
  const McSummary k = summarise({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 5, 9}, 1, 0.75);
  EXPECT_DOUBLE_EQ(k.low, 0);
  EXPECT_DOUBLE_EQ(k.high, 0.9);
}

double linear_model(std::mt19937_64& g) {
  const double x1 = 10.0 + 0.3 * normal(g), x2 = 5.0 + 0.2 * normal(g);
  return x1 + 2.0 * x2;
}

TEST(MonteCarlo, AgreesWithGumOnALinearModelAndIgnoresThreads) {
  const int M = 20000;
  const McSummary one = summarise(run_draws(M, 42, 1, linear_model), 42);
  const McSummary eight = summarise(run_draws(M, 42, 8, linear_model), 42);
  EXPECT_EQ(one.values, eight.values);
  // GUM: y = 20, u = sqrt(0.3^2 + (2 x 0.2)^2) = 0.5, U = 1.959964 u.
  EXPECT_NEAR(one.mean, 20.0, 3 * one.mean_uncertainty);
  EXPECT_NEAR(one.uncertainty, 0.5, 3 * one.uncertainty_uncertainty);
  EXPECT_NEAR(one.high - one.low, 2 * 1.959964 * 0.5, 0.03);
  // Another seed gives other draws.
  EXPECT_NE(summarise(run_draws(10, 43, 1, linear_model), 43).mean,
            summarise(run_draws(10, 42, 1, linear_model), 42).mean);
}

TEST(MonteCarlo, RedrawKeepsTheChannelsConsistent) {
  std::mt19937_64 g = draw_generator(3, 0);
  const CountRecord c = [] {
    CountRecord r;
    r(1) = 1000, r(2) = 900, r(3) = 950, r(4) = 700, r(5) = 1000 + 900 + 950 - 2 * 700 + 3;
    return r;
  }();
  for (int i = 0; i < 50; ++i) {
    const CountRecord d = redraw(c, g);
    EXPECT_LE(d(4), d(1));
    EXPECT_EQ(d(5) - (d(1) + d(2) + d(3) - 2 * d(4)), 3.0);
  }
}

// ---- budgets of real measurements ------------------------------------------

// The dialog's own reader on the example, for comparison.
void dialog_rates(const std::string& bg, const std::string& src, MeasurementSet& r) {
  std::istringstream in((bg.empty() ? std::string("N\n") : "Y\n" + bg + "\n") + src + "\n");
  std::ostringstream shown;
  Console console(in, shown);
  RecordBuffer report;
  Io io;
  io.console = &console;
  io.terminal = &console;
  io.report = &report;
  ConsoleAnswers answers;
  DATAEXP(io, answers, r.NS, r.MASS, r.T, r.NP, r.NR, r.COUNT, r.ERRC);
}

TEST(BudgetCounts, NetRatesAreTheDialogsBitForBit) {
  const MeasurementSet mine = net_rates(read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT"));
  MeasurementSet dialog;
  // The dialog reads file names of at most 14 characters.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(EXAMPLES);
  dialog_rates("BACKGR.DAT", "SOURCES.DAT", dialog);
  std::filesystem::current_path(here);
  ASSERT_EQ(mine.NS, dialog.NS);
  ASSERT_EQ(mine.NP, dialog.NP);
  for (int IS = 1; IS <= mine.NS; ++IS)
    for (int L = 1; L <= mine.NP; ++L)
      for (int J = 1; J <= MAXCH; ++J) {
        EXPECT_EQ(mine.COUNT(J, L, IS), dialog.COUNT(J, L, IS));
        EXPECT_EQ(mine.ERRC(J, L, IS), dialog.ERRC(J, L, IS));
      }
}

using testing::analysed;
using testing::analysed_at_kb;
using testing::example_run;
using testing::TestRun;

BudgetSettings fixed_at(double u, BetweenSources between = BetweenSources::propagated) {
  BudgetSettings s;
  s.between = between;
  s.fixed_kb = true;
  s.kb_uncertainty = u;
  return s;
}

const BudgetComponent* find(const Budget& b, const std::string& name) {
  for (const BudgetComponent& c : b.components)
    if (c.name == name) return &c;
  return nullptr;
}

TEST(Budget, CountingStatisticsPropagatedThroughThePointAnalysisAgreeWithRedrawnCounts) {
  // One source counted once per point: the Poisson uncertainty of its
  // activity, through the ratios, the figures of merit and the D
  // efficiency, against the scatter of the same analysis on redrawn counts
  // (only the counts drawn: no background, no kB, no other factor).
  const MeasurementCounts m = read_counts("", ONE_REP + "ONE.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  const AnalysisFigures a = analysed_at_kb(run, m, 0.0105, 0.0);
  const BudgetInputs inputs = parse_budget("reference_time = 2026-12-22\n", "b.toml");
  const Budget b = make_budget(inputs, m, a, run.p, *run.model, fixed_at(0.0));
  const BudgetComponent* counting = find(b, of_source(component::COUNTING, 1));
  ASSERT_NE(counting, nullptr);
  EXPECT_EQ(counting->type, "B");
  EXPECT_TRUE(std::isinf(counting->dof));
  EXPECT_EQ(counting->source, 1);
  // dy/df = A (one source, no decay, no factor).
  EXPECT_DOUBLE_EQ(counting->sensitivity, a.source[0].activity);
  // The D rate alone would give sqrt(sum D)/..., far less: the TDCR of a
  // point moves with its counts, and with it the efficiency.
  double s2 = 0;
  for (int L = 1; L <= 4; ++L) {
    const double D = m.source[0].record[static_cast<std::size_t>(L - 1)][0](5);
    s2 += 1.0 / D;
  }
  const double d_only = std::sqrt(s2) / 4;
  EXPECT_GT(counting->uncertainty, 1.3 * d_only);
  const McSetup setup{.parameters = run.p,
                      .model = *run.model,
                      .counts = m,
                      .inputs = inputs,
                      .budget = b,
                      .nominal = *a.outcome,
                      .fixed_kb = FixedKb{.kb = 0.0105},
                      .start = McStart::fixed};
  const McSummary mc = run_measurement_mc(setup, 400, 90210, 4);
  EXPECT_EQ(mc.failed, 0);
  // 400 draws: the standard deviation to within 3.5 % (1 sigma).
  EXPECT_NEAR(mc.uncertainty, counting->contribution(), 4 * mc.uncertainty_uncertainty);
  // A single source: no scatter, and the scatter evaluation says so and
  // propagates instead.
  const Budget s = make_budget(inputs, m, a, run.p, *run.model, fixed_at(0.0, BetweenSources::scatter));
  EXPECT_EQ(s.between, BetweenSources::propagated);
  EXPECT_EQ(find(s, component::SCATTER), nullptr);
  ASSERT_FALSE(s.notes.empty());
  EXPECT_EQ(s.notes[0].rfind("scatter of the sources: not formed, one source has no scatter", 0), 0u) << s.notes[0];
  EXPECT_NE(find(s, of_source(component::COUNTING, 1)), nullptr);
  EXPECT_EQ(s.combined.uncertainty, b.combined.uncertainty);
  // A fixed kB given without an uncertainty is named, not silently dropped.
  EXPECT_NE(std::find_if(s.notes.begin(), s.notes.end(),
                         [](const std::string& n) { return n.rfind("kB (ionization quenching): not formed", 0) == 0; }),
            s.notes.end());
}

TEST(Budget, DecayCorrectionAndHalfLifeSensitivity) {
  const MeasurementCounts m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  const AnalysisFigures a = analysed_at_kb(run, m, 0.0114, 0.0009);
  // Counted one hour-long half-life after the reference for 1800 s each.
  std::string text = "reference_time = 2026-12-22T00:00:00Z\n[half_life]\nvalue = 1\nuncertainty = 0.01\nunit = \"h\"\n";
  for (int i = 0; i < 3; ++i) text += "[[source]]\nstart = 2026-12-22T01:00:00Z\n";
  const Budget b = make_budget(parse_budget(text, "b.toml"), m, a, run.p, *run.model, fixed_at(0.0009));
  const double lambda = std::numbers::ln2 / 3600.0;
  const double F = 2.0 * lambda * 1800.0 / (1.0 - std::exp(-lambda * 1800.0));
  double y = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.sources[static_cast<std::size_t>(i)].factor, F, 1e-14 * F);
    y += F * a.source[static_cast<std::size_t>(i)].activity / 3.0;
  }
  EXPECT_NEAR(b.combined.value, y, 1e-12 * y);
  // dy/dT1/2 against a difference quotient of the whole budget.
  const auto value_at = [&](double hours) {
    std::string t = text;
    t.replace(t.find("value = 1"), 9, "value = " + std::to_string(hours));
    return make_budget(parse_budget(t, "b.toml"), m, a, run.p, *run.model, fixed_at(0.0009)).combined.value;
  };
  for (const BudgetComponent& c : b.components) {
    if (c.name == component::HALF_LIFE) {
      EXPECT_NEAR(c.sensitivity, (value_at(1.001) - value_at(0.999)) / 0.002, 1e-4 * std::fabs(c.sensitivity));
    }
  }
}

TEST(Budget, MonteCarloOfTheWholeMeasurementIgnoresThreads) {
  const MeasurementCounts m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  const BudgetInputs inputs = parse_budget(
      "reference_time = 2026-12-22\n[relative_uncertainty]\nmass = 0.001\n", "b.toml");
  const AnalysisFigures a = analysed_at_kb(run, m, 0.0114, 0.0009);
  const Budget b = make_budget(inputs, m, a, run.p, *run.model, fixed_at(0.0009));
  const McSetup setup{.parameters = run.p,
                      .model = *run.model,
                      .counts = m,
                      .inputs = inputs,
                      .budget = b,
                      .nominal = *a.outcome,
                      .fixed_kb = FixedKb{.kb = 0.0114, .uncertainty = 0.0009},
                      .start = McStart::fixed};
  const McSummary one = run_measurement_mc(setup, 6, 11, 1);
  const McSummary eight = run_measurement_mc(setup, 6, 11, 8);
  EXPECT_EQ(one.values, eight.values);
  EXPECT_EQ(one.failed, 0);
  EXPECT_NEAR(one.mean, b.combined.value, 5 * b.combined.uncertainty);
}

// ---- the command -------------------------------------------------------------

// A private scratch folder (mkdtemp under the temporary directory), removed
// with what it holds however the test ends, a failed assertion included.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "zeplix-budget-XXXXXX").string();
    if (::mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(BudgetCommand, RefusalsAndTheFixedKbPath) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  std::system(("cp " + EXAMPLES + "*.DAT " + EXAMPLES + "DONNE.TAB " + dir).c_str());
  std::ofstream(dir + "/bad.toml") << "reference_time = 2026-12-22\n[relative_uncertainty]\nmas = 0.1\n";
  std::ofstream(dir + "/two.toml") << "reference_time = 2026-12-22\n[half_life]\nvalue = 12.3\n"
                                      "uncertainty = 0.1\nunit = \"a\"\n[[source]]\nstart = 2026-12-22\n"
                                      "[[source]]\nstart = 2026-12-22\n";
  std::ofstream(dir + "/ok.toml") << "reference_time = 2026-12-22\n";
  // One source counted at one point, once: the dialog refuses it (it needs
  // three points), the fixed-kB path takes it.
  std::ofstream(dir + "/ONEPT.DAT") << "ONEPT.DAT\nH-3      22-DEC-2026\none point\n1 1\n20.0\n4.0\n"
                                       "100.0 1\n 102091 101917 103791 86189 135421\n";
  struct Case {
    std::string args;
    int status;
    std::string err;  // the whole of standard error
    std::string out;  // a part of standard output
  };
  const std::string bg = " --background BACKGR.DAT --sources SOURCES.DAT ";
  const Case cases[] = {
      {bg + "--budget bad.toml", 2, "zeplix7: bad.toml, relative_uncertainty.mas: unknown key\n", ""},
      {bg + "--budget two.toml", 2,
       "zeplix7: two.toml, source: 2 sources are given, SOURCES.DAT has 3\n", ""},
      {bg + "--budget missing.toml", 2, "zeplix7: --budget: \"missing.toml\" cannot be read: there is no such file\n", ""},
      {bg + "--fixed-kb 0.0105", 2, "", ""},  // --fixed-kb needs --budget (CLI11's message)
      {" --no-background --sources ONEPT.DAT --budget ok.toml --fixed-kb 0.0105 --kb-uncertainty 0.001", 0,
       "", "kB: fixed\n"},
      // One source has no scatter: the row is named as not formed, and the
      // effects that vary between sources are propagated.
      {" --no-background --sources ONEPT.DAT --budget ok.toml --fixed-kb 0.0105 --kb-uncertainty 0.001 "
       "--between-sources scatter",
       0, "", "note: scatter of the sources: not formed, one source has no scatter"},
      {" --no-background --sources ONEPT.DAT --budget ok.toml --fixed-kb 0.0105 --between-sources spread", 2, "",
       ""},
  };
  for (const Case& c : cases) {
    std::system(("rm -f " + dir + "/CALC.RES").c_str());
    const std::string cmd = "cd " + dir + " && " + ZEPLIX_BINARY + " activity -n H-3 -s 1 " + c.args +
                            " >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    const std::string err = slurp(dir + "/err.txt"), out = slurp(dir + "/out.txt");
    if (!c.err.empty()) {
      EXPECT_EQ(err, c.err) << c.args;
    }
    if (!c.out.empty()) {
      EXPECT_NE(out.find(c.out), std::string::npos) << c.args << "\n" << out;
    }
    // A refused command runs nothing, and the fixed-kB path has no report.
    EXPECT_FALSE(std::ifstream(dir + "/CALC.RES").good()) << c.args;
  }
}

}  // namespace
}  // namespace zeplix

namespace zeplix {
namespace {

using testing::analysed;
using testing::example_run;
using testing::TestRun;

TEST(BudgetAnalysis, OwnPassSequenceIsTheDialogsBitForBit) {
  const MeasurementCounts m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  AnalysisOptions threads;
  threads.threads = 4;
  const AnalysisFigures pool = analysed(run, m, threads);
  const AnalysisFigures own = analysed(run, m);
  ASSERT_EQ(pool.source.size(), own.source.size());
  for (std::size_t i = 0; i < own.source.size(); ++i) {
    EXPECT_EQ(pool.source[i].activity, own.source[i].activity);
    EXPECT_EQ(pool.source[i].kb_plus, own.source[i].kb_plus);
    EXPECT_EQ(pool.source[i].activity_minus, own.source[i].activity_minus);
  }
  // The report's "MEAN SOLUTION ACTIVITY =   100.454 +-  .383 kBq/g".
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.3f +- %.3f", pool.solution, pool.report_uncertainty);
  EXPECT_STREQ(shown, "100.454 +- 0.383");
  // Started about its own figures of merit, every search ends within its
  // tolerance of where it was (a mismatch below 1e-8 leaves the figures of
  // merit free by about 1e-4 of their value, and the kB interpolation
  // passes that on to the activity).
  AnalysisOptions from_pool;
  from_pool.nominal = pool.outcome.get();
  const AnalysisFigures warm = analysed(run, m, from_pool);
  EXPECT_NEAR(warm.solution, pool.solution, 2e-4 * pool.solution);
  for (std::size_t i = 0; i < own.source.size(); ++i)
    EXPECT_NEAR(warm.source[i].kb, pool.source[i].kb, 0.02 * pool.source[i].kb);
}

// Newton's method from the nominal figures of merit: every search of the
// example converges (no fallback), and the analysis lands within the
// simplex's tolerance of the nominal one (Newton's own is far tighter).
TEST(BudgetAnalysis, NewtonFromTheNominalFiguresConvergesEverywhere) {
  const MeasurementCounts m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  const AnalysisFigures nominal = analysed(run, m);
  AnalysisOptions from_nominal;
  from_nominal.nominal = nominal.outcome.get();
  from_nominal.search = NominalSearch::simplex;
  const AnalysisFigures simplex = analysed(run, m, from_nominal);
  from_nominal.search = NominalSearch::newton;
  const AnalysisFigures newton = analysed(run, m, from_nominal);
  EXPECT_EQ(simplex.outcome->newton_searches, 0);
  EXPECT_EQ(newton.outcome->newton_searches, 3 * 8 * 6);  // sources x passes x points
  EXPECT_EQ(newton.outcome->newton_fallbacks, 0);
  EXPECT_NEAR(newton.solution, nominal.solution, 2e-4 * nominal.solution);
  for (std::size_t i = 0; i < newton.source.size(); ++i) {
    EXPECT_NEAR(newton.source[i].kb, nominal.source[i].kb, 0.02 * nominal.source[i].kb);
    EXPECT_NEAR(newton.source[i].activity, simplex.source[i].activity, 2e-4 * simplex.source[i].activity);
  }
  // The Monte Carlo with Newton is the same for any number of threads and
  // counts its searches.
  const BudgetInputs inputs = parse_budget("reference_time = 2026-12-22\n", "b.toml");
  const Budget b = make_budget(inputs, m, nominal, run.p, *run.model);
  const McSetup setup{.parameters = run.p,
                      .model = *run.model,
                      .counts = m,
                      .inputs = inputs,
                      .budget = b,
                      .nominal = *nominal.outcome,
                      .search = NominalSearch::newton};
  const McSummary one = run_measurement_mc(setup, 4, 3, 1);
  const McSummary four = run_measurement_mc(setup, 4, 3, 4);
  EXPECT_EQ(one.values, four.values);
  EXPECT_TRUE(one.newton);
  EXPECT_EQ(one.newton_searches, 4 * 144);
  EXPECT_EQ(one.newton_fallbacks, 0);
}

// The budget is formed from the records the run hands its observer, not
// from an analysis of its own: an outcome that no analysis of the counts
// gives (every source 10 % higher) is the one the budget reports. Before
// the solution there is no budget.
TEST(BudgetCommand, FormsTheBudgetFromTheRecordsOfTheRun) {
  const ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string file = scratch.path() + "/records.toml";
  std::ofstream(file) << "reference_time = 2026-12-22\n";
  const FileLines background(EXAMPLES + "BACKGR.DAT"), sources(EXAMPLES + "SOURCES.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  const auto grid = std::make_unique<const SpectrumGrid>(spectrum_grid(run.p));
  const auto set = std::make_unique<const MeasurementSet>(
      net_rates(read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT")));
  std::unique_ptr<RunOutcome> outcome = analyse(run.p, *run.model, *set);
  double expected = 0;
  for (int IS = 1; IS <= outcome->NS; ++IS) {
    double& act = outcome->sources(IS).pass(outcome->NKB).ACT;
    act *= 1.1;
    expected += act / outcome->NS;
  }
  BudgetOptions o;
  o.file = file;
  BudgetRequest rq;
  std::ostringstream err;
  {
    BudgetCommand before(o);
    ASSERT_EQ(before.check(&background, sources, nullptr), "");
    before.observer(nullptr)->inputs(run.p, *grid, *set, run.model);
    EXPECT_EQ(before.compute(rq, err), EXIT_INPUT);
    EXPECT_EQ(err.str(), "zeplix7: the run ended before its solution: no budget\n");
  }
  BudgetCommand budget(o);
  ASSERT_EQ(budget.check(&background, sources, nullptr), "");
  RunObserver* observer = budget.observer(nullptr);
  observer->inputs(run.p, *grid, *set, run.model);
  observer->solution(*outcome);
  ASSERT_EQ(budget.compute(rq, err), EXIT_DONE) << err.str();
  EXPECT_EQ(budget.headline().activity, expected);
}

// The solution of a run, as the dialog hands it to the exporters.
struct SolutionSeen : RunObserver {
  std::shared_ptr<const RunOutcome> outcome;
  void solution(const RunOutcome& o) override { outcome = std::make_shared<const RunOutcome>(o); }
};

// A dialog run on another efficiency model (the closed-form two-line model
// of the detector's tests) gets the budget of that model: its nominal value
// is the run's own solution, and its counting statistics are propagated
// through the searches on that model, the same budget as the one formed
// directly on it; the program's own model gives another solution and
// another uncertainty on the same counts.
TEST(BudgetCommand, TakesTheEfficiencyModelOfTheRun) {
  namespace fs = std::filesystem;
  const zeplix::test::PrivateDir scratch("zeplix-budget-model-");
  const fs::path dir = scratch.path();
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"}) fs::copy_file(EXAMPLES + f, dir / f);
  const std::string file = (dir / "b.toml").string();
  std::ofstream(file) << "reference_time = 2026-12-22\n";
  const auto two_line = std::make_shared<const testing::TwoLineModel>();

  BudgetOptions o;
  o.file = file;
  o.between = BetweenSources::propagated;  // the model enters through the propagation
  BudgetCommand budget(o);
  const FileLines background((dir / "BACKGR.DAT").string()), sources((dir / "SOURCES.DAT").string());
  ASSERT_EQ(budget.check(&background, sources, nullptr), "");
  SolutionSeen seen;
  RunOptions options;
  options.observer = budget.observer(&seen);
  options.model = [](const RunParameters&, const SpectrumGrid&) -> std::unique_ptr<const EfficiencyModel> {
    return std::make_unique<testing::TwoLineModel>();
  };
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  std::istringstream in("2\n1\n\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n3\nN\n");
  std::ostringstream out, err;
  const int status = run_dialog(in, out, err, options);
  fs::current_path(old);
  ASSERT_EQ(status, 0) << err.str();
  ASSERT_TRUE(seen.outcome);
  BudgetRequest rq;
  ASSERT_EQ(budget.compute(rq, err), EXIT_DONE) << err.str();
  const BudgetHeadline h = budget.headline();

  const MeasurementCounts m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
  const TestRun run = example_run(EXAMPLES + "DONNE.TAB");
  const AnalysisFigures a = figures_of(seen.outcome);
  const BudgetInputs inputs = parse_budget("reference_time = 2026-12-22\n", "b.toml");
  const Budget direct = make_budget(inputs, m, a, run.p, *two_line);
  EXPECT_EQ(h.activity, a.solution);
  EXPECT_EQ(h.activity, direct.combined.value);
  EXPECT_EQ(h.standard_uncertainty, direct.combined.uncertainty);

  const AnalysisFigures legacy = analysed(run, m);
  EXPECT_GT(std::fabs(legacy.solution / a.solution - 1.0), 0.01);
  const Budget legacy_budget = make_budget(inputs, m, a, run.p, *run.model);
  EXPECT_NE(h.standard_uncertainty, legacy_budget.combined.uncertainty);
}

TEST(BudgetCommand, LeavesTheDialogAloneAndWritesItsExports) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  std::system(("cp " + EXAMPLES + "*.DAT " + EXAMPLES + "DONNE.TAB " + EXAMPLES + "budget.toml " + dir).c_str());
  const std::string run = "cd " + dir + " && " + ZEPLIX_BINARY +
                          " activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT --threads 4 ";
  ASSERT_EQ(std::system((run + "--report PLAIN.RES --transcript plain.txt >plain.out").c_str()), 0);
  ASSERT_EQ(std::system((run + "--report BUDGET.RES --transcript budget.txt --budget budget.toml "
                               "--monte-carlo 100 --seed 5 --budget-json b.json --budget-csv b.csv --plots p --mc-draws draws.txt "
                               ">budget.out")
                            .c_str()),
            0);
  // The report and the dialog's console are the same bytes with the budget.
  EXPECT_EQ(slurp(dir + "/PLAIN.RES"), slurp(dir + "/BUDGET.RES"));
  EXPECT_EQ(slurp(dir + "/plain.txt"), slurp(dir + "/budget.txt"));
  // The budget follows the batch summary on standard output.
  const std::string out = slurp(dir + "/budget.out");
  const std::size_t summary = out.find("uncertainty is a standard uncertainty (k = 1)");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_NE(out.find("coverage factor (95 %, Student t)", summary), std::string::npos);
  EXPECT_NE(out.find("MONTE CARLO (GUM Supplement 1): 100 draws, seed 5", summary), std::string::npos);
  // The JSON against its schema, the pictures as XML, the CSV's header.
  const std::string check = "/usr/bin/python3 -c \"import json,sys,jsonschema,xml.etree.ElementTree as E;"
                            "s=json.load(open(sys.argv[1]));jsonschema.Draft202012Validator(s).validate("
                            "json.load(open(sys.argv[2])));E.parse(sys.argv[3]);E.parse(sys.argv[4])\" " +
                            ROOT + "/docs/budget.schema.json " + dir + "/b.json " + dir + "/p/budget.svg " +
                            dir + "/p/monte_carlo.svg";
  EXPECT_EQ(std::system(check.c_str()), 0);
  EXPECT_EQ(slurp(dir + "/b.csv").rfind("# budget layout 2\n# reference time 2026-12-22T00:00:00Z\n", 0), 0u);
  // The summary leads with the budget's result; the report's figure says
  // what it is.
  EXPECT_NE(out.find("  solution   activity 100.46 kBq/g at 2026-12-22T00:00:00Z\n             combined standard "
                     "uncertainty u_c = "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  report's   activity 100.45 ± 0.38 kBq/g (relative 0.38 %), mean of 3 sources ± the standard "
                     "deviation of their mean, 2 degrees of freedom\n"),
            std::string::npos);
  // The budget file is in the run header with its identity.
  EXPECT_NE(out.find("  budget     budget.toml, "), std::string::npos);
  EXPECT_NE(out.find("GUM framework                      "), std::string::npos);
  // Every draw in draw order: as many lines as draws, and the interval is
  // that of the sorted draws.
  std::istringstream lines(slurp(dir + "/draws.txt"));
  std::vector<double> draws;
  for (std::string line; std::getline(lines, line);) draws.push_back(std::stod(line));
  ASSERT_EQ(draws.size(), 100u);
  const McSummary again = summarise(draws, 5);
  const std::string json = slurp(dir + "/b.json");
  char low[64];
  std::snprintf(low, sizeof low, "\"interval_low\": %.17g", again.low);
  EXPECT_NE(json.find("\"interval_low\": "), std::string::npos);
  EXPECT_NE(out.find("shortest 95 % coverage interval    [" + [&] {
              char b[64];
              std::snprintf(b, sizeof b, "%.5f, %.5f", again.low, again.high);
              return std::string(b);
            }()),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace zeplix
