// The two line reads (name and free form) over files and the console, the
// file source itself, and the console questions that ask again after an
// unreadable number.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "input/dialog.hpp"
#include "input/dialog_end.hpp"
#include "input/reads.hpp"
#include "input_fixtures.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

using testing::ScratchDir;
using testing::Session;

// ---------------------------------------------------------------------------
// FileLines

TEST(FileLines, SplitsLinesAndDropsOneCarriageReturn) {
  // The text covers each line end at once: CRLF, a bare LF on an empty line, two carriage returns
  // of which the first stays in the text, and a last line with no end at all.
  ScratchDir dir;
  const std::string path = dir.file("lines.txt", "one\r\n\ntwo\r\r\nlast without end");
  FileLines f(path);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.name(), path);
  const std::vector<std::string> expected = {"one", "", "two\r", "last without end"};
  // Running to the end of the file before rewinding shows that rewind() also clears the end state
  // and sets the line count back, since the second pass expects line numbers from 1 again.
  for (int pass = 0; pass < 2; ++pass) {  // the second pass after rewind()
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(f.next_line(), expected[i]);
      EXPECT_EQ(f.line_number(), static_cast<int>(i) + 1);
    }
    EXPECT_EQ(f.next_line(), std::nullopt);
    f.rewind();
  }
}

// A line end closes a line and does not open another, so "a\n" holds one line. An empty file opens
// normally and has none.
TEST(FileLines, FinalLineEndMakesNoExtraLine) {
  ScratchDir dir;
  FileLines f(dir.file("a.txt", "a\n"));
  EXPECT_EQ(f.next_line(), "a");
  EXPECT_EQ(f.next_line(), std::nullopt);
  FileLines empty(dir.file("e.txt", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.next_line(), std::nullopt);
}

// A name that cannot be opened shows up as ok() being false; construction itself does not throw
// here.
TEST(FileLines, OnlyRegularFilesOpen) {
  ScratchDir dir;
  EXPECT_FALSE(FileLines((dir.path() / "missing").string()).ok());
  EXPECT_FALSE(FileLines(dir.path().string()).ok());  // a directory
  EXPECT_FALSE(FileLines("").ok());
}

// ---------------------------------------------------------------------------
// Free-form read

// What a case reads: one letter per target, i (int), f (float), d (double).
using Num = std::variant<int, float, double>;

// One successful read. The kinds string and the expected list must agree in length and in type,
// because bits() tells an int 3 from a double 3.0.
struct FreeCase {
  const char* name;
  const char* text;            // the file
  const char* kinds;           // the targets
  std::vector<Num> expected;   // when the read succeeds
  // An empty string means that no name read follows the numbers, not that an empty line is
  // expected.
  const char* next;            // the line a name read gets afterwards
};

// The table is built on the first call and kept, so the returned reference stays valid.
const std::vector<FreeCase>& free_cases() {
  static const std::vector<FreeCase> table = {
      {"one line of mixed kinds", "1 2.5 3\nNEXT\n", "ifd", {1, 2.5f, 3.0}, "NEXT"},
      {"blanks, tabs and commas, runs count as one", "  1,\t2 ,, 3\nNEXT", "iii", {1, 2, 3}, "NEXT"},
      {"values go on over lines, blank lines passed over", "1\n\n \t,\n2 3 4 ignored\nNEXT", "iii",
       {1, 2, 3}, "NEXT"},
      {"CRLF line ends", "1.5\r\n\r\n2.5\r\nNEXT\r\n", "ff", {1.5f, 2.5f}, "NEXT"},
      {"rest of the line ignored, text included", "7 rest of line, 8\nNEXT", "i", {7}, "NEXT"},
      {"D and E exponents, leading plus, bare points", "1.5D2 -2d-1 +3E+1 .5 7. +4", "ffffdi",
       {150.0f, -0.2f, 30.0f, 0.5f, 7.0, 4}, ""},
      {"double keeps what float cannot", "1D300 1e-300", "dd", {1e300, 1e-300}, ""},
      {"integer extremes", "-2147483648 2147483647 -0", "iii",
       {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0}, ""},
      {"no values skips exactly one line", "skip 1 2\nNEXT", "", {}, "NEXT"},
      {"no values skips a blank line too", "\nNEXT", "", {}, "NEXT"},
  };
  return table;
}

// Reads the targets that `kinds` names and returns what they hold.
std::vector<Num> read_kinds(LineSource& src, const std::string& kinds) {
  // All three vectors get their full size before any address is taken. Growing them later could
  // move the elements and leave the pointers in targets dangling. Value i sits at index i of the
  // vector for its kind, and the same index in the other two goes unused.
  std::vector<int> ints(kinds.size());
  std::vector<float> floats(kinds.size());
  std::vector<double> doubles(kinds.size());
  std::vector<Target> targets;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == 'i') targets.emplace_back(&ints[i]);
    if (kinds[i] == 'f') targets.emplace_back(&floats[i]);
    if (kinds[i] == 'd') targets.emplace_back(&doubles[i]);
  }
  read_free(src, std::span<const Target>(targets));
  // Collected in the order of the kinds letters, so that got[i] lines up with expected[i].
  std::vector<Num> got;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == 'i') got.emplace_back(ints[i]);
    if (kinds[i] == 'f') got.emplace_back(floats[i]);
    if (kinds[i] == 'd') got.emplace_back(doubles[i]);
  }
  return got;
}

