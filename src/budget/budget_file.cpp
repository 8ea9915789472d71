#include "budget/budget_file.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

namespace zeplix {

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

double unit_seconds(const std::string& file, const std::string& key, const std::string& unit) {
  if (unit == "s") return 1.0;
  if (unit == "min") return 60.0;
  if (unit == "h") return 3600.0;
  if (unit == "d") return SECONDS_PER_DAY;
  if (unit == "a") return 365.25 * SECONDS_PER_DAY;  // the Julian year
  throw BudgetError(file, key, "\"" + unit + "\" is not a unit of time (s, min, h, d or a)");
}

// Every key of a table must be one of `known`.
void only_keys(const std::string& file, const std::string& where, const toml::table& t,
               const std::set<std::string>& known) {
  for (const auto& [k, v] : t) {
    (void)v;
    const std::string key(k.str());
    if (!known.count(key))
      throw BudgetError(file, where.empty() ? key : where + "." + key, "unknown key");
  }
}

double number(const std::string& file, const std::string& key, const toml::node* n) {
  if (!n) throw BudgetError(file, key, "missing");
  if (const auto v = n->value<double>()) {
    if (!std::isfinite(*v)) throw BudgetError(file, key, "must be a finite number");
    return *v;
  }
  throw BudgetError(file, key, "must be a number");
}

double uncertainty(const std::string& file, const std::string& key, const toml::node* n) {
  const double u = number(file, key, n);
  if (u < 0) throw BudgetError(file, key, "an uncertainty cannot be negative");
  return u;
}

double degrees_of_freedom(const std::string& file, const std::string& key, const toml::node* n) {
  const double nu = number(file, key, n);
  if (nu < 1) throw BudgetError(file, key, "must be at least 1");
  return nu;
}

// The value, the uncertainty and the distribution of a named component:
// exactly one of relative_uncertainty, uncertainty (standard, in units of
// the value) and half_width (of a rectangular or triangular law).
void read_factor(const std::string& file, const std::string& key, const toml::table& t, NamedComponent& c) {
  if (const toml::node* d = t.get("distribution")) {
    const std::string law = d->value_or<std::string>("");
    if (law == "normal") c.distribution = Distribution::normal;
    else if (law == "rectangular") c.distribution = Distribution::rectangular;
    else if (law == "triangular") c.distribution = Distribution::triangular;
    else if (law == "student-t") c.distribution = Distribution::student_t;
    else
      throw BudgetError(file, key + ".distribution",
                        "must be \"normal\", \"rectangular\", \"triangular\" or \"student-t\"");
  }
  if (t.get("value")) {
    c.value = number(file, key + ".value", t.get("value"));
    if (c.value <= 0) throw BudgetError(file, key + ".value", "a factor must be positive");
  }
  const bool bounded = c.distribution == Distribution::rectangular || c.distribution == Distribution::triangular;
  const int given = (t.get("relative_uncertainty") ? 1 : 0) + (t.get("uncertainty") ? 1 : 0) +
                    (t.get("half_width") ? 1 : 0);
  if (given != 1)
    throw BudgetError(file, key + ".relative_uncertainty",
                      given ? "give one of relative_uncertainty, uncertainty and half_width"
                            : "missing (or uncertainty, or half_width)");
  if (t.get("half_width") && !bounded)
    throw BudgetError(file, key + ".half_width", "is for a rectangular or triangular distribution");
  if (bounded && !t.get("half_width"))
    throw BudgetError(file, key + ".half_width", "missing (a " + std::string(distribution_name(c.distribution)) +
                                                     " distribution is given by its half-width)");
  if (t.get("relative_uncertainty"))
    c.relative_uncertainty = uncertainty(file, key + ".relative_uncertainty", t.get("relative_uncertainty"));
  if (t.get("uncertainty"))
    c.relative_uncertainty = uncertainty(file, key + ".uncertainty", t.get("uncertainty")) / c.value;
  if (t.get("half_width")) {
    c.half_width = uncertainty(file, key + ".half_width", t.get("half_width"));
    const double root = c.distribution == Distribution::rectangular ? std::sqrt(3.0) : std::sqrt(6.0);
    c.relative_uncertainty = c.half_width / root / c.value;
  }
  if (t.get("dof")) {
    if (bounded)
      throw BudgetError(file, key + ".dof", "a " + std::string(distribution_name(c.distribution)) +
                                                " distribution has known bounds (infinite degrees of freedom)");
    c.dof = degrees_of_freedom(file, key + ".dof", t.get("dof"));
  } else if (c.distribution == Distribution::student_t) {
    throw BudgetError(file, key + ".dof", "missing (a Student t distribution needs its degrees of freedom)");
  }
}

// A TOML date, date-time or offset date-time as UTC seconds.
double instant(const std::string& file, const std::string& key, const toml::node* n) {
  if (!n) throw BudgetError(file, key, "missing (an ISO 8601 date and time, UTC)");
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  double offset_minutes = 0;
  if (const auto* dt = n->as_date_time()) {
    const toml::date_time& v = dt->get();
    y = v.date.year, mo = v.date.month, d = v.date.day;
    h = v.time.hour, mi = v.time.minute;
    s = v.time.second + v.time.nanosecond * 1e-9;
    if (v.offset) offset_minutes = v.offset->minutes;
  } else if (const auto* date = n->as_date()) {
    const toml::date& v = date->get();
    y = v.year, mo = v.month, d = v.day;
  } else {
    throw BudgetError(file, key, "must be an ISO 8601 date and time such as 2026-12-22T12:00:00Z");
  }
  return utc_seconds(y, mo, d, h, mi, s) - offset_minutes * 60.0;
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

double utc_seconds(int year, int month, int day, int hour, int minute, double second) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097L + doe - 719468L;
  return static_cast<double>(days) * SECONDS_PER_DAY + hour * 3600.0 + minute * 60.0 + second;
}

BudgetInputs parse_budget(const std::string& text, const std::string& file) {
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    std::ostringstream where;
    where << "line " << e.source().begin.line;
    throw BudgetError(file, where.str(), std::string(e.description()));
  }
  only_keys(file, "", root,
            {"reference_time", "half_life", "relative_uncertainty", "kb", "source", "component"});
  BudgetInputs b;
  b.file = file;
  b.reference_time = instant(file, "reference_time", root.get("reference_time"));

