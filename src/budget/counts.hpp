// The counting statistics of a measurement: the standard uncertainty of the
// counts of each disjoint class of coincidence events, point by point, from
// the records that the measurement reader keeps (input/input.hpp).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "input/input.hpp"

namespace zeplix {

// The counts of the counting files at these paths (`background` empty for
// none) as the measurement reader reads them, for the tools and tests that
// start from files. A file that cannot be read or that the reader refuses
// throws an Error naming it.
MeasurementCounts read_counts(const std::string& background, const std::string& sources,
                              int min_points = 1);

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
