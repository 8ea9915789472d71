// The numbers of the budget's model pinned: the example's budget worked by
// hand from the report's printed figures, the Monte Carlo factors against
// their inputs, the shortest interval, the generator's first draw, and the
// validation of the GUM framework.
#include <cmath>
#include <sstream>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_run.hpp"
#include "budget/budget_output.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/gum.hpp"
#include "budget/measurement_mc.hpp"
#include "budget/monte_carlo.hpp"
#include "budget/scatter_calibration.hpp"

namespace zeplix {
namespace {

// Recorded from this version (see FirstDrawOfTheGeneratorIsRecorded).
constexpr std::uint64_t RECORDED_RAW = 2002282349901848641ULL;
constexpr double RECORDED_NORMAL = -1.8872053720719264;
constexpr double RECORDED_POISSON = 1017;

const std::string EXAMPLES = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";

struct Example {
  MeasurementCounts m;
  testing::TestRun run;
  AnalysisFigures a;
  BudgetInputs inputs;
};

const Example& example() {
  static const Example e = [] {
    Example x;
    x.m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
    x.run = testing::example_run(EXAMPLES + "DONNE.TAB");
    AnalysisOptions threads;
    threads.threads = 2;
    x.a = testing::analysed(x.run, x.m, threads);
    x.inputs = read_budget_file(EXAMPLES + "budget.toml");
    return x;
  }();
  return e;
}

const BudgetComponent* find(const Budget& b, const std::string& name) {
  for (const BudgetComponent& c : b.components)
    if (c.name == name) return &c;
  return nullptr;
}

// The decay factor of budget.toml's sources by hand: a half-life of 4500 d,
// counted 8, 10 and 12 h after the reference time for 6 points x 3
// repetitions x 100 s = 1800 s each.
double F(int IS) {
  const double lambda = std::numbers::ln2 / (4500.0 * 86400.0), T = 1800.0;
  const double delay = (6.0 + 2.0 * IS) * 3600.0;
  return lambda * T / (1.0 - std::exp(-lambda * T)) * std::exp(lambda * delay);
}

TEST(BudgetModel, ExampleBudgetWorkedByHandFromThePrintedReport) {
  const Example& e = example();
  // The report (CALC.RES of examples/activity.answers): each source's
  // activity at its kB of zero slope (slot 6) and at the two ends of its kB
  // band (slots 7 and 8), the masses, all as printed.
  struct Printed {
    double mass, kb, kb7, kb8, act, act7, act8;
  };
  const Printed p[3] = {{20.000, .01269, .01147, .01398, 101.17580, 100.48284, 101.86880},
                        {21.140, .01039, .00948, .01135, 99.87066, 99.27560, 100.46151},
                        {21.760, .01110, .01063, .01159, 100.31557, 100.02056, 100.60903}};
  double y = 0;
  for (int i = 0; i < 3; ++i) y += F(i + 1) * p[i].act / 3.0;

  const Budget b = make_budget(e.inputs, e.m, e.a, e.run.p, *e.run.model);
  ASSERT_EQ(b.between, BetweenSources::propagated);
  EXPECT_NEAR(b.combined.value, y, 1e-5);
  // The searches of the counting propagation on several threads: the same
  // budget, bit for bit.
  BudgetSettings threads;
  threads.threads = 5;
  const Budget on_five = make_budget(e.inputs, e.m, e.a, e.run.p, *e.run.model, threads);
  ASSERT_EQ(on_five.components.size(), b.components.size());
  for (std::size_t i = 0; i < b.components.size(); ++i) {
    EXPECT_EQ(on_five.components[i].uncertainty, b.components[i].uncertainty) << b.components[i].name;
    EXPECT_EQ(on_five.components[i].sensitivity, b.components[i].sensitivity) << b.components[i].name;
  }
  EXPECT_EQ(on_five.combined.uncertainty, b.combined.uncertainty);
  struct Row {
    std::string name;
    double u, c, dof;
    double tolerance;  // relative, from the printed digits
  };
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i) {
    const Printed& s = p[i];
    const int IS = i + 1;
    // The band from the kB printed to 5 decimals: a difference of a few
    // 1e-4 known to 1e-5.
    const double dkb = s.kb8 - s.kb7;
    rows.push_back({of_source(component::KB_SOURCE, IS), std::fabs(dkb) / 2, F(IS) * (s.act8 - s.act7) / dkb / 3,
                    4.0 /* NP - 2 */, 0.015});
    // u = 0.0005 m, c = dy/dm = -F A / (NS m): A is inversely proportional to m.
    rows.push_back({of_source(component::MASS, IS), 0.0005 * s.mass, -F(IS) * s.act / (3 * s.mass), INFINITE_DOF, 1e-5});
  }
  rows.push_back({component::LIVE_TIME, 0.001, y, INFINITE_DOF, 1e-6});
  // dy/dT1/2 = -(1/NS) sum F A (t0 - t_ref + T/2) lambda / T1/2, per day
  // (lambda T = 3e-6: the interval term is T/2 to 1e-6).
  {
    const double half = 4500.0 * 86400.0, lambda = std::numbers::ln2 / half;
    double dy = 0;
    for (int i = 0; i < 3; ++i) dy += F(i + 1) * p[i].act * ((6.0 + 2.0 * (i + 1)) * 3600.0 + 900.0) / 3.0;
    rows.push_back({component::HALF_LIFE, 8.0, -dy * lambda / half * 86400.0, INFINITE_DOF, 1e-5});
  }
  rows.push_back({"adsorption", 0.001, y, INFINITE_DOF, 1e-6});
  rows.push_back({"impurities", 0.0005, y, 20.0, 1e-6});
  for (const Row& r : rows) {
    const BudgetComponent* c = find(b, r.name);
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_NEAR(c->uncertainty, r.u, r.tolerance * r.u + 1e-12) << r.name;
    EXPECT_NEAR(c->sensitivity, r.c, r.tolerance * std::fabs(r.c)) << r.name;
    EXPECT_EQ(c->dof, r.dof) << r.name;
  }
  // The rows that come out of the point analysis: their signs and degrees
  // of freedom. More counts, more activity; more background, less.
  for (int IS = 1; IS <= 3; ++IS) {
    const BudgetComponent* c = find(b, of_source(component::COUNTING, IS));
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->sensitivity, F(IS) * p[IS - 1].act / 3, 1e-5);
    EXPECT_TRUE(std::isinf(c->dof));
    EXPECT_EQ(c->source, IS);
  }
  const BudgetComponent* bg = find(b, component::BACKGROUND);
  ASSERT_NE(bg, nullptr);
  EXPECT_LT(bg->sensitivity, 0);
  EXPECT_DOUBLE_EQ(bg->uncertainty, 0.01);
  const BudgetComponent* bgc = find(b, component::BACKGROUND_COUNTING);
  ASSERT_NE(bgc, nullptr);
  EXPECT_EQ(bgc->sensitivity, 1.0);
  // Each effect once: no row of the scatter in the propagated evaluation.
  EXPECT_EQ(find(b, component::SCATTER), nullptr);
  // The common rows: background counting and rates, the counts'
  // nonlinearity, live time, half-life and the two named factors.
  EXPECT_EQ(b.components.size(), 3u * 3u + 7u);
  // The nonlinearity: a factor of 1 whose u is the second-order bias of y,
  // a small part of the whole.
  const BudgetComponent* nl = find(b, component::NONLINEARITY);
  ASSERT_NE(nl, nullptr);
  EXPECT_EQ(nl->contribution(), std::fabs(b.counting_bias));
  EXPECT_GT(nl->contribution(), 0);
  EXPECT_LT(nl->contribution(), 0.1 * b.combined.uncertainty);

