// Numbers written with a printf format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "support/formatted.hpp"

namespace zeplix {
namespace {

TEST(Formatted, AgreesWithSnprintfForShortTexts) {
  struct Case {
    const char* format;
    double v;
  };
  const Case cases[] = {{"%.2f", -0.004}, {"%.6g", 1.0 / 3.0}, {"%g", 1e-300}, {"%.17g", 0.1},
                        {"%.5f", std::nan("")}, {"%12.4e", -std::numeric_limits<double>::infinity()}};
  for (const Case& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, c.format, c.v);
    EXPECT_EQ(formatted(c.format, c.v), buf) << c.format;
  }
  EXPECT_EQ(formatted("%d points, %s", 6, "three sources"), "6 points, three sources");
}

TEST(Formatted, WritesALongNumberWhole) {
  // 1e70 in fixed notation is 71 digits and the decimals: longer than any
  // small buffer.
  const std::string t = formatted("%.5f", 1e70);
  ASSERT_EQ(t.size(), 71u + 6u);
  EXPECT_EQ(t.substr(0, 8), "10000000");
  EXPECT_EQ(t.substr(t.size() - 6), ".00000");
  EXPECT_EQ(formatted("%s", std::string(300, 'x').c_str()), std::string(300, 'x'));
}

}  // namespace
}  // namespace zeplix
