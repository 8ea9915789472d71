// The ISO 8601 text of an instant in UTC.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/time.hpp"

namespace zeplix {
namespace {

// The C library's calendar, as an independent reference for whole seconds.
std::string strftime_utc(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

TEST(IsoUtc, AgreesWithTheCLibraryOverFourDigitYears) {
  // From 1000-01-01 to 9999-12-31, through the leap days of 1600, 1900, 2000
  // and 2100, in steps that land on every time of day.
  for (long long s = -30610224000LL; s <= 253402300799LL; s += 7777777LL) {
    ASSERT_EQ(iso_utc(static_cast<double>(s)), strftime_utc(s)) << s;
    ASSERT_EQ(iso_utc_whole_seconds(static_cast<double>(s) + 0.75), strftime_utc(s)) << s;
  }
  for (const long long s : {951782400LL, 951868799LL, 4107542400LL, -2203891200LL, 253402300799LL})
    EXPECT_EQ(iso_utc(static_cast<double>(s)), strftime_utc(s)) << s;
}

TEST(IsoUtc, MillisecondsAndTheWholeSecondBefore) {
  EXPECT_EQ(iso_utc(1797926400.25), "2026-12-22T08:00:00.250Z");
  EXPECT_EQ(iso_utc_whole_seconds(1797926400.999), "2026-12-22T08:00:00Z");
  EXPECT_EQ(iso_utc_whole_seconds(-0.5), "1969-12-31T23:59:59Z");  // at or before, not toward zero
  EXPECT_EQ(iso_utc_whole_seconds(-62104147200.0), "0001-12-31T00:00:00Z");  // always four digits
}

}  // namespace
}  // namespace zeplix