  // The scatter evaluation: one row instead of the nine of the sources,
  // s(F A)/sqrt(3) with 2 degrees of freedom, c = 1 (no correction factor).
  BudgetSettings scatter;
  scatter.between = BetweenSources::scatter;
  const Budget s = make_budget(e.inputs, e.m, e.a, e.run.p, *e.run.model, scatter);
  double s2 = 0;
  for (int i = 0; i < 3; ++i) s2 += (F(i + 1) * p[i].act - y) * (F(i + 1) * p[i].act - y);
  const BudgetComponent* sc = find(s, component::SCATTER);
  ASSERT_NE(sc, nullptr);
  EXPECT_NEAR(sc->uncertainty, std::sqrt(s2 / 6.0), 1e-5);
  EXPECT_EQ(sc->sensitivity, 1.0);
  EXPECT_EQ(sc->dof, 2.0);
  EXPECT_EQ(s.components.size(), 1u + 7u);
  for (int IS = 1; IS <= 3; ++IS) {
    EXPECT_EQ(find(s, of_source(component::COUNTING, IS)), nullptr);
    EXPECT_EQ(find(s, of_source(component::MASS, IS)), nullptr);
  }
  // The sources against their propagation: chi-squared of 2 degrees of
  // freedom, and no note below a probability of 5 %.
  EXPECT_EQ(b.chi2_dof, 2.0);
  EXPECT_GT(b.chi2_probability, 0.05);
  EXPECT_GT(b.consistency_probability, 0.05);
  EXPECT_TRUE(b.disagreeing.empty());
  EXPECT_TRUE(b.notes.empty());
}

