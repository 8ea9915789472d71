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
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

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

// The names of every key that the rates are read from, made once: a file
// is looked up some hundred times, and a name made for each look would
// cost more than the look.
struct KeyNames {
  // By window - 1, dead time - 1 and coincidence channel.
  std::array<std::array<std::array<std::string, 4>, 2>, 2> counts, rate;
  // By dead time - 1 and coincidence channel; the singles' by tube.
  std::array<std::array<std::string, 4>, 2> live;
  std::array<std::array<std::string, 3>, 2> single_counts, single_live;
  std::array<std::string, 2> window, dead_time;  // by setting - 1
};

const KeyNames& key_names() {
  static const KeyNames names = [] {
    KeyNames k;
    for (int a = 1; a <= 2; ++a) {
      const auto i = static_cast<std::size_t>(a - 1);
      k.window[i] = "Coinc_Window" + std::to_string(a) + "_ns";
      k.dead_time[i] = "Pulse_Extension" + std::to_string(a) + "_ns";
      for (std::size_t c = 0; c < COINCIDENCES.size(); ++c) {
        k.live[i][c] = std::string("Live_") + COINCIDENCES[c] + std::to_string(a);
        for (int b = 1; b <= 2; ++b) {
          const auto j = static_cast<std::size_t>(b - 1);
          // Counts: the letter is the dead time, the digit the window;
          // rates: the letter is the window, the digit the dead time.
          k.counts[i][j][c] = std::string("Counts_") + COINCIDENCES[c] + "_" + setting_letter(b) + std::to_string(a);
          k.rate[i][j][c] = std::string("CPS_") + COINCIDENCES[c] + "_" + setting_letter(a) + std::to_string(b);
        }
      }
      for (std::size_t t = 0; t < 3; ++t) {
        const std::string tube(1, "ABC"[t]);
        k.single_counts[i][t] = "Counts_EXT" + std::to_string(a) + "_" + tube;
        k.single_live[i][t] = "Live_" + tube + std::to_string(a);
      }
    }
    return k;
  }();
  return names;
}

const std::string& counts_key(std::size_t channel, int window, int dead_time) {
  return key_names().counts[static_cast<std::size_t>(window - 1)][static_cast<std::size_t>(dead_time - 1)][channel];
}
const std::string& rate_key(std::size_t channel, int window, int dead_time) {
  return key_names().rate[static_cast<std::size_t>(window - 1)][static_cast<std::size_t>(dead_time - 1)][channel];
}
const std::string& live_key(std::size_t channel, int dead_time) {
  return key_names().live[static_cast<std::size_t>(dead_time - 1)][channel];
}

// A block heading: a line of its own whose first word names the block
// ("TDCR CPS,[1/s]", "TDCR Hardware").
bool is_block_heading(std::string_view line) { return line.rfind("TDCR ", 0) == 0; }

}  // namespace

namespace {

// The order of the keys: by length, then by their bytes (most keys differ
// in length, so most comparisons look at no byte).
bool key_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a.compare(b) < 0;
}

}  // namespace

std::optional<CounterFile::Entry> CounterFile::find(std::string_view key) const {
  const char* base = bytes.data();
  const auto key_of = [base](const Place& p) { return std::string_view(base + p.key_at, p.key_size); };
  const auto at = std::lower_bound(places.begin(), places.end(), key,
                                   [&](const Place& p, std::string_view k) { return key_before(key_of(p), k); });
  if (at == places.end() || key_of(*at) != key) return std::nullopt;
  return Entry{std::string_view(base + at->value_at, at->value_size), at->line};
}

