// The chain of the efficiency tracing for one set of input values: the
// tracer's efficiencies and figures of merit, the fit of the figure of merit
// against the quench parameter, and the samples' activities.
#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/special_functions/gamma.hpp>

#include "detector/two_tube.hpp"
#include "input/library_entries.hpp"
#include "support/decay.hpp"
#include "support/error.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"
#include "tracing/tracing.hpp"

namespace zeplix::tracing {

namespace {

// Where the quantities of each vial stand in the values (-1: none).
struct Layout {
  std::vector<int> rate, mass, qip;
};
// The fixed places at the front of the values. quantities() pushes its entries in this same order,
// and evaluate() reads them by these numbers, so a new quantity here has to be added in both.
constexpr int CERTIFICATE = 0, TRACER_HALF_LIFE = 1, NUCLIDE_HALF_LIFE = 2, KB = 3, FIRST_VIAL = 4;

// Walks the vials as quantities() does: one place for a blank, three for any other vial. With a
// blank followed by a tracer, the blank's rate is at 4 and the tracer's rate, mass and quench
// parameter are at 5, 6 and 7.
Layout layout(const Setup& s) {
  Layout l;
  int k = FIRST_VIAL;
  for (const Vial& v : s.manifest.vials) {
    l.rate.push_back(k++);
    const bool counted = v.role != Role::blank;
    l.mass.push_back(counted ? k++ : -1);
    l.qip.push_back(counted ? k++ : -1);
  }
  return l;
}

std::string number(double v) { return formatted("%.6g", v); }

}  // namespace

// A warning without the failure flag leaves the evaluation usable; one with it makes the budget
// drop the step or the draw.
bool Evaluation::failed() const {
  return std::any_of(warnings.begin(), warnings.end(), [](const Warning& w) { return w.failure; });
}

// Horner's scheme from the highest coefficient down, in the centred and scaled variable z. The
// coefficients mean nothing in terms of q itself, and without any of them the result is 0.
double Fit::eval(double q) const {
  const double z = (q - centre) / scale;
  double y = 0.0;
  for (std::size_t k = coefficients.size(); k-- > 0;) y = y * z + coefficients[k];
  return y;
}

// Weighted least squares by the inverse of the normal matrix. The three vectors have the same
// length and u holds no zero, since each weight is 1/u^2. Gives nullopt with fewer points than
// coefficients or when the points do not determine the polynomial.
std::optional<Fit> polynomial_fit(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& u, int degree) {
  const std::size_t n = x.size(), m = static_cast<std::size_t>(degree) + 1;
  if (n < m) return std::nullopt;
  Fit f;
  f.degree = degree;
  f.q_min = *std::min_element(x.begin(), x.end());
  f.q_max = *std::max_element(x.begin(), x.end());
  f.centre = 0.5 * (f.q_min + f.q_max);
  // Maps the range of x onto -1 to 1, which keeps the powers in the normal matrix of similar size.
  // When all x are equal the scale of 1 avoids a division by zero; the elimination then finds a
  // zero pivot for any degree above 0.
  f.scale = f.q_max > f.q_min ? 0.5 * (f.q_max - f.q_min) : 1.0;
  // The normal equations N c = b, N = X'WX.
  std::vector<std::vector<double>> N(m, std::vector<double>(m, 0.0));
  std::vector<double> b(m, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 1.0 / (u[i] * u[i]);
    const double z = (x[i] - f.centre) / f.scale;
    std::vector<double> row(m, 1.0);
    for (std::size_t k = 1; k < m; ++k) row[k] = row[k - 1] * z;
    for (std::size_t a = 0; a < m; ++a) {
      b[a] += w * row[a] * y[i];
      for (std::size_t c = 0; c < m; ++c) N[a][c] += w * row[a] * row[c];
    }
  }
  // The inverse of N by Gauss-Jordan elimination with partial pivoting.
  std::vector<std::vector<double>> A = N, I(m, std::vector<double>(m, 0.0));
  for (std::size_t k = 0; k < m; ++k) I[k][k] = 1.0;
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    // Written as a negation so that a pivot that is NaN is refused along with one that is zero.
    if (!(std::fabs(A[p][c]) > 1e-300)) return std::nullopt;
    std::swap(A[p], A[c]);
    std::swap(I[p], I[c]);
    const double d = A[c][c];
    for (std::size_t k = 0; k < m; ++k) A[c][k] /= d, I[c][k] /= d;
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      // Taken as a copy, because the loop below overwrites A[r][c] itself when k reaches c; the
      // pivot d above is copied for the same reason.
      const double g = A[r][c];
      for (std::size_t k = 0; k < m; ++k) A[r][k] -= g * A[c][k], I[r][k] -= g * I[c][k];
    }
  }
  // With u as standard uncertainties, the inverse of N is the covariance of the coefficients. It
  // belongs to the coefficients in z, as do the offsets that evaluate() accepts.
  f.covariance = I;
  f.coefficients.assign(m, 0.0);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t c = 0; c < m; ++c) f.coefficients[a] += I[a][c] * b[c];
  for (std::size_t i = 0; i < n; ++i) {
    const double r = (y[i] - f.eval(x[i])) / u[i];
    f.chi2 += r * r;
  }
  f.dof = static_cast<int>(n - m);
  // The probability of a chi^2 at least this large: 2 on 2 degrees of freedom gives exp(-1), about
  // 0.37. A fit through as many points as coefficients leaves nothing to test and gets 1.
  f.p_value = f.dof > 0 ? boost::math::gamma_q(0.5 * f.dof, 0.5 * f.chi2) : 1.0;
  return f;
}

