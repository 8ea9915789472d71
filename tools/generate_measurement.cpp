// zeplix-generate: writes a background counts file and a source counts file
// of a simulated TDCR measurement (see measurement_generator.hpp).
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "measurement_generator.hpp"

namespace {

using zeplix::generator::Settings;

// Reads the command line into one Settings object and hands it to write_measurement, which does
// the simulation and the writing. Options that are not given leave their fields at the defaults of
// Settings. An exception from either step ends in main, which prints its message and the usage
// text and returns 2.
void usage() {
  std::cerr << "usage: zeplix-generate [--library FILE] [--nuclide NAME] [--scintillator N]\n"
               "  [--activity kBq/g] [--kb cm/MeV] [--sources N] [--points N] [--reps N]\n"
               "  [--bg-reps N] [--time s] [--bg-time s] [--mass mg] [--eta-high E] [--eta-low E]\n"
               "  [--bg-rate cps] [--seed N] [--no-noise] [--source FILE] [--background FILE]\n"
               "  [--counter-dir DIR [--window 1|2] [--dead-time 1|2]]\n"
               "With --counter-dir, one counter file per counting run and the import manifest\n"
               "import.toml go to DIR, and the two files are written from the same counts.\n";
}

// Options are taken from left to right and each overwrites its field, so the last of a repeated
// option counts.
void parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference: taking a value also moves the loop past it, so in "--points 5" the
    // 5 is not read as an option.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    if (a == "--library") s.library = next();
    else if (a == "--nuclide") s.nuclide = next();
    else if (a == "--scintillator") s.scintillator = std::stoi(next());
    else if (a == "--activity") s.activity = std::stod(next());
    else if (a == "--kb") s.kb = std::stod(next());
    else if (a == "--sources") s.sources = std::stoi(next());
    else if (a == "--points") s.points = std::stoi(next());
    else if (a == "--reps") s.reps = std::stoi(next());
    else if (a == "--bg-reps") s.bg_reps = std::stoi(next());
    else if (a == "--time") s.time = std::stod(next());
    else if (a == "--bg-time") s.bg_time = std::stod(next());
    else if (a == "--mass") s.mass_mg = std::stod(next());
    else if (a == "--eta-high") s.eta_high = std::stod(next());
    else if (a == "--eta-low") s.eta_low = std::stod(next());
    else if (a == "--bg-rate") s.bg_rate = std::stod(next());
    else if (a == "--seed") s.seed = static_cast<unsigned>(std::stoul(next()));
    else if (a == "--no-noise") s.noise = false;
    else if (a == "--source") s.source_file = next();
    else if (a == "--background") s.background_file = next();
    else if (a == "--counter-dir") s.counter_dir = next();
    else if (a == "--window") s.window = std::stoi(next());
    else if (a == "--dead-time") s.dead_time = std::stoi(next());
    else if (a == "--help") { usage(); std::exit(0); }
    else throw std::runtime_error("unknown option " + a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  try {
    // The whole command line is read before anything is written, so an unknown option leaves no
    // files behind. With --help the process exits with 0 inside this call.
    parse(argc, argv, s);
    zeplix::generator::write_measurement(s);
    return 0;
  } catch (const std::exception& e) {
    // Number texts that std::stoi or std::stod reject arrive here as well, since their exceptions
    // derive from std::exception.
    std::cerr << "zeplix-generate: " << e.what() << '\n';
    usage();
    return 2;
  }
}