CounterFile parse_counter_file(const std::string& path, std::string bytes) {
  CounterFile f;
  f.path = path;
  f.bytes = std::move(bytes);
  const std::string_view all = f.bytes;
  // The lines without their line ends (a CR before the LF dropped), a
  // byte-order mark at the start passed over, a last line without a line
  // end counted.
  std::size_t next = all.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  const auto next_line = [&](std::string_view& line) {
    if (next >= all.size()) return false;
    std::size_t end = all.find('\n', next);
    if (end == std::string_view::npos) end = all.size();
    line = all.substr(next, end - next);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    next = end + 1;
    return true;
  };
  std::string_view line1, line2;
  if (!next_line(line1) || trimmed(line1).empty())
    throw Error::in_file(path, 1, "expected the free text of the counting run (the file is empty)");
  f.text = std::string(trimmed(line1));
  if (!next_line(line2)) throw Error::in_file(path, 2, "expected the start date and time (DD-MON-YY,HH:MM:SS)");
  const auto comma = line2.find(',');
  f.start_date = std::string(trimmed(line2.substr(0, comma)));
  f.start_time = comma == std::string_view::npos ? "" : std::string(trimmed(line2.substr(comma + 1)));
  if (f.start_date.empty() || f.start_date.size() > 12 || f.start_time.empty())
    throw Error::in_file(
        path, 2, "expected the start date and time (DD-MON-YY,HH:MM:SS), found " + shown(std::string(line2)));

  // Every KEY,VALUE line up to the first that is not one; that line is
  // refused after any key given twice before it, so that the first fault
  // of the file is the one named.
  const auto place_of = [&](std::string_view v) {
    return v.empty() ? std::uint32_t{0} : static_cast<std::uint32_t>(v.data() - all.data());
  };
  f.places.reserve(128);  // a counter file has some eighty keys
  std::optional<Error> malformed;
  std::string_view raw;
  for (int number = 3; next_line(raw); ++number) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || is_block_heading(line)) continue;
    const auto at = line.find(',');
    const std::string_view key = trimmed(line.substr(0, at));
    if (at == std::string_view::npos || key.empty()) {
      malformed = Error::in_file(path, number, "expected KEY,VALUE, found " + shown(std::string(line)));
      break;
    }
    const std::string_view value = trimmed(line.substr(at + 1));
    f.places.push_back({place_of(key), static_cast<std::uint32_t>(key.size()), place_of(value),
                        static_cast<std::uint32_t>(value.size()), number});
  }
  const auto key_of = [&](const CounterFile::Place& p) { return all.substr(p.key_at, p.key_size); };
  std::sort(f.places.begin(), f.places.end(), [&](const CounterFile::Place& a, const CounterFile::Place& b) {
    const std::string_view ka = key_of(a), kb = key_of(b);
    return ka != kb ? key_before(ka, kb) : a.line < b.line;
  });
  // A key given twice: the earliest second line of any key.
  const CounterFile::Place* again = nullptr;
  const CounterFile::Place* first = nullptr;
  for (std::size_t i = 1; i < f.places.size(); ++i) {
    const CounterFile::Place& p = f.places[i];
    if (key_of(p) != key_of(f.places[i - 1])) continue;
    if (i >= 2 && key_of(p) == key_of(f.places[i - 2])) continue;  // a third line of the same key
    if (!again || p.line < again->line) again = &p, first = &f.places[i - 1];
  }
  if (again)
    throw Error::in_file(path, again->line,
                         std::string(key_of(*again)) + " is given a second time (first on line " +
                             std::to_string(first->line) + ")");
  if (malformed) throw *malformed;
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

  std::optional<CounterFile::Entry> find(std::string_view key) const { return f.find(key); }
  // The key `key` cannot be used: "PATH, line N: KEY: DETAIL" (no line
  // when the file does not give the key).
  Error error(const std::string& key, const std::string& detail) const {
    const std::optional<CounterFile::Entry> e = find(key);
    return Error::at_line_key(f.path, e ? e->line : 0, key, detail);
  }
  CounterFile::Entry need(const std::string& key, const char* what) const {
    const std::optional<CounterFile::Entry> e = find(key);
    if (!e) throw Error::in_file(f.path, 0, "the key " + key + " is missing (expected " + what + ")");
    return *e;
  }
  // The value of a key given, as text.
  std::string text(const std::string& key) const { return std::string(need(key, "").value); }
  // A finite number that is not negative: of the key, or of its entry
  // found already.
  double number(const std::string& key, const char* what) const { return number(key, need(key, what), what); }
  double number(const std::string& key, const CounterFile::Entry& e, const char* what) const {
    const std::optional<double> v = parse_real(e.value);
    if (!v || *v < 0)
      throw error(
          key, std::string("expected ") + what + ", a finite number not below zero, found " + shown(e.value));
    return *v;
  }
  double counts(const std::string& key) const { return counts(key, need(key, "a number of counts")); }
  double counts(const std::string& key, const CounterFile::Entry& e) const {
    const double v = number(key, e, "a number of counts");
    if (v != std::floor(v)) throw error(key, "expected a whole number of counts, found " + shown(e.value));
    if (v > MAX_REGISTERED_COUNTS)
      throw error(key, "expected at most " + std::string(MAX_REGISTERED_COUNTS_TEXT) +
                           " counts (what a counter registers in one run), found " + shown(e.value));
    return v;
  }
  double live(const std::string& key, double real_time) const { return live(key, need(key, "a live time in s"), real_time); }
  double live(const std::string& key, const CounterFile::Entry& e, double real_time) const {
    const double v = number(key, e, "a live time in s");
    if (v <= 0 || v > real_time)
      throw error(key, "the live time " + std::string(e.value) +
                           " s must be above zero and not above the real time (" + text("Real_Time") + " s)");
    return v;
  }
};

}  // namespace

