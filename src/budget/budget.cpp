#include "budget/budget.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include "budget/monte_carlo.hpp"
#include "budget/scatter_calibration.hpp"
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
  switch (b) {
    case BetweenSources::scatter: return "scatter";
    case BetweenSources::scatter_t: return "scatter-t";
    case BetweenSources::scatter_calibrated: return "scatter-calibrated";
    case BetweenSources::propagated: break;
  }
  return "propagated";
}

std::optional<BetweenSources> between_sources_named(const std::string& name) {
  for (const BetweenSources b : {BetweenSources::propagated, BetweenSources::scatter, BetweenSources::scatter_t,
                                 BetweenSources::scatter_calibrated})
    if (name == between_sources_name(b)) return b;
  return std::nullopt;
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

double counting_bias(const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
                     const AnalysisFigures& a, const CountingStatistics& stats, const std::vector<double>& F,
                     int threads) {
  const int NS = static_cast<int>(a.source.size()), NP = m.NP;
  const BackgroundCounts& bg = m.background;
  // Every change of a point's rates by one class of events: the source's own
  // counts, and the background's (subtracted, so with the other sign), with
  // the sources' own points unchanged as slot 0 of each point.
  struct Change {
    int IS = 0, L = 0;
    Rates5 d{};
  };
  std::vector<Change> changes;
  for (int IS = 1; IS <= NS; ++IS) {
    const SourceCounts& s = m.source[at(IS)];
    const double per_count = 1.0 / (s.NR * static_cast<double>(s.T) * static_cast<double>(s.MASS));
    for (int L = 1; L <= NP; ++L) {
      changes.push_back({IS, L, {}});
      const auto add = [&](double sigma_rate, int k) {
        Change c{IS, L, {}};
        for (std::size_t J = 0; J < MAXCH; ++J) c.d[J] = STEP * sigma_rate * IN_CHANNEL[k][J];
        changes.push_back(c);
      };
      for (int k = 0; k < EVENT_CLASSES; ++k) {
        const double sigma = stats.source[at(IS)][at(L)][static_cast<std::size_t>(k)];
        if (sigma > 0) add(sigma * per_count, k);
        if (bg.present && L <= bg.NP) {
          const double b = stats.background[at(L)][static_cast<std::size_t>(k)];
          if (b > 0) add(b / (bg.NREPS * static_cast<double>(bg.TMP)) / static_cast<double>(s.MASS), k);
        }
      }
    }
  }
  std::vector<std::shared_ptr<const ModelAtKb>> at_kb;
  for (const SourceFigures& f : a.source) at_kb.push_back(model.at_kb(f.kb));
  // Each change's point activity with the rates moved up and down (values
  // 2i and 2i + 1), by Newton's method from the nominal figures of merit:
  // converged far below the second differences that it takes.
  const std::vector<double> A = parallel_values(2 * changes.size(), threads, [&]() -> IndexedValue {
    auto pass = std::make_shared<PassResult>();
    auto src = std::make_shared<SourceData>();
    return [&, pass, src](std::size_t i) {
      const Change& c = changes[i / 2];
      const double sign = i % 2 == 0 ? 1.0 : -1.0;
      const SourceFigures& f = a.source[at(c.IS)];
      const std::array<double, 3> eta{f.eta1[at(c.L)], f.eta2[at(c.L)], f.eta3[at(c.L)]};
      for (int J = 1; J <= MAXCH; ++J)
        src->SCOUNT(J, 1) =
            single(static_cast<double>(a.outcome->sources(c.IS).src.SCOUNT(J, c.L)) + sign * c.d[at(J)]);
      src->ERR(1) = 0;
      compute_point_from(*at_kb[at(c.IS)], p.DEL, *src, 1, eta, NominalSearch::newton, *pass);
      return pass->A(1);
    };
  });
  // The mean of a point activity's second differences over its count
  // classes: E[A(n)] - A(E[n]) = (1/2) A'' var(n) for each class, here
  // (A(+d) + A(-d) - 2 A(0)) / (2 STEP^2) with d = STEP sigma.
  double bias = 0;
  double zero = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    const double up = A[2 * i], down = A[2 * i + 1];
    const bool unchanged = c.d == Rates5{};
    if (unchanged) {
      zero = up;
      continue;
    }
    bias += F[at(c.IS)] * (up + down - 2.0 * zero) / (2.0 * STEP * STEP) / NP / NS;
  }
  return bias;
}

