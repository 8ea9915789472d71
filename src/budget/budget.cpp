#include "budget/budget.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <boost/math/distributions/chi_squared.hpp>

#include "budget/monte_carlo.hpp"
#include "support/decay.hpp"
#include "types/precision.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i - 1); }

// Counting interval of source IS: the budget file's, or all its points and
// repetitions counted one after the other.
double interval(const BudgetInputs& inputs, const MeasurementCounts& m, int IS) {
  const std::size_t k = at(IS);
  if (k < inputs.sources.size() && inputs.sources[k].duration) return *inputs.sources[k].duration;
  const SourceCounts& s = m.source[k];
  return static_cast<double>(m.NP) * s.NR * static_cast<double>(s.T);
}

double start(const BudgetInputs& inputs, int IS) { return *inputs.sources[at(IS)].start; }

// The channels (AB, BC, AC, T, D) that an event of each disjoint class
// (A and B only, B and C only, A and C only, all three) is counted in.
constexpr double IN_CHANNEL[EVENT_CLASSES][MAXCH] = {
    {1, 0, 0, 0, 1}, {0, 1, 0, 0, 1}, {0, 0, 1, 0, 1}, {1, 1, 1, 1, 1}};

// The rates are changed by this many standard uncertainties on either side
// (central differences): far enough that the searches' tolerance (figures
// of merit free by about 1e-4 of their value) is small against the change,
// near enough that the point activity is linear in it.
constexpr double STEP = 2.0;

// Relative change of every background rate for its derivative.
constexpr double BACKGROUND_STEP = 0.01;

std::string dof_text(double nu) {
  return formatted("%.3g", nu);
}

using Rates5 = std::array<double, MAXCH>;

// The change of a point activity to evaluate: half its change between the
// nominal rates of point L of source IS moved by +d and by -d (cps/mg, by
// channel).
struct PointChange {
  int IS = 0, L = 0;
  Rates5 d{};
};

// The activity of one counting point for net rates given from outside, on
// the model at the source's kB, each search started about the nominal
// point's figures of merit: the change of the point activity with a small
// change of its rates comes out of the same search as the dialog's,
// through the whole point analysis (the ratios T/AB, T/BC, T/AC, the
// figures of merit, the D efficiency). `pass` and `src` are the search's
// workspace.
double point_activity_at(const ModelAtKb& at, double DEL, const Rates5& rates, const std::array<double, 3>& eta,
                         PassResult& pass, SourceData& src) {
  // The rates as the measurement set holds them, in single precision.
  for (int J = 1; J <= MAXCH; ++J) src.SCOUNT(J, 1) = single(rates[static_cast<std::size_t>(J - 1)]);
  src.ERR(1) = 0;
  // The simplex about eta (no Newton search here).
  compute_point_from(at, DEL, src, 1, eta, NominalSearch::simplex, pass);
  return pass.A(1);
}