  if (const toml::node* hl = root.get("half_life")) {
    const toml::table* t = hl->as_table();
    if (!t) throw BudgetError(file, "half_life", "must be a table (value, uncertainty, unit)");
    only_keys(file, "half_life", *t, {"value", "uncertainty", "unit"});
    const toml::node* unit = t->get("unit");
    b.half_life_unit = unit ? unit->value_or<std::string>("") : "s";
    const double scale = unit_seconds(file, "half_life.unit", b.half_life_unit);
    b.half_life_in_unit = number(file, "half_life.value", t->get("value"));
    if (b.half_life_in_unit <= 0) throw BudgetError(file, "half_life.value", "must be positive");
    b.half_life_uncertainty_in_unit = uncertainty(file, "half_life.uncertainty", t->get("uncertainty"));
    b.half_life = b.half_life_in_unit * scale;
    b.half_life_uncertainty = b.half_life_uncertainty_in_unit * scale;
  }

  if (const toml::node* ru = root.get("relative_uncertainty")) {
    const toml::table* t = ru->as_table();
    if (!t) throw BudgetError(file, "relative_uncertainty", "must be a table");
    only_keys(file, "relative_uncertainty", *t,
              {"mass", "balance", "preparation", "live_time", "background"});
    if (t->get("mass")) b.mass = uncertainty(file, "relative_uncertainty.mass", t->get("mass"));
    if (t->get("balance"))
      b.balance = uncertainty(file, "relative_uncertainty.balance", t->get("balance"));
    if (t->get("preparation"))
      b.preparation = uncertainty(file, "relative_uncertainty.preparation", t->get("preparation"));
    if (t->get("live_time"))
      b.live_time = uncertainty(file, "relative_uncertainty.live_time", t->get("live_time"));
    if (const toml::node* bg = t->get("background")) {
      if (bg->is_string()) {
        if (bg->value_or<std::string>("") != "scatter")
          throw BudgetError(file, "relative_uncertainty.background",
                            "must be a number or \"scatter\"");
        b.background_from_scatter = true;
      } else {
        b.background = uncertainty(file, "relative_uncertainty.background", bg);
      }
    }
  }