namespace {

// A change of the counts to evaluate through the whole analysis: the
// records of point L of source IS (0: of the background) moved by `d`
// counts by channel; L 0: every background record scaled by 1 + `scale`.
struct CountsChange {
  int IS = 0, L = 0;
  Rates5 d{};
  double scale = 0;
};

MeasurementCounts changed(const MeasurementCounts& m, const CountsChange& c, double sign) {
  MeasurementCounts out = m;
  if (c.L == 0) {
    for (auto& point : out.background.record)
      for (CountRecord& r : point)
        for (int J = 1; J <= MAXCH; ++J) r(J) *= 1.0 + sign * c.scale;
    return out;
  }
  // The rates are sums over the repetitions: the first one carries the change.
  CountRecord& r = c.IS == 0 ? out.background.record[at(c.L)][0] : out.source[at(c.IS)].record[at(c.L)][0];
  for (int J = 1; J <= MAXCH; ++J) r(J) += sign * c.d[at(J)];
  return out;
}

}  // namespace

WholePropagation propagate_whole(const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
                                 const AnalysisFigures& a, const CountingStatistics& stats,
                                 const std::vector<double>& F, int threads) {
  WholePropagation out;
  const BackgroundCounts& bg = m.background;
  const int NS = static_cast<int>(a.source.size());
  // Every class of counts of every point: the sources' own, then the
  // background's; then every background rate (the last change).
  std::vector<CountsChange> changes;
  const auto classes = [&](int IS, int L, const ClassSigmas& sigmas) {
    for (int k = 0; k < EVENT_CLASSES; ++k) {
      const double sigma = sigmas[static_cast<std::size_t>(k)];
      if (!(sigma > 0)) continue;
      CountsChange c;
      c.IS = IS;
      c.L = L;
      for (std::size_t J = 0; J < MAXCH; ++J) c.d[J] = STEP * sigma * IN_CHANNEL[k][J];
      changes.push_back(c);
    }
  };
  for (int IS = 1; IS <= NS; ++IS)
    for (int L = 1; L <= m.NP; ++L) classes(IS, L, stats.source[at(IS)][at(L)]);
  const std::size_t first_background = changes.size();
  if (bg.present)
    for (int L = 1; L <= std::min(m.NP, bg.NP); ++L) classes(0, L, stats.background[at(L)]);
  const std::size_t rates = changes.size();
  if (bg.present) {
    CountsChange c;
    c.scale = BACKGROUND_STEP;
    changes.push_back(c);
  }
  const std::unique_ptr<const TrialModels> trial = trial_models(p, model);
  const double N = static_cast<double>(NS);
  // y = (1/NS) sum F SACT of the whole analysis of the changed counts, each
  // search from the nominal one by Newton's method (converged far below the
  // changes), on `threads` threads: value 2i is change i added, 2i + 1
  // subtracted, and the last value the counts unchanged.
  const std::vector<double> y = parallel_values(2 * changes.size() + 1, threads, [&]() -> IndexedValue {
    auto work = std::make_shared<RunOutcome>();
    return [&, work](std::size_t i) {
      const bool nominal = i == 2 * changes.size();
      const MeasurementCounts c = nominal ? m : changed(m, changes[i / 2], i % 2 == 0 ? 1.0 : -1.0);
      AnalysisOptions o;
      o.nominal = a.outcome.get();
      o.search = NominalSearch::newton;
      o.trial = trial.get();
      const auto set = std::make_unique<const MeasurementSet>(net_rates(c));
      analyse(p, model, *set, o, *work);
      double mean = 0;
      for (int IS = 1; IS <= work->NS; ++IS) mean += F[at(IS)] * work->summary.SACT(IS) / N;
      return mean;
    };
  });
  const double y0 = y.back();
  double u2 = 0;
  for (std::size_t i = 0; i < rates; ++i) {
    const double up = y[2 * i], down = y[2 * i + 1];
    // E[y(n)] - y(E[n]) = (1/2) y'' var(n) for each class of counts, from
    // the second difference over d = STEP sigma.
    out.bias += (up + down - 2.0 * y0) / (2.0 * STEP * STEP);
    if (i >= first_background) {
      const double dy = (up - down) / 2.0 / STEP;
      u2 += dy * dy;
    }
  }
  out.background_counting = std::sqrt(u2);
  if (bg.present) out.background_rates = (y[2 * rates] - y[2 * rates + 1]) / 2.0 / BACKGROUND_STEP;
  return out;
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
  double dof = INFINITE_DOF;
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
  std::vector<double> u, nu;
  for (const BudgetComponent& x : own) {
    u2 += x.contribution() * x.contribution();
    u.push_back(x.contribution());
    nu.push_back(x.dof);
  }
  // u(F A_IS) = u(y) through this source's rows, over dy/d(F A_IS).
  out.propagated = std::sqrt(u2) / (factors / N);
  out.dof = welch_satterthwaite(u, nu);
  return out;
}