TEST(BudgetModel, TheCalibratedScatterKeepsUAndCalibratesTheDegreesOfFreedom) {
  const Example& e = example();
  BudgetSettings t, c;
  t.between = BetweenSources::scatter_t;
  c.between = BetweenSources::scatter_calibrated;
  const Budget st = make_budget(e.inputs, e.m, e.a, e.run.p, *e.run.model, t);
  const Budget sc = make_budget(e.inputs, e.m, e.a, e.run.p, *e.run.model, c);
  ASSERT_EQ(sc.between, BetweenSources::scatter_calibrated);
  // The same rows and u: only the scatter's degrees of freedom differ.
  ASSERT_EQ(sc.components.size(), st.components.size());
  EXPECT_EQ(sc.combined.uncertainty, st.combined.uncertainty);
  const BudgetComponent* row = find(sc, component::SCATTER);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(find(st, component::SCATTER)->dof, 2.0);
  EXPECT_EQ(st.scatter_law_dof(), 2.0);
  // Its share of the common rows' variance: the larger of the observed
  // scatter's and the propagated one's.
  double common2 = 0, propagated2 = 0;
  std::vector<double> common_u, common_nu;
  for (const BudgetComponent& x : sc.components)
    if (x.name != component::SCATTER) {
      common2 += x.contribution() * x.contribution();
      common_u.push_back(x.contribution());
      common_nu.push_back(x.dof);
    }
  for (const SourceDecay& d : sc.sources) propagated2 += (d.propagated / 3) * (d.propagated / 3);
  const double between2 = std::max(row->contribution() * row->contribution(), propagated2);
  EXPECT_NEAR(row->dof, calibrated_scatter_dof(between2 / common2, 2.0), 1e-9);
  EXPECT_GT(row->dof, 2.0);
  EXPECT_EQ(sc.scatter_law_dof(), row->dof);
  EXPECT_EQ(sc.scatter_dof, 2.0);
  // k from the law of the sum at those degrees of freedom (the common rows
  // at their Welch-Satterthwaite degrees of freedom): narrower than
  // scatter-t's.
  EXPECT_NEAR(sc.combined.coverage_factor,
              coverage_factor_of_sum(row->contribution(), row->dof, std::sqrt(common2),
                                     welch_satterthwaite(common_u, common_nu)),
              1e-9);
  EXPECT_LT(sc.combined.expanded, st.combined.expanded);
  EXPECT_GT(sc.combined.expanded, 1.96 * sc.combined.uncertainty);
}

