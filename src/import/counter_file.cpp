// Reader of counter files: one text file per counting run, with a line of
// free text, the start date and time, and blocks of KEY,VALUE lines (count
// rates, counts, timers, hardware settings).
//
// Key names carry the two settings in different places. In the counts
// block the letter is the dead-time setting (N the first, M the second) and
// the digit the coincidence window: Counts_AB_M1 is dead time 2, window 1,
// and goes with the live time Live_AB2. In the rate block it is the other
// way round: the letter is the window and the digit the dead time, so
// CPS_AB_N2 = Counts_AB_M1 / Live_AB2. Every rate is computed here from
// counts and live time; the rate block only serves as a check.
#include <cmath>
#include <string>

#include "import/import.hpp"
#include "import/text.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

namespace zeplix::import {

namespace {

// The coincidence channels of the counter, in the program's channel order
// (ABC is the triple coincidence T).
constexpr std::array<const char*, 4> COINCIDENCES = {"AB", "BC", "AC", "ABC"};

char setting_letter(int setting) { return setting == 1 ? 'N' : 'M'; }

std::string counts_key(const char* ch, int window, int dead_time) {
  return std::string("Counts_") + ch + "_" + setting_letter(dead_time) + std::to_string(window);
}
std::string rate_key(const char* ch, int window, int dead_time) {
  return std::string("CPS_") + ch + "_" + setting_letter(window) + std::to_string(dead_time);
}
std::string live_key(const char* ch, int dead_time) {
  return std::string("Live_") + ch + std::to_string(dead_time);
}

// A block heading: a line of its own whose first word names the block
// ("TDCR CPS,[1/s]", "TDCR Hardware").
bool is_block_heading(std::string_view line) { return line.rfind("TDCR ", 0) == 0; }

}  // namespace

CounterFile parse_counter_file(const std::string& path, const std::string& bytes) {
  CounterFile f;
  f.path = path;
  const std::vector<std::string_view> lines = split_lines(bytes);
  if (lines.empty() || trimmed(lines[0]).empty())
    throw Error::in_file(path, 1, "expected the free text of the counting run (the file is empty)");
  f.text = std::string(trimmed(lines[0]));
  if (lines.size() < 2)
    throw Error::in_file(path, 2, "expected the start date and time (DD-MON-YY,HH:MM:SS)");
  const std::string_view line2 = lines[1];
  const auto comma = line2.find(',');
  f.start_date = std::string(trimmed(line2.substr(0, comma)));
  f.start_time = comma == std::string_view::npos ? "" : std::string(trimmed(line2.substr(comma + 1)));
  if (f.start_date.empty() || f.start_date.size() > 12 || f.start_time.empty())
    throw Error::in_file(
        path, 2, "expected the start date and time (DD-MON-YY,HH:MM:SS), found " + shown(std::string(line2)));

  f.keys.reserve(lines.size());  // one entry a line at most: the table is never rehashed
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const std::string_view line = trimmed(lines[i]);
    if (line.empty() || is_block_heading(line)) continue;
    const auto at = line.find(',');
    const std::string key(trimmed(line.substr(0, at)));
    if (at == std::string_view::npos || key.empty())
      throw Error::in_file(path, number, "expected KEY,VALUE, found " + shown(std::string(line)));
    const auto [it, inserted] =
        f.keys.emplace(key, CounterFile::Entry{std::string(trimmed(line.substr(at + 1))), number});
    if (!inserted)
      throw Error::in_file(
          path, number,
          key + " is given a second time (first on line " + std::to_string(it->second.line) + ")");
  }
  return f;
}

namespace {

// Digits only, the whole text.
std::optional<int> digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return std::nullopt;
  return parse_int(s);
}

}  // namespace

