// Instants and durations: UTC seconds of a civil date and time, the ISO 8601
// text of an instant and its reading, the units of time that the input files
// name. The UTC instant of a TOML node is in support/toml_time.hpp, so that
// only the readers of TOML files compile the TOML library's header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// An ISO 8601 date and time as text (2026-12-22T08:00:00Z,
// 2026-12-22T09:00:00+01:00, 2026-12-22T08:00:00 or with a blank for the T)
// as UTC seconds, read as TOML reads a date-time; one without an offset is
// on a clock `offset_minutes` ahead of UTC. nullopt for any other text.
// (Defined in support/toml_time.cpp, beside the TOML reading.)
std::optional<double> iso_utc_seconds(std::string_view text, int offset_minutes = 0);

}  // namespace zeplix