// Replicas of the consistency test's simulation, and the seed of its
// generator: the same probability for the same sources, run after run.
constexpr int CONSISTENCY_REPLICAS = 10000;
constexpr std::uint64_t CONSISTENCY_SEED = 20261222;

// Birge's chi-squared of the values x about their weighted mean with the
// standard uncertainties u.
double birge_chi2(const std::vector<double>& x, const std::vector<double>& u) {
  double w = 0, wx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) w += 1 / (u[i] * u[i]), wx += x[i] / (u[i] * u[i]);
  const double mean = wx / w;
  double chi2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) chi2 += (x[i] - mean) * (x[i] - mean) / (u[i] * u[i]);
  return chi2;
}

// The probability of a chi-squared above `chi2` for sources whose
// uncertainties u_i are estimates of nu_i degrees of freedom: each
// uncertainty enters as u_i^2 chi^2(nu_i)/nu_i and each value as a normal
// deviate of standard deviation u_i, and Birge's chi-squared is formed
// from the drawn values and uncertainties as it is from the measured ones.
// The chi-squared law of NS - 1 degrees of freedom holds only when every
// u_i is exact: with a kB band of NP - 2 = 4 degrees of freedom the mean of
// 1/u^2 is twice 1/sigma^2, and that law fires far more often than its
// level on consistent sources.
double consistency_probability(const std::vector<double>& u, const std::vector<double>& nu, double chi2) {
  const std::size_t N = u.size();
  bool exact = true;
  for (const double v : nu) exact = exact && !std::isfinite(v);
  if (exact)
    return boost::math::cdf(
        boost::math::complement(boost::math::chi_squared_distribution<double>(static_cast<double>(N - 1)), chi2));
  std::mt19937_64 g(CONSISTENCY_SEED);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<std::chi_squared_distribution<double>> spread;
  for (const double v : nu) spread.emplace_back(std::isfinite(v) ? v : 1.0);
  std::vector<double> x(N), ux(N);
  int above = 0;
  for (int r = 0; r < CONSISTENCY_REPLICAS; ++r) {
    for (std::size_t i = 0; i < N; ++i) {
      x[i] = u[i] * z(g);
      ux[i] = std::isfinite(nu[i]) ? u[i] * std::sqrt(spread[i](g) / nu[i]) : u[i];
    }
    above += birge_chi2(x, ux) >= chi2;
  }
  return static_cast<double>(above) / CONSISTENCY_REPLICAS;
}

}  // namespace

