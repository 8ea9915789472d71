// A simulated TDCR measurement: a background counts file and a source counts
// file, from a chosen activity, kB, tube figures of merit per counting point
// and background rates, with the program's own spectrum, quenching and
// efficiency model.
#pragma once

#include <string>
#include <vector>

namespace zeplix::generator {

struct Settings {
  std::string library = "DONNE.TAB";
  std::string nuclide = "H-3";
  // A mixture of emitters (NAME:WEIGHT, weights per decay of the first,
  // which is the nuclide): each member's events from its own spectrum on its
  // own grid, added with the weights; the activity is the first member's.
  // Empty: the nuclide alone.
  std::vector<std::string> mixture;
  // A PenNuc file of the nuclide's decay data: the simulation's model is the
  // decay model of every branch (decay/decay_model.hpp) in the library's
  // scintillator, as a run with --decay-data makes it; `nuclide` is then
  // only the name the files write, and need not be in the library. Empty:
  // the library entry's analytic spectrum (or the mixture).
  std::string decay_data;
  // The quenching rule of the simulation: "edge", "centre" or "exact".
  std::string quenching = "edge";
  int scintillator = 1;
  double activity = 100.0;  // kBq/g
  double kb = 0.0105;       // cm/MeV
  int sources = 3;
  int points = 6;
  int reps = 3;
  int bg_reps = 2;
  double time = 100.0;      // s per repetition
  double bg_time = 200.0;   // s per background repetition
  double mass_mg = 20.0;    // first source; the others a little different
  double eta_high = 4.0;    // ETA0 of the first point, photoelectrons/keV
  double eta_low = 1.2;     // ETA0 of the last point
  double bg_rate = 1.0;     // triple-coincidence background, cps
  unsigned seed = 20261222;
  // Effects that vary between sources, for the coverage study: the relative
  // standard deviation of each weighing (the mass written differs from the
  // true one) and of each source's preparation (its activity), drawn from
  // a generator of their own so that the counts of a seed stay the same.
  // And common effects: the factor of every mass written (the balance's
  // calibration) and of the background under the sources against the
  // background file's.
  double mass_scatter = 0;
  double preparation_scatter = 0;
  double balance = 1;
  double background_factor = 1;
  bool noise = true;        // Poisson counts; false: the expected counts, with decimals
  std::string source_file = "SOURCES.DAT";
  std::string background_file = "BACKGR.DAT";
  std::string date = "22-DEC-2026";
  // Faults that a laboratory meets, to show the program's warnings: a
  // background file of its first bg_points points only (0: all of them),
  // and a counting point (1-based; 0: none) whose triple coincidences are
  // written 5 % above its AB counts, as no counter can register them.
  int bg_points = 0;
  int t_above_ab = 0;
  // Counter output: when counter_dir is given, one counter file per counting
  // run and an import manifest are written there, and nothing else
  // anywhere: the counts come from a counter simulated in time
  // (counter_files.cpp), and only an import makes measurement files of them.
  std::string counter_dir;
  int window = 1;     // the coincidence window that the manifest chooses (1 or 2)
  int dead_time = 1;  // the dead-time setting that it chooses (1 or 2)
  double window_ns[2] = {40.0, 60.0};             // the two coincidence windows
  double dead_time_ns[2] = {40000.0, 110000.0};   // the two extending dead times
  double noise_cps = 150.0;                       // noise pulses of each tube, cps
  // Decay during the measurement (counter output only): the activity is
  // that at the reference time, 08:00:00 UTC of `date`, when the runs
  // begin; each run registers the mean decay rate over its own interval.
  // The manifest then asks for the decay correction. 0: no decay.
  double half_life = 0;  // s
  // The same runs also as a generic table (table.csv, with its manifest
  // table.toml): rates of the chosen setting, real times and start times.
  bool table = false;
};

// Writes s.background_file and s.source_file. Throws std::runtime_error
// when the library cannot be read, the nuclide or the scintillator is not in
// it, or a file cannot be written completely.
void write_measurement(const Settings& s);

// Probabilities per decay (or background rates in cps) of the four disjoint
// kinds of coincidence event: A and B only, B and C only, A and C only, all
// three.
struct EventKinds {
  double ab = 0, bc = 0, ac = 0, t = 0;
  // And of one tube alone (A, B or C): no coincidence, but a pulse that
  // the counter's singles count and that can join another event.
  double a = 0, b = 0, c = 0;
};

// What both kinds of output are drawn from: the event kinds of every
// counting point, the source masses and the background rates.
struct Model {
  std::vector<EventKinds> points;
  std::vector<std::string> ufoc;       // ETA0 of each point, as written
  std::vector<double> masses;          // mg
  std::vector<std::string> mass_text;  // as written
  EventKinds background;               // cps
};
Model build_model(const Settings& s);

// The counter-output form of write_measurement (counter_files.cpp).
void write_counter_measurement(const Settings& s, const Model& m);

}  // namespace zeplix::generator
