// Writer and reader of the run table: a head of three comment lines (the
// layout, the measurement file with its SHA-256, the decay correction), a
// heading row naming the columns, then one row per run. Numbers are written
// in their shortest form that reads back to the same double; a text cell
// has its control characters written as \xHH, and one that holds a comma, a
// quote or a leading or trailing blank is quoted, its quotes doubled.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>

#include "import/import.hpp"
#include "import/relative_path.hpp"
#include "import/text.hpp"
#include "support/error.hpp"
#include "support/strings.hpp"
#include "support/time.hpp"

namespace zeplix::import {

namespace {

namespace fs = std::filesystem;

// Turns a RunTable into lines of comma-separated text and reads such text back. run_table_lines
// writes the head and one row per run; parse_run_table splits the text, has read_head check the
// four head lines, then passes each row through cells_of and read_record. Writer and reader share
// the head's prefixes and COLUMNS, but a value is tied to its column by position alone. The order
// of the cells in run_table_lines, of COLUMNS and of the reads in read_record therefore has to
// stay the same. Reading stops with an Error at the first thing that does not fit.
constexpr std::string_view LAYOUT_LINE = "# zeplix7 run table, layout ";
constexpr std::string_view MEASUREMENT_LINE = "# measurement: ";
constexpr std::string_view DECAY_LINE = "# decay correction: ";
constexpr std::string_view NO_DECAY = "none";

const std::vector<std::string> COLUMNS = {
    "source",         "point",          "repetition",     "counter_file",   "sha256",      "start_time",
    "real_time_s",    "live_time_AB_s", "live_time_BC_s", "live_time_AC_s", "live_time_T_s", "counts_AB",
    "counts_BC",      "counts_AC",      "counts_T",       "counts_D",       "coincidence_window",
    "window_ns",      "dead_time",      "dead_time_ns",   "decay_factor",   "line1"};
// Layout 2 adds, after line1, the accidental coincidences subtracted.
const std::vector<std::string> ACCIDENTAL_COLUMNS = {"accidentals_AB_cps", "accidentals_BC_cps",
                                                     "accidentals_AC_cps", "accidentals_T_cps"};
// Layout 3 adds their relative standard uncertainty.
constexpr const char* ACCIDENTALS_U_COLUMN = "accidentals_u_rel";
std::vector<std::string> columns_of(int layout) {
  std::vector<std::string> c = COLUMNS;
  if (layout >= 2) c.insert(c.end(), ACCIDENTAL_COLUMNS.begin(), ACCIDENTAL_COLUMNS.end());
  if (layout >= 3) c.push_back(ACCIDENTALS_U_COLUMN);
  return c;
}

std::string number(double v) {
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a point and cannot add a comma to the row.
  // The shortest form of a double takes at most 24 characters, which is why the result needs no
  // check against the buffer.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
// A missing value becomes an empty cell, which CellReader gives back as nullopt where it reads
// with `optional` set.
std::string number(const std::optional<double>& v) { return v ? number(*v) : std::string(); }
std::string number(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }

// A text cell: control characters written as \xHH (a counter's line 1 or a
// file name may hold an escape sequence, or a line break that would end
// the row), then quoted when it must be.
std::string quoted(const std::string& raw) {
  const std::string text = controls_escaped(raw);
  const bool plain = text.find_first_of(",\"") == std::string::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The cells of a row, quotes removed; nullopt for a quote that is not closed
// or text after a closing quote.
std::optional<std::vector<std::string>> cells_of(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t i = 0;
  // Each pass takes one cell and leaves i on the comma after it or at the end of the line.
  for (;;) {
    std::string cell;
    // A quote has a meaning only as the first character of a cell; further on in a plain cell it
    // is kept as it stands.
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          // Two quotes in a row stand for one and do not close the cell: "a""b" is read as a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += line[i++];
      }
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      // Without a further comma find gives npos, which min cuts to the end of the line.
      const std::size_t end = std::min(line.find(',', i), line.size());
      cell = std::string(line.substr(i, end - i));
      i = end;
    }
    cells.push_back(std::move(cell));
    // A comma at the very end still opens one more cell: "a," passes here with i on the comma, and
    // the next pass adds an empty cell, two in all. An empty last column is thus counted.
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return cells;
}

}  // namespace

std::vector<std::string> run_table_lines(const RunTable& t, const std::string& table_path) {
  std::vector<std::string> lines;
  lines.push_back(std::string(LAYOUT_LINE) + std::to_string(RUN_TABLE_LAYOUT));
  lines.push_back(std::string(MEASUREMENT_LINE) + controls_escaped(t.measurement) + ", sha256 " +
                  t.measurement_sha256);
  lines.push_back(std::string(DECAY_LINE) +
                  (t.decay ? "to " + iso_utc(t.decay->reference_time) + ", half-life " + number(t.decay->half_life) +
                                 " s, standard uncertainty " + number(t.decay->half_life_uncertainty) + " s"
                           : std::string(NO_DECAY)));
  std::string heading;
  for (const std::string& c : columns_of(RUN_TABLE_LAYOUT)) heading += (heading.empty() ? "" : ",") + c;
  const fs::path cwd = fs::current_path();  // once for the table, not once a run
  const fs::path table(table_path);
  // Each file path relative to the table's folder.
  RelativePaths relative((table.is_absolute() ? table : cwd / table).lexically_normal().parent_path(), cwd);
  lines.push_back(heading);
  for (const RunRecord& r : t.runs) {
    // The cells in the order of the columns, each after a comma but the first.
    std::string row;
    row.reserve(320);
    bool first = true;
    const auto cell = [&](std::string_view text) {
      if (!first) row += ',';
      first = false;
      row += text;
    };
    cell(std::to_string(r.source));
    cell(std::to_string(r.point));
    cell(std::to_string(r.repetition));
    cell(quoted(relative.of(r.file)));
    cell(r.sha256);
    cell(r.start ? iso_utc(*r.start) : std::string());
    cell(number(r.real_time));
    for (const auto& l : r.live) cell(number(l));
    for (const auto& n : r.counts) cell(number(n));
    cell(number(r.window));
    cell(number(r.window_ns));
    cell(number(r.dead_time));
    cell(number(r.dead_time_ns));
    cell(number(r.decay_factor));
    cell(quoted(r.text));
    for (std::size_t j = 0; j < 4; ++j) cell(r.accidentals ? number((*r.accidentals)[j]) : std::string());
    cell(r.accidentals ? number(r.accidentals_u) : std::string());
    lines.push_back(std::move(row));
  }
  return lines;
}

namespace {

// The text after `start` on line i of the table's head.
std::string_view head_line(const std::string& path, const std::vector<std::string_view>& lines, std::size_t i,
                           std::string_view start) {
  // rfind from position 0 is a test for a prefix. A file that ends too early gets the same message
  // as a wrong line, with i + 1 as the line counted from 1.
  if (i >= lines.size() || lines[i].rfind(start, 0) != 0)
    throw Error::in_file(path, static_cast<int>(i + 1),
                         "expected \"" + std::string(start) + "...\" (the head of a run table)");
  return lines[i].substr(start.size());
}

// "none", or "to <instant>, half-life <s> s, standard uncertainty <s> s".
std::optional<RunTable::Decay> decay_of(const std::string& path, const std::string& d) {
  if (d == NO_DECAY) return std::nullopt;
  std::optional<double> when, half, u;
  // The fixed parts are 12 and 25 characters long, the closing " s" 2. In "to
  // 2026-12-22T08:00:00Z, half-life 1800 s, standard uncertainty 30 s" a is 23 and b is 39, so the
  // half-life is the 4 characters from 35 and the uncertainty the 2 from 64.
  const auto a = d.find(", half-life "), b = d.find(" s, standard uncertainty ");
  if (d.rfind("to ", 0) == 0 && a != std::string::npos && b != std::string::npos && b > a && d.ends_with(" s") &&
      d.size() >= b + 27) {
    when = iso_utc_seconds(d.substr(3, a - 3));
    half = parse_real(d.substr(a + 12, b - a - 12));
    u = parse_real(d.substr(b + 25, d.size() - b - 27));
  }
  // A text of another shape leaves all three unset, so shape and numbers share one message. An
  // uncertainty of zero is accepted, a half-life of zero is not.
  if (!when || !half || !u || !(*half > 0) || *u < 0)
    throw Error::in_file(path, 3,
                         "expected \"none\" or \"to <UTC time>, half-life <s> s, standard uncertainty <s> s\"");
  return RunTable::Decay{*when, *half, *u};
}

// The four lines of the head: the layout, the measurement file and its
// digest, the decay correction and the heading row.
int read_head(const std::string& path, const std::vector<std::string_view>& lines, RunTable& t) {
  const std::string_view layout = head_line(path, lines, 0, LAYOUT_LINE);
  int version = 0;
  for (int v = 1; v <= RUN_TABLE_LAYOUT; ++v)
    if (layout == std::to_string(v)) version = v;
  if (version == 0)
    throw Error::in_file(path, 1, "expected layout 1 to " + std::to_string(RUN_TABLE_LAYOUT) + " of the run table");
  const std::string_view m = head_line(path, lines, 1, MEASUREMENT_LINE);
  const auto comma = m.rfind(", sha256 ");
  if (comma == std::string_view::npos) throw Error::in_file(path, 2, "expected the measurement file and its sha256");
  t.measurement = std::string(m.substr(0, comma));
  t.measurement_sha256 = std::string(m.substr(comma + 9));
  t.decay = decay_of(path, std::string(head_line(path, lines, 2, DECAY_LINE)));
  const auto heading = lines.size() > 3 ? cells_of(lines[3]) : std::nullopt;
  if (!heading || *heading != columns_of(version))
    throw Error::in_file(path, 4, "expected the heading row of the run table layout");
  return version;
}

// The cells of one row, read in the order of COLUMNS; a cell that cannot
// be used is refused with the table, the line and its column.
struct CellReader {
  const std::string& path;
  int line;
  const std::vector<std::string>& cells;
  // The next cell to read. text() moves it on before a value is judged, so in_cell looks up c - 1
  // and may be called only after a read.
  std::size_t c = 0;