  if (const toml::node* kb = root.get("kb")) {
    const toml::table* t = kb->as_table();
    if (!t) throw BudgetError(file, "kb", "must be a table (uncertainty, dof)");
    only_keys(file, "kb", *t, {"uncertainty", "dof"});
    if (t->get("uncertainty")) b.kb_uncertainty = uncertainty(file, "kb.uncertainty", t->get("uncertainty"));
    if (t->get("dof")) b.kb_dof = degrees_of_freedom(file, "kb.dof", t->get("dof"));
  }

  if (const toml::node* src = root.get("source")) {
    const toml::array* a = src->as_array();
    if (!a) throw BudgetError(file, "source", "must be an array of tables ([[source]])");
    for (std::size_t i = 0; i < a->size(); ++i) {
      const std::string key = "source[" + std::to_string(i + 1) + "]";
      const toml::table* t = (*a)[i].as_table();
      if (!t) throw BudgetError(file, key, "must be a table");
      only_keys(file, key, *t, {"start", "duration"});
      SourceTiming s;
      if (t->get("start")) s.start = instant(file, key + ".start", t->get("start"));
      if (t->get("duration")) {
        s.duration = number(file, key + ".duration", t->get("duration"));
        if (*s.duration <= 0) throw BudgetError(file, key + ".duration", "must be positive");
      }
      b.sources.push_back(s);
    }
  }

  if (const toml::node* comp = root.get("component")) {
    const toml::array* a = comp->as_array();
    if (!a) throw BudgetError(file, "component", "must be an array of tables ([[component]])");
    for (std::size_t i = 0; i < a->size(); ++i) {
      const std::string key = "component[" + std::to_string(i + 1) + "]";
      const toml::table* t = (*a)[i].as_table();
      if (!t) throw BudgetError(file, key, "must be a table");
      only_keys(file, key, *t,
                {"name", "value", "relative_uncertainty", "uncertainty", "half_width", "distribution", "dof"});
      NamedComponent c;
      const toml::node* name = t->get("name");
      if (!name || !name->is_string() || name->value_or<std::string>("").empty())
        throw BudgetError(file, key + ".name", "must be a non-empty text");
      c.name = name->value_or<std::string>("");
      read_factor(file, key, *t, c);
      b.components.push_back(c);
    }
  }

  // Decay correction needs the half-life and every start time.
  const bool any_start = std::any_of(b.sources.begin(), b.sources.end(),
                                     [](const SourceTiming& s) { return s.start.has_value(); });
  if (any_start && b.half_life <= 0)
    throw BudgetError(file, "half_life", "missing (the start times ask for a decay correction)");
  if (b.half_life > 0 && !any_start)
    throw BudgetError(file, "source", "missing (a start time per source, for the decay correction)");
  for (std::size_t i = 0; i < b.sources.size(); ++i)
    if (any_start && !b.sources[i].start)
      throw BudgetError(file, "source[" + std::to_string(i + 1) + "].start", "missing");
  b.decay = any_start;
  return b;
}

BudgetInputs read_budget_file(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BudgetError(path, "", "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (bytes) *bytes = text.str();
  return parse_budget(text.str(), path);
}

}  // namespace zeplix
