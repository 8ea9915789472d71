// A simulated efficiency tracing with a two-tube counter: tracer and sample
// vials at chosen quench levels, each vial's light (the detector figure of
// merit ETA0) following a quench-parameter law, the counter's reading of
// the quench parameter with its noise, Poisson counts from a known activity
// on the program's own spectrum, quenching and two-tube model, and the
// manifest of `zeplix7 tracing` that describes the measurement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeplix::generator {

struct TracingSettings {
  std::string library = "DONNE.TAB";  // as the manifest names it
  std::string library_path;           // where the generator reads it (default: library)
  std::string tracer = "H-3", nuclide = "C-14";
  // A PenNuc file of the nuclide's decay data (the manifest names it as
  // nuclide.decay_data): the nuclide's model is then the decay model of
  // every branch, and the library need not list it. Empty: its entry.
  std::string nuclide_decay_data;
  int scintillator = 3;
  // The stated kB and its uncertainty; with draw_kb the counter's true kB is
  // drawn from them per seed, otherwise it is the stated one.
  double kb = 0.010, kb_uncertainty = 0.001;
  bool draw_kb = true;
  // The tracer: its true activity concentration at its reference time and
  // the relative standard uncertainty of its certificate (the certified
  // value is drawn around the true one).
  double tracer_activity = 40.0;   // kBq/g
  double certificate_relative = 0.003;
  double tracer_half_life_a = 12.312, tracer_half_life_u_a = 0.025;
  double nuclide_half_life_a = 5700.0, nuclide_half_life_u_a = 30.0;
  // The nuclide's true activity concentration at the result's reference time.
  double activity = 25.0;  // kBq/g
  // The quench-parameter law: ln ETA0 = a + b q, from the tracer efficiency
  // eff_high at q_high to eff_low at q_low (q_high > q_low: the parameter
  // falls with quenching, as a spectral index does).
  double q_low = 200.0, q_high = 600.0;
  double eff_low = 0.20, eff_high = 0.55;
  double q_noise = 2.0;  // standard deviation of one reading of q
  int tracer_vials = 8, sample_vials = 4, blank_vials = 2;
  double tracer_mass_mg = 60.0, sample_mass_mg = 80.0, mass_uncertainty_mg = 0.02;
  double live_time_s = 900.0;
  double blank_rate = 2.0;  // cps
  int fit_degree = 2;
  int monte_carlo = 0;  // the manifest's draws
  // false: every vial's expected rate written as rate_cps (with the
  // uncertainty of its counts), the stated masses and quench parameters
  // true, the certificate and kB the true ones: a measurement that the
  // analysis must recover exactly.
  bool noise = true;
};

// What a simulation knows: the manifest's text and the true values.
struct TracingTruth {
  std::string manifest;
  double activity = 0;  // kBq/g at the reference time
  double kb = 0;        // the counter's
  std::vector<double> tracer_eta0, sample_eta0;
};

// The simulation of seed `seed`; throws std::runtime_error when the
// library lacks an entry or the law cannot be set up.
TracingTruth simulate_tracing(const TracingSettings& s, std::uint64_t seed);

}  // namespace zeplix::generator
