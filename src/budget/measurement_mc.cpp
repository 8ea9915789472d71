#include "budget/measurement_mc.hpp"

#include <cmath>
#include <memory>
#include <optional>

#include "types/precision.hpp"
#include "driver/verdict.hpp"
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

double draw_factor(const NamedComponent& c, std::mt19937_64& g) {
  switch (c.distribution) {
    case Distribution::rectangular: return c.value + c.half_width * (2.0 * uniform(g) - 1.0);
    // The sum of two uniform deviates has the symmetric triangular law.
    case Distribution::triangular: return c.value + c.half_width * (uniform(g) + uniform(g) - 1.0);
    case Distribution::student_t: return c.value + c.uncertainty() * student_t(g, *c.dof);
    case Distribution::normal: break;
  }
  return c.value + c.uncertainty() * normal(g);
}

void draw_analysis(const McSetup& setup, const MeasurementSet& set, double kb, RunOutcome& out) {
  if (setup.fixed_kb) {
    analyse_at_kb(setup.parameters, setup.model, set, kb, 0.0, GivenKbActivity::point_mean, out);
    return;
  }
  const bool from_nominal = setup.start == McStart::nominal;
  AnalysisOptions o;
  o.nominal = from_nominal ? &setup.nominal : nullptr;
  o.search = setup.search;
  o.trial = setup.trial;
  analyse(setup.parameters, setup.model, set, o, out);
  if (setup.search_counts && from_nominal) {
    setup.search_counts->searches.fetch_add(out.newton_searches, std::memory_order_relaxed);
    setup.search_counts->fallbacks.fetch_add(out.newton_fallbacks, std::memory_order_relaxed);
  }
}

namespace {

// The background records redrawn (from their registered counts when the
// run table gives them), then every one of them times one drawn factor.
BackgroundCounts drawn_background(const BackgroundCounts& nominal, const ImportedRuns* runs, double u_factor,
                                  std::mt19937_64& g) {
  const bool counted = runs && !runs->background.empty();
  BackgroundCounts bg = nominal;
  for (std::size_t L = 0; L < bg.record.size(); ++L)
    for (std::size_t I = 0; I < bg.record[L].size(); ++I) {
      CountRecord& r = bg.record[L][I];
      r = counted ? redraw_counted(r, runs->background[L][I], g) : redraw(r, g);
    }
  const double scale = 1.0 + u_factor * normal(g);
  for (auto& point : bg.record)
    for (CountRecord& r : point)
      for (int J = 1; J <= MAXCH; ++J) r(J) *= scale;
  return bg;
}

// Every source's records redrawn and its weighing drawn, source by source.
std::vector<SourceCounts> drawn_sources(const std::vector<SourceCounts>& nominal, const ImportedRuns* runs,
                                        double u_mass, std::mt19937_64& g) {
  const bool counted = runs && !runs->source.empty();
  std::vector<SourceCounts> sources = nominal;
  for (std::size_t IS = 0; IS < sources.size(); ++IS) {
    SourceCounts& s = sources[IS];
    for (std::size_t L = 0; L < s.record.size(); ++L)
      for (std::size_t I = 0; I < s.record[L].size(); ++I) {
        CountRecord& r = s.record[L][I];
        r = counted ? redraw_counted(r, runs->source[IS][L][I], g) : redraw(r, g);
      }
    // The weighing, stored in single precision as the analysis reads it.
    s.MASS = single(static_cast<double>(s.MASS) * (1.0 + u_mass * normal(g)));
  }
  return sources;
}

}  // namespace

