#include "budget/budget_file.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "support/error.hpp"
#include "support/time.hpp"
#include "support/toml_time.hpp"
#include "budget/counts.hpp"
#include "support/file_bytes.hpp"

namespace zeplix {

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
constexpr double SECONDS_PER_YEAR = 365.25 * SECONDS_PER_DAY;  // the Julian year

// The ranges of the numbers of a budget file, after their unit. A half-life
// from 1 s (shorter lives cannot be counted over a TDCR run of minutes) to
// 1e20 a (beyond every measured beta decay); a counting interval of at most
// a year; a relative standard uncertainty of at most 1 (100 %), beyond which
// the quantity could as well be zero; dates from 1900 to 2199, outside which
// a date is a typing error.
constexpr double MIN_HALF_LIFE = 1.0;                            // s
constexpr double MAX_HALF_LIFE = 1e20 * SECONDS_PER_YEAR;        // s
constexpr double MAX_DURATION = SECONDS_PER_YEAR;                // s
constexpr double MAX_RELATIVE_UNCERTAINTY = 1.0;
constexpr int FIRST_YEAR = 1900, LAST_YEAR = 2199;
// The decay correction is exp(lambda (t0 - t_ref)) times lambda T / (1 -
// exp(-lambda T)): more than 50 half-lives between the reference time and
// the counting (a factor beyond 2^50, about 1e15) or a counting interval of
// more than 50 half-lives leave no counts of the reference activity, and a
// time typed wrong (a year 9999) is the likely cause.
constexpr double MAX_HALF_LIVES = 50.0;

std::string shown(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

double unit_seconds(const std::string& file, const std::string& key, const std::string& unit) {
  if (const std::optional<double> s = zeplix::unit_seconds(unit)) return *s;
  throw Error::at_key(file, key, "\"" + unit + "\" is not a unit of time (s, min, h, d or a)");
}

// Every key of a table must be one of `known`.
void only_keys(const std::string& file, const std::string& where, const toml::table& t,
               const std::set<std::string>& known) {
  for (const auto& [k, v] : t) {
    (void)v;
    const std::string key(k.str());
    if (!known.count(key)) throw Error::at_key(file, where.empty() ? key : where + "." + key, "unknown key");
  }
}

double number(const std::string& file, const std::string& key, const toml::node* n) {
  if (!n) throw Error::at_key(file, key, "missing");
  if (const auto v = n->value<double>()) {
    if (!std::isfinite(*v)) throw Error::at_key(file, key, "must be a finite number");
    return *v;
  }
  throw Error::at_key(file, key, "must be a number");
}

double uncertainty(const std::string& file, const std::string& key, const toml::node* n) {
  const double u = number(file, key, n);
  if (u < 0) throw Error::at_key(file, key, "an uncertainty cannot be negative");
  return u;
}

// A relative standard uncertainty: from 0 to MAX_RELATIVE_UNCERTAINTY.
double relative_uncertainty(const std::string& file, const std::string& key, const toml::node* n) {
  const double u = uncertainty(file, key, n);
  if (u > MAX_RELATIVE_UNCERTAINTY)
    throw Error::at_key(file, key,
                        shown(u) + " is not a relative standard uncertainty from 0 to " +
                            shown(MAX_RELATIVE_UNCERTAINTY) + " (a fraction, not a percentage)");
  return u;
}

// A note of a component: a line of text of at most 300 characters,
// without control characters.
std::string note_text(const std::string& file, const std::string& key, const toml::node* n) {
  const std::optional<std::string> v = n->value<std::string>();
  if (!v || v->find_first_not_of(" \t") == std::string::npos)
    throw Error::at_key(file, key, "must be a non-empty text in double quotes");
  if (v->size() > 300) throw Error::at_key(file, key, "is longer than 300 characters");
  for (const char c : *v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw Error::at_key(file, key, "holds a control character (a line break, a tab or an escape)");
  return *v;
}

double degrees_of_freedom(const std::string& file, const std::string& key, const toml::node* n) {
  const double nu = number(file, key, n);
  if (nu < 1) throw Error::at_key(file, key, "must be at least 1");
  return nu;
}

// The value, the uncertainty and the distribution of a named component:
// exactly one of relative_uncertainty, uncertainty (standard, in units of
// the value) and half_width (of a rectangular or triangular law); the
// relative standard uncertainty that follows is at most
// MAX_RELATIVE_UNCERTAINTY.
void read_factor(const std::string& file, const std::string& key, const toml::table& t, NamedComponent& c) {
  if (const toml::node* d = t.get("distribution")) {
    const std::string law = d->value_or<std::string>("");
    if (law == "normal") c.distribution = Distribution::normal;
    else if (law == "rectangular") c.distribution = Distribution::rectangular;
    else if (law == "triangular") c.distribution = Distribution::triangular;
    else if (law == "student-t") c.distribution = Distribution::student_t;
    else
      throw Error::at_key(file, key + ".distribution",
                          "must be \"normal\", \"rectangular\", \"triangular\" or \"student-t\"");
  }
  if (t.get("value")) {
    c.value = number(file, key + ".value", t.get("value"));
    // A correction factor is near 1: from 1e-6 to 1e6.
    if (!(c.value >= 1e-6 && c.value <= 1e6))
      throw Error::at_key(file, key + ".value",
                          shown(c.value) + " is not a correction factor from 1e-06 to 1e+06");
  }
  const bool bounded = c.distribution == Distribution::rectangular || c.distribution == Distribution::triangular;
  const int given = (t.get("relative_uncertainty") ? 1 : 0) + (t.get("uncertainty") ? 1 : 0) +
                    (t.get("half_width") ? 1 : 0);
  if (given != 1)
    throw Error::at_key(file, key + ".relative_uncertainty",
                        given ? "give one of relative_uncertainty, uncertainty and half_width"
                              : "missing (or uncertainty, or half_width)");
  if (t.get("half_width") && !bounded)
    throw Error::at_key(file, key + ".half_width", "is for a rectangular or triangular distribution");
  if (bounded && !t.get("half_width"))
    throw Error::at_key(file, key + ".half_width",
                        "missing (a " + std::string(distribution_name(c.distribution)) +
                            " distribution is given by its half-width)");
  std::string from = key + ".relative_uncertainty";
  if (t.get("relative_uncertainty"))
    c.relative_uncertainty = relative_uncertainty(file, from, t.get("relative_uncertainty"));
  if (t.get("uncertainty")) {
    from = key + ".uncertainty";
    c.relative_uncertainty = uncertainty(file, from, t.get("uncertainty")) / c.value;
  }
  if (t.get("half_width")) {
    from = key + ".half_width";
    c.half_width = uncertainty(file, from, t.get("half_width"));
    const double root = c.distribution == Distribution::rectangular ? std::sqrt(3.0) : std::sqrt(6.0);
    c.relative_uncertainty = c.half_width / root / c.value;
  }
  if (c.relative_uncertainty > MAX_RELATIVE_UNCERTAINTY)
    throw Error::at_key(file, from,
                        "gives a relative standard uncertainty of " + shown(c.relative_uncertainty) +
                            ", not from 0 to " + shown(MAX_RELATIVE_UNCERTAINTY) +
                            " (a fraction, not a percentage)");
  if (t.get("dof")) {
    if (bounded)
      throw Error::at_key(file, key + ".dof",
                          "a " + std::string(distribution_name(c.distribution)) +
                              " distribution has known bounds (infinite degrees of freedom)");
    c.dof = degrees_of_freedom(file, key + ".dof", t.get("dof"));
  } else if (c.distribution == Distribution::student_t) {
    throw Error::at_key(file, key + ".dof",
                        "missing (a Student t distribution needs its degrees of freedom)");
  }
}

// A TOML date, date-time or offset date-time as UTC seconds (one without
// an offset is taken as UTC), of a year the budget can hold.
double instant(const std::string& file, const std::string& key, const toml::node* n) {
  if (!n) throw Error::at_key(file, key, "missing (an ISO 8601 date and time, UTC)");
  const std::optional<double> seconds = toml_utc_seconds(*n);
  if (!seconds)
    throw Error::at_key(file, key, "must be an ISO 8601 date and time such as 2026-12-22T12:00:00Z");
  // The range is that of the instant in UTC, after its offset
  // (1900-01-01T00:00:00+01:00 is 1899-12-31T23:00:00Z).
  const double first = utc_seconds(FIRST_YEAR, 1, 1, 0, 0, 0), after = utc_seconds(LAST_YEAR + 1, 1, 1, 0, 0, 0);
  if (!(*seconds >= first && *seconds < after))
    throw Error::at_key(file, key,
                        "the year of " + iso_utc(*seconds) + " (in UTC, after its offset) is not from " +
                            std::to_string(FIRST_YEAR) + " to " + std::to_string(LAST_YEAR));
  return *seconds;
}

// [half_life]: the value and its uncertainty in a unit of time.
void read_half_life(const std::string& file, const toml::node* hl, BudgetInputs& b) {
  const toml::table* t = hl->as_table();
  if (!t) throw Error::at_key(file, "half_life", "must be a table (value, uncertainty, unit)");
  only_keys(file, "half_life", *t, {"value", "uncertainty", "unit", "note"});
  if (const toml::node* n = t->get("note")) b.notes["half_life"] = note_text(file, "half_life.note", n);
  const toml::node* unit = t->get("unit");
  b.half_life_unit = unit ? unit->value_or<std::string>("") : "s";
  const double scale = unit_seconds(file, "half_life.unit", b.half_life_unit);
  b.half_life_in_unit = number(file, "half_life.value", t->get("value"));
  if (b.half_life_in_unit <= 0) throw Error::at_key(file, "half_life.value", "must be positive");
  b.half_life_uncertainty_in_unit = uncertainty(file, "half_life.uncertainty", t->get("uncertainty"));
  b.half_life = b.half_life_in_unit * scale;
  b.half_life_uncertainty = b.half_life_uncertainty_in_unit * scale;
  // The range holds after the unit: 1e308 a is no number of seconds.
  if (!(b.half_life >= MIN_HALF_LIFE && b.half_life <= MAX_HALF_LIFE))
    throw Error::at_key(file, "half_life.value",
                        shown(b.half_life_in_unit) + " " + b.half_life_unit + " is " + shown(b.half_life) +
                            " s, not a half-life from 1 s to 1e+20 a");
  if (!(b.half_life_uncertainty < b.half_life))
    throw Error::at_key(file, "half_life.uncertainty",
                        shown(b.half_life_uncertainty_in_unit) + " " + b.half_life_unit +
                            " is not less than the half-life (a relative uncertainty below 100 %)");
}

// [relative_uncertainty]: the relative standard uncertainties of the factors.
void read_relative_uncertainties(const std::string& file, const toml::node* ru, BudgetInputs& b) {
  const toml::table* t = ru->as_table();
  if (!t) throw Error::at_key(file, "relative_uncertainty", "must be a table");
  only_keys(file, "relative_uncertainty", *t,
            {"mass", "balance", "preparation", "live_time", "background"});
  if (t->get("mass")) b.mass = relative_uncertainty(file, "relative_uncertainty.mass", t->get("mass"));
  if (t->get("balance"))
    b.balance = relative_uncertainty(file, "relative_uncertainty.balance", t->get("balance"));
  if (t->get("preparation"))
    b.preparation = relative_uncertainty(file, "relative_uncertainty.preparation", t->get("preparation"));
  if (t->get("live_time"))
    b.live_time = relative_uncertainty(file, "relative_uncertainty.live_time", t->get("live_time"));
  if (const toml::node* bg = t->get("background")) {
    if (bg->is_string()) {
      if (bg->value_or<std::string>("") != "scatter")
        throw Error::at_key(file, "relative_uncertainty.background", "must be a number or \"scatter\"");
      // "scatter": the background's uncertainty comes from the scatter
      // of its repetitions alone, as when the key is absent.
    } else {
      b.background = relative_uncertainty(file, "relative_uncertainty.background", bg);
    }
  }
}

// [kb]: the standard uncertainty of kB and its degrees of freedom.
void read_kb(const std::string& file, const toml::node* kb, BudgetInputs& b) {
  const toml::table* t = kb->as_table();
  if (!t) throw Error::at_key(file, "kb", "must be a table (uncertainty, dof)");
  only_keys(file, "kb", *t, {"uncertainty", "dof", "note"});
  if (const toml::node* n = t->get("note")) b.notes["kb"] = note_text(file, "kb.note", n);
  if (t->get("uncertainty")) {
    b.kb_uncertainty = uncertainty(file, "kb.uncertainty", t->get("uncertainty"));
    // kB itself lies within 0 to 1 cm/MeV (the --fixed-kb range).
    if (b.kb_uncertainty > 1.0)
      throw Error::at_key(
          file, "kb.uncertainty",
          shown(b.kb_uncertainty) + " cm/MeV is not a standard uncertainty of kB from 0 to 1 cm/MeV");
  }
  if (t->get("dof")) b.kb_dof = degrees_of_freedom(file, "kb.dof", t->get("dof"));
}

// [[source]]: the counting start and duration of each source.
void read_sources(const std::string& file, const toml::node* src, BudgetInputs& b) {
  const toml::array* a = src->as_array();
  if (!a) throw Error::at_key(file, "source", "must be an array of tables ([[source]])");
  for (std::size_t i = 0; i < a->size(); ++i) {
    const std::string key = "source[" + std::to_string(i + 1) + "]";
    const toml::table* t = (*a)[i].as_table();
    if (!t) throw Error::at_key(file, key, "must be a table");
    only_keys(file, key, *t, {"start", "duration"});
    SourceTiming s;
    if (t->get("start")) s.start = instant(file, key + ".start", t->get("start"));
    if (t->get("duration")) {
      s.duration = number(file, key + ".duration", t->get("duration"));
      if (!(*s.duration > 0 && *s.duration <= MAX_DURATION))
        throw Error::at_key(file, key + ".duration",
                            shown(*s.duration) +
                                " s is not a counting interval above 0 and at most a year (" +
                                shown(MAX_DURATION) + " s)");
    }
    b.sources.push_back(s);
  }
}

// [[component]]: the named factors.
void read_components(const std::string& file, const toml::node* comp, BudgetInputs& b) {
  const toml::array* a = comp->as_array();
  if (!a) throw Error::at_key(file, "component", "must be an array of tables ([[component]])");
  for (std::size_t i = 0; i < a->size(); ++i) {
    const std::string key = "component[" + std::to_string(i + 1) + "]";
    const toml::table* t = (*a)[i].as_table();
    if (!t) throw Error::at_key(file, key, "must be a table");
    only_keys(file, key, *t,
              {"name", "value", "relative_uncertainty", "uncertainty", "half_width", "distribution", "dof", "note"});
    NamedComponent c;
    const toml::node* name = t->get("name");
    if (!name || !name->is_string() || name->value_or<std::string>("").empty())
      throw Error::at_key(file, key + ".name", "must be a non-empty text");
    c.name = name->value_or<std::string>("");
    read_factor(file, key, *t, c);
    if (const toml::node* n = t->get("note")) c.note = note_text(file, key + ".note", n);
    b.components.push_back(c);
  }
}

// The decay correction needs the half-life and every start time, each
// within MAX_HALF_LIVES of the reference time.
void check_decay(const std::string& file, BudgetInputs& b) {
  const bool any_start = std::any_of(b.sources.begin(), b.sources.end(),
                                     [](const SourceTiming& s) { return s.start.has_value(); });
  if (any_start && b.half_life <= 0)
    throw Error::at_key(file, "half_life", "missing (the start times ask for a decay correction)");
  if (b.half_life > 0 && !any_start)
    throw Error::at_key(file, "source", "missing (a start time per source, for the decay correction)");
  for (std::size_t i = 0; i < b.sources.size(); ++i)
    if (any_start && !b.sources[i].start)
      throw Error::at_key(file, "source[" + std::to_string(i + 1) + "].start", "missing");
  b.decay = any_start;
  if (b.decay) {
    for (std::size_t i = 0; i < b.sources.size(); ++i) {
      const std::string key = "source[" + std::to_string(i + 1) + "]";
      const double lives = std::fabs(*b.sources[i].start - b.reference_time) / b.half_life;
      if (lives > MAX_HALF_LIVES)
        throw Error::at_key(file, key + ".start",
                            "lies " + shown(lives) + " half-lives from reference_time; at most " +
                                shown(MAX_HALF_LIVES) + " are allowed (a decay factor beyond 1e15)");
      if (b.sources[i].duration && *b.sources[i].duration / b.half_life > MAX_HALF_LIVES)
        throw Error::at_key(file, key + ".duration",
                            "spans " + shown(*b.sources[i].duration / b.half_life) + " half-lives; at most " +
                                shown(MAX_HALF_LIVES) + " are allowed");
    }
  }
}

}  // namespace

const char* distribution_name(Distribution d) {
  switch (d) {
    case Distribution::rectangular: return "rectangular";
    case Distribution::triangular: return "triangular";
    case Distribution::student_t: return "student-t";
    case Distribution::normal: break;
  }
  return "normal";
}

BudgetInputs parse_budget(const std::string& text, const std::string& file) {
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    throw Error::in_file(file, static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  only_keys(file, "", root,
            {"reference_time", "half_life", "relative_uncertainty", "kb", "source", "component", "note"});
  BudgetInputs b;
  b.file = file;
  b.reference_time = instant(file, "reference_time", root.get("reference_time"));
  if (const toml::node* hl = root.get("half_life")) read_half_life(file, hl, b);
  if (const toml::node* ru = root.get("relative_uncertainty")) read_relative_uncertainties(file, ru, b);
  if (const toml::node* kb = root.get("kb")) read_kb(file, kb, b);
  if (const toml::node* src = root.get("source")) read_sources(file, src, b);
  if (const toml::node* comp = root.get("component")) read_components(file, comp, b);
  if (const toml::node* notes = root.get("note")) {
    const toml::table* t = notes->as_table();
    if (!t) throw Error::at_key(file, "note", "must be a table of notes (mass, balance, preparation, live_time, background)");
    only_keys(file, "note", *t, {"mass", "balance", "preparation", "live_time", "background"});
    for (const auto& [k, v] : *t) b.notes[std::string(k.str())] = note_text(file, "note." + std::string(k.str()), &v);
  }
  check_decay(file, b);
  return b;
}

std::string check_counting_intervals(const BudgetInputs& b, const MeasurementCounts& m) {
  if (!b.decay) return {};
  for (std::size_t k = 0; k < m.source.size() && k < b.sources.size(); ++k) {
    if (b.sources[k].duration) continue;  // checked with the file
    const SourceCounts& s = m.source[k];
    const double interval = static_cast<double>(m.NP) * s.NR * static_cast<double>(s.T);
    if (interval / b.half_life > MAX_HALF_LIVES)
      return b.file + ", source[" + std::to_string(k + 1) + "]: its counting interval (" + shown(interval) +
             " s, points x repetitions x counting time) spans " + shown(interval / b.half_life) +
             " half-lives of " + shown(b.half_life) + " s; at most " + shown(MAX_HALF_LIVES) + " are allowed";
  }
  return {};
}

BudgetInputs read_budget_file(const std::string& path, std::string* held) {
  std::string why;
  const std::optional<std::string> bytes = read_input_bytes(path, why);
  if (!bytes) throw Error::at_key(path, "", "cannot be read: " + why);
  if (held) *held = *bytes;
  return parse_budget(*bytes, path);
}

}  // namespace zeplix
