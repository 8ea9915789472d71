// Reader of the generic table of counts, for a counter of any other kind:
// comma-separated values, a heading row naming the columns, then one row per
// repetition. Lines that start with '#' and blank lines are passed over.
//
//   role,source,point,repetition,live_time,real_time,AB,BC,AC,T,D
//   source,1,1,1,99.2,100,101794,101878,103569,86109,135023
//
// A time column may be left out: with only live_time the rates are counts
// over live time and the common time is the largest live time; with only
// real_time the counts are taken as already free of dead time. Instead of
// the counts, the rates may be given in AB_cps, BC_cps, AC_cps, T_cps and
// D_cps (the counter's own live-time corrected rates). An optional
// start_time column gives each run's start as an ISO 8601 date and time
// (2026-12-22T08:00:00Z; without an offset, on the counter's clock).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "import/import.hpp"
#include "import/text.hpp"
#include "support/error.hpp"
#include "support/strings.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix::import {

namespace {

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  for (;;) {
    const auto at = line.find(',', start);
    cells.push_back(trimmed(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return cells;
}

const std::vector<std::string> KNOWN = {"role",  "source", "point", "repetition", "live_time", "real_time",
                                        "ab",    "bc",     "ac",    "t",          "d",         "ab_cps",
                                        "bc_cps", "ac_cps", "t_cps", "d_cps", "start_time",
                                        "a_cps",  "b_cps",  "c_cps"};

std::string shown_number(double v) {
  return formatted("%.10g", v);
}

// The heading row of a table and what its columns say.
struct Heading {
  int line = 0;                               // 1-based
  std::size_t index = 0;                      // of the heading in the lines
  std::vector<std::string_view> names;        // as written
  std::map<std::string, std::size_t> column;  // by lower-case name
  bool has_live = false, has_real = false;    // the time columns
  bool rates = false;                         // the five rates, not the five counts
};

// The first line that is neither blank nor a comment names the columns:
// each a known name, once, with role, source, point, repetition, a time
// and one whole set of counts or rates.
Heading read_heading(const std::string& path, const std::vector<std::string_view>& lines) {
  Heading h;
  for (; h.index < lines.size(); ++h.index) {
    const std::string_view l = trimmed(lines[h.index]);
    if (!l.empty() && l.front() != '#') break;
  }
  if (h.index == lines.size())
    throw Error::in_file(path, 0, "expected a heading row naming the columns (the table is empty)");
  h.line = static_cast<int>(h.index + 1);
  h.names = split_commas(lines[h.index]);
  for (std::size_t i = 0; i < h.names.size(); ++i) {
    const std::string name = lower(h.names[i]);
    if (std::find(KNOWN.begin(), KNOWN.end(), name) == KNOWN.end())
      throw Error::in_file(
          path, h.line,
          "unknown column \"" + std::string(h.names[i]) +
              "\" (expected role, source, point, repetition, live_time, real_time, start_time, and AB, BC, "
              "AC, T, D or AB_cps, BC_cps, AC_cps, T_cps, D_cps, and the singles A_cps, B_cps, C_cps)");
    if (!h.column.emplace(name, i).second)
      throw Error::in_file(path, h.line, "the column \"" + std::string(h.names[i]) + "\" is named twice");
  }
  for (const char* need : {"role", "source", "point", "repetition"})
    if (!h.column.count(need))
      throw Error::in_file(path, h.line, std::string("the column \"") + need + "\" is missing");
  h.has_live = h.column.count("live_time") > 0;
  h.has_real = h.column.count("real_time") > 0;
  if (!h.has_live && !h.has_real)
    throw Error::in_file(path, h.line, "expected a live_time or a real_time column (or both)");
  int counts_given = 0, rates_given = 0;
  for (const char* ch : CHANNEL_NAMES) {
    counts_given += static_cast<int>(h.column.count(lower(ch)));
    rates_given += static_cast<int>(h.column.count(lower(ch) + "_cps"));
  }
  if (!((counts_given == CHANNELS && rates_given == 0) || (rates_given == CHANNELS && counts_given == 0)))
    throw Error::in_file(path, h.line,
                         "expected the five counts AB, BC, AC, T, D or the five rates AB_cps, BC_cps, "
                         "AC_cps, T_cps, D_cps (one set, whole)");
  h.rates = rates_given == CHANNELS;
  return h;
}

// One row of runs: its cells by column name, and the readers of a cell
// that refuse it with the table, the line and the column.
struct Row {
  const std::string& path;
  int line;
  const Heading& h;
  std::vector<std::string_view> cells;

  std::string_view cell(const std::string& name) const { return cells[h.column.at(name)]; }
  double number(const std::string& name, const char* what) const {
    const std::optional<double> v = parse_real(cell(name));
    if (!v || *v < 0)
      throw Error::at_line_key(path, line, name,
                               std::string("expected ") + what + ", a finite number not below zero, found " +
                                   shown(std::string(cell(name))));
    return *v;
  }
  int whole(const std::string& name) const {
    const std::optional<int> v = parse_int(cell(name));
    if (!v || *v < 1)
      throw Error::at_line_key(path, line, name,
                               "expected a whole number from 1, found " + shown(std::string(cell(name))));
    return *v;
  }
};

// The role, source, point and repetition of a run.
void read_place(const Row& row, CountingRun& r) {
  const std::string role = lower(row.cell("role"));
  if (role == "source") {
    r.role = Role::Source;
    r.source = row.whole("source");
  } else if (role == "background") {
    r.role = Role::Background;  // its source column is not read
  } else {
    throw Error::at_line_key(row.path, row.line, "role",
                             "expected source or background, found " + shown(std::string(row.cell("role"))));
  }
  r.point = row.whole("point");
  r.repetition = row.whole("repetition");
}

// The times and the rates of the five channels: the rates as given, or the
// counts over the live time (else the real time).
void read_channels(const Row& row, CountingRun& r) {
  const Heading& h = row.h;
  const double live = h.has_live ? row.number("live_time", "a live time in s") : 0;
  const double real = h.has_real ? row.number("real_time", "a real time in s") : live;
  if (h.has_live && (live <= 0 || live > real))
    throw Error::at_line_key(row.path, row.line, "live_time",
                             "the live time must be above zero and not above the real time");
  if (!h.has_live && real <= 0)
    throw Error::at_line_key(row.path, row.line, "real_time", "the real time must be above zero");
  r.real_time = real;
  const double time = h.has_live ? live : real;
  const std::string time_name = h.has_live ? "live_time" : "real_time";
  for (int j = 0; j < CHANNELS; ++j) {
    const auto J = static_cast<std::size_t>(j);
    const std::string name = lower(CHANNEL_NAMES[J]);
    if (h.rates) {
      r.rate[J] = row.number(name + "_cps", "a count rate in 1/s");
    } else {
      r.counts[J] = row.number(name, "a number of counts");
      r.rate[J] = *r.counts[J] / time;
      // A time far below any counting time (5e-318 s, say) overflows the rate.
      if (!std::isfinite(r.rate[J]))
        throw Error::at_line_key(row.path, row.line, name,
                                 "expected a finite count rate, found " + std::string(row.cell(name)) +
                                     " counts in " + std::string(row.cell(time_name)) + " s");
    }
  }
  if (h.has_live)
    for (auto& each : r.live) each = live;
  // The singles: the rate of every pulse of each tube, live-time corrected,
  // for the accidental coincidences.
  const int singles = static_cast<int>(h.column.count("a_cps") + h.column.count("b_cps") + h.column.count("c_cps"));
  if (singles == 3) {
    r.singles = std::array<double, 3>{row.number("a_cps", "a count rate in 1/s"), row.number("b_cps", "a count rate in 1/s"),
                                      row.number("c_cps", "a count rate in 1/s")};
  } else if (singles != 0) {
    throw Error::in_file(row.path, row.line, "expected the singles of all three tubes, A_cps, B_cps and C_cps, or none");
  }
  for (std::size_t j = 0; j < r.registered.size(); ++j) r.registered[j] = r.rate[j];
}

// The checks that counter files get: whole counts, no triple rate above a
// double rate (every triple event is in all three doubles), and D, the
// logical sum of the doubles, equal to AB + BC + AC - 2 T within the digits
// the values are written with.
void check_channels(const Row& row, const CountingRun& r) {
  const bool rates = row.h.rates;
  const auto col = [&](std::size_t J) { return lower(CHANNEL_NAMES[J]) + (rates ? "_cps" : ""); };
  const auto label = [&](std::size_t J) {
    return std::string(CHANNEL_NAMES[J]) + (rates ? "_cps" : "") + " = " + std::string(row.cell(col(J)));
  };
  std::array<double, CHANNELS> given{};
  double tolerance = 0;
  for (std::size_t J = 0; J < given.size(); ++J) {
    given[J] = rates ? r.rate[J] : *r.counts[J];
    if (!rates && given[J] != std::floor(given[J]))
      throw Error::at_line_key(row.path, row.line, col(J),
                               "expected a whole number of counts, found " + shown(row.cell(col(J))));
    if (!rates && given[J] > MAX_REGISTERED_COUNTS)
      throw Error::at_line_key(row.path, row.line, col(J),
                               "expected at most " + std::string(MAX_REGISTERED_COUNTS_TEXT) +
                                   " counts (what a counter registers in one run), found " + shown(row.cell(col(J))));
    tolerance += (J == 3 ? 2 : 1) * half_unit_of_last_digit(row.cell(col(J)));
  }
  for (std::size_t J = 0; J < 3; ++J)
    if (given[3] >
        given[J] + half_unit_of_last_digit(row.cell(col(3))) + half_unit_of_last_digit(row.cell(col(J))))
      throw Error::in_file(row.path, row.line,
                           "the triple " + label(3) + " is above the double " + label(J) +
                               " (every triple coincidence is also a double one)");
  const double d = given[0] + given[1] + given[2] - 2.0 * given[3];
  if (std::fabs(d - given[4]) > tolerance + 1e-12 * std::fabs(d))
    throw Error::in_file(
        row.path, row.line,
        label(4) + " is not the logical sum of the doubles, AB + BC + AC - 2 T = " + shown_number(d));
}

// The start of the run, when the table gives one.
void read_start(const Row& row, int clock_offset_minutes, CountingRun& r) {
  if (!row.h.column.count("start_time") || row.cell("start_time").empty()) return;
  r.start = iso_utc_seconds(row.cell("start_time"), clock_offset_minutes);
  if (!r.start)
    throw Error::at_line_key(row.path, row.line, "start_time",
                             "expected an ISO 8601 date and time such as 2026-12-22T08:00:00Z, found " +
                                 shown(std::string(row.cell("start_time"))));
}

}  // namespace

std::vector<CountingRun> parse_generic_table(const std::string& path, const std::string& bytes,
                                             int clock_offset_minutes) {
  const std::vector<std::string_view> lines = split_lines(bytes);
  const Heading h = read_heading(path, lines);
  std::vector<CountingRun> runs;
  for (std::size_t i = h.index + 1; i < lines.size(); ++i) {
    const std::string_view l = trimmed(lines[i]);
    if (l.empty() || l.front() == '#') continue;
    const Row row{path, static_cast<int>(i + 1), h, split_commas(l)};
    if (row.cells.size() != h.names.size())
      throw Error::in_file(path, row.line,
                           "expected " + std::to_string(h.names.size()) + " values, found " +
                               std::to_string(row.cells.size()));
    CountingRun r;
    r.origin = path + ", line " + std::to_string(i + 1);
    read_place(row, r);
    read_channels(row, r);
    check_channels(row, r);
    read_start(row, clock_offset_minutes, r);
    runs.push_back(std::move(r));
  }
  return runs;
}

}  // namespace zeplix::import