// The order in which a draw takes its deviates from its generator is part
// of the seeded results: background counts, the background factor, then
// (propagated) each source's counts and weighing, the half-life of an
// import's decay correction (when there is one), the fixed kB, the
// half-life, each source's preparation (propagated), the common kB, the
// sources' mean (scatter), the live time, the balance, the named factors,
// the efficiency model's inputs, the counts' bias (scatter), the accidental
// coincidences of an import.
// A draw holds only what it redraws: the background always, the sources
// when their counts or their decay correction are drawn; the nominal
// records stand for the rest.
double measurement_draw(const McSetup& setup, std::mt19937_64& g, RunOutcome& work) {
  const BudgetInputs& inputs = setup.inputs;
  const Budget& b = setup.budget;
  const bool propagated = b.between == BetweenSources::propagated;
  const MeasurementCounts& nominal = setup.counts;
  const ImportedRuns* runs = setup.runs;
  const BackgroundCounts background = drawn_background(nominal.background, runs, inputs.background, g);
  std::optional<std::vector<SourceCounts>> drawn;
  if (propagated) drawn = drawn_sources(nominal.source, runs, inputs.mass, g);
  // The half-life of a decay correction made at import, through each run's
  // own factor (a common effect, drawn in either evaluation).
  const bool import_decay = runs && runs->decay && runs->decay->half_life_uncertainty > 0;
  if (import_decay)
    drawn = corrected_again(drawn ? std::move(*drawn) : nominal.source, nominal, *runs,
                            runs->decay->half_life + runs->decay->half_life_uncertainty * normal(g));
  const std::vector<SourceCounts>& sources = drawn ? *drawn : nominal.source;
  double kb = 0;
  if (setup.fixed_kb) {
    kb = setup.fixed_kb->kb + setup.fixed_kb->uncertainty * normal(g);
    if (kb < 0) kb = 0;
  }
  // Nothing that the analysis reads changes in a scatter evaluation
  // without background at an interpolated kB.
  const bool same = !propagated && !background.present && !setup.fixed_kb && !import_decay;
  if (!same) draw_analysis(setup, net_rates(background, sources, nominal.NP), kb, work);
  const RunOutcome& a = same ? setup.nominal : work;
  // A draw whose analysis is no result (by the verdict on every result)
  // gives none: it is left out of the draws, and counted.
  if (!same && verdict(a).failed()) return std::nan("");
  const double half_life = inputs.half_life + inputs.half_life_uncertainty * normal(g);
  const std::vector<double> F = decay_factors(inputs, nominal, half_life);
  const double N = static_cast<double>(a.NS);
  double y = 0;
  for (int IS = 1; IS <= a.NS; ++IS) {
    double A = a.summary.SACT(IS);  // at the source's kB of zero slope (or the fixed kB)
    if (propagated) A *= 1.0 + inputs.preparation * normal(g);
    y += F[static_cast<std::size_t>(IS - 1)] * A / N;
  }
  if (!setup.fixed_kb && inputs.kb_uncertainty > 0) {
    // A kB common to all sources, beyond each source's own determination:
    // every activity moves along its slope.
    const double dkb = inputs.kb_uncertainty * normal(g);
    for (std::size_t i = 0; i < F.size(); ++i) y += F[i] * b.sources[i].kb_slope * dkb / N;
  }
  // The scatter evaluation: the mean of the sources from the Student t law
  // of the type A evaluation (GUM Supplement 1, 6.4.9), about the draw's.
  if (!propagated) y += b.scatter * student_t(g, b.scatter_law_dof());
  y *= 1.0 + inputs.live_time * normal(g);
  y /= 1.0 + inputs.balance * normal(g);
  for (const NamedComponent& n : inputs.components) y *= draw_factor(n, g);
  // The efficiency model's own inputs (the decay data), along their
  // sensitivities through the whole analysis: a model made again for every
  // draw would cost an analysis per input.
  for (const BudgetComponent& x : b.model_rows) y += x.sensitivity * x.uncertainty * normal(g);
  // The counts' second-order bias, carried as a factor of value 1: a draw
  // that redraws the sources' counts holds it already; the scatter's does not.
  if (!propagated && b.counting_bias != 0) y *= 1.0 + std::fabs(b.counting_bias) / b.mean_corrected * normal(g);
  // The factor on the accidental coincidences that the import subtracted:
  // y is linear in it far beyond its uncertainty (its row's sensitivity is
  // a difference over twice the correction).
  for (const BudgetComponent& c : b.components)
    if (c.name == component::ACCIDENTALS) y += c.sensitivity * c.uncertainty * normal(g);
  return y;
}

McRun measurement_mc(const McSetup& setup, int draws, std::uint64_t seed, int threads, long long first) {
  McSearchCounts counts;
  McSetup s = setup;
  if (!s.search_counts) s.search_counts = &counts;
  // The model at the trial kB values, made once for all draws.
  std::unique_ptr<const TrialModels> trial;
  if (!s.trial) {
    trial = trial_models(s.parameters, s.model);
    s.trial = trial.get();
  }
  std::atomic<long long> done{0};  // touched once per draw, for the progress
  McRun r;
  // Each thread analyses its draws in one outcome record of its own.
  r.draws = run_draws_per_thread(draws, seed, threads, [&s, &done]() -> DrawModel {
    auto work = std::make_shared<RunOutcome>();
    return [&s, &done, work](std::mt19937_64& g) {
      const double y = measurement_draw(s, g, *work);
      if (s.progress) s.progress(++done);
      return std::isfinite(y) ? y : std::nan("");
    };
  }, first);
  r.summary = summarise(r.draws, seed);
  r.summary.newton = s.start == McStart::nominal && s.search == NominalSearch::newton && !s.fixed_kb;
  r.summary.newton_searches = s.search_counts->searches.load();
  r.summary.newton_fallbacks = s.search_counts->fallbacks.load();
  return r;
}

McSummary run_measurement_mc(const McSetup& setup, int draws, std::uint64_t seed, int threads) {
  return measurement_mc(setup, draws, seed, threads).summary;
}

}  // namespace zeplix
