// The faults that the hardening tests found, each at the routine that had
// it: the gamma function of NaN and infinity, input errors that copied
// whole binary lines to the terminal, and console answers that were kept
// whole however long they were.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "records/console.hpp"
#include "spectrum/spectrum.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

// The Fermi function of a charge beyond 1/alpha has gamma = NaN, and of a
// charge whose square overflows gamma = +inf; the gamma function converted
// such arguments to int, which is undefined (the sanitizer build stopped
// on DONNE.TAB entries with Z = 200).
TEST(Regression, GammaOfNanAndInfinity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(GAMMAR(nan)));
  EXPECT_EQ(GAMMAR(inf), inf);
  EXPECT_EQ(GAMMAR(172.0), inf);              // 171! is beyond the largest double
  EXPECT_TRUE(std::isfinite(GAMMAR(171.0)));  // 170! is not
  EXPECT_TRUE(std::isnan(MODGAR(nan)));

  Complex2 X, Y;
  X(1) = nan;
  X(2) = 0.5;
  LOGACO(X, Y);
  EXPECT_TRUE(std::isnan(Y(1)) && std::isnan(Y(2)));
  EXPECT_TRUE(std::isnan(MODGAC(nan, 0.5)));
  X(1) = inf;
  LOGACO(X, Y);  // no shift needed: Stirling's series at once
  EXPECT_FALSE(std::isfinite(Y(1)));
}

// The offending text of an input error is shown as one short line of plain
// text: the first 40 bytes, "..." after them, unprintable bytes as \xNN and
// a backslash doubled. It used to be copied whole: a binary file sent
// control sequences to the terminal, a line of 10 MB made a message of 10 MB.
TEST(Regression, InputErrorShowsAShortPrintableToken) {
  struct Case {
    std::string found, shown;
  };
  const Case cases[] = {
      {"1.5.2", "1.5.2"},
      {std::string("\x1b[2J\x07\x00\xff", 7), "\\x1B[2J\\x07\\x00\\xFF"},
      {"C:\\data", "C:\\\\data"},
      {std::string(40, '7'), std::string(40, '7')},
      {std::string(10'000'000, '7'), std::string(40, '7') + "..."},
  };
  for (const Case& c : cases) {
    const Error e = Error::unexpected("S.DAT", 4, "an integer", c.found);
    EXPECT_EQ(std::string(e.what()), "S.DAT, line 4: an integer was expected, found \"" + c.shown + "\"");
  }
}

// A console answer keeps its first 2^20 characters; the rest of the line is
// dropped and the next read gets the next line, so that an endless line can
// no longer take all of the memory.
TEST(Regression, LongConsoleAnswerIsCutAndTheNextLineFollows) {
  constexpr std::size_t MAX = std::size_t{1} << 20;
  std::istringstream in(std::string(MAX + 1000, 'a') + "\r\n" + std::string(MAX, 'b') + "\r\nnext");
  std::ostringstream out;
  Console console(in, out);
  EXPECT_EQ(console.read_line(), std::string(MAX, 'a'));
  EXPECT_EQ(console.read_line(), std::string(MAX, 'b'));  // its carriage return is dropped
  EXPECT_EQ(console.read_line(), "next");                 // a last line without a line end
  EXPECT_EQ(console.read_line(), std::nullopt);
}

}  // namespace
}  // namespace zeplix
