#include "budget/counts.hpp"

#include <cmath>

#include "input/reads.hpp"
#include "support/error.hpp"

namespace zeplix {

namespace {

constexpr int NAME_WIDTH = 14, LINE2_WIDTH = 21, INFS_WIDTH = 80;

[[noreturn]] void refuse(const FileLines& f, const std::string& what) {
  throw Error::unexpected(f.name(), f.line_number(), what, "a value outside what the program takes");
}

void skip_head(FileLines& f) {
  read_name(f, NAME_WIDTH);
  read_name(f, LINE2_WIDTH);
  read_name(f, INFS_WIDTH);
}

template <int N>
void read_list(FileLines& f, Vec<float, N>& V, int n) {
  std::vector<Target> targets;
  for (int i = 1; i <= n; ++i) targets.emplace_back(&V(i));
  read_free(f, std::span<const Target>(targets.data(), targets.size()));
}

CountRecord read_record(FileLines& f) {
  CountRecord r;
  read_free(f, {&r(1), &r(2), &r(3), &r(4), &r(5)});
  return r;
}

FileLines open(const std::string& path) {
  FileLines f(path);
  if (!f.ok()) throw Error::unexpected(path, 0, "a counting file that can be read", "no such file");
  return f;
}

}  // namespace

MeasurementCounts read_counts(const std::string& background, const std::string& sources,
                              int min_points) {
  if (background.empty()) return read_counts(nullptr, open(sources), min_points);
  const FileLines bg = open(background);
  return read_counts(&bg, open(sources), min_points);
}

MeasurementCounts read_counts(const FileLines* background, const FileLines& sources,
                              int min_points) {
  MeasurementCounts m;
  if (background) {
    FileLines f = *background;
    f.rewind();
    skip_head(f);
    int NS = 0, NP = 0;
    read_free(f, {&NS, &NP});
    if (NS < 0 || NS > MAXS) refuse(f, "0 to " + std::to_string(MAXS) + " masses");
    if (NP < 0 || NP > MAXP) refuse(f, "0 to " + std::to_string(MAXP) + " counting points");
    SourceF masses;
    read_list(f, masses, NS);
    PointF ufoc;
    read_list(f, ufoc, NP);
    BackgroundCounts& bg = m.background;
    read_free(f, {&bg.TMP, &bg.NREPS});
    if (bg.TMP <= 0.0f || bg.NREPS < 1 || bg.NREPS > MAXREP)
      refuse(f, "a positive counting time and 1 to " + std::to_string(MAXREP) + " repetitions");
    bg.present = true;
    bg.NP = NP;
    bg.record.resize(static_cast<std::size_t>(NP));
    for (auto& point : bg.record)
      for (int I = 1; I <= bg.NREPS; ++I) point.push_back(read_record(f));
  }
  FileLines f = sources;
  f.rewind();
  skip_head(f);
  int NS = 0;
  read_free(f, {&NS, &m.NP});
  if (NS < 1 || NS > MAXS) refuse(f, "1 to " + std::to_string(MAXS) + " sources");
  if (m.NP < min_points || m.NP > MAXP)
    refuse(f, std::to_string(min_points) + " to " + std::to_string(MAXP) + " counting points");
  SourceF masses;
  read_list(f, masses, NS);
  PointF ufoc;
  read_list(f, ufoc, m.NP);
  m.source.resize(static_cast<std::size_t>(NS));
  for (int IS = 1; IS <= NS; ++IS) {
    SourceCounts& s = m.source[static_cast<std::size_t>(IS - 1)];
    s.MASS = masses(IS);
    read_free(f, {&s.T, &s.NR});
    if (s.MASS <= 0.0f || s.T <= 0.0f || s.NR < 1 || s.NR > MAXREP)
      refuse(f, "a positive mass and counting time and 1 to " + std::to_string(MAXREP) +
                    " repetitions for source " + std::to_string(IS));
    s.record.resize(static_cast<std::size_t>(m.NP));
    for (auto& point : s.record)
      for (int I = 1; I <= s.NR; ++I) point.push_back(read_record(f));
  }
  return m;
}

double background_rate(const MeasurementCounts& m, int J, int L) {
  const BackgroundCounts& bg = m.background;
  if (!bg.present || L > bg.NP) return 0.0;
  // The mean background rate, each count divided by NREPS*TMP (the integer
  // converted to a real, the product formed in double) and summed in order.
  const double NT = static_cast<double>(static_cast<float>(bg.NREPS)) * static_cast<double>(bg.TMP);
  double sum = 0.0;
  for (const CountRecord& r : bg.record[static_cast<std::size_t>(L - 1)]) sum = sum + r(J) / NT;
  return sum;
}

void net_rates(const MeasurementCounts& m, NetRates& out) {
  out.NS = static_cast<int>(m.source.size());
  out.NP = m.NP;
  Mat<double, MAXCH, MAXP> SXMP{};
  for (int L = 1; L <= m.NP; ++L)
    for (int J = 1; J <= MAXCH; ++J) SXMP(J, L) = background_rate(m, J, L);
  for (int IS = 1; IS <= out.NS; ++IS) {
    const SourceCounts& s = m.source[static_cast<std::size_t>(IS - 1)];
    out.MASS(IS) = s.MASS;
    out.T(IS) = s.T;
    out.NR(IS) = s.NR;
    const int NRI = s.NR;
    const double TIS = static_cast<double>(s.T);
    const double MIS = static_cast<double>(s.MASS);
    for (int L = 1; L <= m.NP; ++L) {
      const auto& reps = s.record[static_cast<std::size_t>(L - 1)];
      Mat<double, MAXCH, MAXREP> X;
      for (int J = 1; J <= MAXCH; ++J) {
        double SX = 0.0;
        for (int I = 1; I <= NRI; ++I) {
          // Divide by the time, subtract the background rate, divide by the mass.
          X(J, I) = ((reps[static_cast<std::size_t>(I - 1)](J) / TIS) - SXMP(J, L)) / MIS;
          SX = SX + (X(J, I) / static_cast<double>(NRI));
        }
        out.COUNT(J, L, IS) = static_cast<float>(SX);
        out.ERRC(J, L, IS) = 0.0f;
        if (NRI != 1) {
          // Standard deviation of the mean about the mean rounded to single
          // precision, the sum held in single precision after each addition.
          const double mean = static_cast<double>(static_cast<float>(SX));
          float S = 0.0f;
          for (int I = 1; I <= NRI; ++I) {
            const double d = mean - X(J, I);
            S = static_cast<float>(static_cast<double>(S) + (d * d));
          }
          const int NRNR = NRI * (NRI - 1);
          out.ERRC(J, L, IS) =
              static_cast<float>(std::sqrt(static_cast<double>(S) / static_cast<double>(NRNR)));
        }
      }
    }
  }
}

ClassSigmas event_classes(const CountRecord& r) {
  return {r(1) - r(4), r(2) - r(4), r(3) - r(4), r(4)};
}

namespace {

ClassSigmas poisson_of(const std::vector<CountRecord>& reps) {
  ClassSigmas n{};
  for (const CountRecord& r : reps) {
    const ClassSigmas c = event_classes(r);
    for (int k = 0; k < EVENT_CLASSES; ++k) n[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
  }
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