std::optional<double> counter_start(const CounterFile& f, int clock_offset_minutes) {
  static constexpr std::array<const char*, 12> MONTHS = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const std::string_view d = f.start_date, t = f.start_time;
  if ((d.size() != 9 && d.size() != 11) || d[2] != '-' || d[6] != '-' || t.size() != 8 || t[2] != ':' || t[5] != ':')
    return std::nullopt;
  const std::optional<int> day = digits(d.substr(0, 2), 2), year = digits(d.substr(7), d.size() - 7);
  int month = 0;
  for (std::size_t i = 0; i < MONTHS.size(); ++i)
    if (d.substr(3, 3) == MONTHS[i]) month = static_cast<int>(i) + 1;
  const std::optional<int> h = digits(t.substr(0, 2), 2), mi = digits(t.substr(3, 2), 2), sec = digits(t.substr(6, 2), 2);
  if (!day || !year || month == 0 || !h || !mi || !sec) return std::nullopt;
  static constexpr std::array<int, 12> DAYS = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = d.size() == 9 ? 2000 + *year : *year;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (*day < 1 || *day > DAYS[static_cast<std::size_t>(month - 1)] || (month == 2 && *day == 29 && !leap) || *h > 23 ||
      *mi > 59 || *sec > 59)
    return std::nullopt;
  return utc_seconds(y, month, *day, *h, *mi, *sec) - clock_offset_minutes * 60.0;
}

namespace {

struct Reader {
  const CounterFile& f;

  const CounterFile::Entry* find(const std::string& key) const {
    const auto it = f.keys.find(key);
    return it == f.keys.end() ? nullptr : &it->second;
  }
  // The key `key` cannot be used: "PATH, line N: KEY: DETAIL" (no line
  // when the file does not give the key).
  Error error(const std::string& key, const std::string& detail) const {
    const CounterFile::Entry* e = find(key);
    return Error::at_line_key(f.path, e ? e->line : 0, key, detail);
  }
  const CounterFile::Entry& need(const std::string& key, const char* what) const {
    const CounterFile::Entry* e = find(key);
    if (!e) throw Error::in_file(f.path, 0, "the key " + key + " is missing (expected " + what + ")");
    return *e;
  }
  // A finite number that is not negative.
  double number(const std::string& key, const char* what) const {
    const CounterFile::Entry& e = need(key, what);
    const std::optional<double> v = parse_real(e.value);
    if (!v || *v < 0)
      throw error(
          key, std::string("expected ") + what + ", a finite number not below zero, found " + shown(e.value));
    return *v;
  }
  double counts(const std::string& key) const {
    const double v = number(key, "a number of counts");
    if (v != std::floor(v))
      throw error(key, "expected a whole number of counts, found " + shown(need(key, "").value));
    if (v > MAX_REGISTERED_COUNTS)
      throw error(key, "expected at most " + std::string(MAX_REGISTERED_COUNTS_TEXT) +
                           " counts (what a counter registers in one run), found " + shown(need(key, "").value));
    return v;
  }
  double live(const std::string& key, double real_time) const {
    const double v = number(key, "a live time in s");
    if (v <= 0 || v > real_time)
      throw error(key, "the live time " + need(key, "").value +
                           " s must be above zero and not above the real time (" +
                           need("Real_Time", "").value + " s)");
    return v;
  }
};

}  // namespace