  Error in_cell(const std::string& detail) const {
    return Error::at_line_key(path, line, columns_of(RUN_TABLE_LAYOUT)[c - 1], detail);
  }
  // A signed finite number: empty, or any finite value.
  std::optional<double> signed_real() {
    const std::string& s = text();
    if (s.empty()) return std::nullopt;
    const std::optional<double> v = parse_real(s);
    if (!v) throw in_cell("expected a finite number, found " + shown(s));
    return v;
  }
  const std::string& text() { return cells[c++]; }
  std::optional<int> whole(bool optional) {
    const std::string& s = text();
    if (optional && s.empty()) return std::nullopt;
    const std::optional<int> v = parse_int(s);
    if (!v) throw in_cell("expected a whole number, found " + shown(s));
    return v;
  }
  // Times and factors above zero, counts and widths not below.
  std::optional<double> real(bool optional, bool above_zero) {
    const std::string& s = text();
    if (optional && s.empty()) return std::nullopt;
    const std::optional<double> v = parse_real(s);
    if (!v || (above_zero ? !(*v > 0) : *v < 0))
      throw in_cell(std::string("expected a finite number ") + (above_zero ? "above zero" : "not below zero") +
                    ", found " + shown(s));
    return v;
  }
  // A registered count: empty, or a whole number up to what a counter
  // registers in one run.
  std::optional<double> count() {
    const std::string& s = text();
    if (s.empty()) return std::nullopt;
    const std::optional<double> v = parse_real(s);
    if (!v || *v < 0) throw in_cell("expected a finite number not below zero, found " + shown(s));
    if (*v != std::floor(*v)) throw in_cell("expected a whole number of counts, found " + shown(s));
    if (*v > MAX_REGISTERED_COUNTS)
      throw in_cell("expected at most " + std::string(MAX_REGISTERED_COUNTS_TEXT) +
                    " counts (what a counter registers in one run), found " + shown(s));
    return v;
  }
  std::optional<double> instant() {
    const std::string& s = text();
    if (s.empty()) return std::nullopt;
    const std::optional<double> v = iso_utc_seconds(s);
    if (!v) throw in_cell("expected a UTC time such as 2026-12-22T08:00:00Z, found " + shown(s));
    return v;
  }
};

RunRecord read_record(const std::string& path, int line, const std::vector<std::string>& cells, int version) {
  CellReader in{path, line, cells};
  RunRecord r;
  r.source = *in.whole(false);
  r.point = *in.whole(false);
  r.repetition = *in.whole(false);
  r.file = in.text();
  r.sha256 = in.text();
  r.start = in.instant();
  r.real_time = *in.real(false, true);
  for (auto& l : r.live) l = in.real(true, true);
  for (auto& n : r.counts) n = in.count();
  r.window = in.whole(true);
  r.window_ns = in.real(true, false);
  r.dead_time = in.whole(true);
  r.dead_time_ns = in.real(true, false);
  r.decay_factor = *in.real(false, true);
  r.text = in.text();
  if (version >= 2) {
    std::array<std::optional<double>, 4> acc;
    for (auto& a : acc) a = in.signed_real();
    const int given = static_cast<int>(std::count_if(acc.begin(), acc.end(), [](const auto& a) { return a.has_value(); }));
    if (given == 4) r.accidentals = std::array<double, 4>{*acc[0], *acc[1], *acc[2], *acc[3]};
    else if (given != 0) throw in.in_cell("expected the accidentals of all four channels or of none");
  }
  if (version >= 3) {
    const std::optional<double> u = in.real(true, false);
    if (u && !r.accidentals) throw in.in_cell("expected no uncertainty where no accidentals were subtracted");
    if (r.accidentals && !u) throw in.in_cell("expected the uncertainty of the accidentals subtracted");
    r.accidentals_u = u;
  }
  return r;
}

}  // namespace

RunTable parse_run_table(const std::string& path, const std::string& bytes) {
  const std::vector<std::string_view> lines = split_lines(bytes);
  RunTable t;
  const int version = read_head(path, lines, t);
  const std::size_t ncells = columns_of(version).size();
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const auto cells = cells_of(lines[i]);
    if (!cells || cells->size() != ncells)
      throw Error::in_file(path, static_cast<int>(i + 1), "expected " + std::to_string(ncells) + " cells");
    t.runs.push_back(read_record(path, static_cast<int>(i + 1), *cells, version));
  }
  return t;
}

}  // namespace zeplix::import
