// A simulated TDCR measurement: a background counts file and a source counts
// file, from a chosen activity, kB, tube figures of merit per counting point
// and background rates, with the program's own spectrum, quenching and
// efficiency model.
#pragma once

#include <string>

namespace zeplix::generator {

struct Settings {
  std::string library = "DONNE.TAB";
  std::string nuclide = "H-3";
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
  bool noise = true;        // Poisson counts; false: the expected counts, with decimals
  std::string source_file = "SOURCES.DAT";
  std::string background_file = "BACKGR.DAT";
  std::string date = "22-DEC-2026";
};

// Writes s.background_file and s.source_file. Throws std::runtime_error
// when the library cannot be read, the nuclide or the scintillator is not in
// it, or a file cannot be written completely.
void write_measurement(const Settings& s);

}  // namespace zeplix::generator
