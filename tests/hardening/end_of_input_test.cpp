// The console input may end at any prompt. Each script below is the complete
// answer list of one whole run; the program is run again with only its first
// k lines, for every k from 0 to the number of lines. Every run must end on
// its own within a few seconds: with status 3 and the end-of-input message
// while the answers are short, with status 0 once they reach the stop. The
// report must then hold exactly the records written up to that point: a run
// with more answers continues it (each report is the start of the next
// one), the full run's report is the longest, and every report ends with a
// complete line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

// A measurement that the reader refuses (two counting points), for the
// retry path.
const char* const kTwoPoints =
    "BAD.DAT\nH-3      22-DEC-2026\ntwo points only\n1 2\n20.0\n1 2\n100 1\n"
    "100 100 100 80 130\n100 100 100 70 130\n";

struct Checkpoint {
  std::size_t k;        // answers given
  const char* ends;     // the last line of the report starts with this
};

struct Script {
  const char* name;
  std::vector<const char*> examples;                      // copied from examples/
  std::vector<std::pair<const char*, const char*>> made;  // other files
  std::vector<std::string> answers;
  std::vector<Checkpoint> checkpoints;
  const char* report = "CALC.RES";
  std::vector<std::string> env = {};
  // The status of the whole script: 5 when the report stays in PRN.txt
  // because no spooler took it (said last on standard error).
  int status = 0;
};

const char* const kBanner = " >>>>   PROGRAM ZEPLIX-7   <<<<";
const char* const kNcan = " NCAN =  500";
const char* const kConclusion = " * ";
const char* const kHeadRecord = " ** ";

const std::vector<Script> kScripts = {
    {"efficiency_every_question",
     {"DONNE.TAB"},
     {},
     {"3",  // not a report channel: asked again
      "2",  // CALC.RES
      "0",  // not a mode: asked again
      "2",  // efficiency mode
      "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N",  // no radionuclide
      "N",                                                     // do not stop
      "N", "Y",                                                // C-14
      "N", "N", "N",                                           // no scintillator
      "N",                                                     // do not stop
      "Y",                                                     // the first one
      "n", "0.005", "0.01", "0.015", "x", "0.02", "0.025",     // retyped kB values
      "Y",                                                     // accepted
      "Y", "2.5",                                              // another ETA0
      "y", "abc", "0",                                         // unreadable, then zero
      "", "-5",                                                // negative
      "N"},
     {{2, kBanner}, {23, kNcan}}},
    {"activity_option1_background_closing_table",
     {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"},
     {},
     {"2", "1", "Y", "BACKGR.DAT", "SOURCES.DAT", "Y", "Y", "Y", "1", "Y", "Y", "2.5", "Y", "0.8",
      "N"},
     {{2, kBanner}, {8, kNcan}, {9, kConclusion}}},
    {"activity_option2_without_background",
     {"DONNE.TAB", "SOURCES.DAT"},
     {},
     {"2", "1", "N", "SOURCES.DAT", "Y", "Y", "Y", "2", "N"},
     {{7, kNcan}, {8, kConclusion}}},
    {"activity_option3_retry_paths",
     {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"},
     {{"BAD.DAT", kTwoPoints}},
     {"2", "1", "Y", "NOPE.DAT", "N", "BACKGR.DAT", "BAD.DAT", "N", "NOPE.DAT", "n",
      "SOURCES.DAT", "Y", "Y", "Y", "3", "Y", "N"},
     {{10, kHeadRecord}, {14, kNcan}, {15, kConclusion}}},
    {"stop_at_the_file_question",
     {"DONNE.TAB"},
     {},
     {"2", "1", "N", "NOPE.DAT", "Y"},
     {{4, kBanner}}},
    {"stop_at_the_radionuclide_list",
     {"DONNE.TAB", "SOURCES.DAT"},
     {},
     {"2", "1", "N", "SOURCES.DAT", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "y"},
     {}},
    // The printer through a spooler that cannot be started: the report goes
    // to PRN.txt with carriage control, and must end with a complete line
    // just the same.
    {"printer_fallback_activity",
     {"DONNE.TAB", "SOURCES.DAT"},
     {},
     {"1", "1", "N", "SOURCES.DAT", "Y", "Y", "Y", "1", "N"},
     {{8, "* "}},  // the printer does not print the control character
     "PRN.txt",
     {"ZEPLIX_PRINTER=/nonexistent/spooler"},
     5},
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

// Runs the script with its first k answers in a fresh directory.
Outcome run_first(const Script& s, std::size_t k) {
  WorkDir dir;
  for (const char* f : s.examples) dir.copy_example(f);
  for (const auto& [name, text] : s.made) dir.write(name, text);
  Outcome o = run_program(dir, first_lines(s.answers, k), s.env);
  o.report = dir.read(s.report);
  return o;
}

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const std::string body = text.substr(0, text.size() - 1);  // without the final line end
  const std::size_t nl = body.rfind('\n');
  return nl == std::string::npos ? body : body.substr(nl + 1);
}

class EndOfInput : public ::testing::TestWithParam<Script> {};

TEST_P(EndOfInput, AtEveryPromptTheRunEndsCleanly) {
  const Script& s = GetParam();
  const std::size_t n = s.answers.size();

  const Outcome full = run_first(s, n);
  ASSERT_TRUE(full.exited && full.status == s.status) << describe(full);
  ASSERT_NE(full.console.find("Stop - Program terminated."), std::string::npos);
  const std::string whole = full.report.value_or("");

  std::string previous;
  for (std::size_t k = 0; k <= n; ++k) {
    SCOPED_TRACE("first " + std::to_string(k) + " of " + std::to_string(n) + " answers");
    const Outcome o = k == n ? full : run_first(s, k);
    ASSERT_TRUE(o.exited) << describe(o);
    EXPECT_LT(o.seconds, 10.0);
    if (k < n) {
      EXPECT_EQ(o.status, 3) << describe(o);
      // An unreadable answer before the end is reported on its own line first.
      const std::string eof = "zeplix7: the console input ended while an answer was expected\n";
      if (s.status == 0) {
        EXPECT_TRUE(o.errors.ends_with(eof)) << o.errors;
      } else {
        EXPECT_NE(o.errors.find(eof), std::string::npos) << o.errors;
      }
    }
    const std::string report = o.report.value_or("");
    if (!report.empty()) {
      EXPECT_EQ(report.back(), '\n') << "the last line is incomplete";
    }
    EXPECT_EQ(report.compare(0, previous.size(), previous), 0)
        << "the report of " << k - 1 << " answers is not the start of this one";
    EXPECT_EQ(whole.compare(0, report.size(), report), 0)
        << "the report is not the start of the full run's report";
    for (const Checkpoint& c : s.checkpoints) {
      if (c.k == k) {
        EXPECT_EQ(last_line(report).rfind(c.ends, 0), 0u) << last_line(report);
      }
    }
    previous = report;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, EndOfInput, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace zeplix::hardening