ConsistencyTest consistency_test(const std::vector<double>& x, const std::vector<double>& u,
                                 const std::vector<double>& nu) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const std::size_t N = x.size();
  ConsistencyTest out;
  out.agreement.assign(N, NaN);
  if (N <= 1) return out;
  out.dof = static_cast<double>(N - 1);
  for (const double v : u)
    if (!(v > 0) || !std::isfinite(v)) return out;
  out.chi2 = birge_chi2(x, u);
  if (!std::isfinite(out.chi2)) return out;
  out.chi2_probability =
      boost::math::cdf(boost::math::complement(boost::math::chi_squared_distribution<double>(out.dof), out.chi2));
  out.probability = consistency_probability(u, nu, out.chi2);
  // Each value against the weighted mean of the others: the difference
  // over its standard uncertainty, a Student t of the Welch-Satterthwaite
  // degrees of freedom of the two (the others' mean with its weights).
  for (std::size_t i = 0; i < N; ++i) {
    double w = 0, wx = 0;
    for (std::size_t j = 0; j < N; ++j)
      if (j != i) w += 1 / (u[j] * u[j]), wx += x[j] / (u[j] * u[j]);
    std::vector<double> parts{u[i]}, parts_nu{nu[i]};
    for (std::size_t j = 0; j < N; ++j)
      if (j != i) parts.push_back(1 / (u[j] * w)), parts_nu.push_back(nu[j]);  // (w_j / w) u_j
    const double t = std::fabs(x[i] - wx / w) / std::sqrt(u[i] * u[i] + 1 / w);
    const double dof = welch_satterthwaite(parts, parts_nu);
    out.agreement[i] =
        2.0 * (std::isfinite(dof)
                   ? boost::math::cdf(boost::math::complement(boost::math::students_t_distribution<double>(dof), t))
                   : boost::math::cdf(boost::math::complement(boost::math::normal_distribution<double>(), t)));
  }
  if (out.probability < CONSISTENCY_LEVEL) {
    // The values that disagree: the one of least agreement with the others,
    // then the test again without it, until the rest agree (of two that
    // disagree, neither can be told from the other: both are named).
    std::vector<std::size_t> rest(N);
    for (std::size_t i = 0; i < N; ++i) rest[i] = i;
    std::vector<double> agreement = out.agreement;
    for (;;) {  // at most N - 2 rounds: each removes one value
      if (rest.size() <= 2) {
        for (const std::size_t i : rest) out.disagreeing.push_back(static_cast<int>(i + 1));
        break;
      }
      const std::size_t worst =
          static_cast<std::size_t>(std::min_element(agreement.begin(), agreement.end()) - agreement.begin());
      out.disagreeing.push_back(static_cast<int>(rest[worst] + 1));
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(worst));
      std::vector<double> rx, ru, rnu;
      for (const std::size_t i : rest) rx.push_back(x[i]), ru.push_back(u[i]), rnu.push_back(nu[i]);
      const ConsistencyTest again = consistency_test(rx, ru, rnu);
      if (!(again.probability < CONSISTENCY_LEVEL)) break;
      agreement = again.agreement;
    }
    std::sort(out.disagreeing.begin(), out.disagreeing.end());
  }
  return out;
}

