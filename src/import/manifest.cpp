// Reader of the import manifest (TOML): the settings of the measurement and
// the list of counter files with the role, source, point and repetition of
// each, or the name of one generic table.
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <toml++/toml.h>

#include "import/import.hpp"
#include "import/text.hpp"
#include "support/corrections.hpp"
#include "support/error.hpp"
#include "support/time.hpp"
#include "support/toml_time.hpp"

namespace zeplix::import {

namespace {

// Keys are checked against these sets before use, so a misspelt optional key stops the import
// instead of silently leaving its default in force. A new top-level key has to be added here and
// to the list in parse_manifest's message, besides being read.
const std::set<std::string> TOP_KEYS = {"nuclide",    "date",      "description", "background_description",
                                        "masses_mg",  "point_values", "coincidence_window", "dead_time",
                                        "runs",       "table",     "reference_time", "half_life",
                                        "clock_offset", "accidentals", "resolving_time_ns",
                                        "resolving_time_uncertainty_ns"};
const std::set<std::string> HALF_LIFE_KEYS = {"value", "uncertainty", "unit"};
const std::set<std::string> RUN_KEYS = {"file", "role", "source", "point", "repetition"};

// Puts the manifest's path and the line of a node into each message. It holds the path by
// reference, so it must not outlive the string it was made from.
struct Where {
  const std::string& path;
  // The key `key` of node `n` cannot be used: "PATH, line N: KEY: DETAIL".
  Error error(const toml::node& n, const std::string& key, const std::string& detail) const {
    return Error::at_line_key(path, static_cast<int>(n.source().begin.line), key, detail);
  }
  // Dereferences the looked-up node without a test, so the key must be present in doc. read_decay
  // relies on this for description, which parse_manifest has by then read as a required key.
  Error error(const toml::table& doc, const char* key, const std::string& detail) const {
    return error(*doc.get(key), key, detail);
  }
};

// The limit is compared with the string's size in bytes, so a character outside ASCII uses up more
// than one of the places allowed.
std::string text(const Where& w, const toml::node& n, const std::string& key, std::size_t max) {
  const auto s = n.value<std::string>();
  if (!s) throw w.error(n, key, "expected a text in quotes");
  // TOML strings can hold line breaks, through an escape or a multi-line string, while a
  // description has to fit on a single line of the measurement file.
  if (s->find_first_of("\r\n") != std::string::npos)
    throw w.error(n, key, "expected one line of text (it holds a line break)");
  if (s->size() > max)
    throw w.error(
        n, key,
        "expected at most " + std::to_string(max) + " characters, found " + std::to_string(s->size()));
  return *s;
}

// A TOML float is not an integer node, so 1.0 is refused where 1 is expected. The range is
// compared on the 64-bit value before the cast, so a number such as 4294967297 is refused and
// cannot wrap round to 1.
int whole(const Where& w, const toml::node& n, const std::string& key, int lo, int hi) {
  const auto v = n.as_integer();
  if (!v || v->get() < lo || v->get() > hi)
    throw w.error(n, key, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<int>(v->get());
}

std::vector<double> reals(const Where& w, const toml::node& n, const std::string& key, bool positive) {
  const toml::array* a = n.as_array();
  if (!a || a->empty()) throw w.error(n, key, "expected a list of numbers, [1.0, 2.0, ...]");
  std::vector<double> out;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const toml::node& e = *a->get(i);
    // is_number lets through integers and floats, so [1, 2.5] is accepted while a quoted number is
    // not. TOML can also spell inf and nan, which is why each element is tested for being finite.
    const auto v = e.is_number() ? e.value<double>() : std::nullopt;
    // Elements are counted from 1 in messages: the second mass is masses_mg[2].
    const std::string name = key + "[" + std::to_string(i + 1) + "]";
    if (!v || !std::isfinite(*v)) throw w.error(e, name, "expected a finite number");
    if (positive && *v <= 0) throw w.error(e, name, "expected a number above zero");
    out.push_back(*v);
  }
  return out;
}

double real(const Where& w, const toml::node& n, const std::string& key) {
  const auto v = n.is_number() ? n.value<double>() : std::nullopt;
  if (!v || !std::isfinite(*v)) throw w.error(n, key, "expected a finite number");
  return *v;
}

// clock_offset = "+01:00": the counter's clock, ahead of UTC by that much.
int clock_offset(const Where& w, const toml::node& n) {
  const std::string s = text(w, n, "clock_offset", 16);
  // The first search starts at the first hour digit and must stop at the colon, index 3; the
  // second starts at the first minute digit and must find nothing. With the length of 6 this
  // leaves exactly two digits on each side.
  const bool form = s.size() == 6 && (s[0] == '+' || s[0] == '-') && s[3] == ':' &&
                    s.find_first_not_of("0123456789", 1) == 3 && s.find_first_not_of("0123456789", 4) == std::string::npos;
  // "+05:30" gives 5 x 60 + 30 = 330. The digits are converted only when the form is right, since
  // stoi throws its own exception on text that is no number.
  const int minutes = form ? std::stoi(s.substr(1, 2)) * 60 + std::stoi(s.substr(4, 2)) : -1;
  // Both limits are needed: "+14:30" gives 870 minutes, above 840, while "+01:75" gives 135 and is
  // caught only by the test of its minutes.
  if (!form || minutes > 14 * 60 || std::stoi(s.substr(4, 2)) > 59)
    throw w.error(n, "clock_offset",
                  "expected the offset of the counter's clock from UTC, \"+HH:MM\" or "
                  "\"-HH:MM\" from -14:00 to +14:00, found " +
                      shown(s));
  // The sign is applied to the total, so "-03:30" becomes -210 and "-00:30" becomes -30, although
  // its hours are zero.
  return s[0] == '-' ? -minutes : minutes;
}

// reference_time and [half_life] (value, uncertainty, unit), both or
// neither; the description then shares its line with the decay note.
void read_decay(const Where& w, const toml::table& doc, Manifest& m) {
  // Read before the early return below, because the clock offset also applies to manifests without
  // a decay correction.
  if (const toml::node* n = doc.get("clock_offset")) m.clock_offset_minutes = clock_offset(w, *n);
  const toml::node* ref = doc.get("reference_time");
  const toml::node* hl = doc.get("half_life");
  if (!ref && !hl) return;
  if (!ref)
    throw Error::in_file(w.path, 0, "half_life is given without reference_time (a decay correction needs both)");
  if (!hl) throw w.error(*ref, "reference_time", "given without [half_life] (a decay correction needs both)");
  const std::optional<double> when = ref->is_date_time() ? toml_utc_seconds(*ref) : std::nullopt;
  if (!when)
    throw w.error(*ref, "reference_time",
                  "expected a TOML date and time such as 2026-12-22T08:00:00Z (without an offset it is UTC)");
  // Outside these years a date is a typing error.
  if (const int year = ref->as_date_time()->get().date.year; year < 1900 || year > 2199)
    throw w.error(*ref, "reference_time", "the year " + std::to_string(year) + " is not from 1900 to 2199");
  const toml::table* t = hl->as_table();
  if (!t) throw w.error(*hl, "half_life", "expected a table [half_life] of value, uncertainty, unit");
  for (auto&& [key, node] : *t)
    if (!HALF_LIFE_KEYS.count(std::string(key.str())))
      throw w.error(node, "half_life." + std::string(key.str()),
                    "unknown key (expected value, uncertainty, unit)");
  // Throws on the first request for a missing key, so the repeated calls below for the same key,
  // made to place an error, cannot fail.
  const auto need = [&](const char* key) -> const toml::node& {
    const toml::node* n = t->get(key);
    if (!n) throw Error::in_file(w.path, 0, std::string("the key half_life.") + key + " is missing");
    return *n;
  };
  const std::string unit = text(w, need("unit"), "half_life.unit", 8);
  // The seconds in one unit; empty for a unit that is not known.
  const std::optional<double> scale = unit_seconds(unit);
  if (!scale)
    throw w.error(need("unit"), "half_life.unit",
                  "expected s, min, h, d or a (365.25 d), found " + shown(unit));
  const double value = real(w, need("value"), "half_life.value");
  const double u = real(w, need("uncertainty"), "half_life.uncertainty");
  if (!(value > 0)) throw w.error(need("value"), "half_life.value", "expected a half-life above zero");
  // From 1 s (a shorter life cannot be counted over runs of seconds) to
  // 1e20 a (beyond every measured beta decay).
  if (value * *scale < 1.0 || value * *scale > 1e20 * *unit_seconds("a"))
    throw w.error(need("value"), "half_life.value", "expected a half-life from 1 s to 1e20 a");
  // Zero is accepted: the half-life is then taken as exact.
  if (u < 0) throw w.error(need("uncertainty"), "half_life.uncertainty", "an uncertainty cannot be negative");
  // Everything is stored in seconds: value 10 and uncertainty 0.5 with unit "d" become 864000 and
  // 43200. Nothing is stored until both numbers and the unit have passed their checks.
  m.decay = Manifest::Decay{*when, value * *scale, u * *scale};
  // The shortest note of a decay correction, its compact spelling (the
  // import writes the full one where it fits).
  ImportCorrections c;
  c.decay_reference = *when;
  c.items.push_back(decay_item(*when));
  const std::string note = compact_correction_note(c);
  // The subtraction is unsigned, so the note must stay within DESCRIPTION_WIDTH; a longer one
  // would wrap round to a huge room. The description must already be in m when this is reached.
  const std::size_t room = DESCRIPTION_WIDTH - note.size();
  if (m.description.size() > room)
    throw w.error(doc, "description",
                  "expected at most " + std::to_string(room) +
                      " characters with a decay correction (the description line also holds \"" + note +
                      "\"), found " + std::to_string(m.description.size()));
}

// A key the manifest must give.
const toml::node& needed(const Where& w, const toml::table& doc, const char* key) {
  const toml::node* n = doc.get(key);
  if (!n) throw Error::in_file(w.path, 0, "the key " + std::string(key) + " is missing");
  return *n;
}

// The path of a file the manifest names, relative to the manifest's folder.
std::string resolved(const std::string& manifest, const std::string& file) {
  // For manifest "runs/set1/m.toml" and file "../data/a.csv" this gives "runs/data/a.csv"; an
  // absolute file replaces the folder. The path is simplified as text only, so the file need not
  // exist and symbolic links are not followed.
  return (std::filesystem::path(manifest).parent_path() / file).lexically_normal().string();
}

// One entry of runs, the i-th (0-based): its file, listed once (`listed`
// holds the files of the entries before it and their lines), role, source,
// point and repetition.
ManifestRun read_run(const Where& w, const toml::node& e, std::size_t i, std::map<std::string, int>& listed) {
  const std::string name = "runs[" + std::to_string(i + 1) + "]";
  const toml::table* t = e.as_table();
  if (!t) throw w.error(e, name, "expected { file = ..., role = ..., point = ..., repetition = ... }");
  for (auto&& [key, node] : *t)
    if (!RUN_KEYS.count(std::string(key.str())))
      throw w.error(node, name + "." + std::string(key.str()),
                    "unknown key (expected file, role, source, point, repetition)");
  // Unlike a missing top-level key, a missing key here can be placed: the error carries the line
  // of the entry.
  const auto field = [&](const char* key) -> const toml::node& {
    const toml::node* n = t->get(key);
    if (!n) throw w.error(e, name, std::string("the key ") + key + " is missing");
    return *n;
  };
  ManifestRun r;
  r.line = static_cast<int>(e.source().begin.line);
  r.file = text(w, field("file"), name + ".file", 4096);
  r.path = resolved(w.path, r.file);
  // One counting run is one file: the same file twice would count its
  // counts twice.
  const auto [seen, first] = listed.emplace(r.path, r.line);
  // emplace changes nothing when the path is already there, so seen->second is still the earlier
  // entry's line. The resolved path is compared, so "a.csv" and "./a.csv" count as one file.
  if (!first)
    throw w.error(field("file"), name + ".file",
                  r.file + " is listed a second time (first on line " + std::to_string(seen->second) + ")");
  const std::string role = text(w, field("role"), name + ".role", 16);
  if (role == "source") {
    r.role = Role::Source;
    r.source = whole(w, field("source"), name + ".source", 1, 1000000);
  } else if (role == "background") {
    r.role = Role::Background;
    // The source number stays at its default 0, which stands for the background. A number given
    // anyway is refused, not ignored.
    if (const toml::node* n = t->get("source"))
      throw w.error(*n, name + ".source", "a background run has no source number (leave it out)");
  } else {
    throw w.error(field("role"), name + ".role", "expected \"source\" or \"background\", found " + shown(role));
  }
  // Point and repetition are each checked for range alone, not against the other entries.
  r.point = whole(w, field("point"), name + ".point", 1, 1000000);
  r.repetition = whole(w, field("repetition"), name + ".repetition", 1, 1000000);
  return r;
}

// The list of counter files with their coincidence window and dead-time
// setting.
void read_runs(const Where& w, const toml::table& doc, const toml::node& runs, Manifest& m) {
  // Both settings are required with counter files and have no default, since they choose which
  // counts and live times are used.
  m.window = whole(w, needed(w, doc, "coincidence_window"), "coincidence_window", 1, 2);
  m.dead_time = whole(w, needed(w, doc, "dead_time"), "dead_time", 1, 2);
  const toml::array* list = runs.as_array();
  if (!list || list->empty())
    throw w.error(runs, "runs", "expected a list of runs, [{ file = ..., role = ..., ... }, ...]");
  m.runs.reserve(list->size());
  // Shared by all calls of read_run in the loop, so that a repeated file is found wherever it
  // stands in the list.
  std::map<std::string, int> listed;  // resolved path -> line
  for (std::size_t i = 0; i < list->size(); ++i) m.runs.push_back(read_run(w, *list->get(i), i, listed));
}

}  // namespace

// The first fault found ends the reading with an Error. The order matters: description is read
// before read_decay measures it against the note, and the accidentals settings are read before the
// branch on runs or table, which checks them against the kind of input.
Manifest parse_manifest(const std::string& path, const std::string& bytes) {
  toml::table doc;
  try {
    // The parser's own exception is turned into an Error here, so a syntax fault is reported like
    // any other, with its line.
    doc = toml::parse(bytes, path);
  } catch (const toml::parse_error& e) {
    throw Error::in_file(path, static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  const Where w{path};
  Manifest m;
  m.path = path;
  for (auto&& [key, node] : doc)
    if (!TOP_KEYS.count(std::string(key.str())))
      throw w.error(node, std::string(key.str()),
                    "unknown key (expected one of nuclide, date, "
                    "description, background_description, masses_mg, "
                    "point_values, coincidence_window, dead_time, runs, "
                    "table, reference_time, half_life, clock_offset, accidentals, "
                    "resolving_time_ns, resolving_time_uncertainty_ns)");

  if (const toml::node* n = doc.get("nuclide")) m.nuclide = text(w, *n, "nuclide", 9);
  if (const toml::node* n = doc.get("date")) m.date = text(w, *n, "date", 12);
  // RATE_NOTE takes 31 of the 80 characters, which leaves 49 for the description.
  m.description = text(w, needed(w, doc, "description"), "description", DESCRIPTION_ROOM);
  if (const toml::node* n = doc.get("background_description"))
    m.background_description = text(w, *n, "background_description", DESCRIPTION_ROOM);
  // Masses must be above zero; point values, read next, may be zero or negative.
  m.masses_mg = reals(w, needed(w, doc, "masses_mg"), "masses_mg", true);
  if (const toml::node* n = doc.get("point_values")) m.point_values = reals(w, *n, "point_values", false);

  read_decay(w, doc, m);
  m.description_line = static_cast<int>(doc.get("description")->source().begin.line);
  // Without this key the setting stays by_default, which differs from "none": subtraction then
  // depends on whether every run gives singles.
  if (const toml::node* n = doc.get("accidentals")) {
    const std::string a = text(w, *n, "accidentals", 16);
    if (a == "singles") m.accidentals = Manifest::Accidentals::singles;
    else if (a == "none") m.accidentals = Manifest::Accidentals::none;
    else throw w.error(*n, "accidentals", "expected \"singles\" or \"none\", found " + shown(a));
    m.accidentals_line = static_cast<int>(n->source().begin.line);
  }
  if (const toml::node* n = doc.get("resolving_time_ns")) {
    const std::optional<double> v = n->value<double>();
    // From 1 ns to 10 us: the coincidence windows of liquid scintillation
    // counters are some tens to a few hundred ns.
    if (!v || !std::isfinite(*v) || *v < 1.0 || *v > 10000.0)
      throw w.error(*n, "resolving_time_ns", "expected a resolving time from 1 to 10000 ns");
    m.resolving_time_ns = *v;
  }
  if (const toml::node* n = doc.get("resolving_time_uncertainty_ns")) {
    // The standard uncertainty of the resolving time: at most the window
    // (checked with each run's window at the subtraction).
    const std::optional<double> v = n->value<double>();
    if (!v || !std::isfinite(*v) || *v < 0.0 || *v > 10000.0)
      throw w.error(*n, "resolving_time_uncertainty_ns", "expected a standard uncertainty from 0 to 10000 ns");
    m.resolving_time_uncertainty_ns = *v;
    m.resolving_time_uncertainty_line = static_cast<int>(n->source().begin.line);
  }

  const toml::node* runs = doc.get("runs");
  const toml::node* table = doc.get("table");
  // True when both are missing and also when both are given, so exactly one passes.
  if ((runs == nullptr) == (table == nullptr))
    throw Error::in_file(path, 0, "expected either runs (the counter files) or table (a generic table), one of them");
  if (runs) {
    read_runs(w, doc, *runs, m);
    // Refused so that there are not two statements of the same window that could disagree.
    if (const toml::node* n = doc.get("resolving_time_ns"))
      throw w.error(*n, "resolving_time_ns", "the resolving time of counter files is their coincidence window (leave it out)");
    // m.table stays empty on this path and m.runs stays empty on the other, which tells the two
    // kinds of input apart.
    return m;
  }
  m.table = resolved(path, text(w, *table, "table", 4096));
  // Only an explicit "singles" demands the resolving time; by_default and "none" pass without it.
  if (m.accidentals == Manifest::Accidentals::singles && !m.resolving_time_ns)
    throw w.error(*doc.get("accidentals"), "accidentals",
                  "accidentals = \"singles\" with a table needs resolving_time_ns, the counter's coincidence "
                  "window in ns");
  // With a table, window and dead_time keep their value 0, which is no valid setting.
  for (const char* key : {"coincidence_window", "dead_time"})
    if (const toml::node* n = doc.get(key))
      throw w.error(*n, key, "a generic table has no settings to choose (leave it out)");
  return m;
}

}  // namespace zeplix::import
