// Dates and times read as TOML reads them: the instant of a TOML node, and
// of an ISO 8601 text through the same reader.
#include "support/toml_time.hpp"

#include <string>

#include "support/time.hpp"

namespace zeplix {

std::optional<double> toml_utc_seconds(const toml::node& n, int offset_minutes) {
  if (const auto* dt = n.as_date_time()) {
    const toml::date_time& v = dt->get();
    const double minutes = v.offset ? v.offset->minutes : offset_minutes;
    return utc_seconds(v.date.year, v.date.month, v.date.day, v.time.hour, v.time.minute,
                       v.time.second + v.time.nanosecond * 1e-9) -
           minutes * 60.0;
  }
  if (const auto* date = n.as_date()) {
    const toml::date& v = date->get();
    return utc_seconds(v.year, v.month, v.day, 0, 0, 0.0) - offset_minutes * 60.0;
  }
  return std::nullopt;
}

std::optional<double> iso_utc_seconds(std::string_view text, int offset_minutes) {
  // Only the characters of a date-time reach the TOML reader, so that the
  // text cannot be read as anything else (a comment, a second key).
  if (text.empty() || text.size() > 40 || text.find_first_not_of("0123456789-:.TZtz+ ") != std::string_view::npos ||
      text.front() == ' ' || text.back() == ' ')
    return std::nullopt;
  try {
    const toml::table t = toml::parse("t = " + std::string(text));
    const toml::node* n = t.get("t");
    if (!n || !n->is_date_time() || t.size() != 1) return std::nullopt;
    return toml_utc_seconds(*n, offset_minutes);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace zeplix
