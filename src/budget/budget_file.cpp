#include "budget/budget_file.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "support/file_bytes.hpp"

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
            {"reference_time", "half_life", "relative_uncertainty", "source", "component"});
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
    only_keys(file, "relative_uncertainty", *t, {"mass", "live_time", "background"});
    if (t->get("mass")) b.mass = uncertainty(file, "relative_uncertainty.mass", t->get("mass"));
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
      only_keys(file, key, *t, {"name", "relative_uncertainty", "dof"});
      NamedComponent c;
      const toml::node* name = t->get("name");
      if (!name || !name->is_string() || name->value_or<std::string>("").empty())
        throw BudgetError(file, key + ".name", "must be a non-empty text");
      c.name = name->value_or<std::string>("");
      c.relative_uncertainty =
          uncertainty(file, key + ".relative_uncertainty", t->get("relative_uncertainty"));
      if (t->get("dof")) {
        c.dof = number(file, key + ".dof", t->get("dof"));
        if (*c.dof < 1) throw BudgetError(file, key + ".dof", "must be at least 1");
      }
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

BudgetInputs read_budget_file(const std::string& path) {
  std::string why;
  const std::optional<std::string> bytes = read_input_bytes(path, why);
  if (!bytes) throw BudgetError(path, "", "cannot be read: " + why);
  return parse_budget(*bytes, path);
}

}  // namespace zeplix