CounterRates counter_rates(const CounterFile& f, int window, int dead_time) {
  const Reader r{f};
  CounterRates out;
  out.real_time = r.number("Real_Time", "the real time in s");
  if (out.real_time <= 0) throw r.error("Real_Time", "the real time must be above zero");
  out.window_ns = r.number("Coinc_Window" + std::to_string(window) + "_ns", "the coincidence window in ns");
  const std::string dead_key = "Pulse_Extension" + std::to_string(dead_time) + "_ns";
  if (r.find(dead_key)) out.dead_time_ns = r.number(dead_key, "the extending dead time in ns");

  // The rate block against counts / live time, for every setting that the
  // file gives: a rate that disagrees beyond the digits it is printed with
  // means that the blocks do not belong together (or are read the wrong way).
  for (int w = 1; w <= 2; ++w)
    for (int d = 1; d <= 2; ++d)
      for (const char* ch : COINCIDENCES) {
        const CounterFile::Entry* printed = r.find(rate_key(ch, w, d));
        if (!printed || !r.find(counts_key(ch, w, d)) || !r.find(live_key(ch, d))) continue;
        const double n = r.counts(counts_key(ch, w, d));
        const double live = r.live(live_key(ch, d), out.real_time);
        const double rate = r.number(rate_key(ch, w, d), "a count rate in 1/s");
        const double computed = n / live;
        // The live time is printed rounded too: its half unit, carried into
        // the rate, widens the tolerance.
        const double tolerance = half_unit_of_last_digit(printed->value) +
                                 computed * half_unit_of_last_digit(r.need(live_key(ch, d), "").value) / live +
                                 1e-12 * computed;
        if (std::fabs(computed - rate) > tolerance)
          throw r.error(rate_key(ch, w, d),
                        "the rate block gives " + printed->value + " 1/s but " + counts_key(ch, w, d) +
                            " / " + live_key(ch, d) + " = " + r.need(counts_key(ch, w, d), "").value + " / " +
                            r.need(live_key(ch, d), "").value + " = " + std::to_string(computed) + " 1/s");
      }

  for (std::size_t c = 0; c < COINCIDENCES.size(); ++c) {
    const char* ch = COINCIDENCES[c];
    out.counts[c] = r.counts(counts_key(ch, window, dead_time));
    out.live[c] = r.live(live_key(ch, dead_time), out.real_time);
    out.rate[c] = out.counts[c] / out.live[c];
    // A live time far below any counting time (5e-318 s, say) overflows the rate.
    if (!std::isfinite(out.rate[c]))
      throw r.error(counts_key(ch, window, dead_time),
                    "expected a finite count rate, found " +
                        r.need(counts_key(ch, window, dead_time), "").value + " counts in a live time of " +
                        r.need(live_key(ch, dead_time), "").value + " s");
  }
  // The singles of the chosen dead time: every pulse of a tube over that
  // tube's live time. A file that gives them for all three tubes carries
  // singles.
  std::array<double, 3> singles{}, singles_counts{};
  bool all_singles = true;
  for (int t = 0; t < 3; ++t) {
    const std::string tube(1, "ABC"[t]);
    const std::string counts = "Counts_EXT" + std::to_string(dead_time) + "_" + tube;
    const std::string live = "Live_" + tube + std::to_string(dead_time);
    if (!r.find(counts) || !r.find(live)) {
      all_singles = false;
      continue;
    }
    singles_counts[static_cast<std::size_t>(t)] = r.counts(counts);
    singles[static_cast<std::size_t>(t)] = singles_counts[static_cast<std::size_t>(t)] / r.live(live, out.real_time);
  }
  if (all_singles) {
    out.singles = singles;
    out.singles_counts = singles_counts;
  }
  // The other window at the same dead time, for the two-window estimate.
  const int other = 3 - window;
  const std::string other_width = "Coinc_Window" + std::to_string(other) + "_ns";
  bool both = r.find(other_width) != nullptr;
  for (const char* ch : COINCIDENCES) both = both && r.find(counts_key(ch, other, dead_time));
  if (both) {
    out.other_window_ns = r.number(other_width, "the coincidence window in ns");
    std::array<double, 4> rate{};
    for (std::size_t c = 0; c < COINCIDENCES.size(); ++c)
      rate[c] = r.counts(counts_key(COINCIDENCES[c], other, dead_time)) / out.live[c];
    if (out.other_window_ns != out.window_ns) out.other_window_rate = rate;
  }
  // D, the logical sum of the three doubles: every triple event is in all
  // three doubles, so it is counted twice too many in their sum.
  out.rate[4] = out.rate[0] + out.rate[1] + out.rate[2] - 2.0 * out.rate[3];
  if (!std::isfinite(out.rate[4]))
    throw Error::in_file(f.path, 0,
                         "expected a finite count rate in D = AB + BC + AC - 2 T, found its rates too large");
  if (out.rate[4] < 0)
    throw Error::in_file(f.path, 0,
                         "the triple rate is above the double rates (D = AB + BC + AC - 2 T is negative)");
  return out;
}

}  // namespace zeplix::import