TEST(BudgetModel, CorrectionFactorsMultiplyTheResult) {
  const Example& e = example();
  BudgetInputs in = e.inputs;
  NamedComponent dilution;
  dilution.name = "dilution";
  dilution.value = 0.25;
  dilution.relative_uncertainty = 0.002;
  in.components.push_back(dilution);
  const Budget plain = make_budget(e.inputs, e.m, e.a, e.run.p, *e.run.model);
  const Budget b = make_budget(in, e.m, e.a, e.run.p, *e.run.model);
  EXPECT_NEAR(b.combined.value, 0.25 * plain.combined.value, 1e-12);
  const BudgetComponent* c = find(b, "dilution");
  ASSERT_NE(c, nullptr);
  EXPECT_DOUBLE_EQ(c->uncertainty, 0.0005);
  // dy/dc = y / c.
  EXPECT_NEAR(c->sensitivity, b.combined.value / 0.25, 1e-9);
  // Every other sensitivity scales with the factor; the relative budget
  // gains the factor's 0.2 %.
  EXPECT_NEAR(find(b, of_source(component::MASS, 2))->sensitivity,
              0.25 * find(plain, of_source(component::MASS, 2))->sensitivity, 1e-12);
  const double rel = b.combined.uncertainty / b.combined.value, rel0 = plain.combined.uncertainty / plain.combined.value;
  EXPECT_NEAR(rel * rel, rel0 * rel0 + 0.002 * 0.002, 1e-12);
  // A name of any length is printed whole, with every column of its row
  // after it (a fixed line buffer cut them off).
  NamedComponent long_name = dilution;
  long_name.name = std::string(300, 'n');
  in.components.back() = long_name;
  BudgetReport r;
  r.budget = make_budget(in, e.m, e.a, e.run.p, *e.run.model);
  const std::string text = budget_text(r);
  const std::size_t row = text.find(long_name.name + " 1 ");
  ASSERT_NE(row, std::string::npos) << text;
  // name, unit, value, u(x), c, u(y), dof, share, "%", law: on its own line.
  std::istringstream line(text.substr(row, text.find('\n', row) - row));
  std::vector<std::string> fields;
  for (std::string f; line >> f;) fields.push_back(f);
  ASSERT_EQ(fields.size(), 10u) << text.substr(row, 400);
  EXPECT_EQ(fields[2], "0.25");
  EXPECT_EQ(fields[9], "normal");
}