// The loops of the counting propagation over every source, point, event
// class and background point, with `change(IS, L, d)` giving each change
// of a point activity: run once to list the changes, and once to combine
// them, in this order.
template <class Change>
CountingPropagation propagation(const MeasurementCounts& m, const CountingStatistics& stats,
                                const std::vector<double>& F, int NS, const Change& change) {
  const int NP = m.NP;
  CountingPropagation out;
  const auto along = [](int k, double size) {
    Rates5 d;
    for (std::size_t J = 0; J < MAXCH; ++J) d[J] = size * IN_CHANNEL[k][J];
    return d;
  };

  // A source's own counts: A_IS is the mean of its point activities.
  for (int IS = 1; IS <= NS; ++IS) {
    const SourceCounts& s = m.source[at(IS)];
    const double per_count = 1.0 / (s.NR * static_cast<double>(s.T) * static_cast<double>(s.MASS));
    double u2 = 0;
    for (int L = 1; L <= NP; ++L)
      for (int k = 0; k < EVENT_CLASSES; ++k) {
        const double sigma = stats.source[at(IS)][at(L)][static_cast<std::size_t>(k)];
        if (!(sigma > 0)) continue;
        const double dA = change(IS, L, along(k, STEP * sigma * per_count)) / STEP / NP;
        u2 += dA * dA;
      }
    out.source.push_back(std::sqrt(u2));
  }

  // The background, subtracted from every source: its counts move all the
  // sources together at the same point.
  const BackgroundCounts& bg = m.background;
  if (bg.present) {
    const double per_count = 1.0 / (bg.NREPS * static_cast<double>(bg.TMP));
    double u2 = 0;
    for (int L = 1; L <= std::min(NP, bg.NP); ++L)
      for (int k = 0; k < EVENT_CLASSES; ++k) {
        const double sigma = stats.background[at(L)][static_cast<std::size_t>(k)];
        if (!(sigma > 0)) continue;
        double dy = 0;
        for (int IS = 1; IS <= NS; ++IS) {
          const double d = -STEP * sigma * per_count / static_cast<double>(m.source[at(IS)].MASS);
          dy += F[at(IS)] * change(IS, L, along(k, d)) / STEP / NP / NS;
        }
        u2 += dy * dy;
      }
    out.background = std::sqrt(u2);
    double dy = 0;
    for (int IS = 1; IS <= NS; ++IS)
      for (int L = 1; L <= NP; ++L) {
        Rates5 d;
        for (int J = 1; J <= MAXCH; ++J)
          d[at(J)] = -BACKGROUND_STEP * background_rate(m.background, J, L) / static_cast<double>(m.source[at(IS)].MASS);
        dy += F[at(IS)] * change(IS, L, d) / NP / NS;
      }
    out.background_rates = dy / BACKGROUND_STEP;
  }
  return out;
}

}  // namespace

const char* kb_mode_name(KbMode m) { return m == KbMode::fixed ? "fixed" : "interpolated"; }

const char* between_sources_name(BetweenSources b) {
  return b == BetweenSources::scatter ? "scatter" : "propagated";
}

std::string of_source(const char* name, int IS) { return std::string(name) + ", source " + std::to_string(IS); }

std::vector<double> decay_factors(const BudgetInputs& inputs, const MeasurementCounts& m,
                                  double half_life) {
  const int NS = static_cast<int>(m.source.size());
  std::vector<double> F(static_cast<std::size_t>(NS), 1.0);
  if (!inputs.decay) return F;
  const double lambda = decay_constant(half_life);
  for (int IS = 1; IS <= NS; ++IS)
    F[at(IS)] = decay_factor(lambda, start(inputs, IS), interval(inputs, m, IS), inputs.reference_time);
  return F;
}

CountingPropagation propagate_counts(const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
                                     const AnalysisFigures& a, const CountingStatistics& stats,
                                     const std::vector<double>& F, int threads) {
  const int NS = static_cast<int>(a.source.size());
  std::vector<PointChange> changes;
  propagation(m, stats, F, NS, [&changes](int IS, int L, const Rates5& d) {
    changes.push_back({IS, L, d});
    return 0.0;
  });
  // The model at each source's kB, read by every search of that source.
  std::vector<std::shared_ptr<const ModelAtKb>> at_kb;
  for (const SourceFigures& f : a.source) at_kb.push_back(model.at_kb(f.kb));
  // The searches are independent of each other: on `threads` threads, each
  // with a workspace of its own, and combined below in the order above.
  const std::vector<double> halves = parallel_values(changes.size(), threads, [&]() -> IndexedValue {
    auto pass = std::make_shared<PassResult>();
    auto src = std::make_shared<SourceData>();
    return [&, pass, src](std::size_t i) {
      const PointChange& c = changes[i];
      const SourceFigures& f = a.source[at(c.IS)];
      const std::array<double, 3> eta{f.eta1[at(c.L)], f.eta2[at(c.L)], f.eta3[at(c.L)]};
      // The nominal rates of the point, as the analysis took them.
      Rates5 up, down;
      for (int J = 1; J <= MAXCH; ++J) {
        const double r = static_cast<double>(a.outcome->sources(c.IS).src.SCOUNT(J, c.L));
        up[at(J)] = r + c.d[at(J)];
        down[at(J)] = r - c.d[at(J)];
      }
      const ModelAtKb& M = *at_kb[at(c.IS)];
      return (point_activity_at(M, p.DEL, up, eta, *pass, *src) - point_activity_at(M, p.DEL, down, eta, *pass, *src)) /
             2.0;
    };
  });
  std::size_t next = 0;
  return propagation(m, stats, F, NS, [&halves, &next](int, int, const Rates5&) { return halves[next++]; });
}