// Compares bit patterns, so that -0 and 0 or two nearby floats differ.
std::string bits(const Num& n) {
  // The leading letter keeps kinds apart whose numbers would match: int 0 gives "i0" and float 0
  // gives "f0". The three branches cover every alternative of Num, so each visit returns a string.
  return std::visit(
      [](auto v) {
        using T = decltype(v);
        if constexpr (std::is_same_v<T, int>) return "i" + std::to_string(v);
        if constexpr (std::is_same_v<T, float>) return "f" + std::to_string(std::bit_cast<std::uint32_t>(v));
        if constexpr (std::is_same_v<T, double>) return "d" + std::to_string(std::bit_cast<std::uint64_t>(v));
      },
      n);
}

TEST(ReadFree, Table) {
  for (const FreeCase& c : free_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FileLines f(dir.file("in.txt", c.text));
    const std::vector<Num> got = read_kinds(f, c.kinds);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(bits(got[i]), bits(c.expected[i])) << "value " << i + 1;
    // The name read starts on the line after the last one the numbers used, which shows how much
    // of the file was consumed. For "NEXT" the expected text is padded with 6 - 4 = 2 blanks; a
    // next longer than 6 characters would make the unsigned subtraction wrap.
    if (*c.next) {
      const std::string next = c.next;
      EXPECT_EQ(read_name(f, 6), next + std::string(6 - next.size(), ' '));
    }
  }
}

struct ErrorCase {
  const char* text;
  const char* kinds;
  const char* message;  // after "FILE, "
};

TEST(ReadFree, ErrorsNameTheFileTheLineAndTheToken) {
  const std::vector<ErrorCase> table = {
      {"2.5", "i", R"(line 1: an integer was expected, found "2.5")"},
      {"1 x2", "ii", R"(line 1: an integer was expected, found "x2")"},
      {"+", "i", R"(line 1: an integer was expected, found "+")"},
      {"2147483648", "i", R"(line 1: an integer was expected, found "2147483648")"},
      {"1\n\n  1.5.2", "if", R"(line 3: a real number was expected, found "1.5.2")"},
      {"--3", "f", R"(line 1: a real number was expected, found "--3")"},
      {"NaN", "d", R"(line 1: a real number was expected, found "NaN")"},
      {"inf", "f", R"(line 1: a real number was expected, found "inf")"},
      {"1e999", "d", R"(line 1: a real number was expected, found "1e999")"},
      {"1e39", "f", R"(line 1: a real number was expected, found "1e39")"},  // fine as a double
      {"1E", "f", R"(line 1: a real number was expected, found "1E")"},
      {"E5", "f", R"(line 1: a real number was expected, found "E5")"},
      {".", "d", R"(line 1: a real number was expected, found ".")"},
      {"1.0+5", "d", R"(line 1: a real number was expected, found "1.0+5")"},
      {"0x10", "d", R"(line 1: a real number was expected, found "0x10")"},
      {"1 2\n", "iif", "line 2: a real number was expected, found the end of the file"},
      {"1 2", "iii", "line 2: an integer was expected, found the end of the file"},
      {"", "", "line 1: a line of text was expected, found the end of the file"},
  };
  for (const ErrorCase& c : table) {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    const std::string path = dir.file("DONNE.TAB", c.text);
    FileLines f(path);
    // Caught by hand because the message and the file name are both compared; ADD_FAILURE covers a
    // read that wrongly succeeds.
    try {
      read_kinds(f, c.kinds);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), path + ", " + c.message);
      EXPECT_EQ(e.file(), path);
    }
  }
}

