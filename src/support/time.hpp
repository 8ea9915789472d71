// Instants and durations: UTC seconds of a civil date and time, the ISO 8601
// text of an instant, the units of time that the input files name, and the
// UTC instant of a TOML date-time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace zeplix {

// Seconds since 1970-01-01T00:00:00Z of a proleptic Gregorian UTC date and
// time (days from civil, H. Hinnant's algorithm).
double utc_seconds(int year, int month, int day, int hour, int minute, double second);

// The ISO 8601 text of an instant in UTC: 2026-12-22T08:00:00Z, with the
// milliseconds (08:00:00.250Z) when the instant is not a whole second.
std::string iso_utc(double seconds);

// The same to the whole second at or before the instant
// (2026-12-22T08:00:00Z for 08:00:00.750): the time that the budget writes.
std::string iso_utc_whole_seconds(double seconds);

// Seconds in one s, min, h, d or a (the Julian year of 365.25 d); nullopt
// for any other unit.
std::optional<double> unit_seconds(std::string_view unit);

// A TOML offset date-time, local date-time or date as UTC seconds: one with
// an offset is converted by its own offset, one without by
// `offset_minutes` (local time = UTC + offset), a bare date is its midnight.
// nullopt for a node of any other kind.
std::optional<double> toml_utc_seconds(const toml::node& n, int offset_minutes = 0);

// An ISO 8601 date and time as text (2026-12-22T08:00:00Z,
// 2026-12-22T09:00:00+01:00, 2026-12-22T08:00:00 or with a blank for the T)
// as UTC seconds, read as TOML reads a date-time; one without an offset is
// on a clock `offset_minutes` ahead of UTC. nullopt for any other text.
std::optional<double> iso_utc_seconds(std::string_view text, int offset_minutes = 0);

}  // namespace zeplix
