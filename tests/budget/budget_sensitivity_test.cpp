// Every sensitivity coefficient of the example's budget against a finite
// difference of the whole analysis: the measurement changed where the input
// of the row acts on it (a mass, every mass, the background records, the
// counts, a kB), the analysis run again with every source's kB of zero
// slope found again, and y = (1/NS) sum F A_IS prod c formed from it.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_run.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"

namespace zeplix {
namespace {

const std::string EXAMPLES = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";

struct Example {
  MeasurementCounts m;
  testing::TestRun run;
  AnalysisFigures a;
  BudgetInputs inputs;
  Budget b;
};

const Example& example() {
  static const Example e = [] {
    Example x;
    x.m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
    x.run = testing::example_run(EXAMPLES + "DONNE.TAB");
    x.a = testing::analysed(x.run, x.m);
    x.inputs = read_budget_file(EXAMPLES + "budget.toml");
    // Every row: a common kB, the balance and each source's preparation too.
    x.inputs.kb_uncertainty = 0.0005;
    x.inputs.balance = 0.0005;
    x.inputs.preparation = 0.001;
    BudgetSettings s;
    s.threads = 4;
    x.b = make_budget(x.inputs, x.m, x.a, x.run.p, *x.run.model, s);
    return x;
  }();
  return e;
}

// y of the whole analysis of the counts `m`, its searches started at the
// nominal analysis and taken on by Newton's method.
double whole_y(const MeasurementCounts& m) {
  const Example& e = example();
  AnalysisOptions o;
  o.nominal = e.a.outcome.get();
  o.search = NominalSearch::newton;
  const AnalysisFigures a = testing::analysed(e.run, m, o);
  const std::vector<double> F = decay_factors(e.inputs, m, e.inputs.half_life);
  double y = 0;
  for (std::size_t i = 0; i < a.source.size(); ++i) y += F[i] * a.source[i].activity / a.source.size();
  return y * e.b.factors;
}

// y with each source at its own kB moved by dkb (the analysis at a kB).
double y_at_kb(double dkb, int only = 0) {
  const Example& e = example();
  const std::vector<double> F = decay_factors(e.inputs, e.m, e.inputs.half_life);
  double y = 0;
  for (std::size_t i = 0; i < e.a.source.size(); ++i) {
    const double kb = e.a.source[i].kb + (only == 0 || only == static_cast<int>(i + 1) ? dkb : 0.0);
    const AnalysisFigures at = testing::analysed_at_kb(e.run, e.m, kb, 0.0);
    y += F[i] * at.source[i].activity / e.a.source.size();
  }
  return y * e.b.factors;
}

void scale_records(std::vector<std::vector<CountRecord>>& records, double f) {
  for (auto& point : records)
    for (CountRecord& r : point)
      for (int J = 1; J <= MAXCH; ++J) r(J) *= f;
}

const BudgetComponent& row(const std::string& name) {
  for (const BudgetComponent& c : example().b.components)
    if (c.name == name) return c;
  ADD_FAILURE() << "no row " << name;
  static const BudgetComponent none;
  return none;
}

TEST(BudgetSensitivity, EveryCoefficientIsTheDerivativeOfTheWholeAnalysis) {
  const Example& e = example();
  // Each case: the row, the step of its input (in the row's unit), and y
  // with the input moved by a given step.
  struct Case {
    std::string name;
    double step;
    std::function<double(double)> y;
    double tolerance;  // relative
  };
  const auto with_mass = [&](int IS) {
    return [&e, IS](double d) {
      MeasurementCounts m = e.m;
      float& mass = m.source[static_cast<std::size_t>(IS - 1)].MASS;
      mass = static_cast<float>(mass + d);
      return whole_y(m);
    };
  };
  std::vector<Case> cases;
  for (int IS = 1; IS <= 3; ++IS) {
    const double mass = e.m.source[static_cast<std::size_t>(IS - 1)].MASS;
    cases.push_back({of_source(component::MASS, IS), 0.01 * mass, with_mass(IS), 1e-3});
    // The kB band's slope is a secant over the band: against the tangent at
    // the source's kB.
    cases.push_back({of_source(component::KB_SOURCE, IS), 2e-4, [IS](double d) { return y_at_kb(d, IS); }, 0.05});
  }
  cases.push_back({component::KB, 2e-4, [](double d) { return y_at_kb(d); }, 0.05});
  // A source's preparation: a factor on its activity, as a mass 1/f of its own.
  for (int IS = 1; IS <= 3; ++IS)
    cases.push_back({of_source(component::PREPARATION, IS), 0.01,
                     [&e, IS](double d) {
                       MeasurementCounts m = e.m;
                       float& mass = m.source[static_cast<std::size_t>(IS - 1)].MASS;
                       mass = static_cast<float>(mass / (1.0 + d));
                       return whole_y(m);
                     },
                     1e-3});
  // The balance: every mass written f times the true one.
  cases.push_back({component::BALANCE, 0.01,
                   [&e](double d) {
                     MeasurementCounts m = e.m;
                     for (SourceCounts& s : m.source) s.MASS = static_cast<float>(s.MASS * (1.0 + d));
                     return whole_y(m);
                   },
                   1e-3});
  // The background rates: every background record scaled.
  cases.push_back({component::BACKGROUND, 0.05,
                   [&e](double d) {
                     MeasurementCounts m = e.m;
                     scale_records(m.background.record, 1.0 + d);
                     return whole_y(m);
                   },
                   0.02});
  // The live time: every rate, background and sources, scaled.
  cases.push_back({component::LIVE_TIME, 0.01,
                   [&e](double d) {
                     MeasurementCounts m = e.m;
                     scale_records(m.background.record, 1.0 + d);
                     for (SourceCounts& s : m.source) scale_records(s.record, 1.0 + d);
                     return whole_y(m);
                   },
                   1e-3});
  for (const Case& c : cases) {
    const BudgetComponent& r = row(c.name);
    const double fd = (c.y(c.step) - c.y(-c.step)) / (2 * c.step);
    EXPECT_NEAR(r.sensitivity, fd, c.tolerance * std::fabs(fd)) << c.name;
  }
  // The background's counting statistics through the whole analysis: far
  // above the point analysis at each source's kB, which leaves the kB where
  // it was.
  const CountingStatistics stats = poisson_statistics(e.m);
  std::vector<double> F;
  for (const SourceDecay& d : e.b.sources) F.push_back(d.factor);
  const CountingPropagation points = propagate_counts(e.run.p, *e.run.model, e.m, e.a, stats, F, 4);
  EXPECT_EQ(row(component::BACKGROUND_COUNTING).uncertainty,
            propagate_whole(e.run.p, *e.run.model, e.m, e.a, stats, F, 2).background_counting);
  EXPECT_GT(row(component::BACKGROUND_COUNTING).uncertainty, 2 * points.background);
  EXPECT_GT(std::fabs(row(component::BACKGROUND).sensitivity), 2 * std::fabs(points.background_rates * e.b.factors));
}

}  // namespace
}  // namespace zeplix