TEST(BudgetModel, MonteCarloFactorsHaveTheirInputsStandardDeviation) {
  // Each factor drawn 200000 times (the relative standard deviation of a
  // standard deviation from N draws is about 1/sqrt(2N) = 0.16 %; the
  // tolerance is four of them, more for the t law's heavier tails).
  struct Case {
    const char* what;
    Distribution law;
    double value, relative, half_width;
    std::optional<double> dof;
    double expected_sd;  // of the draws, relative to the value
    double tolerance;
  };
  const Case cases[] = {
      {"normal", Distribution::normal, 1.0, 0.01, 0, std::nullopt, 0.01, 0.0065},
      {"rectangular, a/sqrt 3", Distribution::rectangular, 0.998, 0.001 / std::sqrt(3.0) / 0.998, 0.001,
       std::nullopt, 0.001 / std::sqrt(3.0) / 0.998, 0.0065},
      {"triangular, a/sqrt 6", Distribution::triangular, 2.5, 0.05 / std::sqrt(6.0) / 2.5, 0.05, std::nullopt,
       0.05 / std::sqrt(6.0) / 2.5, 0.0065},
      // Student t scaled by u: its standard deviation is u sqrt(nu / (nu - 2)).
      {"Student t, 8 dof", Distribution::student_t, 1.0, 0.003, 0, 8.0, 0.003 * std::sqrt(8.0 / 6.0), 0.02},
  };
  for (const Case& c : cases) {
    NamedComponent n;
    n.name = c.what;
    n.distribution = c.law;
    n.value = c.value;
    n.relative_uncertainty = c.relative;
    n.half_width = c.half_width;
    n.dof = c.dof;
    std::mt19937_64 g = draw_generator(77, 0);
    const int N = 200000;
    double sum = 0, sum2 = 0, lo = c.value, hi = c.value;
    for (int i = 0; i < N; ++i) {
      const double v = draw_factor(n, g);
      sum += v, sum2 += v * v;
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    const double mean = sum / N, sd = std::sqrt((sum2 - N * mean * mean) / (N - 1));
    EXPECT_NEAR(mean / c.value, 1.0, 5 * c.expected_sd / std::sqrt(N)) << c.what;
    EXPECT_NEAR(sd / c.value / c.expected_sd, 1.0, c.tolerance) << c.what;
    if (c.half_width > 0) {
      EXPECT_GE(lo, c.value - c.half_width) << c.what;
      EXPECT_LE(hi, c.value + c.half_width) << c.what;
    }
  }
}

TEST(BudgetModel, MonteCarloCommonFactorsOfTheMeasurement) {
  // The scatter evaluation of a measurement without background at an
  // interpolated kB runs no analysis in a draw: what varies is the one
  // factor given, and its relative standard deviation is its input.
  const auto a = std::make_unique<RunOutcome>();
  a->NS = 2;
  a->summary.SACT(1) = 99.0;
  a->summary.SACT(2) = 101.0;
  MeasurementCounts m;
  m.NP = 3;
  m.source.resize(2);
  Budget b;
  b.between = BetweenSources::scatter;
  b.scatter = 0;
  b.scatter_dof = 1;
  b.sources.resize(2);
  struct Case {
    const char* what;
    double BudgetInputs::*field;
    double u;
  };
  const Case cases[] = {{"live time", &BudgetInputs::live_time, 0.004},
                        {"balance", &BudgetInputs::balance, 0.002},
                        {"common kB", &BudgetInputs::kb_uncertainty, 0.001}};
  for (const Case& c : cases) {
    BudgetInputs in;
    in.*c.field = c.u;
    // The common kB moves each activity along its slope: 500 kBq/g per cm/MeV.
    b.sources[0].kb_slope = b.sources[1].kb_slope = c.field == &BudgetInputs::kb_uncertainty ? 500.0 : 0.0;
    const McSetup setup{.parameters = example().run.p,
                        .model = *example().run.model,
                        .counts = m,
                        .inputs = in,
                        .budget = b,
                        .nominal = *a};
    const McSummary s = run_measurement_mc(setup, 40000, 5, 2);
    const double expected = c.field == &BudgetInputs::kb_uncertainty ? 500.0 * c.u / 100.0 : c.u;
    EXPECT_NEAR(s.mean / 100.0, 1.0, 5 * expected / 200.0) << c.what;
    EXPECT_NEAR(s.uncertainty / 100.0 / expected, 1.0, 0.02) << c.what;
  }
}

TEST(BudgetModel, MonteCarloDrawsTheScatterWithItsCalibratedDegreesOfFreedom) {
  // The sources' mean from the Student t law of the evaluation: NS - 1 = 1
  // degree of freedom has no variance; calibrated to 5, the draws' standard
  // deviation is s sqrt(5/3).
  const auto a = std::make_unique<RunOutcome>();
  a->NS = 2;
  a->summary.SACT(1) = 99.0;
  a->summary.SACT(2) = 101.0;
  MeasurementCounts m;
  m.NP = 3;
  m.source.resize(2);
  Budget b;
  b.between = BetweenSources::scatter_calibrated;
  b.scatter = 1.0;
  b.scatter_dof = 1;
  b.calibrated_dof = 5;
  b.sources.resize(2);
  const BudgetInputs in;
  const McSetup setup{
      .parameters = example().run.p, .model = *example().run.model, .counts = m, .inputs = in, .budget = b, .nominal = *a};
  const McSummary s = run_measurement_mc(setup, 40000, 9, 2);
  EXPECT_NEAR(s.mean, 100.0, 0.05);
  EXPECT_NEAR(s.uncertainty / std::sqrt(5.0 / 3.0), 1.0, 0.04);
}

TEST(BudgetModel, ShortestIntervalWithNonIntegerPM) {
  // q = pM when pM is an integer, else int(pM + 1/2); the shortest of
  // [y_(r), y_(r+q)] (sorted, 0-based r), the first when several tie.
  std::vector<double> skewed;
  for (int i = 0; i < 21; ++i) skewed.push_back(i < 17 ? i : 100.0 * (i - 16));
  struct Case {
    const char* what;
    std::vector<double> values;
    double p;
    double low, high;
  };
  const Case cases[] = {
      // pM = 9.5: q = 10, more than M - 1: the whole sample.
      {"M = 10, p = 0.95", {5, 1, 4, 2, 3, 6, 7, 9, 8, 10}, 0.95, 1, 10},
      // Values 0, 1, ..., 16, then 100, 200, 300, 400.
      // pM = 18.9: q = int(19.4) = 19: [y_0, y_19] = [0, 300] is shorter
      // than [y_1, y_20] = [1, 400].
      {"M = 21, p = 0.9 (pM = 18.9)", skewed, 0.9, 0, 300},
      // pM = 14.7: q = int(15.2) = 15: [0, 15] and [1, 16] tie, the first wins.
      {"M = 21, p = 0.7 (pM = 14.7)", skewed, 0.7, 0, 15},
      // pM = 16.38: q = int(16.88) = 16: [0, 16].
      {"M = 21, p = 0.78 (pM = 16.38)", skewed, 0.78, 0, 16},
      // pM = 3 exactly (p = 0.75, M = 4): q = 3, the whole sample.
      {"M = 4, p = 0.75 (pM = 3)", {1, 2, 3, 4}, 0.75, 1, 4},
      // pM = 2.5 (p = 0.5, M = 5): q = int(3) = 3; [y_1, y_4] is shorter
      // than [y_0, y_3].
      {"M = 5, p = 0.5 (pM = 2.5)", {0, 5, 5.5, 6, 6.2}, 0.5, 5, 6.2},
  };
  for (const Case& c : cases) {
    const McSummary s = summarise(c.values, 1, c.p);
    EXPECT_DOUBLE_EQ(s.low, c.low) << c.what;
    EXPECT_DOUBLE_EQ(s.high, c.high) << c.what;
  }
}

TEST(BudgetModel, FirstDrawOfTheGeneratorIsRecorded) {
  // Seeded results stay reproducible across versions: the first numbers of
  // the generator of draw 0 of seed 1, and of draw 7 of seed 2026, as this
  // version draws them (SplitMix64 seeding of mt19937_64; the standard
  // library's normal and Poisson laws of libstdc++ 12).
  std::mt19937_64 g = draw_generator(1, 0);
  EXPECT_EQ(g(), RECORDED_RAW);
  std::mt19937_64 h = draw_generator(2026, 7);
  EXPECT_DOUBLE_EQ(normal(h), RECORDED_NORMAL);
  EXPECT_EQ(poisson(h, 1000.0), RECORDED_POISSON);
}

TEST(BudgetModel, GumFrameworkValidatedByTheMonteCarloInterval) {
  // u_c = 0.38 kBq/g: two significant digits, l = -2, delta = 0.005.
  Combined c;
  c.value = 100.0;
  c.uncertainty = 0.38;
  c.expanded = 0.76;
  struct Case {
    double low, high;
    bool validated;
    double tolerance;
  };
  const Case cases[] = {{99.24, 100.76, true, 0.005},
                        {99.236, 100.764, true, 0.005},
                        {99.234, 100.76, false, 0.005},
                        {99.24, 100.7661, false, 0.005}};
  for (const Case& k : cases) {
    const GumValidation v = validate_gum(c, k.low, k.high);
    EXPECT_EQ(v.validated, k.validated) << k.low << " " << k.high;
    EXPECT_DOUBLE_EQ(v.tolerance, k.tolerance);
  }
  // u_c = 2.4: delta = 0.05; u_c = 0.0123 to three digits: delta = 0.00005.
  c.uncertainty = 2.4;
  EXPECT_DOUBLE_EQ(validate_gum(c, 0, 0).tolerance, 0.05);
  c.uncertainty = 0.0123;
  EXPECT_NEAR(validate_gum(c, 0, 0, 3).tolerance, 0.00005, 1e-18);
}

}  // namespace
}  // namespace zeplix