namespace {

// Each source's activity A_IS, its decay factor F_IS and F A_IS, with its
// counting interval and the slope of A_IS in kB over its band.
std::vector<SourceDecay> source_decays(const BudgetInputs& inputs, const MeasurementCounts& m,
                                       const AnalysisFigures& a) {
  const std::vector<double> F = decay_factors(inputs, m, inputs.half_life);
  std::vector<SourceDecay> out;
  for (int IS = 1; IS <= static_cast<int>(a.source.size()); ++IS) {
    const SourceFigures& f = a.source[at(IS)];
    SourceDecay d;
    d.activity = f.activity;
    d.factor = F[at(IS)];
    d.corrected = d.factor * d.activity;
    if (f.kb_plus != f.kb_minus) d.kb_slope = (f.activity_plus - f.activity_minus) / (f.kb_plus - f.kb_minus);
    if (inputs.decay) {
      d.start = start(inputs, IS);
      d.duration = interval(inputs, m, IS);
    }
    out.push_back(d);
  }
  return out;
}

// The rows of one source's own effects (its counting statistics, its kB
// band, its weighing, its preparation), and the standard uncertainty of
// its F A_IS through them.
struct SourceRows {
  std::vector<BudgetComponent> rows;
  double propagated = 0;  // kBq/g
};
SourceRows source_rows(const BudgetInputs& inputs, const MeasurementCounts& m, const SourceFigures& f,
                       const SourceDecay& d, int IS, double counting, double factors, double N,
                       double kb_dof, bool fixed_kb) {
  // dy/dA_IS = F_IS prod c / NS.
  const double c = d.factor * factors / N;
  SourceRows out;
  std::vector<BudgetComponent>& own = out.rows;
  if (counting > 0)
    own.push_back({.name = of_source(component::COUNTING, IS),
                   .value = 1,
                   .uncertainty = counting / d.activity,
                   .sensitivity = c * d.activity,
                   .source = IS});
  if (!fixed_kb && f.kb_plus != f.kb_minus)
    // The kB band of the source's own activity line: where its relative
    // slope is +- its standard uncertainty (a line through NP points).
    own.push_back({.name = of_source(component::KB_SOURCE, IS),
                   .unit = "cm/MeV",
                   .type = "A",
                   .value = f.kb,
                   .uncertainty = std::fabs(f.kb_plus - f.kb_minus) / 2.0,
                   .sensitivity = c * d.kb_slope,
                   .dof = kb_dof,
                   .source = IS});
  if (inputs.mass > 0) {
    // A_IS is inversely proportional to the mass.
    const double mass = static_cast<double>(m.source[at(IS)].MASS);
    own.push_back({.name = of_source(component::MASS, IS),
                   .unit = "mg",
                   .value = mass,
                   .uncertainty = inputs.mass * mass,
                   .sensitivity = -c * d.activity / mass,
                   .source = IS});
  }
  if (inputs.preparation > 0)
    own.push_back({.name = of_source(component::PREPARATION, IS),
                   .value = 1,
                   .uncertainty = inputs.preparation,
                   .sensitivity = c * d.activity,
                   .source = IS});
  double u2 = 0;
  for (const BudgetComponent& x : own) u2 += x.contribution() * x.contribution();
  // u(F A_IS) = u(y) through this source's rows, over dy/d(F A_IS).
  out.propagated = std::sqrt(u2) / (factors / N);
  return out;
}

// How far the sources scatter: the type A evaluation of the mean of their
// F A_IS, and Birge's test of that scatter against their propagated
// uncertainties (chi-squared about the weighted mean, NS - 1 degrees of
// freedom). NaN where one source leaves nothing to test.
struct Scatter {
  double scatter = 0, dof = 0;
  double chi2 = 0, chi2_dof = 0, probability = 0;
};
Scatter source_scatter(const std::vector<SourceDecay>& sources, double mean) {
  const double N = static_cast<double>(sources.size());
  Scatter out;
  if (sources.size() <= 1) {
    out.chi2 = out.chi2_dof = out.probability = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  double s2 = 0;
  for (const SourceDecay& d : sources) s2 += (d.corrected - mean) * (d.corrected - mean);
  out.scatter = std::sqrt(s2 / (N * (N - 1)));
  out.dof = N - 1;
  double w = 0, wx = 0;
  bool all_known = true;
  for (const SourceDecay& d : sources) {
    all_known = all_known && d.propagated > 0;
    if (d.propagated > 0) w += 1 / (d.propagated * d.propagated), wx += d.corrected / (d.propagated * d.propagated);
  }
  out.chi2_dof = N - 1;
  out.chi2 = out.probability = std::numeric_limits<double>::quiet_NaN();
  if (all_known && std::isfinite(wx / w)) {
    out.chi2 = 0;
    for (const SourceDecay& d : sources)
      out.chi2 += (d.corrected - wx / w) * (d.corrected - wx / w) / (d.propagated * d.propagated);
    out.probability = boost::math::cdf(
        boost::math::complement(boost::math::chi_squared_distribution<double>(N - 1), out.chi2));
  }
  return out;
}

// The rows of the background, subtracted from every source: its counting
// statistics (an additive correction of zero to the mean of F A, kBq/g)
// and a factor of nominal value 1 on every background rate.
std::vector<BudgetComponent> background_rows(const BudgetInputs& inputs, const CountingPropagation& counts,
                                             double factors) {
  std::vector<BudgetComponent> out;
  if (counts.background > 0)
    out.push_back({.name = component::BACKGROUND_COUNTING,
                   .unit = "kBq/g",
                   .value = 0,
                   .uncertainty = counts.background,
                   .sensitivity = factors});
  if (inputs.background > 0)
    out.push_back({.name = component::BACKGROUND,
                   .value = 1,
                   .uncertainty = inputs.background,
                   .sensitivity = factors * counts.background_rates});
  return out;
}

// A kB common to all sources: the given one of --fixed-kb, or the budget
// file's uncertainty of the choice of kB beyond what each source's data
// determine. dy/dkB = prod c (1/NS) sum F dA/dkB. None for a fixed kB given
// without an uncertainty.
std::optional<BudgetComponent> common_kb_row(const BudgetInputs& inputs, const AnalysisFigures& a,
                                             const std::vector<SourceDecay>& sources, double factors,
                                             const BudgetSettings& settings) {
  const double N = static_cast<double>(sources.size());
  double kb = 0, slope = 0;
  for (int IS = 1; IS <= static_cast<int>(sources.size()); ++IS) {
    kb += a.source[at(IS)].kb / N;
    slope += sources[at(IS)].factor * sources[at(IS)].kb_slope * factors / N;
  }
  const double u = settings.fixed_kb ? settings.kb_uncertainty : inputs.kb_uncertainty;
  const double dof = settings.fixed_kb && inputs.kb_dof ? *inputs.kb_dof : INFINITE_DOF;
  if (!(u > 0)) return std::nullopt;
  return BudgetComponent{
      .name = component::KB, .unit = "cm/MeV", .value = kb, .uncertainty = u, .sensitivity = slope, .dof = dof};
}

// The half-life of the budget's own decay correction: dy/dT1/2 = prod c
// (1/NS) sum F A d(ln F)/d(lambda) d(lambda)/dT1/2, with d(lambda)/dT1/2 =
// -lambda/T1/2; per unit of the half-life as given.
BudgetComponent half_life_row(const BudgetInputs& inputs, const MeasurementCounts& m,
                              const std::vector<SourceDecay>& sources, double factors) {
  const double N = static_cast<double>(sources.size());
  const double lambda = decay_constant(inputs.half_life);
  double dy = 0;
  for (int IS = 1; IS <= static_cast<int>(sources.size()); ++IS)
    dy += sources[at(IS)].corrected * factors *
          decay_log_derivative(lambda, start(inputs, IS), interval(inputs, m, IS), inputs.reference_time) / N;
  dy *= -lambda / inputs.half_life;  // per s
  return {.name = component::HALF_LIFE,
          .unit = inputs.half_life_unit,
          .value = inputs.half_life_in_unit,
          .uncertainty = inputs.half_life_uncertainty_in_unit,
          .sensitivity = dy * (inputs.half_life / inputs.half_life_in_unit)};
}

// A named factor: y is proportional to it, dy/dc_j = y / c_j.
BudgetComponent named_row(const NamedComponent& n, double y) {
  return {.name = n.name,
          .value = n.value,
          .uncertainty = n.uncertainty(),
          .sensitivity = y / n.value,
          .dof = n.dof ? *n.dof : INFINITE_DOF,
          .distribution = distribution_name(n.distribution)};
}

// Rows of the budget with the notes that go with them.
struct Rows {
  std::vector<BudgetComponent> rows;
  std::vector<std::string> notes;
  BetweenSources between = BetweenSources::propagated;  // as evaluated
};

// The effects that vary between sources as `requested`: their propagated
// rows `varying`, or the scatter of the sources (which one source has
// not); with the propagated rows, a note when the sources scatter more
// than those explain.
Rows between_sources(BetweenSources requested, std::vector<BudgetComponent> varying, const Budget& b) {
  const std::size_t NS = b.sources.size();
  Rows out;
  out.between = requested;
  if (requested == BetweenSources::scatter && NS == 1) {
    out.between = BetweenSources::propagated;
    out.notes.push_back(std::string(component::SCATTER) +
                        ": not formed, one source has no scatter (no degrees of freedom); the effects "
                        "that vary between sources are propagated instead");
  }
  if (out.between == BetweenSources::scatter) {
    // The type A evaluation of the mean of the corrected source activities:
    // it holds every effect that varies between the sources.
    out.rows.push_back({.name = component::SCATTER,
                        .unit = "kBq/g",
                        .type = "A",
                        .value = b.mean_corrected,
                        .uncertainty = b.scatter,
                        .sensitivity = b.factors,
                        .dof = b.scatter_dof});
    return out;
  }
  out.rows = std::move(varying);
  if (NS > 1 && b.chi2_probability < 0.05)
    out.notes.push_back(formatted(
        "the sources scatter more than their propagated uncertainties explain (chi-squared "
        "%.2f for %s degrees of freedom, probability %.2g): an effect that varies between "
        "sources may be missing; --between-sources scatter evaluates it from the scatter",
        b.chi2, dof_text(b.chi2_dof).c_str(), b.chi2_probability));
  return out;
}

// The effects common to all sources, in the budget's order: the
// background, a common kB, the balance, the live time, the half-life (of
// the budget's decay correction or of the import's) and the named factors.
Rows common_rows(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                 const RunParameters& p, const EfficiencyModel& model, const Budget& b, const CountingPropagation& counts,
                 const BudgetSettings& settings, double y) {
  Rows out;
  if (m.background.present) out.rows = background_rows(inputs, counts, b.factors);
  if (std::optional<BudgetComponent> kb = common_kb_row(inputs, a, b.sources, b.factors, settings))
    out.rows.push_back(std::move(*kb));
  else if (settings.fixed_kb)
    out.notes.push_back(std::string(component::KB) + ": not formed, the fixed kB is given without an "
                                                     "uncertainty (--kb-uncertainty)");
  if (inputs.balance > 0)
    out.rows.push_back({.name = component::BALANCE, .value = 1, .uncertainty = inputs.balance, .sensitivity = -y});
  if (inputs.live_time > 0)
    out.rows.push_back({.name = component::LIVE_TIME, .value = 1, .uncertainty = inputs.live_time, .sensitivity = y});
  if (inputs.decay && inputs.half_life_uncertainty > 0)
    out.rows.push_back(half_life_row(inputs, m, b.sources, b.factors));
  if (settings.runs && settings.runs->decay) {
    // Corrected at import, run by run: the half-life of the run table
    // through each run's own factor.
    const ImportedRuns& runs = *settings.runs;
    out.notes.push_back("the rates were corrected for decay run by run at import, to " +
                        iso_utc(runs.decay->reference_time) + " (" + runs.sources_table +
                        "): the budget's own decay factor is 1");
    if (runs.decay->half_life_uncertainty > 0)
      out.rows.push_back(
          {.name = component::HALF_LIFE,
           .unit = "s",
           .value = runs.decay->half_life,
           .uncertainty = runs.decay->half_life_uncertainty,
           .sensitivity = b.factors * import_half_life_sensitivity(runs, m, p, model, a, settings.fixed_kb)});
  }
  else if (m.corrections.decay_reference) {
    // Corrected at import, as the sources file records it, without a run
    // table that gives the runs' factors.
    out.notes.push_back("the rates were corrected for decay at import, to " + iso_utc(*m.corrections.decay_reference) +
                        " (the sources file's description line): the budget's own decay factor is 1; without "
                        "its run table the uncertainty of the import's half-life is not in the budget");
  }
  for (const NamedComponent& n : inputs.components) out.rows.push_back(named_row(n, y));
  return out;
}

}  // namespace

Budget make_budget(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                   const RunParameters& p, const EfficiencyModel& model, const BudgetSettings& settings) {
  Budget b;
  b.kb_mode = settings.fixed_kb ? KbMode::fixed : KbMode::interpolated;
  b.requested = settings.between;
  b.reference_time = inputs.reference_time;
  b.uncorrected = a.solution;
  b.report_uncertainty = a.report_uncertainty;
  const int NS = static_cast<int>(a.source.size());
  const int NP = m.NP;
  const double N = NS;

  b.sources = source_decays(inputs, m, a);
  for (const SourceDecay& d : b.sources) b.mean_corrected += d.corrected / N;
  for (const NamedComponent& n : inputs.components) b.factors *= n.value;
  const double y = b.mean_corrected * b.factors;

  // The effects that vary between sources, propagated for each source (the
  // scatter evaluation uses them for its check only).
  const CountingStatistics poisson = settings.counting ? CountingStatistics{} : poisson_statistics(m);
  const CountingStatistics& stats = settings.counting ? *settings.counting : poisson;
  std::vector<double> F;
  for (const SourceDecay& d : b.sources) F.push_back(d.factor);
  const CountingPropagation counts = propagate_counts(p, model, m, a, stats, F, settings.threads);
  const double kb_dof = inputs.kb_dof ? *inputs.kb_dof : NP > 2 ? NP - 2.0 : INFINITE_DOF;
  std::vector<BudgetComponent> varying;
  for (int IS = 1; IS <= NS; ++IS) {
    SourceRows own = source_rows(inputs, m, a.source[at(IS)], b.sources[at(IS)], IS, counts.source[at(IS)],
                                 b.factors, N, kb_dof, settings.fixed_kb);
    b.sources[at(IS)].propagated = own.propagated;
    for (BudgetComponent& x : own.rows) varying.push_back(std::move(x));
  }
  const Scatter scatter = source_scatter(b.sources, b.mean_corrected);
  b.scatter = scatter.scatter;
  b.scatter_dof = scatter.dof;
  b.chi2 = scatter.chi2;
  b.chi2_dof = scatter.chi2_dof;
  b.chi2_probability = scatter.probability;

  Rows between = between_sources(settings.between, std::move(varying), b);
  b.between = between.between;
  Rows common = common_rows(inputs, m, a, p, model, b, counts, settings, y);
  b.corrected_at_import = (settings.runs && settings.runs->decay) || m.corrections.decay_reference.has_value();
  for (Rows* r : {&between, &common}) {
    for (BudgetComponent& x : r->rows) b.components.push_back(std::move(x));
    for (std::string& n : r->notes) b.notes.push_back(std::move(n));
  }
  b.combined = combine(y, b.components);
  return b;
}

}  // namespace zeplix
