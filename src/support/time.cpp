/*
 * Converts between civil UTC dates and seconds since 1970, and gives the length of the time units.
 * Both directions count days in eras of 400 years (146097 days) and in years that begin in March,
 * which puts the leap day last.
 */
#include "support/time.hpp"

#include <cmath>
#include <cstdio>

namespace zeplix {

namespace {
constexpr double SECONDS_PER_DAY = 86400.0;
}

double utc_seconds(int year, int month, int day, int hour, int minute, double second) {
  const int y = year - (month <= 2 ? 1 : 0);
  // Rounds down for years before 0 too, so that yoe stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  // Days since 1 March: for 1 April mp is 1, (153 + 2) / 5 = 31, and doy is 31.
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097L + doe - 719468L;
  return static_cast<double>(days) * SECONDS_PER_DAY + hour * 3600.0 + minute * 60.0 + second;
}

std::string iso_utc(double seconds) {
  // Civil from days (the inverse of utc_seconds), on whole milliseconds.
  const double ms_total = std::round(seconds * 1000.0);
  long long ms = static_cast<long long>(ms_total);
  // Rounded down, so that in_day is never negative: -1 ms gives day -1 and 86399999 ms within it.
  long long days = ms >= 0 ? ms / 86400000LL : -((-ms + 86400000LL - 1) / 86400000LL);
  long long in_day = ms - days * 86400000LL;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  const long long h = in_day / 3600000, mi = in_day / 60000 % 60, s = in_day / 1000 % 60, milli = in_day % 1000;
  char buf[128];
  if (milli == 0)
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, h, mi, s);
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, m, d, h, mi, s, milli);
  return buf;
}

// The floor comes first because iso_utc rounds to milliseconds: 0.9996 s would otherwise become
// the next second.
std::string iso_utc_whole_seconds(double seconds) { return iso_utc(std::floor(seconds)); }

std::optional<double> unit_seconds(std::string_view unit) {
  if (unit == "s") return 1.0;
  if (unit == "min") return 60.0;
  if (unit == "h") return 3600.0;
  if (unit == "d") return SECONDS_PER_DAY;
  if (unit == "a") return 365.25 * SECONDS_PER_DAY;  // the Julian year
  return std::nullopt;
}

}  // namespace zeplix
