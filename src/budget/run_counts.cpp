#include "budget/run_counts.hpp"

#include <cmath>

#include "support/decay.hpp"

namespace zeplix {

namespace {

// The registered counts of D: given by a table of counts, or formed from
// the counter's four coincidence counts as the logical sum
// AB + BC + AC - 2 T (a triple event is in all three doubles).
std::optional<double> d_counts(const import::RunRecord& r) {
  if (r.counts[4]) return r.counts[4];
  if (r.counts[0] && r.counts[1] && r.counts[2] && r.counts[3])
    return *r.counts[0] + *r.counts[1] + *r.counts[2] - 2.0 * *r.counts[3];
  return std::nullopt;
}

RecordRun record_run(const import::RunRecord& row, const CountRecord& record,
                     const std::optional<import::RunTable::Decay>& decay) {
  RecordRun r;
  const std::optional<double> n = d_counts(row);
  if (n && *n > 0 && record(5) > 0 && std::isfinite(*n / record(5))) {
    r.count_scale = *n / record(5);
    r.counted = true;
  }
  r.decay_factor = row.decay_factor;
  if (decay && row.start)
    r.decay_log_derivative =
        decay_log_derivative(decay_constant(decay->half_life), *row.start, row.real_time, decay->reference_time);
  return r;
}

std::string rows_of(std::size_t n) { return std::to_string(n) + " row" + (n == 1 ? "" : "s"); }

}  // namespace

std::optional<ImportedRuns> imported_runs(const import::RunTable* sources, const std::string& sources_path,
                                          const import::RunTable* background, const std::string& background_path,
                                          const MeasurementCounts& m, std::vector<std::string>& why) {
  ImportedRuns out;
  if (sources) {
    std::size_t k = 0;
    bool fits = true;
    std::size_t expected = 0;
    for (const SourceCounts& s : m.source) expected += s.record.size() * static_cast<std::size_t>(s.NR);
    out.source.resize(m.source.size());
    for (std::size_t IS = 0; IS < m.source.size() && fits; ++IS)
      for (std::size_t L = 0; L < m.source[IS].record.size() && fits; ++L) {
        out.source[IS].emplace_back();
        for (std::size_t I = 0; I < m.source[IS].record[L].size() && fits; ++I, ++k) {
          const bool same = k < sources->runs.size() && sources->runs[k].source == static_cast<int>(IS + 1) &&
                            sources->runs[k].point == static_cast<int>(L + 1) &&
                            sources->runs[k].repetition == static_cast<int>(I + 1);
          if (!same) {
            fits = false;
            break;
          }
          out.source[IS][L].push_back(record_run(sources->runs[k], m.source[IS].record[L][I], sources->decay));
        }
      }
    if (fits && k == sources->runs.size()) {
      out.sources_table = sources_path;
      out.decay = sources->decay;
    } else {
      why.push_back(sources_path + " is not used: its " + rows_of(sources->runs.size()) +
                    " are not the " + std::to_string(expected) + " records of the sources file in their order");
      out.source.clear();
    }
  }
  if (background && m.background.present) {
    std::size_t k = 0;
    bool fits = true;
    for (std::size_t L = 0; L < m.background.record.size() && fits; ++L) {
      out.background.emplace_back();
      for (std::size_t I = 0; I < m.background.record[L].size(); ++I, ++k) {
        if (!(k < background->runs.size() && background->runs[k].point == static_cast<int>(L + 1) &&
              background->runs[k].repetition == static_cast<int>(I + 1))) {
          fits = false;
          break;
        }
        out.background[L].push_back(record_run(background->runs[k], m.background.record[L][I], std::nullopt));
      }
    }
    if (fits && k == background->runs.size()) {
      out.background_table = background_path;
    } else {
      why.push_back(background_path + " is not used: its " + rows_of(background->runs.size()) +
                    " are not the records of the background file in their order");
      out.background.clear();
    }
  }
  if (out.source.empty() && out.background.empty()) return std::nullopt;
  for (const auto& s : out.source)
    for (const auto& p : s)
      for (const RecordRun& r : p) out.records += 1, out.counted += r.counted;
  for (const auto& p : out.background)
    for (const RecordRun& r : p) out.records += 1, out.counted += r.counted;
  return out;
}

CountRecord as_counts(const CountRecord& r, const RecordRun& run) {
  CountRecord c = r;
  for (int J = 1; J <= MAXCH; ++J) c(J) = r(J) * run.count_scale;
  return c;
}

}  // namespace zeplix
