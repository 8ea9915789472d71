// The record engine: layouts applied to values, compared record by record
// with "|" after each record so that trailing blanks show.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/layout.hpp"

namespace zeplix {
namespace {

// Joins the records with "|" after each, and "\" when the last is open.
std::string shown(const Formatted& f) {
  std::string s;
  // The mark follows each record instead of separating them, so empty records can be counted: /,
  // 1X, "x", / makes "", " x" and "", shown as "| x||".
  for (const std::string& r : f.records) s += r + "|";
  if (f.open) s += "\\";
  return s;
}

// One row of the table. The layout is a plain pointer handed to format at run time, so a mistake
// in a row shows up as an exception in the test and not as a build error.
struct Case {
  const char* name;
  const char* layout;
  // The C++ type of each value matters, since format does not turn an integer into a real: an F
  // field needs 100.0, not 100. A float and a single character are accepted too, as a real and as
  // a text.
  std::vector<Value> values;
  const char* expected;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows for values that outnumber the fields show where a layout restarts. With "x", I1, 2("(", I1,
// ")") and 1 to 6, the first pass uses 1, 2 and 3; each later pass opens a new record and repeats
// only the last top-level group, giving (4)(5) and then (6)(. Output stops just before the first
// field without a value, so the text ahead of that field is still written. Without a group the
// whole layout starts again.
const std::vector<Case>& cases() {
  // Built once, on the first call. The F rows round the exact binary value, not the decimal one
  // typed: 0.125 is a true tie and goes to .13, while 0.145 is stored slightly low and goes to
  // .14. Width is checked after rounding, so 99.96 in F4.1 becomes 100.0, five characters, and
  // fills with stars. The minus depends on the value and not on the digits shown: -0.00001 keeps
  // it, -0.0 has none. A quote inside a top-level text does not end it when a letter, ")" or ":"
  // follows, as in (by "Y").
  static const std::vector<Case> table = {
      // Iw
      {"integer", "I4", {500}, " 500|"},
      {"negative integer", "I4", {-42}, " -42|"},
      {"integer fills its field", "I3", {-99}, "-99|"},
      {"integer too wide", "I2", {100}, "**|"},
      {"negative integer too wide", "I2", {-10}, "**|"},
      {"most negative integer", "I11", {std::numeric_limits<int>::min()}, "-2147483648|"},
      {"zero", "I1", {0}, "0|"},
      // Fw.d: no zero before the point, exact halfway cases away from zero
      {"no leading zero", "F8.4", {0.5}, "   .5000|"},
      {"DEL record", R"~(1X, "DEL = ", F9.8)~", {1.0e-8}, " DEL = .00000001|"},
      {"binary tie rounds up", "F5.2", {0.125}, "  .13|"},
      {"negative binary tie", "F5.2", {-0.125}, " -.13|"},
      {"tie with no decimals", "F3.0", {2.5}, " 3.|"},
      {"negative tie with no decimals", "F4.0", {-2.5}, " -3.|"},
      // 0.145 is stored just below the tie, 0.135 just above it
      {"below the decimal tie", "F5.2", {0.145}, "  .14|"},
      {"above the decimal tie", "F5.2", {0.135}, "  .14|"},
      {"float widened exactly", "F11.9", {0.1f}, " .100000001|"},
      {"carry into the integer part", "F5.2", {9.996}, "10.00|"},
      {"carry creates a digit", "F4.1", {99.96}, "****|"},
      {"zero before the point when nothing else shows", "F5.0", {0.3}, "   0.|"},
      {"rounds up to one", "F5.0", {0.6}, "   1.|"},
      {"integer part only", "F5.0", {100.0}, " 100.|"},
      {"zero", "F6.4", {0.0}, " .0000|"},
      {"negative zero prints like zero", "F6.4", {-0.0}, " .0000|"},
      {"minus kept on shown zeros", "F6.4", {-0.00001}, "-.0000|"},
      {"minus kept on 0. ", "F5.0", {-0.3}, "  -0.|"},
      {"negative fills its field", "F5.3", {-0.25}, "-.250|"},
      {"real too wide", "F5.2", {123.45}, "*****|"},
      {"negative real too wide", "F4.2", {-1.5}, "****|"},
      {"large value", "F25.1", {1.0e20}, "  100000000000000000000.0|"},
      {"NaN", "F7.3", {kNaN}, "    NaN|"},
      {"Inf", "F7.3", {kInf}, "    Inf|"},
      {"-Inf", "F7.3", {-kInf}, "   -Inf|"},
      {"NaN too wide", "F2.0", {kNaN}, "**|"},
      {"-Inf too wide", "F3.1", {-kInf}, "***|"},
      {"float value", "F9.4", {12.3456f}, "  12.3456|"},
      // nX, Aw, bare A, 62A1
      {"blanks", "3X, I1, X, I1", {1, 2}, "   1 2|"},
      {"text truncated", "A3", {"abcdef"}, "abc|"},
      {"text right-aligned", "A12", {"H-3      "}, "   H-3      |"},
      {"text fills its field", "A3", {"abc"}, "abc|"},
      {"bare A", R"~("<", A, ">")~", {"any length"}, "<any length>|"},
      {"character value", "A2", {'*'}, " *|"},
      {"62 one-character cells",
       R"~(8X, "!", 62A1)~",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p",
        "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "A", "B", "C", "D", "E", "F",
        "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
        "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
       "        !abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789|"},
      // texts, records and groups
      {"adjacent texts", R"~("ab", "cd")~", {}, "abcd|"},
      {"slashes make records", R"~(/, 1X, "x", /)~", {}, "| x||"},
      {"empty layout", "", {}, "|"},
      {"repeated text", R"~(1X, 14("*"))~", {}, " **************|"},
      {"name box",
       R"~(/, 1X, 14("*"), /, 1X, "*", 12X, "*", /, 1X, "*", A12, "*", /, 1X, "*", 12X, "*", /, 1X, 14("*"), /)~",
       {"H-3      "},
       "| **************| *            *| *   H-3      *| *            *| **************||"},
      {"nested groups", R"~(9X, "!", 4(14("-"), "!"))~", {},
       "         !--------------!--------------!--------------!--------------!|"},
      {"group of fields", "1X, A1, 3F7.4, 3(2X, 2F7.5)",
       {"a", 0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
       " a  .1000  .2000  .3000   .10000 .20000   .30000 .40000   .50000 .60000|"},
      {"counted fields", "1X, 5F8.4", {0.006, 0.008, 0.01, 0.012, 0.014},
       "    .0060   .0080   .0100   .0120   .0140|"},
      {"texts holding quotes",
       R"~(/, 1X, "==>  Select the radionuclide for calculation", " (by "Y")", /)~", {},
       "| ==>  Select the radionuclide for calculation (by \"Y\")||"},
      {"quote then colon", R"~(/, 1X, "==>  Select the scintillator (by "Y"):", /)~", {},
       "| ==>  Select the scintillator (by \"Y\"):||"},
      {"text holding a backslash",
       R"~(4X, "[cm/MeV]", 13X, "\__expected number of photoelec", "trons in total")~", {},
       "    [cm/MeV]             \\__expected number of photoelectrons in total|"},
      {"text holding a comma", R"~(" a, b", I2)~", {7}, " a, b 7|"},
      // open records
      {"trailing backslash leaves the record open", R"~(10X, I2, ")", A10, "  ", \)~",
       {3, "H-3      "}, "           3) H-3        |\\"},
      {"prompt after a slash", R"~(/, 6X, "(2) ", \)~", {}, "|      (2) |\\"},
      // values outnumbering the layout
      {"restart from the last top-level group", R"~("x", I1, 2("(", I1, ")"))~",
       {1, 2, 3, 4, 5, 6}, "x1(2)(3)|(4)(5)|(6)(|"},
      {"restart from the beginning without a group", R"~(" v", 2I2)~", {1, 2, 3, 4, 5},
       " v 1 2| v 3 4| v 5|"},
      {"restart group keeps what follows it", R"~("a", 1(I1), "b")~", {1, 2},
       "a1b|2b|"},
      // values running out
      {"values run out in a group", R"~(" * for the source No.", 12(I2, ", "))~", {2, 5},
       " * for the source No. 2,  5, |"},
      {"texts and slash before the missing field are written", R"~(I1, "a", /, "b", I1, "c")~",
       {7}, "7a|b|"},
      {"no values stop before the first field", R"~("head", I2, "tail")~", {}, "head|"},
      {"open flag not reached", R"~(I1, "x", I1, \)~", {5}, "5x|"},
  };
  return table;
}

TEST(Layout, Table) {
  for (const Case& c : cases()) {
    std::string got;
    // An exception becomes the text to compare, so a row that throws fails under its own name with
    // the message shown, and the remaining rows still run.
    try {
      got = shown(format(c.layout, std::span<const Value>(c.values)));
    } catch (const std::exception& e) {
      got = std::string("threw: ") + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name << "   layout: " << c.layout;
  }
}

// Covers two kinds of fault: values that do not suit the fields, and layouts that cannot be
// parsed. Both must arrive as std::logic_error with the exact message.
TEST(Layout, FaultsOfTheProgramThrow) {
  struct Fault {
    const char* layout;
    std::vector<Value> values;
    const char* message;
  };
  const std::vector<Fault> faults = {
      {"F5.2", {"text"}, "value 1 is a text, its field needs a real: F5.2"},
      {"I2, F5.2", {1, 2}, "value 2 is an integer, its field needs a real: I2, F5.2"},
      {"A3", {1.5}, "value 1 is a real, its field needs a text: A3"},
      {R"~("x")~", {1}, "values remain but the layout has no field for them: \"x\""},
      {R"~(I1, 2("x"))~", {1, 2}, "values remain but the layout has no field for them: I1, 2(\"x\")"},
      {"F5", {1.0}, "malformed layout at column 3 (Fw.d needs its \".d\"): F5"},
      {"I2 I3", {1}, "malformed layout at column 4 (a \",\" is expected between items): I2 I3"},
      {"2(I2", {1}, "malformed layout at column 5 (a group is not closed): 2(I2"},
      {"I2)", {1}, "malformed layout at column 3 (a \")\" without its \"(\"): I2)"},
      {R"~("abc)~", {}, "malformed layout at column 1 (a text is not closed): \"abc"},
      {"Q4", {1}, "malformed layout at column 1 (an unknown descriptor): Q4"},
      {"I0", {1}, "malformed layout at column 3 (a field width must be at least 1): I0"},
      {"I2,", {1}, "malformed layout at column 4 (an item is missing at the end): I2,"},
      {"I2,,I3", {1}, "malformed layout at column 4 (an unknown descriptor): I2,,I3"},
      {R"~(\, I2)~", {1}, "malformed layout at column 4 (\"\\\" must be the last item): \\, I2"},
      {R"~(2("a", \))~", {}, "malformed layout at column 8 (\"\\\" inside a group): 2(\"a\", \\)"},
  };
  for (const Fault& f : faults) {
    try {
      (void)format(f.layout, std::span<const Value>(f.values));
      // Reached only when format returns normally; without this line a fault that went unnoticed
      // would pass the test.
      ADD_FAILURE() << "no throw for " << f.layout;
    } catch (const std::logic_error& e) {
      // Compares the characters of the two C strings; EXPECT_EQ would compare their addresses.
      // Each message ends with the layout itself, so a changed layout needs its message changed
      // too.
      EXPECT_STREQ(e.what(), f.message) << f.layout;
    }
  }
}

}  // namespace
}  // namespace zeplix