namespace {

// How far the sources scatter: the type A evaluation of the mean of their
// F A_IS, and the consistency test of that scatter against their
// propagated uncertainties.
struct Scatter {
  double scatter = 0, dof = 0;
  ConsistencyTest test;
};
Scatter source_scatter(const std::vector<SourceDecay>& sources, double mean) {
  const double N = static_cast<double>(sources.size());
  Scatter out;
  std::vector<double> x, u, nu;
  for (const SourceDecay& d : sources) {
    x.push_back(d.corrected);
    u.push_back(d.propagated);
    nu.push_back(d.propagated_dof);
  }
  out.test = consistency_test(x, u, nu);
  if (sources.size() <= 1) return out;
  double s2 = 0;
  for (const SourceDecay& d : sources) s2 += (d.corrected - mean) * (d.corrected - mean);
  out.scatter = std::sqrt(s2 / (N * (N - 1)));
  out.dof = N - 1;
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

// The accidental coincidences that the import subtracted, as a factor of
// nominal value 1 on every run's correction, its uncertainty that of the
// correction (the singles' counts, the resolving time, the first-order
// formula): dy/dc through the whole analysis, every kB found again. None
// when nothing was subtracted.
std::optional<BudgetComponent> accidentals_row(const ImportedRuns& runs, const MeasurementCounts& m,
                                               const RunParameters& p, const EfficiencyModel& model,
                                               const AnalysisFigures& a, double factors, bool fixed_kb,
                                               std::vector<std::string>& notes) {
  const std::optional<ImportedAccidentals> acc = imported_accidentals(runs);
  if (!acc) return std::nullopt;
  if (acc->defaulted)
    notes.push_back(std::string(component::ACCIDENTALS) +
                    ": the run table gives no uncertainty of the correction (an earlier layout); that of the "
                    "resolving time by default, " +
                    formatted("%g", 100.0 * import::DEFAULT_RESOLVING_TIME_UNCERTAINTY) + " % of it, is taken");
  return BudgetComponent{.name = component::ACCIDENTALS,
                         .value = 1,
                         .uncertainty = acc->uncertainty,
                         .sensitivity = factors * import_accidentals_sensitivity(runs, m, p, model, a, fixed_kb)};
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
  const bool scatter = requested != BetweenSources::propagated;
  if (scatter && NS == 1) {
    out.between = BetweenSources::propagated;
    out.notes.push_back(std::string(component::SCATTER) +
                        ": not formed, one source has no scatter (no degrees of freedom); the effects "
                        "that vary between sources are propagated instead");
  }
  if (NS > 1 && b.consistency_probability < CONSISTENCY_LEVEL) {
    std::string named;
    for (const int IS : b.disagreeing) {
      if (!named.empty()) named += ", ";
      named += formatted("source %d (probability %.2g)", IS, b.sources[at(IS)].agreement);
    }
    out.notes.push_back(formatted(
        "the sources scatter more than their propagated uncertainties explain (chi-squared %.2f for %s degrees "
        "of freedom, probability %.2g with the degrees of freedom of each source's uncertainty); against the "
        "others: %s. An effect that varies between sources may be missing%s",
        b.chi2, dof_text(b.chi2_dof).c_str(), b.consistency_probability, named.c_str(),
        out.between == BetweenSources::propagated
            ? "; --between-sources scatter-t evaluates it from the scatter"
            : ": the scatter of the sources holds it"));
  }
  if (out.between != BetweenSources::propagated) {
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
  return out;
}

// The scatter-t evaluation's coverage: the factor of the law of the sum of
// the scatter's Student t of NS - 1 degrees of freedom and the common
// components (their Welch-Satterthwaite degrees of freedom), with the
// degrees of freedom of the Student t law of the same factor.
void scatter_t_coverage(Combined& c, const std::vector<BudgetComponent>& rows) {
  double a = 0, nu_a = INFINITE_DOF;
  std::vector<double> u, nu;
  for (const BudgetComponent& x : rows) {
    if (x.name == component::SCATTER) {
      a = x.contribution();
      nu_a = x.dof;
    } else {
      u.push_back(x.contribution());
      nu.push_back(x.dof);
    }
  }
  double b2 = 0;
  for (const double v : u) b2 += v * v;
  c.coverage_factor = coverage_factor_of_sum(a, nu_a, std::sqrt(b2), welch_satterthwaite(u, nu), c.probability);
  c.expanded = c.coverage_factor * c.uncertainty;
  c.dof = equivalent_dof(c.coverage_factor, c.probability);
}

// The standard uncertainty of y from the effects that vary between sources
// as each source's propagated uncertainty gives it: dy/d(F A_IS) = prod c
// / NS for every source.
double between_propagated(const std::vector<SourceDecay>& sources, double factors, double N) {
  double u2 = 0;
  for (const SourceDecay& d : sources) u2 += (d.propagated * factors / N) * (d.propagated * factors / N);
  return std::sqrt(u2);
}

// The scatter-calibrated evaluation: the scatter row's Student t law gets
// the degrees of freedom for which the law of the sum's interval holds the
// truth with the stated probability at the scatter's share of the common
// components' u^2. That share is taken as the larger of the observed one,
// (s/sqrt(NS))^2 / b^2, and the propagated one, u_P^2 / b^2: whatever was
// left undeclared only adds to the propagated variance, so the propagated
// share is a lower bound of the true one that the scatter of a few sources
// cannot give by chance. The interval is narrowest where the sources agree,
// and sources that agree by chance cannot be told from sources of which
// nothing was left out: with 2 or 3 sources and an undeclared variance
// several times the declared one it holds the truth less often than 95 %,
// which is why scatter-t (conservative there) stays the default.
void calibrate_scatter(Budget& b, double propagated) {
  double scatter = 0, common2 = 0;
  BudgetComponent* row = nullptr;
  for (BudgetComponent& x : b.components) {
    if (x.name == component::SCATTER) {
      row = &x;
      scatter = x.contribution();
    } else {
      common2 += x.contribution() * x.contribution();
    }
  }
  if (!row) return;
  const double between = std::max(scatter, propagated);
  const double share = common2 > 0 ? between * between / common2 : INFINITE_DOF;
  row->dof = calibrated_scatter_dof(share, b.scatter_dof, b.combined.probability);
  b.calibrated_dof = row->dof;
}

// The effects common to all sources, in the budget's order: the
// background, a common kB, the balance, the live time, the half-life (of
// the budget's decay correction or of the import's) and the named factors.
Rows common_rows(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                 const RunParameters& p, const EfficiencyModel& model, const Budget& b, const CountingPropagation& counts,
                 const BudgetSettings& settings, double y) {
  Rows out;
  if (m.background.present) out.rows = background_rows(inputs, counts, b.factors);
  if (b.counting_bias != 0)
    // Not corrected: a second-order estimate from the same counts, carried
    // as the uncertainty of a factor of value 1.
    out.rows.push_back({.name = component::NONLINEARITY,
                        .value = 1,
                        .uncertainty = std::fabs(b.counting_bias) / b.mean_corrected,
                        .sensitivity = y});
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
  if (settings.runs)
    if (std::optional<BudgetComponent> acc =
            accidentals_row(*settings.runs, m, p, model, a, b.factors, settings.fixed_kb, out.notes))
      out.rows.push_back(std::move(*acc));
  for (const NamedComponent& n : inputs.components) out.rows.push_back(named_row(n, y));
  if (settings.model_inputs) {
    ModelInputRows own = model_input_rows(*settings.model_inputs, p, m, a, decay_factors(inputs, m, inputs.half_life),
                                            b.factors, settings.fixed_kb, settings.threads);
    for (BudgetComponent& x : own.rows) out.rows.push_back(std::move(x));
    for (std::string& n : own.notes) out.notes.push_back(std::move(n));
  }
  return out;
}

}  // namespace

CountsPropagated propagate_counts_of(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                                     const RunParameters& p, const EfficiencyModel& model,
                                     const BudgetSettings& settings) {
  const CountingStatistics poisson = settings.counting ? CountingStatistics{} : poisson_statistics(m);
  const CountingStatistics& stats = settings.counting ? *settings.counting : poisson;
  const std::vector<double> F = decay_factors(inputs, m, inputs.half_life);
  CountsPropagated out;
  out.counts = propagate_counts(p, model, m, a, stats, F, settings.threads);
  if (settings.fixed_kb) {
    // At a fixed kB the point analysis is the whole one.
    out.bias = counting_bias(p, model, m, a, stats, F, settings.threads);
  } else {
    // The counts move every point of every source, and with them the slope
    // of each activity line and so each kB of zero slope: the background's
    // rows and the bias through the whole analysis, as a Monte Carlo draw
    // finds the kB again.
    const WholePropagation whole = propagate_whole(p, model, m, a, stats, F, settings.threads);
    out.counts.background = whole.background_counting;
    out.counts.background_rates = whole.background_rates;
    out.bias = whole.bias;
  }
  return out;
}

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
  // scatter evaluations use them for the consistency test only).
  const CountsPropagated propagated =
      settings.propagated ? *settings.propagated : propagate_counts_of(inputs, m, a, p, model, settings);
  const CountingPropagation& counts = propagated.counts;
  b.counting_bias = propagated.bias;
  const double kb_dof = inputs.kb_dof ? *inputs.kb_dof : NP > 2 ? NP - 2.0 : INFINITE_DOF;
  std::vector<BudgetComponent> varying;
  for (int IS = 1; IS <= NS; ++IS) {
    SourceRows own = source_rows(inputs, m, a.source[at(IS)], b.sources[at(IS)], IS, counts.source[at(IS)],
                                 b.factors, N, kb_dof, settings.fixed_kb);
    b.sources[at(IS)].propagated = own.propagated;
    b.sources[at(IS)].propagated_dof = own.dof;
    for (BudgetComponent& x : own.rows) varying.push_back(std::move(x));
  }
  const Scatter scatter = source_scatter(b.sources, b.mean_corrected);
  b.scatter = scatter.scatter;
  b.scatter_dof = scatter.dof;
  b.chi2 = scatter.test.chi2;
  b.chi2_dof = scatter.test.dof;
  b.chi2_probability = scatter.test.chi2_probability;
  b.consistency_probability = scatter.test.probability;
  b.disagreeing = scatter.test.disagreeing;
  for (std::size_t i = 0; i < b.sources.size(); ++i) b.sources[i].agreement = scatter.test.agreement[i];

  Rows between = between_sources(settings.between, std::move(varying), b);
  b.between = between.between;
  Rows common = common_rows(inputs, m, a, p, model, b, counts, settings, y);
  b.corrected_at_import = (settings.runs && settings.runs->decay) || m.corrections.decay_reference.has_value();
  if (settings.model_inputs)
    for (const BudgetComponent& x : common.rows)
      for (const ModelInput& in : *settings.model_inputs)
        if (x.name == in.name) b.model_rows.push_back(x);
  for (Rows* r : {&between, &common}) {
    for (BudgetComponent& x : r->rows) b.components.push_back(std::move(x));
    for (std::string& n : r->notes) b.notes.push_back(std::move(n));
  }
  if (b.between == BetweenSources::scatter_calibrated) calibrate_scatter(b, between_propagated(b.sources, b.factors, N));
  b.combined = combine(y, b.components);
  if (b.between == BetweenSources::scatter_t || b.between == BetweenSources::scatter_calibrated)
    scatter_t_coverage(b.combined, b.components);
  return b;
}

}  // namespace zeplix