// Resolves the names of the manifest against the library and computes both spectra once, so that
// the many calls of evaluate() share them. A given nuclide_entry takes the place of the library's
// nuclide, and its name is then not looked up. Throws an Error at the manifest's key when a name
// is not found or a scintillator is ambiguous.
Setup make_setup(const Manifest& m, const LibraryEntries& library, const NuclideEntry* nuclide_entry) {
  Setup s;
  s.manifest = m;
  const auto nuclide = [&](const std::string& name, const char* key) {
    for (const NuclideEntry& e : library.nuclides)
      if (lower(e.name) == lower(name)) return e;
    std::string names;
    for (const NuclideEntry& e : library.nuclides) names += (names.empty() ? "" : ", ") + e.name;
    throw Error::at_key(m.path, key, "the library " + m.library + " has no radionuclide " + name + " (it lists " + names + ")");
  };
  s.tracer = nuclide(m.tracer_nuclide, "tracer.nuclide");
  s.nuclide = nuclide_entry ? *nuclide_entry : nuclide(m.nuclide, "nuclide.name");
  const std::string& want = m.scintillator;
  // A text of digits is a place in the library's list, counted from 1, and has to match as text:
  // "2" finds the second entry, "02" none. Other text is searched for within the descriptions,
  // without regard to case.
  const bool by_number = want.find_first_not_of("0123456789") == std::string::npos;
  for (std::size_t k = 0; k < library.scintillators.size(); ++k) {
    const ScintillatorEntry& e = library.scintillators[k];
    if (by_number ? std::to_string(k + 1) == want : lower(e.description).find(lower(want)) != std::string::npos) {
      // The number 0 stands for none found yet. The loop goes on after a match so that a second
      // one is noticed instead of the first being taken silently.
      if (s.scintillator_number != 0)
        throw Error::at_key(m.path, "scintillator", "\"" + want + "\" names more than one scintillator of " + m.library);
      s.scintillator = e;
      s.scintillator_number = static_cast<int>(k + 1);
    }
  }
  if (s.scintillator_number == 0)
    throw Error::at_key(m.path, "scintillator", "the library " + m.library + " has no scintillator \"" + want + "\"");
  QuenchingChoice q;
  q.wall_effect = m.wall_effect;
  s.tracer_parameters = run_parameters(s.tracer, s.scintillator, q);
  s.nuclide_parameters = run_parameters(s.nuclide, s.scintillator, q);
  s.tracer_grid = spectrum_grid(s.tracer_parameters);
  s.nuclide_grid = spectrum_grid(s.nuclide_parameters);
  return s;
}

