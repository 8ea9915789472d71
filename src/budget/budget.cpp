#include "budget/budget.hpp"

#include <cmath>

#include "support/decay.hpp"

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

// Standard uncertainty (cps) of the mean background rate of channel D at
// point L, and its degrees of freedom: the scatter of the repetitions, or
// Poisson from the counts when there is one.
double background_u(const MeasurementCounts& m, int L, double& dof) {
  const BackgroundCounts& bg = m.background;
  dof = INFINITE_DOF;
  if (!bg.present || L > bg.NP) return 0;
  const auto& reps = bg.record[at(L)];
  const double t = static_cast<double>(bg.TMP);
  if (bg.NREPS == 1) return std::sqrt(std::fmax(reps[0](5), 0.0)) / t;
  double mean = 0;
  for (const CountRecord& r : reps) mean += r(5) / t;
  mean /= bg.NREPS;
  double s2 = 0;
  for (const CountRecord& r : reps) s2 += (r(5) / t - mean) * (r(5) / t - mean);
  dof = bg.NREPS - 1;
  return std::sqrt(s2 / (bg.NREPS * (bg.NREPS - 1.0)));
}

// Standard uncertainty (cps/mg) of the mean net D rate of source IS at
// point L: the dialog's scatter of the repetitions, or Poisson from the
// counts when there is one repetition (where the dialog has none).
double counting_u(const MeasurementCounts& m, const NetRates& r, int IS, int L, double& dof) {
  const SourceCounts& s = m.source[at(IS)];
  if (s.NR > 1) {
    dof = s.NR - 1;
    return r.ERRC(5, L, IS);
  }
  dof = INFINITE_DOF;
  const double n = std::fmax(s.record[at(L)][0](5), 0.0);
  return std::sqrt(n) / static_cast<double>(s.T) / static_cast<double>(s.MASS);
}

BudgetComponent relative(const char* name, const char* type, double u, double y, double dof) {
  BudgetComponent c;
  c.name = name;
  c.unit = "1";
  c.type = type;
  c.value = 1;
  c.uncertainty = u;
  c.sensitivity = y;
  c.dof = dof;
  return c;
}

}  // namespace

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

double repeatability(const std::vector<double>& corrected, const AnalysisFigures& a, double& dof) {
  const std::size_t NS = corrected.size();
  double y = 0;
  for (const double v : corrected) y += v;
  y /= static_cast<double>(NS);
  if (NS > 1) {
    double s2 = 0;
    for (const double v : corrected) s2 += (v - y) * (v - y);
    dof = static_cast<double>(NS - 1);
    return std::sqrt(s2 / (static_cast<double>(NS) * (static_cast<double>(NS) - 1.0))) / y;
  }
  // One source: the scatter of its point activities.
  const SourceFigures& f = a.source[0];
  dof = f.NP > 1 ? f.NP - 1.0 : INFINITE_DOF;
  return f.NP > 1 ? f.sigma / f.activity : 0.0;
}

