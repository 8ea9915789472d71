/*
 * Reads counting files into records, splits each record into disjoint event classes and turns the
 * class totals of each point into standard uncertainties. The statistics need only counts already
 * in memory, so they work equally on records that did not come through read_counts.
 */
#include "budget/counts.hpp"

#include <cmath>
#include <memory>
#include <optional>

#include "support/error.hpp"

namespace zeplix {

MeasurementCounts read_counts(const std::string& background, const std::string& sources, int min_points) {
  std::optional<FileLines> bg;
  if (!background.empty()) bg.emplace(background);
  const auto set = std::make_unique<MeasurementSet>();
  MeasurementDetails read;
  if (const auto refused = read_measurement_files(bg ? &*bg : nullptr, FileLines(sources), *set, &read, min_points))
    throw Error::refused_file(refused->file, refused->reason());
  return std::move(read.counts);
}

ClassSigmas event_classes(const CountRecord& r) {
  // With AB = 10, BC = 8, AC = 7 and T = 3 the classes are 7, 5, 4 and 3.
  return {r(1) - r(4), r(2) - r(4), r(3) - r(4), r(4)};
}

namespace {

ClassSigmas poisson_of(const std::vector<CountRecord>& reps) {
  ClassSigmas n{};
  for (const CountRecord& r : reps) {
    const ClassSigmas c = event_classes(r);
    for (int k = 0; k < EVENT_CLASSES; ++k) n[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
  }
  // The clamp acts on the sum over repetitions, so a negative class in one repetition first
  // offsets the others; a total below zero gives 0 instead of NaN.
  for (double& v : n) v = std::sqrt(std::fmax(v, 0.0));
  return n;
}

}  // namespace

CountingStatistics poisson_statistics(const MeasurementCounts& m) {
  CountingStatistics s;
  for (const SourceCounts& src : m.source) {
    std::vector<ClassSigmas> points;
    for (const auto& reps : src.record) points.push_back(poisson_of(reps));
    s.source.push_back(std::move(points));
  }
  if (m.background.present)
    for (const auto& reps : m.background.record) s.background.push_back(poisson_of(reps));
  return s;
}

}  // namespace zeplix