std::unique_ptr<const TwoTubeModel> two_tube_model(const RunParameters& p, const SpectrumGrid& g) {
  return std::make_unique<TwoTubeModel>(p.NCAN, g.EB, g.SPEB, Scintillator{p.R, p.H, p.RO, p.ZA, p.EJ}, p.quenching);
}

// The counting efficiency of the nuclide as a function of ETA0 at one kB, from nuclide_model when
// the setup has one and from the two-tube model otherwise. The function returned shares ownership
// of the object for that kB, so it can outlive this call. In the second case the model is a
// temporary that ends with its statement, so the object taken from it has to stand without it.
std::function<double(double)> nuclide_efficiency(const Setup& s, double kb) {
  if (s.nuclide_model) {
    std::shared_ptr<const ModelAtKb> at = s.nuclide_model->at_kb(kb);
    return [at](double eta0) {
      // The three arguments of the model are equal, each half of ETA0: 1.2 is passed as 0.6 three
      // times.
      const double half = eta0 / 2.0;
      return at->efficiencies(half, half, half, EfficiencyParts::ratios).CEAB;
    };
  }
  std::shared_ptr<const TwoTubeAtKb> at = two_tube_model(s.nuclide_parameters, s.nuclide_grid)->two_tube_at_kb(kb);
  return [at](double eta0) { return at->symmetric(eta0); };
}

// The input quantities in the order that layout() assumes; the budget steps and draws them by
// their index here. The group decides which line of the budget a contribution is added to. Every
// vial that is not a blank needs a quench parameter, since it is dereferenced without a test.
std::vector<Quantity> quantities(const Setup& s) {
  const Manifest& m = s.manifest;
  std::vector<Quantity> q;
  q.push_back({"tracer certificate", "tracer certificate", "kBq/g", m.certified_activity, m.certified_uncertainty});
  q.push_back({m.tracer_nuclide + " half-life", "half-lives", "s", m.tracer_half_life.value_s,
               m.tracer_half_life.uncertainty_s});
  q.push_back({m.nuclide + " half-life", "half-lives", "s", m.nuclide_half_life.value_s,
               m.nuclide_half_life.uncertainty_s});
  q.push_back({"kB", "kB", "cm/MeV", m.kb, m.kb_uncertainty});
  for (const Vial& v : m.vials) {
    const std::string who = v.role == Role::tracer ? "tracer" : v.role == Role::sample ? "sample" : "background";
    q.push_back({v.name + " rate", v.role == Role::blank ? "background" : who + " counting", "cps", v.rate,
                 v.rate_uncertainty});
    if (v.role == Role::blank) continue;
    q.push_back({v.name + " mass", who + " masses", "mg", v.mass_mg, v.mass_uncertainty_mg});
    q.push_back({v.name + " quench parameter", who + " quench parameter", "", *v.qip, m.qip_uncertainty});
  }
  return q;
}

