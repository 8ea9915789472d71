// The one error of the program: each way of making one gives the message
// that the users see, where the fault is and the exit status.
#include <gtest/gtest.h>

#include <string>

#include "support/error.hpp"

namespace zeplix {
namespace {

TEST(Error, EachKindTellsItsMessagePlaceAndStatus) {
  struct Case {
    const char* kind;
    Error e;
    const char* what;
    const char* file;
    int line;
    const char* key;
    const char* detail;
    int status;
  };
  const Case cases[] = {
      {"unexpected", Error::unexpected("DONNE.TAB", 7, "a real number", "1.5.2"),
       "DONNE.TAB, line 7: a real number was expected, found \"1.5.2\"", "DONNE.TAB", 7, "",
       "a real number was expected, found \"1.5.2\"", EXIT_INPUT},
      // A value of the line reads always names its line, the first one too.
      {"unexpected, line 0", Error::unexpected("S.DAT", 0, "a counting file that can be read", "no such file"),
       "S.DAT, line 0: a counting file that can be read was expected, found \"no such file\"", "S.DAT", 0, "",
       "a counting file that can be read was expected, found \"no such file\"", EXIT_INPUT},
      {"at_end", Error::at_end("S.DAT", 12, "an integer"),
       "S.DAT, line 12: an integer was expected, found the end of the file", "S.DAT", 12, "",
       "an integer was expected, found the end of the file", EXIT_INPUT},
      {"in_file", Error::in_file("C14.bs", 12, "increasing energies were expected"),
       "C14.bs, line 12: increasing energies were expected", "C14.bs", 12, "",
       "increasing energies were expected", EXIT_INPUT},
      // A fault of the whole file names no line.
      {"in_file, whole file", Error::in_file("C14.bs", 0, "no data lines"), "C14.bs: no data lines", "C14.bs", 0,
       "", "no data lines", EXIT_INPUT},
      {"at_key", Error::at_key("budget.toml", "half_life.value", "must be a number above zero"),
       "budget.toml, half_life.value: must be a number above zero", "budget.toml", 0, "half_life.value",
       "must be a number above zero", EXIT_INPUT},
      {"at_key, whole file", Error::at_key("budget.toml", "", "cannot be read"), "budget.toml: cannot be read",
       "budget.toml", 0, "", "cannot be read", EXIT_INPUT},
      {"at_line_key", Error::at_line_key("run.csv", 9, "CPS_AB_N2", "expected a finite count rate"),
       "run.csv, line 9: CPS_AB_N2: expected a finite count rate", "run.csv", 9, "CPS_AB_N2",
       "expected a finite count rate", EXIT_INPUT},
      {"at_line_key, no line", Error::at_line_key("run.csv", 0, "Real_Time", "the real time must be above zero"),
       "run.csv: Real_Time: the real time must be above zero", "run.csv", 0, "Real_Time",
       "the real time must be above zero", EXIT_INPUT},
      {"refused_file", Error::refused_file("S.DAT", "13 sources (at most 12 are allowed)"),
       "S.DAT is refused: 13 sources (at most 12 are allowed)", "S.DAT", 0, "",
       "13 sources (at most 12 are allowed)", EXIT_INPUT},
      {"cannot_open", Error::cannot_open("CALC.RES", "it is in use by another run"),
       "CALC.RES cannot be created: it is in use by another run", "CALC.RES", 0, "",
       "it is in use by another run", EXIT_INPUT},
      // Only a write that fails ends with its own status.
      {"write_failed", Error::write_failed("r.json", "No space left on device"),
       "r.json could not be written: No space left on device", "r.json", 0, "", "No space left on device",
       EXIT_WRITE_FAILED},
      {"whole message", Error("--kb: \"x\" is not a number", "--kb"), "--kb: \"x\" is not a number", "", 0,
       "--kb", "--kb: \"x\" is not a number", EXIT_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(std::string(c.e.what()), c.what);
    EXPECT_EQ(c.e.file(), c.file);
    EXPECT_EQ(c.e.line(), c.line);
    EXPECT_EQ(c.e.key(), c.key);
    EXPECT_EQ(c.e.detail(), c.detail);
    EXPECT_EQ(c.e.exit_status(), c.status);
  }
}

TEST(Error, UnexpectedKeepsWhatWasExpectedAndTheWholeFoundText) {
  const std::string found(100, '7');
  const Error e = Error::unexpected("S.DAT", 4, "an integer", found);
  EXPECT_EQ(e.expected(), "an integer");
  EXPECT_EQ(e.found(), found);  // the message shows 40 bytes of it, the field all of it
  EXPECT_EQ(Error::at_end("S.DAT", 5, "an integer").expected(), "an integer");
}

// A fault told again, with the option that named the file before it, keeps
// where it is and how the process ends; a key given replaces the old one.
TEST(Error, RestatedKeepsThePlaceAndTheStatus) {
  const Error table = Error::in_file("sp.txt", 7, "increasing energies were expected");
  const Error e = table.restated("--stopping-power: " + std::string(table.what()), "--stopping-power");
  EXPECT_EQ(std::string(e.what()), "--stopping-power: sp.txt, line 7: increasing energies were expected");
  EXPECT_EQ(e.file(), "sp.txt");
  EXPECT_EQ(e.line(), 7);
  EXPECT_EQ(e.key(), "--stopping-power");
  EXPECT_EQ(e.detail(), "increasing energies were expected");

  const Error write = Error::write_failed("PRN.txt", "Input/output error");
  const Error told = write.restated("the report: " + std::string(write.what()));
  EXPECT_EQ(told.exit_status(), EXIT_WRITE_FAILED);
  EXPECT_EQ(told.key(), "");
}

}  // namespace
}  // namespace zeplix
