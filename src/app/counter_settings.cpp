/*
 * Condenses the run table kept for a measurement into short texts ready to show. The result has
 * three forms: nullopt when there is no table, a `problem` with the summary left unfilled when it
 * cannot be read or parsed, or the full summary. Settings are gathered in one pass over the runs,
 * then ranges are formatted.
 */
#include "app/counter_settings.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/import.hpp"
#include "import/run_table.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace {

// %g keeps six significant digits and drops trailing zeros: 300.0 gives "300", 1234567 gives
// "1.23457e+06".
std::string number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Compares whole texts, so one window number with two different widths gives two entries, in order
// of first appearance.
void add_once(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

}  // namespace

std::optional<CounterSettings> counter_settings(const std::string& measurement, const std::string& sha256) {
  namespace fs = std::filesystem;
  const std::string path = import::run_table_path(measurement);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  CounterSettings c;
  c.file = path;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) {
    c.problem = "cannot be read";
    return c;
  }
  import::RunTable t;
  try {
    t = import::parse_run_table(path, bytes.str());
  } catch (const import::ImportError& e) {
    c.problem = e.what();
    return c;
  }
  // A mismatched hash does not stop the summary; callers must check `belongs` themselves.
  c.belongs = t.measurement_sha256 == sha256;
  c.runs = static_cast<int>(t.runs.size());
  double lo = 0, hi = 0;
  std::optional<double> first, last;
  for (const import::RunRecord& r : t.runs) {
    if (r.window)
      add_once(c.windows, "window " + std::to_string(*r.window) + (r.window_ns ? " (" + number(*r.window_ns) + " ns)" : ""));
    if (r.dead_time)
      add_once(c.dead_times,
               "dead time " + std::to_string(*r.dead_time) + (r.dead_time_ns ? " (" + number(*r.dead_time_ns) + " ns)" : ""));
    // The first run seeds both bounds, otherwise the initial 0 would stay as the minimum: 300 and
    // 600 give "300 to 600 s".
    if (&r == &t.runs.front() || r.real_time < lo) lo = r.real_time;
    if (&r == &t.runs.front() || r.real_time > hi) hi = r.real_time;
    if (r.start) {
      if (!first || *r.start < *first) first = r.start;
      if (!last || *r.start > *last) last = r.start;
    }
  }
  if (!t.runs.empty()) c.real_times = lo == hi ? number(lo) + " s" : number(lo) + " to " + number(hi) + " s";
  // `first` and `last` are set together, so testing one covers both.
  if (first) c.starts = *first == *last ? iso_utc(*first) : iso_utc(*first) + " to " + iso_utc(*last);
  if (t.decay)
    c.decay = "to " + iso_utc(t.decay->reference_time) + " with a half-life of " + number(t.decay->half_life) +
              " s (standard uncertainty " + number(t.decay->half_life_uncertainty) + " s)";
  return c;
}

}  // namespace zeplix