Budget make_budget(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                   bool fixed_kb, double kb_uncertainty) {
  Budget b;
  b.kb_mode = fixed_kb ? "fixed" : "interpolated";
  b.uncorrected = a.solution;
  b.report_uncertainty = a.report_uncertainty;
  const int NS = static_cast<int>(a.source.size());
  const int NP = m.NP;
  const double N = NS;
  NetRates r;
  net_rates(m, r);

  const std::vector<double> F = decay_factors(inputs, m, inputs.half_life);
  std::vector<double> corrected;
  double y0 = 0;  // mean of the corrected source activities
  for (int IS = 1; IS <= NS; ++IS) {
    SourceDecay d;
    d.activity = a.source[at(IS)].activity;
    d.factor = F[at(IS)];
    d.corrected = d.factor * d.activity;
    if (inputs.decay) {
      d.start = start(inputs, IS);
      d.duration = interval(inputs, m, IS);
    }
    y0 += d.corrected;
    corrected.push_back(d.corrected);
    b.sources.push_back(d);
  }
  y0 /= N;
  const double y = y0;  // the factors of nominal value 1 leave it

  // Repeatability between the sources (type A, NS - 1 degrees of freedom).
  double dof = 0;
  const double u_rep = repeatability(corrected, a, dof);
  if (u_rep > 0)
    b.components.push_back(
        relative(NS > 1 ? component::REPEATABILITY : component::POINT_SCATTER, "A", u_rep, y, dof));

  // Counting statistics of the D rates: A_point = D / CED, the source
  // activity the mean over its points, y the mean over the sources.
  {
    std::vector<double> u, nu;
    for (int IS = 1; IS <= NS; ++IS)
      for (int L = 1; L <= NP; ++L) {
        double d = 0;
        const double ur = counting_u(m, r, IS, L, d);
        u.push_back(F[at(IS)] * ur / a.source[at(IS)].point_efficiency_d[at(L)] / (NP * N));
        nu.push_back(d);
      }
    double s2 = 0;
    for (const double v : u) s2 += v * v;
    bool poisson = true;  // every source counted once per point
    for (const SourceCounts& s : m.source) poisson = poisson && s.NR == 1;
    if (s2 > 0)
      b.components.push_back(relative(component::COUNTING, poisson ? "B" : "A", std::sqrt(s2) / y, y,
                                      welch_satterthwaite(u, nu)));
  }

  // Background: dy/db_L = -(1/(N NP)) sum_IS F_IS / (m_IS CED_IS,L) for the
  // background D rate b_L (cps) of point L, which all sources share.
  if (m.background.present) {
    std::vector<double> dydb(static_cast<std::size_t>(NP), 0.0);
    for (int L = 1; L <= NP; ++L)
      for (int IS = 1; IS <= NS; ++IS)
        dydb[at(L)] -= F[at(IS)] / (static_cast<double>(r.MASS(IS)) *
                                   a.source[at(IS)].point_efficiency_d[at(L)] * N * NP);
    std::vector<double> u, nu;
    double systematic = 0;
    for (int L = 1; L <= NP; ++L) {
      double d = 0;
      u.push_back(std::fabs(dydb[at(L)]) * background_u(m, L, d));
      nu.push_back(d);
      systematic += dydb[at(L)] * background_rate(m, 5, L);
    }
    double s2 = 0;
    for (const double v : u) s2 += v * v;
    if (s2 > 0)
      b.components.push_back(relative(component::BACKGROUND_COUNTING, m.background.NREPS > 1 ? "A" : "B",
                                      std::sqrt(s2) / y, y, welch_satterthwaite(u, nu)));
    if (inputs.background > 0) {
      // A common relative change of every background rate.
      b.components.push_back(relative(component::BACKGROUND, "B", inputs.background, systematic,
                                      INFINITE_DOF));
    }
  }

  // kB: the activity at the two ends of the kB band, for every source in
  // the same direction (the sources share the scintillator's kB):
  // dy/dkB = (1/NS) sum F (A(kB+) - A(kB-)) / (kB+ - kB-), u(kB) the mean
  // half-width of the bands.
  {
    double u_kb = 0, kb = 0, slope = 0;
    for (int IS = 1; IS <= NS; ++IS) {
      const SourceFigures& f = a.source[at(IS)];
      kb += f.kb / N;
      u_kb += std::fabs(f.kb_plus - f.kb_minus) / 2.0 / N;
      if (f.kb_plus != f.kb_minus)
        slope += F[at(IS)] * (f.activity_plus - f.activity_minus) / (f.kb_plus - f.kb_minus) / N;
    }
    if (fixed_kb) u_kb = kb_uncertainty;
    if (u_kb > 0) {
      BudgetComponent c;
      c.name = component::KB;
      c.unit = "cm/MeV";
      c.type = fixed_kb ? "B" : "A";
      c.value = kb;
      c.uncertainty = u_kb;
      c.sensitivity = slope;
      // The band comes from the slope's uncertainty, a regression of NP
      // points on a line (NP - 2 degrees of freedom); a given kB
      // uncertainty is taken as known.
      c.dof = fixed_kb || NP <= 2 ? INFINITE_DOF : NP - 2.0;
      b.components.push_back(c);
    }
  }

  if (inputs.mass > 0) {
    // Each source weighed on its own: independent relative errors, so
    // u(y) = u_rel sqrt(sum (F A)^2) / NS.
    double s2 = 0;
    for (const double v : corrected) s2 += v * v;
    b.components.push_back(relative(component::MASS, "B", inputs.mass, -std::sqrt(s2) / N, INFINITE_DOF));
  }
  if (inputs.live_time > 0)
    b.components.push_back(relative(component::LIVE_TIME, "B", inputs.live_time, y, INFINITE_DOF));

  if (inputs.decay && inputs.half_life_uncertainty > 0) {
    // dy/dT1/2 = (1/NS) sum F A d(ln F)/d(lambda) d(lambda)/dT1/2, with
    // d(lambda)/dT1/2 = -lambda/T1/2; per unit of the half-life as given.
    const double lambda = decay_constant(inputs.half_life);
    double dy = 0;
    for (int IS = 1; IS <= NS; ++IS)
      dy += corrected[at(IS)] *
            decay_log_derivative(lambda, start(inputs, IS), interval(inputs, m, IS), inputs.reference_time) /
            N;
    dy *= -lambda / inputs.half_life;  // per s
    BudgetComponent c;
    c.name = component::HALF_LIFE;
    c.unit = inputs.half_life_unit;
    c.type = "B";
    c.value = inputs.half_life_in_unit;
    c.uncertainty = inputs.half_life_uncertainty_in_unit;
    c.sensitivity = dy * (inputs.half_life / inputs.half_life_in_unit);
    b.components.push_back(c);
  }
  for (const NamedComponent& n : inputs.components)
    b.components.push_back(relative(n.name.c_str(), "B", n.relative_uncertainty, y,
                                    n.dof ? *n.dof : INFINITE_DOF));
  b.combined = combine(y, b.components);
  return b;
}

}  // namespace zeplix
