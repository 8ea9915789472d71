// zeplix-generate-tracing: writes the manifest of a simulated efficiency
// tracing (generator/tracing_generator.hpp) and prints the true activity.
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "generator/tracing_generator.hpp"
#include "output/atomic_file.hpp"
#include "support/exit_status.hpp"

// Turns the command line into simulation settings, runs one simulation, writes its manifest and
// prints the truth behind it. Options are taken from left to right, so a repeated one keeps its
// last value, and the simulation starts after the whole line has parsed. A bad option or value
// ends with EXIT_INPUT, a failed simulation or write with EXIT_TOOL_FAILED.
int main(int argc, char** argv) {
  using namespace zeplix;
  generator::TracingSettings s;
  std::string out = "tracing.toml";
  unsigned long long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own i on, so that the value is not read as the next option; a is a copy and
    // still names the option in the messages.
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "zeplix-generate-tracing: " << a << " needs a value\n";
        std::exit(EXIT_INPUT);
      }
      return argv[++i];
    };
    try {
      if (a == "--out") out = next();
      else if (a == "--seed") seed = std::stoull(next());
      else if (a == "--library") s.library = next();
      else if (a == "--library-path") s.library_path = next();
      else if (a == "--tracer") s.tracer = next();
      else if (a == "--nuclide") s.nuclide = next();
      else if (a == "--scintillator") s.scintillator = std::stoi(next());
      else if (a == "--activity") s.activity = std::stod(next());
      else if (a == "--kb") s.kb = std::stod(next());
      else if (a == "--monte-carlo") s.monte_carlo = std::stoi(next());
      else if (a == "--fixed-kb") s.draw_kb = false;
      else {
        std::cerr << "zeplix-generate-tracing: unknown option " << a
                  << "\nOptions: --out FILE --seed N --library NAME --library-path PATH --tracer NAME --nuclide NAME "
                     "--scintillator N --activity KBQ_PER_G --kb CM_PER_MEV --monte-carlo N --fixed-kb\n";
        return EXIT_INPUT;
      }
    } catch (const std::exception&) {
      std::cerr << "zeplix-generate-tracing: " << a << ": a number was expected\n";
      return EXIT_INPUT;
    }
  }
  try {
    const generator::TracingTruth t = generator::simulate_tracing(s, seed);
    // Written before the truth is printed, so that a failed write leaves no line on standard
    // output that suggests success.
    write_file_atomically(out, t.manifest);
    std::cout << "zeplix-generate-tracing: " << out << ": true activity " << t.activity << " kBq/g, kB " << t.kb
              << " cm/MeV\n";
  } catch (const std::exception& e) {
    std::cerr << "zeplix-generate-tracing: " << e.what() << '\n';
    return EXIT_TOOL_FAILED;
  }
  return EXIT_DONE;
}
