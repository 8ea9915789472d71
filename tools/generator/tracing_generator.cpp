/*
 * Simulates the counting of blank, tracer and sample vials and returns the manifest text with the
 * true values behind it. Tracer and nuclide models are built at one common kB, and two given
 * tracer efficiencies fix the law that turns q into ETA0 for both kinds of vial. One random
 * generator and one running clock pass through the whole simulation, so the order of the
 * statements decides both the numbers a seed gives and the start times.
 */
#include "generator/tracing_generator.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

#include "decay/decay_model.hpp"
#include "decay/pennuc.hpp"
#include "detector/two_tube.hpp"
#include "driver/run_inputs.hpp"
#include "input/library_entries.hpp"
#include "support/decay.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"
#include "support/time.hpp"

namespace zeplix::generator {

namespace {

// Ignores case and takes the first match. The reference points into l, which must outlive it.
const NuclideEntry& entry(const LibraryEntries& l, const std::string& name) {
  for (const NuclideEntry& e : l.nuclides)
    if (lower(e.name) == lower(name)) return e;
  throw std::runtime_error("the library has no radionuclide " + name);
}

std::unique_ptr<const TwoTubeAtKb> model(const NuclideEntry& n, const ScintillatorEntry& sc, double kb) {
  const RunParameters p = run_parameters(n, sc);
  const SpectrumGrid g = spectrum_grid(p);
  const TwoTubeModel m(p.NCAN, g.EB, g.SPEB, Scintillator{p.R, p.H, p.RO, p.ZA, p.EJ}, p.quenching);
  return m.two_tube_at_kb(kb);
}

// The nuclide's two-tube efficiency at symmetric tubes of ETA0: of its
// library entry's spectrum, or of its decay model (the double AB of two
// tubes at ETA0 / 2 each).
std::function<double(double)> nuclide_model(const TracingSettings& s, const LibraryEntries& l,
                                            const ScintillatorEntry& sc, double kb) {
  if (s.nuclide_decay_data.empty()) {
    // Shared, because std::function needs a callable that can be copied, and a lambda holding a
    // unique_ptr cannot be.
    std::shared_ptr<const TwoTubeAtKb> m = model(entry(l, s.nuclide), sc, kb);
    return [m](double eta0) { return m->symmetric(eta0); };
  }
  decay::DecayModelOptions o;
  o.scintillator = Scintillator{sc.RX, sc.HX, sc.ROX, sc.ZAX, sc.EJX};
  std::shared_ptr<const ModelAtKb> at =
      decay::make_decay_model(decay::read_pennuc(s.nuclide_decay_data), o)->at_kb(kb);
  // An ETA0 of 3 puts 1.5 on each tube, and the AB pair is the one read.
  return [at](double eta0) { return at->efficiencies(eta0 / 2.0, eta0 / 2.0, eta0 / 2.0, EfficiencyParts::ratios).CEAB; };
}

// Ten digits for settings; drawn or computed values are written with 17 instead, enough to read
// back the same double.
std::string g(double v) { return formatted("%.10g", v); }

}  // namespace

TracingTruth simulate_tracing(const TracingSettings& s, std::uint64_t seed) {
  // library_path says where to read the library here; the manifest still names s.library.
  const std::optional<LibraryEntries> lib = read_library_entries(s.library_path.empty() ? s.library : s.library_path);
  if (!lib) throw std::runtime_error("the library " + s.library + " cannot be read");
  if (s.scintillator < 1 || s.scintillator > static_cast<int>(lib->scintillators.size()))
    throw std::runtime_error("the library has no scintillator " + std::to_string(s.scintillator));
  const ScintillatorEntry& sc = lib->scintillators[static_cast<std::size_t>(s.scintillator - 1)];
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> unit_normal(0.0, 1.0);
  // With noise off this is 0, so every quantity built on it falls back to its nominal value.
  const auto normal = [&](std::mt19937_64& r) { return s.noise ? unit_normal(r) : 0.0; };
  TracingTruth t;
  // Clamped because a wide draw could make kB negative. With draw_kb off no number is drawn, which
  // shifts the later draws of the same seed.
  t.kb = s.draw_kb ? std::max(0.0, s.kb + s.kb_uncertainty * normal(rng)) : s.kb;
  const auto Mt = model(entry(*lib, s.tracer), sc, t.kb);
  const auto Mn = nuclide_model(s, *lib, sc, t.kb);
  // The law through the two efficiencies of the tracer.
  const std::optional<double> eta_low = Mt->figure_of_merit(s.eff_low), eta_high = Mt->figure_of_merit(s.eff_high);
  if (!eta_low || !eta_high) throw std::runtime_error("the tracer's efficiencies are beyond the model's reach");
  // ln ETA0 = a + b q, so q_low and q_high must differ. For example, ETA0 1 at q 100 and 4 at q
  // 300 give b = 0.00693 and a = -0.693, hence ETA0 2 at q 200.
  const double b = (std::log(*eta_high) - std::log(*eta_low)) / (s.q_high - s.q_low);
  const double a = std::log(*eta_low) - b * s.q_low;

  const double year = *unit_seconds("a");
  // This time and the next are also written as literal text in the manifest; change both together,
  // or the decay corrections no longer match the counts.
  const double tracer_ref = utc_seconds(2026, 6, 1, 12, 0, 0);
  const double result_ref = utc_seconds(2027, 1, 4, 0, 0, 0);
  const double first_count = utc_seconds(2027, 1, 4, 8, 0, 0);
  const double lt = decay_constant(s.tracer_half_life_a * year);
  const double ln = decay_constant(s.nuclide_half_life_a * year);
  // Drawn once, so its error is common to all tracer vials. The manifest states this value, while
  // the counts follow s.tracer_activity.
  const double certified = s.tracer_activity * (1.0 + s.certificate_relative * normal(rng));

  std::string m;
  m += "# A simulated efficiency tracing (zeplix-generate-tracing, seed " + std::to_string(seed) + ")\n";
  m += "title = \"Simulated " + s.nuclide + " traced with " + s.tracer + ", seed " + std::to_string(seed) + "\"\n";
  m += "library = \"" + s.library + "\"\n";
  m += "scintillator = " + std::to_string(s.scintillator) + "\n";
  m += "reference_time = 2027-01-04T00:00:00Z\n";
  // With noise the nominal kB is stated although the counts come from t.kb; without noise both are
  // the same.
  m += "kb = " + formatted("%.17g", s.noise ? s.kb : t.kb) + "\nkb_uncertainty = " + g(s.kb_uncertainty) + "\n";
  m += "fit_degree = " + std::to_string(s.fit_degree) + "\n";
  m += "qip_uncertainty = " + g(s.q_noise) + "\n";
  m += "monte_carlo = " + std::to_string(s.monte_carlo) + "\nseed = " + std::to_string(seed) + "\n\n";
  m += "[tracer]\nnuclide = \"" + s.tracer + "\"\nactivity = " + formatted("%.17g", certified) + "\nactivity_uncertainty = " +
       g(s.tracer_activity * s.certificate_relative) + "\nreference_time = 2026-06-01T12:00:00Z\n";
  m += "half_life = { value = " + g(s.tracer_half_life_a) + ", uncertainty = " + g(s.tracer_half_life_u_a) +
       ", unit = \"a\" }\n\n";
  m += "[nuclide]\nname = \"" + s.nuclide + "\"\nhalf_life = { value = " + g(s.nuclide_half_life_a) +
       ", uncertainty = " + g(s.nuclide_half_life_u_a) + ", unit = \"a\" }\n";
  // Must come before the first vial, since a TOML key belongs to the table opened last.
  if (!s.nuclide_decay_data.empty()) m += "decay_data = \"" + s.nuclide_decay_data + "\"\n";

  double clock = first_count;
  // The counts of a vial: Poisson, or with noise off the expected number
  // (not a whole number: written as a rate).
  const auto counts = [&](double mean) {
    if (!s.noise) return mean;
    std::poisson_distribution<long long> p(mean);
    return static_cast<double>(p(rng));
  };
  // Appends one vial and moves the clock on, so anything that depends on its start time must be
  // computed before the call. A mass of 0, as for blanks, leaves the mass keys out.
  const auto vial = [&](const std::string& name, const char* role, double mass, double n, double q, bool has_q) {
    m += "\n[[vials]]\nname = \"" + name + "\"\nrole = \"" + role + "\"\n";
    if (mass > 0) m += "mass_mg = " + g(mass) + "\nmass_uncertainty_mg = " + g(s.mass_uncertainty_mg) + "\n";
    // Without noise, 10000 expected counts in 100 s become 100 cps with an uncertainty of 1 cps.
    if (s.noise)
      m += "counts = " + std::to_string(static_cast<long long>(n)) + "\n";
    else
      m += "rate_cps = " + formatted("%.17g", n / s.live_time_s) + "\nrate_uncertainty_cps = " +
           formatted("%.17g", std::sqrt(n) / s.live_time_s) + "\n";
    m += "live_time_s = " + g(s.live_time_s) + "\n";
    if (has_q) m += "qip = " + formatted("%.17g", q) + "\n";
    m += "start = " + iso_utc(clock) + "\n";
    clock += s.live_time_s + 60.0;
  };
  for (int i = 0; i < s.blank_vials; ++i)
    vial("B" + std::to_string(i + 1), "blank", 0, counts(s.blank_rate * s.live_time_s), 0, false);
  // Even steps from lo to hi: three vials from 100 to 300 get 100, 200 and 300. A single vial
  // takes the middle, which also avoids dividing by zero.
  const auto level = [&](int i, int n, double lo, double hi) { return n == 1 ? 0.5 * (lo + hi) : lo + (hi - lo) * i / (n - 1); };
  for (int i = 0; i < s.tracer_vials; ++i) {
    const double q = level(i, s.tracer_vials, s.q_low, s.q_high);
    const double eta = std::exp(a + b * q);
    t.tracer_eta0.push_back(eta);
    const double mass = s.tracer_mass_mg;  // the stated mass
    const double true_mass = mass + s.mass_uncertainty_mg * normal(rng);
    // Decays the reference activity to this vial's own counting interval, read from the clock
    // before vial() advances it.
    const double A = s.tracer_activity * true_mass / decay_factor(lt, clock, s.live_time_s, tracer_ref);
    const double n = counts((Mt->symmetric(eta) * A + s.blank_rate) * s.live_time_s);
    // ETA0 came from the exact q; the noise enters only the written value.
    vial("T" + std::to_string(i + 1), "tracer", mass, n, q + s.q_noise * normal(rng), true);
  }
  // The samples inside the tracer's range, away from its ends.
  const double margin = 0.1 * (s.q_high - s.q_low);
  for (int i = 0; i < s.sample_vials; ++i) {
    // With q from 100 to 300 the margin is 20, so the samples run from 120 to 280.
    const double q = level(i, s.sample_vials, s.q_low + margin, s.q_high - margin);
    const double eta = std::exp(a + b * q);
    t.sample_eta0.push_back(eta);
    const double mass = s.sample_mass_mg;
    const double true_mass = mass + s.mass_uncertainty_mg * normal(rng);
    // kBq/g times mg is Bq, so no factor is needed: 100 kBq/g and 20 mg give 2000 Bq.
    const double A = s.activity * true_mass / decay_factor(ln, clock, s.live_time_s, result_ref);
    const double n = counts((Mn(eta) * A + s.blank_rate) * s.live_time_s);
    vial("S" + std::to_string(i + 1), "sample", mass, n, q + s.q_noise * normal(rng), true);
  }
  t.activity = s.activity;
  t.manifest = m;
  return t;
}

}  // namespace zeplix::generator