CounterRates counter_rates(const CounterFile& f, int window, int dead_time) {
  const Reader r{f};
  const KeyNames& k = key_names();
  CounterRates out;
  out.real_time = r.number("Real_Time", "the real time in s");
  if (out.real_time <= 0) throw r.error("Real_Time", "the real time must be above zero");
  out.window_ns = r.number(k.window[static_cast<std::size_t>(window - 1)], "the coincidence window in ns");
  const std::string& dead_key = k.dead_time[static_cast<std::size_t>(dead_time - 1)];
  if (r.find(dead_key)) out.dead_time_ns = r.number(dead_key, "the extending dead time in ns");

  // The rate block against counts / live time, for every setting that the
  // file gives: a rate that disagrees beyond the digits it is printed with
  // means that the blocks do not belong together (or are read the wrong way).
  for (int w = 1; w <= 2; ++w)
    for (int d = 1; d <= 2; ++d)
      for (std::size_t c = 0; c < COINCIDENCES.size(); ++c) {
        const std::string &rate_name = rate_key(c, w, d), &counts_name = counts_key(c, w, d),
                          &live_name = live_key(c, d);
        const std::optional<CounterFile::Entry> printed = r.find(rate_name);
        if (!printed) continue;
        const std::optional<CounterFile::Entry> counts_entry = r.find(counts_name), live_entry = r.find(live_name);
        if (!counts_entry || !live_entry) continue;
        const double n = r.counts(counts_name, *counts_entry);
        const double live = r.live(live_name, *live_entry, out.real_time);
        const double rate = r.number(rate_name, *printed, "a count rate in 1/s");
        const double computed = n / live;
        // The live time is printed rounded too: its half unit, carried into
        // the rate, widens the tolerance.
        const double tolerance = half_unit_of_last_digit(printed->value) +
                                 computed * half_unit_of_last_digit(live_entry->value) / live +
                                 1e-12 * computed;
        if (std::fabs(computed - rate) > tolerance)
          throw r.error(rate_name, "the rate block gives " + std::string(printed->value) + " 1/s but " +
                                       counts_name + " / " + live_name + " = " + std::string(counts_entry->value) +
                                       " / " + std::string(live_entry->value) + " = " + std::to_string(computed) +
                                       " 1/s");
      }

  for (std::size_t c = 0; c < COINCIDENCES.size(); ++c) {
    const std::string &counts_name = counts_key(c, window, dead_time), &live_name = live_key(c, dead_time);
    out.counts[c] = r.counts(counts_name);
    out.live[c] = r.live(live_name, out.real_time);
    out.rate[c] = out.counts[c] / out.live[c];
    // A live time far below any counting time (5e-318 s, say) overflows the rate.
    if (!std::isfinite(out.rate[c]))
      throw r.error(counts_name, "expected a finite count rate, found " + r.text(counts_name) +
                                     " counts in a live time of " + r.text(live_name) + " s");
  }
  // The singles of the chosen dead time: every pulse of a tube over that
  // tube's live time. A file that gives them for all three tubes carries
  // singles.
  std::array<double, 3> singles{}, singles_counts{};
  bool all_singles = true;
  for (std::size_t t = 0; t < 3; ++t) {
    const std::string& counts = k.single_counts[static_cast<std::size_t>(dead_time - 1)][t];
    const std::string& live = k.single_live[static_cast<std::size_t>(dead_time - 1)][t];
    if (!r.find(counts) || !r.find(live)) {
      all_singles = false;
      continue;
    }
    singles_counts[t] = r.counts(counts);
    singles[t] = singles_counts[t] / r.live(live, out.real_time);
  }
  if (all_singles) {
    out.singles = singles;
    out.singles_counts = singles_counts;
  }
  // The other window at the same dead time, for the two-window estimate.
  const int other = 3 - window;
  const std::string& other_width = k.window[static_cast<std::size_t>(other - 1)];
  bool both = r.find(other_width).has_value();
  for (std::size_t c = 0; c < COINCIDENCES.size(); ++c) both = both && r.find(counts_key(c, other, dead_time));
  if (both) {
    out.other_window_ns = r.number(other_width, "the coincidence window in ns");
    std::array<double, 4> rate{};
    for (std::size_t c = 0; c < COINCIDENCES.size(); ++c)
      rate[c] = r.counts(counts_key(c, other, dead_time)) / out.live[c];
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
