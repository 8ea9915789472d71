// The raw counts of a measurement, record by record, as the counting files
// hold them, and the net count rates per unit mass formed from them by the
// same arithmetic, in the same order and precision, as the dialog's reader.
//
// The budget needs what the dialog's rates throw away: the counts
// themselves (Poisson statistics for a single repetition, Monte Carlo
// redraws) and the background rates. The files are read with the program's
// own line reads; a test holds the rates here bit for bit to the dialog's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "types/capacities.hpp"

#include "input/reads.hpp"

namespace zeplix {

// The five counts of one repetition: AB, BC, AC, T, D.
using CountRecord = Vec<double, MAXCH>;

struct BackgroundCounts {
  bool present = false;
  float TMP = 0;                         // counting time of one repetition, s
  int NREPS = 0;                         // repetitions per point
  int NP = 0;                            // points in the file
  std::vector<std::vector<CountRecord>> record;  // [point][repetition]
};

struct SourceCounts {
  float MASS = 0;                        // mg
  float T = 0;                           // counting time of one repetition, s
  int NR = 0;
  std::vector<std::vector<CountRecord>> record;  // [point][repetition]
};

struct MeasurementCounts {
  int NP = 0;
  BackgroundCounts background;
  std::vector<SourceCounts> source;      // NS entries
};

// Reads the counting files; `background` empty for none. Throws an Error
// (file, line, what was expected) for a file that cannot be read. After a
// run the files are the ones that its analysis accepted; the --fixed-kb
// path runs no analysis, so there they have not been through its checks.
// The limits are checked only where an array would overflow.
MeasurementCounts read_counts(const std::string& background, const std::string& sources,
                              int min_points = 1);
// The same for files that were read before (`background` null for none),
// each read from its start.
MeasurementCounts read_counts(const FileLines* background, const FileLines& sources,
                              int min_points = 1);

// Mean background count rate of channel J at point L (1-based), cps; zero
// beyond the background's points and when there is none.
double background_rate(const MeasurementCounts& m, int J, int L);

// COUNT, ERRC and MASS, T, NR, NS, NP into the run-state arrays, from the
// counts and the masses given (by the same formulas as the dialog's reader).
struct NetRates {
  int NS = 0, NP = 0;
  SourceF MASS, T;
  SourceI NR;
  Rates COUNT, ERRC;
};
void net_rates(const MeasurementCounts& m, NetRates& out);

// The counting statistics of the measurement: for every point of every
// source, and every point of the background, the standard uncertainty (in
// counts) of each disjoint class of events (A and B only, B and C only, A
// and C only, all three) summed over the point's repetitions. The classes
// are independent, so these four numbers carry the correlation of the
// five channels. poisson_statistics takes them from the counts as the
// files hold them (sqrt n); a table of registered counts (before a
// live-time correction) can supply its own.
inline constexpr int EVENT_CLASSES = 4;
using ClassSigmas = std::array<double, EVENT_CLASSES>;
struct CountingStatistics {
  std::vector<std::vector<ClassSigmas>> source;  // [source][point]
  std::vector<ClassSigmas> background;           // [point]
};
CountingStatistics poisson_statistics(const MeasurementCounts& m);

// The counts of the four classes in one record (AB - T, BC - T, AC - T, T).
ClassSigmas event_classes(const CountRecord& r);

}  // namespace zeplix
