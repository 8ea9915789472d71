// zeplix-generate: writes a background counts file and a source counts file
// of a simulated TDCR measurement (see measurement_generator.hpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "generator/measurement_generator.hpp"
#include "support/error.hpp"
#include "support/exit_status.hpp"
#include "types/capacities.hpp"

namespace {

using zeplix::generator::Settings;

// Turns the command line into one Settings object, refuses values or combinations that cannot be
// honoured, and hands the result to write_measurement. Control runs from main through parse, which
// reads the options one by one with the small number readers, to check, which compares the
// finished settings with each other. The readers and both steps report trouble by throwing, and
// main turns the exception into a message, the usage text and an exit status. The flag files_named
// is shared state: parse sets it and check reads it, so check must run after parse.
void usage() {
  std::cerr << "usage: zeplix-generate [--library FILE] [--nuclide NAME] [--mixture NAME:W,...]\n"
               "  [--decay-data PENNUC-FILE (the model of every branch; --nuclide names it in the files)]\n"
               "  [--quenching edge|centre|exact] [--scintillator N]\n"
               "  [--activity kBq/g] [--kb cm/MeV] [--sources N] [--points N] [--reps N]\n"
               "  [--bg-reps N] [--time s] [--bg-time s] [--mass mg] [--eta-high E] [--eta-low E]\n"
               "  [--bg-rate cps] [--seed N] [--no-noise] [--source FILE] [--background FILE]\n"
               "  [--bg-points N] [--t-above-ab POINT]\n"
               "  [--counter-dir DIR [--window 1|2] [--dead-time 1|2] [--noise-rate cps] [--half-life s]\n"
               "   [--table]]\n"
               "With --counter-dir, one counter file per counting run and the import manifest\n"
               "import.toml go to DIR and nothing anywhere else: a counter simulated in time\n"
               "counts every pulse (each tube's noise at --noise-rate, 150 cps by default).\n"
               "--half-life: the nuclide decays during the measurement (the activity is that at\n"
               "08:00:00 UTC of the date, when the runs begin), and the manifest asks for the\n"
               "decay correction. --table: the same runs also as a generic table, table.csv with\n"
               "its manifest table.toml.\n";
}

// A whole number or a finite real number: the whole text must be the
// number ("12abc", "nan" and "inf" are refused).
long long whole_number(const std::string& option, const std::string& text) {
  // Receives how many characters stoll consumed; 0 stands for "no number at all", so one test
  // below covers both kinds of failure.
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    // Text without digits and a number too large for long long both end here, so both get the same
    // message.
    used = 0;
  }
  // For "12abc" used is 2 but the size is 5, and for "1e3" used is 1 of 3, so both are refused.
  if (used == 0 || used != text.size())
    throw zeplix::Error(option + ": \"" + text + "\" is not a whole number", option);
  return v;
}

// Works as whole_number does, with one more test on the parsed value.
double real_number(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stod reads "nan" and "inf" to their last character, so the length test alone would let them
  // through; isfinite stops them.
  if (used == 0 || used != text.size() || !std::isfinite(v))
    throw zeplix::Error(option + ": \"" + text + "\" is not a finite number", option);
  return v;
}

// Both bounds are allowed values. The text in what only explains the limit inside the error
// message.
int count_in(const std::string& option, const std::string& text, int lo, int hi, const char* what) {
  const long long v = whole_number(option, text);
  if (v < lo || v > hi)
    throw zeplix::Error(option + ": " + text + " is not from " + std::to_string(lo) + " to " +
                            std::to_string(hi) + " (" + what + ")",
                        option);
  // The range was tested in long long, so a text such as 4294967297 is refused above and never
  // wraps to 1 in this cast.
  return static_cast<int>(v);
}

