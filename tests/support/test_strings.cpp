// Trimming the blanks of fields and lines, and lower case.
#include <gtest/gtest.h>

#include <string>

#include "support/strings.hpp"

namespace zeplix {
namespace {

// Runs the trimming and lower-case helpers on short literals and compares the text they return.
// The set of blanks is an argument of the trimming calls, so the same tab stays in a field under
// BLANK and goes under LINE_BLANKS.
TEST(Strings, TrimmedTakesOnlyTheGivenBlanksAtTheEnds) {
  struct Case {
    const char* in;
    std::string_view blanks;
    const char* out;
  };
  const Case cases[] = {
      {"  H-3      ", BLANK, "H-3"},          {"C-14", BLANK, "C-14"},
      {"", BLANK, ""},                       {"     ", BLANK, ""},
      {" a b ", BLANK, "a b"},               {"\tH-3 \r", BLANK, "\tH-3 \r"},  // a field's blank is a space only
      {"\tH-3 = h3.txt \r", LINE_BLANKS, "H-3 = h3.txt"}, {" \t\r", LINE_BLANKS, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed(c.in, c.blanks), c.out) << '|' << c.in << '|';
    // The view form must agree with the string form on every row.
    EXPECT_EQ(trimmed_view(c.in, c.blanks), c.out) << '|' << c.in << '|';
  }
}

TEST(Strings, WithoutTrailingBlanksKeepsTheLeadingOnes) {
  EXPECT_EQ(without_trailing_blanks("  CALC.RES   "), "  CALC.RES");
  EXPECT_EQ(without_trailing_blanks("    "), "");
  // The tab stops the trimming, so only the space after it goes.
  EXPECT_EQ(without_trailing_blanks("A\t "), "A\t");
}

TEST(Strings, LowerChangesOnlyAsciiCapitals) {
  EXPECT_EQ(lower("Toluene-PPO, H-3"), "toluene-ppo, h-3");
  EXPECT_EQ(lower("\xC3\x89talon"), "\xC3\x89talon");  // UTF-8 bytes kept
}

}  // namespace
}  // namespace zeplix