// The decimal lies just above the midpoint between the floats 1 and
// 1 + 2^-23, and closer to that midpoint than half a double ulp: through
// double it lands on the midpoint and then rounds to even (1.0f), straight
// to float it rounds up.
TEST(ReadFree, FloatIsRoundedOnceFromTheDecimal) {
  const char* text = "1.00000005960464477539062501";
  // Checks the premise first: going through double gives exactly 1.0f. If it did not, the last
  // check could not tell one rounding from two.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(std::strtod(text, nullptr))), 0x3F800000u);
  ScratchDir dir;
  FileLines f(dir.file("in.txt", text));
  float v = 0;
  read_free(f, {&v});
  // 0x3F800001 is the next float above 1, that is 1 + 2^-23.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x3F800001u);
}

// ---------------------------------------------------------------------------
// Name read

TEST(ReadName, KeepsTheFirstNCharactersAndPads) {
  ScratchDir dir;
  FileLines f(dir.file("names.txt", "ABCDEFGHIJKL\nAB\r\n\na\tb\n"));
  // The three characters cut off here are gone: the next read starts at the line "AB" and not at
  // "JKL".
  EXPECT_EQ(read_name(f, 9), "ABCDEFGHI");
  EXPECT_EQ(read_name(f, 5), "AB   ");
  EXPECT_EQ(read_name(f, 3), "   ");
  // A tab is kept as one character and is not expanded, so one blank fills the width of 4.
  EXPECT_EQ(read_name(f, 4), "a\tb ");
  try {
    read_name(f, 4);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.detail(), "a line of text was expected, found the end of the file");
    EXPECT_EQ(e.line(), 5);
  }
}

// ---------------------------------------------------------------------------
// Console reads and questions

// Captures standard error for the life of the object.
class CaptureStderr {
 public:
  // rdbuf(new) returns the buffer it replaces, which is kept for the destructor. buf_ must stay
  // declared before old_, since members are built in that order and old_'s initializer already
  // uses buf_.
  CaptureStderr() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  // Runs before buf_ is destroyed, so std::cerr is not left pointing at a dead buffer.
  ~CaptureStderr() { std::cerr.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

TEST(ConsoleReads, EndOfInputIsNotAnInputError) {
  Session s("");
  int v = 0;
  EXPECT_THROW(read_console_free(s.io, {&v}), EndOfInput);
  EXPECT_THROW(read_console_name(s.io, 1), EndOfInput);
}

TEST(AskFree, AsksAgainWithTheSamePromptAfterAnUnreadableNumber) {
  // The bad line's other values are dropped: the next attempt reads new
  // lines.
  Session s("abc 7\n\n2.5\n  42 junk\n");
  // Must exist before the question is asked, as the complaints go to standard error and not to the
  // console.
  CaptureStderr err;
  int v = 0;
  ask_free(s.io, R"~(1X, "N(", I1, ") = ", \)~", {3}, {&v});
  EXPECT_EQ(v, 42);
  // Four input lines but three prompts: the blank line is passed over within the second attempt,
  // which then fails on "2.5".
  EXPECT_EQ(s.console.text(), " N(3) = \\|\n N(3) = \\|\n N(3) = \\|\n");
  EXPECT_EQ(err.text(),
            "zeplix7: an integer was expected, found \"abc\"; please answer again\n"
            "zeplix7: an integer was expected, found \"2.5\"; please answer again\n");
}

// The first attempt fails on "x" and the second finds no input. The end of input has to leave the
// retry loop, which could otherwise never finish.
TEST(AskFree, EndOfInputAfterABadAnswerPropagates) {
  Session s("x\n");
  CaptureStderr err;
  double v = 0;
  EXPECT_THROW(ask_free(s.io, R"~(" ? ", \)~", {}, {&v}), EndOfInput);
}

TEST(AskName, WritesThePromptAndReadsOneLine) {
  Session s(" yes\nrest\n");
  // Leading blanks count: the one character taken from " yes" is the blank. The rest of that line
  // is dropped, so the next read gets "rest".
  EXPECT_EQ(ask_name(s.io, R"~(" (Y/N) ", \)~", {}, 1), " ");
  EXPECT_EQ(read_console_name(s.io, 6), "rest  ");
  EXPECT_EQ(s.console.text(), " (Y/N) \\|\n");
}

}  // namespace
}  // namespace zeplix
