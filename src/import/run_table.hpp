// The run table FILE.runs.csv that the import writes beside each measurement
// file FILE: one row per counting run, in the order of the file's records,
// with what the measurement layout cannot hold (the counter file and its
// digest, the start, the real and live times, the registered counts, the
// coincidence window and dead time, the decay factor applied, line 1 of the
// counter file). Its head names the measurement file with its SHA-256, so
// that a reader can tell whether the table belongs to the file beside it,
// and says whether the rates were corrected for decay, to when and with what
// half-life.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zeplix::import {

inline constexpr int RUN_TABLE_LAYOUT = 3;
// Layout 1 had no columns of accidental coincidences, layout 2 not their
// uncertainty; both are still read.
// The standard uncertainty of the resolving time of a counter, relative to
// its window, taken when the manifest does not state it (and by a reader of
// a layout-2 table, which gave the accidentals without their uncertainty):
// the effective resolving time of a coincidence unit differs from its
// nominal window by the widths and the timing jitter of the tubes' pulses,
// some ns of some tens.
inline constexpr double DEFAULT_RESOLVING_TIME_UNCERTAINTY = 0.05;
// The run table of FILE.
inline std::string run_table_path(const std::string& measurement) { return measurement + ".runs.csv"; }

struct RunRecord {
  int source = 0;  // 0 for the background
  int point = 0, repetition = 0;
  std::string file;                     // the counter file (or the table), as opened or as listed
  std::string sha256;                   // of its bytes as read
  std::optional<double> start;          // UTC s since 1970
  double real_time = 0;                 // s
  std::array<std::optional<double>, 4> live;    // s, of AB, BC, AC, T
  std::array<std::optional<double>, 5> counts;  // registered: AB, BC, AC, T, D
  std::optional<int> window;            // the coincidence window chosen (1 or 2) ...
  std::optional<double> window_ns;      // ... and its width
  std::optional<int> dead_time;         // the dead-time setting chosen (1 or 2) ...
  std::optional<double> dead_time_ns;   // ... and its extending dead time
  double decay_factor = 1.0;            // the factor that the rates were multiplied by
  std::string text;                     // line 1 of the counter file
  // The accidental coincidences subtracted from AB, BC, AC and T, cps
  // (none: not subtracted).
  std::optional<std::array<double, 4>> accidentals;
  // Their relative standard uncertainty (none: not subtracted, or a table
  // of layout 2, which did not give it).
  std::optional<double> accidentals_u;
};

struct RunTable {
  std::string measurement;         // the measurement file's name
  std::string measurement_sha256;  // of its bytes as written
  // The decay correction applied to the runs' rates, when one was.
  struct Decay {
    double reference_time = 0;                         // UTC s since 1970
    double half_life = 0, half_life_uncertainty = 0;   // s
  };
  std::optional<Decay> decay;
  std::vector<RunRecord> runs;
};

// The lines of the table; each file path is written relative to the
// directory of `table_path`.
std::vector<std::string> run_table_lines(const RunTable& t, const std::string& table_path);

// Reads a run table (paths as written); throws an Error naming the line
// and the column of anything that is not of the layout.
RunTable parse_run_table(const std::string& path, const std::string& bytes);

}  // namespace zeplix::import
