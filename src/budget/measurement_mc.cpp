#include "budget/measurement_mc.hpp"

#include <cmath>
#include <memory>

#include "support/decay.hpp"

namespace zeplix {

CountRecord redraw(const CountRecord& c, std::mt19937_64& g) {
  const double T = c(4);
  const double ab = c(1) - T, bc = c(2) - T, ac = c(3) - T;
  const double rest = c(5) - (ab + bc + ac + T);
  const double t2 = poisson(g, T), ab2 = poisson(g, ab), bc2 = poisson(g, bc), ac2 = poisson(g, ac);
  CountRecord out;
  out(1) = ab2 + t2;
  out(2) = bc2 + t2;
  out(3) = ac2 + t2;
  out(4) = t2;
  out(5) = ab2 + bc2 + ac2 + t2 + rest;
  return out;
}

double measurement_draw(const McSetup& setup, std::mt19937_64& g) {
  const BudgetInputs& inputs = *setup.inputs;
  MeasurementCounts m = *setup.counts;
  const double background_scale = 1.0 + inputs.background * normal(g);
  for (auto& point : m.background.record)
    for (CountRecord& r : point) {
      r = redraw(r, g);
      for (int J = 1; J <= MAXCH; ++J) r(J) *= background_scale;
    }
  for (SourceCounts& s : m.source) {
    for (auto& point : s.record)
      for (CountRecord& r : point) r = redraw(r, g);
    // The weighing, stored in single precision as the analysis reads it.
    s.MASS = static_cast<float>(static_cast<double>(s.MASS) * (1.0 + inputs.mass * normal(g)));
  }
  auto st = std::make_unique<RunState>(*setup.state);
  NetRates r;
  net_rates(m, r);
  load_rates(r, *st);
  AnalysisFigures a;
  if (setup.fixed_kb) {
    const double kb = setup.kb + setup.kb_uncertainty * normal(g);
    a = analyse_fixed_kb(*st, kb < 0 ? 0.0 : kb, 0.0);
  } else {
    a = setup.start ? analyse_run_from(*st, setup.start, setup.search, setup.tables)
                    : analyse_run(*st, 1);
    if (setup.search_counts) {
      setup.search_counts->searches.fetch_add(a.newton_searches, std::memory_order_relaxed);
      setup.search_counts->fallbacks.fetch_add(a.newton_fallbacks, std::memory_order_relaxed);
    }
  }
  const double half_life = inputs.half_life + inputs.half_life_uncertainty * normal(g);
  const std::vector<double> F = decay_factors(inputs, m, half_life);
  double y = 0;
  for (std::size_t i = 0; i < a.source.size(); ++i) y += F[i] * a.source[i].activity;
  y /= static_cast<double>(a.source.size());
  // The factors of nominal value 1: the repeatability of the sources (the
  // GUM budget's type A component, drawn from a normal law of that
  // standard deviation), the live time and the named components.
  for (const BudgetComponent& c : setup.budget->components)
    if (c.name == component::REPEATABILITY || c.name == component::POINT_SCATTER)
      y *= 1.0 + c.uncertainty * normal(g);
  y *= 1.0 + inputs.live_time * normal(g);
  for (const NamedComponent& n : inputs.components) y *= 1.0 + n.relative_uncertainty * normal(g);
  return y;
}

McSummary run_measurement_mc(const McSetup& setup, int draws, std::uint64_t seed, int threads) {
  McSearchCounts counts;
  McSetup s = setup;
  if (!s.search_counts) s.search_counts = &counts;
  std::unique_ptr<const QuenchingTables> tables;
  if (!s.tables && s.state) {
    tables = trial_quenching_tables(*s.state);
    s.tables = tables.get();
  }
  std::atomic<long long> done{0};  // touched once per draw, for the progress
  McSummary m = summarise(run_draws(draws, seed, threads,
                                    [&s, &done](std::mt19937_64& g) {
                                      const double y = measurement_draw(s, g);
                                      if (s.progress) s.progress(++done);
                                      return y;
                                    }),
                          seed);
  m.newton = s.start && s.search == DrawSearch::newton && !s.fixed_kb;
  m.newton_searches = s.search_counts->searches.load();
  m.newton_fallbacks = s.search_counts->fallbacks.load();
  return m;
}

}  // namespace zeplix