// Runs the whole chain: background, ETA0 of each tracer vial, the fit of ln ETA0, then the samples
// read off the curve. Empty weights mean the nominal analysis, which derives the weights and tests
// the results; the budget passes the nominal weights back, one per tracer vial in vial order.
// Problems are reported as failure warnings, not thrown, so the caller tests failed() before using
// the activity.
Evaluation evaluate(const Setup& s, const std::vector<double>& values, const FitWeights& weights,
                    const std::vector<double>* offsets) {
  const Manifest& m = s.manifest;
  const Layout L = layout(s);
  Evaluation ev;
  const auto fail = [&](const std::string& code, const std::string& text) { ev.warnings.push_back({code, text, true}); };
  const double A0 = values[CERTIFICATE];
  const double kb = values[KB];
  // Steps and draws can carry a value out of its range. The negated comparisons refuse NaN as
  // well.
  if (!(A0 > 0) || !(values[TRACER_HALF_LIFE] > 0) || !(values[NUCLIDE_HALF_LIFE] > 0) || !(kb >= 0)) {
    fail("input_out_of_range", "a certificate, half-life or kB outside its range");
    return ev;
  }
  const double lt = decay_constant(values[TRACER_HALF_LIFE]);
  const double ln = decay_constant(values[NUCLIDE_HALF_LIFE]);

  // The background.
  int blanks = 0;
  double rb = 0.0, rb_u2 = 0.0;
  for (std::size_t i = 0; i < m.vials.size(); ++i)
    if (m.vials[i].role == Role::blank) {
      rb += values[static_cast<std::size_t>(L.rate[i])];
      rb_u2 += m.vials[i].rate_uncertainty * m.vials[i].rate_uncertainty;
      ++blanks;
    }
  if (blanks > 0) {
    rb /= blanks;
    // The variance of a mean is the sum of the variances over n^2: two blanks of 0.02 cps each
    // give 0.0008 / 4, an uncertainty of about 0.014 cps.
    rb_u2 /= static_cast<double>(blanks) * blanks;
  } else {
    ev.warnings.push_back({"no_blank", "no blank vial: no background is subtracted", false});
  }
  ev.background_rate = rb;

  // Built anew in each evaluation, because kB is itself one of the values that are varied.
  const auto Mt = two_tube_model(s.tracer_parameters, s.tracer_grid)->two_tube_at_kb(kb);
  const std::function<double(double)> Mn = nuclide_efficiency(s, kb);

  // The tracer vials.
  std::vector<double> x, y, ucount;
  for (std::size_t i = 0; i < m.vials.size(); ++i) {
    const Vial& v = m.vials[i];
    if (v.role != Role::tracer) continue;
    TracerPoint p;
    p.vial = v.name;
    p.qip = values[static_cast<std::size_t>(L.qip[i])];
    const double mass = values[static_cast<std::size_t>(L.mass[i])];
    p.net_rate = values[static_cast<std::size_t>(L.rate[i])] - rb;
    const double F = decay_factor(lt, v.start, v.live_time_s, m.tracer_reference);
    // kBq/g times mg is Bq, so no factor is needed: 50 kBq/g and 20 mg give 1000 Bq at the
    // reference time. F is divided out here to reach the time of counting; the samples multiply by
    // theirs to go the other way.
    p.activity_bq = A0 * mass / F;
    p.efficiency = p.net_rate / p.activity_bq;
    if (!(p.net_rate > 0)) {
      fail("tracer_net_rate", "tracer vial " + v.name + ": the net rate " + number(p.net_rate) +
                                  " cps is not above zero");
      // Goes on to the next vial, so that one run names every tracer vial that fails.
      continue;
    }
    const std::optional<double> eta = Mt->figure_of_merit(p.efficiency);
    if (!eta) {
      fail("tracer_efficiency_out_of_reach", "tracer vial " + v.name + ": the efficiency " + number(p.efficiency) +
                                                 " is beyond the reach of the two-tube model of " + m.tracer_nuclide +
                                                 " at kB " + number(kb) + " cm/MeV");
      continue;
    }
    p.eta0 = *eta;
    // u(ln ETA0) from the vial's own counting and weighing: d ln ETA0 / d eps
    // is 1 / (ETA0 d eps / d ETA0), the slope taken by central differences.
    const double h = 1e-5;
    // The step is relative to ETA0, hence the ETA0 in the divisor.
    const double slope = (Mt->symmetric(p.eta0 * (1 + h)) - Mt->symmetric(p.eta0 * (1 - h))) / (2 * h * p.eta0);
    const double ur = std::sqrt(v.rate_uncertainty * v.rate_uncertainty + rb_u2);
    const double rel = std::hypot(ur / p.net_rate, v.mass_uncertainty_mg / v.mass_mg);
    p.y_uncertainty = p.efficiency * rel / (p.eta0 * slope);
    ev.tracer.push_back(p);
    x.push_back(p.qip);
    y.push_back(std::log(p.eta0));
    ucount.push_back(p.y_uncertainty);
  }
  // Has to come before the fit: a vial left out above would shift the points against the weights,
  // which are matched by index.
  if (ev.failed()) return ev;

  // The fit, with the nominal weights or the ones given.
  const int d = m.fit_degree;
  std::vector<double> u;
  if (!weights.empty()) {
    // Keeping the nominal weights lets a step or a draw change the data alone, not the weighting
    // of the points too.
    u = weights;
  } else {
    // The effective variance: the vial's counting and the noise of its
    // quench parameter times the slope of the curve there, the slope from
    // the fit before (two rounds).
    u = ucount;
    for (const double w : u)
      if (!(w > 0)) {
        // One vial without a usable uncertainty would give an infinite or undefined weight, so the
        // fit starts from equal weights for all.
        u.assign(u.size(), 1.0);
        break;
      }
    for (int round = 0; round < 2 && m.qip_uncertainty > 0; ++round) {
      const std::optional<Fit> f = polynomial_fit(x, y, u, d);
      if (!f) break;
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double hq = 1e-6 * f->scale;
        const double dy = (f->eval(x[i] + hq) - f->eval(x[i] - hq)) / (2 * hq);
        // Combined with ucount, not with the u of the round before, so that the quench term is not
        // added twice: 0.003 from counting and 0.004 from the quench parameter give 0.005.
        u[i] = std::hypot(ucount[i], dy * m.qip_uncertainty);
      }
    }
    // Stored because analyse() takes its weights from these points.
    for (std::size_t i = 0; i < u.size(); ++i) ev.tracer[i].y_uncertainty = u[i];
  }
  const std::optional<Fit> fit = polynomial_fit(x, y, u, d);
  if (!fit) {
    fail("fit_singular", "the fit of degree " + std::to_string(d) +
                             " cannot be made: the tracer vials' quench parameters do not determine it");
    return ev;
  }
  ev.fit = *fit;
  // The test of the fit is the nominal analysis's: a budget step or a draw
  // redraws data that scatter already, and its chi^2 is not that of a
  // measurement.
  if (weights.empty() && ev.fit.p_value < 0.001)
    fail("fit_does_not_hold", "the fit of ln ETA0 against the quench parameter does not hold: chi2 " +
                                  number(ev.fit.chi2) + " on " + std::to_string(ev.fit.dof) +
                                  " degrees of freedom (P = " + formatted("%.2g", ev.fit.p_value) + ", below 0.001)");
  // The offsets go into a copy, so that ev.fit keeps the coefficients as fitted. They shift the
  // curve within its covariance for the part of the budget called fit scatter.
  Fit applied = ev.fit;
  if (offsets)
    for (std::size_t k = 0; k < applied.coefficients.size() && k < offsets->size(); ++k)
      applied.coefficients[k] += (*offsets)[k];

  // The sample vials, with the relative uncertainty of each from its
  // own counting, weighing and reading of the quench parameter (the
  // consistency of the vials).
  double sum = 0.0;
  std::vector<double> own;
  for (std::size_t i = 0; i < m.vials.size(); ++i) {
    const Vial& v = m.vials[i];
    if (v.role != Role::sample) continue;
    SamplePoint p;
    p.vial = v.name;
    p.qip = values[static_cast<std::size_t>(L.qip[i])];
    // The curve gives ln ETA0, so the exponential is above zero even where the fit is
    // extrapolated.
    p.eta0 = std::exp(applied.eval(p.qip));
    p.tracer_efficiency = Mt->symmetric(p.eta0);
    // The step that carries the tracing over: the ETA0 found with the tracer at this quench
    // parameter is used for the nuclide.
    p.efficiency = Mn(p.eta0);
    p.net_rate = values[static_cast<std::size_t>(L.rate[i])] - rb;
    const double mass = values[static_cast<std::size_t>(L.mass[i])];
    const double F = decay_factor(ln, v.start, v.live_time_s, m.reference_time);
    // cps over mg is kBq/g: 450 cps at an efficiency of 0.9 and 10 mg, with F = 1, give 50 kBq/g.
    p.activity = p.net_rate * F / (p.efficiency * mass);
    p.outside_range = p.qip < ev.fit.q_min || p.qip > ev.fit.q_max;
    if (p.outside_range)
      ev.warnings.push_back({"qip_outside_tracer_range",
                             "sample vial " + v.name + ": the quench parameter " + number(p.qip) +
                                 " is outside the tracer vials' range " + number(ev.fit.q_min) + " to " +
                                 number(ev.fit.q_max) + " (the fit is extrapolated)",
                             false});
    if (!(p.net_rate > 0))
      fail("sample_net_rate", "sample vial " + v.name + ": the net rate " + number(p.net_rate) + " cps is not above zero");
    if (!std::isfinite(p.activity) || !(p.efficiency > 0))
      fail("sample_activity", "sample vial " + v.name + ": the activity is not a finite number");
    sum += p.activity;
    {
      const double hq = 1e-6 * applied.scale;
      const double e_up = Mn(std::exp(applied.eval(p.qip + hq)));
      const double e_down = Mn(std::exp(applied.eval(p.qip - hq)));
      // The relative change of the efficiency for one standard uncertainty of the quench
      // parameter, taken along the curve and through the nuclide's model.
      const double dq = (e_up - e_down) / (2 * hq) / p.efficiency * m.qip_uncertainty;
      const double ur = std::sqrt(v.rate_uncertainty * v.rate_uncertainty + rb_u2) / p.net_rate;
      // One entry per sample vial, failed ones included, so that own and ev.samples keep the same
      // index.
      own.push_back(std::sqrt(ur * ur + std::pow(v.mass_uncertainty_mg / v.mass_mg, 2) + dq * dq));
    }
    ev.samples.push_back(p);
  }
  // A plain mean, each vial counting alike. Without a sample vial it is 0/0, a NaN that the last
  // test turns into a failure.
  ev.activity = sum / static_cast<double>(ev.samples.size());
  // The vials agree when their scatter is that of their own uncertainties:
  // chi^2 of their activities about the mean on n - 1 degrees of freedom.
  if (weights.empty() && ev.samples.size() > 1 && !ev.failed()) {
    double chi2 = 0.0;
    for (std::size_t j = 0; j < ev.samples.size(); ++j) {
      // own is relative, so it is multiplied by the activity. Two vials of 49 and 51 kBq/g with 1
      // % each give a chi^2 of about 8.0 on 1 degree of freedom, P about 0.005, and the warning.
      const double r = (ev.samples[j].activity - ev.activity) / (own[j] * ev.samples[j].activity);
      chi2 += r * r;
    }
    const double nu = static_cast<double>(ev.samples.size() - 1);
    const double P = boost::math::gamma_q(0.5 * nu, 0.5 * chi2);
    if (P < 0.01)
      ev.warnings.push_back({"samples_disagree",
                             "the sample vials' activities scatter more than their own counting, weighing and "
                             "quench readings explain: chi2 " + number(chi2) + " on " + number(nu) +
                                 " degrees of freedom (P = " + formatted("%.2g", P) + ", below 0.01)",
                             false});
  }
  if (!(ev.activity > 0) || !std::isfinite(ev.activity))
    fail("activity_not_positive", "the activity " + number(ev.activity) + " kBq/g is not a finite number above zero");
  return ev;
}

}  // namespace zeplix::tracing