// Zero is refused too; not_negative is the variant for options where zero has a meaning, such as a
// rate of 0 cps.
double positive(const std::string& option, const std::string& text) {
  const double v = real_number(option, text);
  if (!(v > 0)) throw zeplix::Error(option + ": " + text + " is not positive", option);
  return v;
}

double not_negative(const std::string& option, const std::string& text) {
  const double v = real_number(option, text);
  if (v < 0) throw zeplix::Error(option + ": " + text + " is negative", option);
  return v;
}

// The largest expected count of one record: 2^53, the largest whole number
// that a double holds exactly; far within a 64-bit counter, and beyond it
// the drawn counts would no longer be whole numbers.
constexpr double MAX_EXPECTED_COUNT = 9007199254740992.0;

// Settings the files could not honour are refused before anything is
// written. The counts of sources, points and repetitions are those that the
// program reads (so a file holds at most 12 x 30 x 15 records of counts, a
// few hundred kilobytes).
// Options given that only the measurement files take.
bool files_named = false;

// Holds the rules that link several options. They cannot be tested while parsing, because options
// come in any order: --half-life may stand before the --counter-dir it needs. The first broken
// rule throws.
void check(const Settings& s) {
  if (!s.counter_dir.empty() && (files_named || !s.noise))
    throw zeplix::Error(
        "--counter-dir writes the counter files and their manifest only, counted by a counter simulated in "
        "time: --source, --background and --no-noise do not go with it (an import makes the measurement files)");
  // The sources' masses differ from the first by at most 10 %; every
  // efficiency is at most 1.
  const double source_counts = s.activity * s.mass_mg * 1.1 * s.time;  // Bq/mg x mg x s
  // The background adds counts to source records of length time and to background records of
  // length bg_time, so the longer one gives the bound.
  const double background_counts = s.bg_rate * std::max(s.time, s.bg_time);
  // Finite options can still multiply to infinity. Written as a negated <=, the test refuses
  // infinity, and would refuse NaN as well.
  if (!(source_counts + background_counts <= MAX_EXPECTED_COUNT))
    throw zeplix::Error(
        "--activity x --mass x --time (and --bg-rate x the times) give expected counts beyond "
        "9.0e15 per record, more than the counts can hold exactly");
  if (s.counter_dir.empty() && (s.half_life > 0 || s.table))
    throw zeplix::Error("--half-life and --table write counter output: give --counter-dir");
  // Values above 0 mean that the option was given, since count_in accepts nothing below 1 for
  // either of them.
  if (!s.counter_dir.empty() && (s.bg_points > 0 || s.t_above_ab > 0))
    throw zeplix::Error("--bg-points and --t-above-ab write measurement files only, not --counter-dir");
  // Points count from 1, so a value equal to the number of points is still valid: with --points 4,
  // 4 passes and 5 is refused.
  if (s.t_above_ab > s.points)
    throw zeplix::Error("--t-above-ab: point " + std::to_string(s.t_above_ab) + " is beyond the " +
                        std::to_string(s.points) + " points");
}

// These texts fill the parentheses of count_in's range message.
constexpr const char* kSources = "sources that the program reads";
constexpr const char* kPoints = "points that the program reads";
constexpr const char* kReps = "repetitions that the program reads";

// Options that are not given leave their field of s untouched, and a repeated option overwrites
// the earlier value. --help ends the program at once, so options after it are not read, while a
// bad option before it still throws.
void parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and advances it, so the loop does not take the value for an option.
    // It must be called once per value. The value is taken as it stands, even when it begins with
    // dashes.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw zeplix::Error("missing value after " + a);
      return argv[++i];
    };
    if (a == "--library") s.library = next();
    else if (a == "--nuclide") s.nuclide = next();
    else if (a == "--decay-data") s.decay_data = next();
    else if (a == "--mixture") {
      const std::string list = next();
      // A second --mixture replaces the first list instead of adding to it.
      s.mixture.clear();
      // "A:1,B:2" has 7 characters: the commas are found at 3 and, clamped, at 7, giving "A:1" and
      // "B:2", and start then becomes 8 and ends the loop. With <=, a trailing comma yields one
      // last empty entry. The parts are only split here, not interpreted.
      for (std::size_t start = 0; start <= list.size();) {
        // find returns npos after the last comma; the clamp to the list's size keeps comma + 1
        // from wrapping to 0, which would restart the loop forever.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        s.mixture.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (a == "--quenching") {
      s.quenching = next();
      if (s.quenching != "edge" && s.quenching != "centre" && s.quenching != "exact")
        throw zeplix::Error("--quenching: edge, centre or exact was expected, found \"" + s.quenching + "\"", a);
    }
    else if (a == "--scintillator") s.scintillator = count_in(a, next(), 1, 1000000, "a library entry");
    else if (a == "--activity") s.activity = positive(a, next());
    else if (a == "--kb") s.kb = not_negative(a, next());
    else if (a == "--sources") s.sources = count_in(a, next(), 1, zeplix::MAXS, kSources);
    else if (a == "--points") s.points = count_in(a, next(), 1, zeplix::MAXP, kPoints);
    else if (a == "--reps") s.reps = count_in(a, next(), 1, zeplix::MAXREP, kReps);
    else if (a == "--bg-reps") s.bg_reps = count_in(a, next(), 1, zeplix::MAXREP, kReps);
    else if (a == "--time") s.time = positive(a, next());
    else if (a == "--bg-time") s.bg_time = positive(a, next());
    else if (a == "--mass") s.mass_mg = positive(a, next());
    else if (a == "--eta-high") s.eta_high = positive(a, next());
    else if (a == "--eta-low") s.eta_low = positive(a, next());
    else if (a == "--bg-rate") s.bg_rate = not_negative(a, next());
    else if (a == "--seed") {
      const std::string text = next();
      const long long v = whole_number(a, text);
      // Tested before the cast to unsigned, where -1 would silently become a large seed.
      if (v < 0 || v > 4294967295LL) throw zeplix::Error(a + ": " + text + " is not from 0 to 4294967295");
      s.seed = static_cast<unsigned>(v);
    }
    else if (a == "--no-noise") s.noise = false;
    else if (a == "--bg-points") s.bg_points = count_in(a, next(), 1, zeplix::MAXP, kPoints);
    else if (a == "--t-above-ab") s.t_above_ab = count_in(a, next(), 1, zeplix::MAXP, kPoints);
    else if (a == "--source") s.source_file = next(), files_named = true;
    else if (a == "--background") s.background_file = next(), files_named = true;
    else if (a == "--noise-rate") s.noise_cps = not_negative(a, next());
    else if (a == "--counter-dir") s.counter_dir = next();
    else if (a == "--window") s.window = count_in(a, next(), 1, 2, "the two coincidence windows");
    else if (a == "--dead-time") s.dead_time = count_in(a, next(), 1, 2, "the two dead-time settings");
    else if (a == "--half-life") s.half_life = positive(a, next());
    else if (a == "--table") s.table = true;
    else if (a == "--help") { usage(); std::exit(zeplix::EXIT_DONE);
    } else
      throw zeplix::Error("unknown option " + a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  try {
    parse(argc, argv, s);
    // Stands before write_measurement so that a refused combination leaves no output behind.
    check(s);
    zeplix::generator::write_measurement(s);
    return zeplix::EXIT_DONE;
  } catch (const zeplix::Error& e) {
    std::cerr << "zeplix-generate: " << e.what() << '\n';
    usage();
    // The error carries its own exit status, whereas other exceptions below share EXIT_INPUT.
    return e.exit_status();
  } catch (const std::exception& e) {
    // What the generator itself refuses (a library without the nuclide, a
    // file it cannot write).
    std::cerr << "zeplix-generate: " << e.what() << '\n';
    usage();
    return zeplix::EXIT_INPUT;
  }
}
