// Damaged and hostile files, and hostile answers, given to the real program.
// Each one has its outcome asserted: an input error naming the file, the
// line and what was expected (status 2); a measurement set refused with its
// reason and followed by the STOP question; a name that opens no file; or a
// file that reads exactly like its plain form.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

const std::string kBanner = " >>>>   PROGRAM ZEPLIX-7   <<<<\n";
const std::string kNoSuchFile = " ***  SUCH A FILE DO NOT EXISTS  !!!";
// The control character of a console record is not printed.
const std::string kStopQuestion = "\n==>  Do you want to STOP the program ? (Y/N)";
const std::string kStopped = "Stop - Program terminated.";

// The head of a source file; `counts` is line 4 onwards.
std::string source_file(const std::string& counts) {
  return "S.DAT\nH-3      22-DEC-2026\nhostile source file\n" + counts;
}

// A source file of NS sources with NP points and NR repetitions each (line
// 4 says `ns_np`), every counts record `record`.
std::string sources(int NS, int NP, int NR, const std::string& mass = "20.0",
                    const std::string& time = "100.", const std::string& record = "100 100 100 80 130") {
  std::string text = source_file(std::to_string(NS) + " " + std::to_string(NP) + "\n");
  for (int IS = 1; IS <= NS; ++IS) text += mass + " ";
  text += "\n";
  for (int L = 1; L <= NP; ++L) text += std::to_string(L) + " ";
  text += "\n";
  for (int IS = 1; IS <= NS; ++IS) {
    text += time + " " + std::to_string(NR) + "\n";
    for (int L = 1; L <= NP; ++L)
      for (int I = 1; I <= NR; ++I) text += record + "\n";
  }
  return text;
}

// One radionuclide and one scintillator.
std::string library(const std::string& JB, const std::string& nucl, const std::string& dan) {
  return JB + "\n" + nucl + "\n3. 1. -1 18.591\nscintillators\n1\n" + dan +
         "\n1.30 1.88 0.87 0.5435 0.0625\n";
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // DONNE.TAB is the example one unless given
  std::string answers;
  int status;
  std::string errors;   // the whole standard error
  std::vector<std::string> console;  // each must appear on the console
  std::string report;   // the whole CALC.RES ("" for no check)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Activity mode, no background, the source file S.DAT.
const std::string kSource = "2\n1\nN\nS.DAT\n";
// The same, answering yes to the STOP question that follows a refusal.
const std::string kSourceThenStop = kSource + "Y\n";

std::string binary_file() {
  std::string s;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

const std::string kLongLine(10 * 1024 * 1024, '7');

const std::vector<Case> kCases = {
    // --- input errors: status 2, the message names file, line and expectation
    {"empty_file", {{"S.DAT", ""}}, kSource, 2,
     "zeplix7: S.DAT, line 1: a line of text was expected, found the end of the file\n", {}, kBanner},
    {"binary_file", {{"S.DAT", binary_file()}}, kSource, 2,
     "zeplix7: S.DAT, line 4: an integer was expected, found "
     "\"\\x0B\\x0C\\x0D\\x0E\\x0F\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C"
     "\\x1D\\x1E\\x1F\"\n",
     {}, kBanner},
    {"line_of_10_MB_where_numbers_belong", {{"S.DAT", source_file(kLongLine + "\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 4: an integer was expected, found \"" + std::string(40, '7') + "...\"\n",
     {}, kBanner},
    {"line_of_10_MB_as_the_description",
     {{"S.DAT", "S.DAT\nH-3      22-DEC-2026\n" + kLongLine + "\n1 3\n20.\n1 2 3\n100. 1\n" +
                    "100 100 100 80 130\n100 100 100 80 130\n100 100 100 80 130\n"}},
     kSource, 3, "zeplix7: the console input ended while an answer was expected\n",
     {"    SOURCE: " + std::string(80, '7') + "\n"}, ""},
    {"huge_exponent", {{"S.DAT", source_file("1 3\n1e999\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 5: a real number was expected, found \"1e999\"\n", {}, kBanner},
    {"nan", {{"S.DAT", source_file("1 3\nNaN\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 5: a real number was expected, found \"NaN\"\n", {}, kBanner},
    {"inf", {{"S.DAT", source_file("1 3\n20.\n1 2 3\ninf 1\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 7: a real number was expected, found \"inf\"\n", {}, kBanner},
    {"two_points", {{"S.DAT", source_file("1 3\n1.5.2\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 5: a real number was expected, found \"1.5.2\"\n", {}, kBanner},
    {"two_signs", {{"S.DAT", source_file("1 --3\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 4: an integer was expected, found \"--3\"\n", {}, kBanner},
    {"integer_field_holding_a_fraction", {{"S.DAT", source_file("2.5 3\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 4: an integer was expected, found \"2.5\"\n", {}, kBanner},
    {"integer_beyond_32_bits", {{"S.DAT", source_file("4294967297 3\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 4: an integer was expected, found \"4294967297\"\n", {}, kBanner},
    {"fewer_records_than_announced",
     {{"S.DAT", source_file("1 3\n20.\n1 2 3\n100. 2\n100 100 100 80 130\n")}}, kSource, 2,
     "zeplix7: S.DAT, line 9: a real number was expected, found the end of the file\n", {}, kBanner},
    {"background_ends_early", {{"B.DAT", "B\nH-3\nblank\n1 3\n1\n1 2 3\n100 2\n1 1 1 1 1\n"}},
     "2\n1\nY\nB.DAT\n", 2,
     "zeplix7: B.DAT, line 9: a real number was expected, found the end of the file\n", {}, kBanner},

    // --- sets the analysis cannot take: refused, then the STOP question
    {"13_sources", {{"S.DAT", sources(13, 3, 1)}}, kSourceThenStop, 0, "",
     {" *** S.DAT: 13 sources (at most 12 are allowed)", kStopQuestion, kStopped}, kBanner},
    {"31_points", {{"S.DAT", sources(1, 31, 1)}}, kSourceThenStop, 0, "",
     {" *** S.DAT: 31 counting points (at most 30 are allowed)", kStopQuestion, kStopped}, kBanner},
    {"16_repetitions", {{"S.DAT", sources(1, 3, 16)}}, kSourceThenStop, 0, "",
     {" *** S.DAT: source 1 has 16 repetitions (at most 15 are allowed)", kStopped}, kBanner},
    {"0_repetitions", {{"S.DAT", sources(1, 3, 0)}}, kSourceThenStop, 0, "",
     {" *** S.DAT: source 1 has 0 repetitions (at least 1 is needed)", kStopped}, kBanner},
    {"zero_mass", {{"S.DAT", sources(2, 3, 1, "0")}}, kSourceThenStop, 0, "",
     {" *** S.DAT: source 1 has a mass that is zero or negative (it must be positive)", kStopped},
     kBanner},
    {"zero_time", {{"S.DAT", sources(1, 3, 1, "20.", "0")}}, kSourceThenStop, 0, "",
     {" *** S.DAT: source 1 has a counting time that is zero or negative (it must be positive)",
      kStopped},
     kBanner},
    {"zero_net_rate", {{"S.DAT", sources(1, 3, 1, "20.", "100.", "100 100 0 80 130")}},
     kSourceThenStop, 0, "",
     {" *** S.DAT: source 1, point 1 has a net rate of zero in channel AC (it must not be zero)",
      kStopped},
     kBanner},
    // A net rate of zero after the background is subtracted.
    {"zero_net_rate_after_background",
     {{"B.DAT", "B\nH-3\nblank\n1 3\n1\n1 2 3\n100 1\n1 1 1 1 1\n1 1 1 1 1\n100 1 1 1 1\n"},
      {"S.DAT", sources(1, 3, 1, "20.", "100.", "100 100 100 80 130")}},
     "2\n1\nY\nB.DAT\nS.DAT\nY\n", 0, "",
     {" *** S.DAT: source 1, point 3 has a net rate of zero in channel AB (it must not be zero)",
      kStopped},
     kBanner + "\n ** " + std::string(12, ' ') + "  (B           ) blank" + std::string(75, ' ') +
         "\n"},

    // --- names that open no file
    {"file_name_of_200_characters", {}, "2\n1\nN\n" + std::string(200, 'F') + "\nY\n", 0, "",
     {kNoSuchFile, kStopQuestion, kStopped}, kBanner},
    {"blank_file_name", {}, "2\n1\nN\n   \nY\n", 0, "", {kNoSuchFile, kStopped}, kBanner},
    {"directory_as_file_name", {{"D/x", ""}}, "2\n1\nN\nD\nY\n", 0, "", {kNoSuchFile, kStopped},
     kBanner},
    {"answer_of_10_MB_as_file_name", {}, "2\n1\nN\n" + kLongLine + "\nY\n", 0, "",
     {kNoSuchFile, kStopped}, kBanner},

    // --- numbers that read as they should
    {"doubled_comma_is_one_separator",
     {{"S.DAT", source_file("1,,3\n20.\n1 2 3\n100.,,1\n100,,100,,100,,80,,130\n"
                            "100 100 100 80 130\n100 100 100 80 130\n")}},
     kSource, 3, "zeplix7: the console input ended while an answer was expected\n",
     {"    SOURCE: hostile source file"}, ""},
    {"answer_of_10_MB_at_a_number_prompt", {},
     "2\n2\nY\nY\nY\nY\n" + kLongLine + "\n1.5\nN\n", 0,
     "zeplix7: a real number was expected, found \"" + std::string(40, '7') +
         "...\"; please answer again\n",
     {"==>  Give a new value of ETA0 = ", kStopped}, ""},

    // --- the library
    {"library_empty", {{"DONNE.TAB", ""}}, "2\n2\n", 2,
     "zeplix7: DONNE.TAB, line 1: an integer was expected, found the end of the file\n", {}, kBanner},
    {"library_negative_jb", {{"DONNE.TAB", library("-5", "H-3", "cocktail")}}, "2\n2\nY\n", 0, "",
     {"==>  Do you want to STOP the program ? (Y/N) ", kStopped}, kBanner},
    {"library_huge_jb", {{"DONNE.TAB", library("2147483647", "H-3", "cocktail")}}, "2\n2\nN\n", 2,
     "zeplix7: DONNE.TAB, line 6: a real number was expected, found \"cocktail\"\n", {}, kBanner},
    {"library_jb_beyond_32_bits", {{"DONNE.TAB", library("99999999999", "H-3", "cocktail")}},
     "2\n2\n", 2,
     "zeplix7: DONNE.TAB, line 1: an integer was expected, found \"99999999999\"\n", {}, kBanner},
    {"library_names_longer_than_their_fields",
     {{"DONNE.TAB", library("1", "Tritium-3-long-name", std::string(69, 'c') + "DROPPED")}},
     "2\n2\nY\nY\n", 3, "zeplix7: the console input ended while an answer was expected\n",
     {"          1) Tritium-3  ", " 1)" + std::string(69, 'c') + "D"},
     kBanner + "\n **************\n *            *\n *   Tritium-3*\n *            *\n"
               " **************\n\n Scintillator: " + std::string(69, 'c') + "D\n"
               " DEL = .00000001  - the admissible difference between calculated and\n"
               "                    experimental TDCR value\n"
               " NCAN =  500      - the number of intervals in beta spectrum\n"},
};

class HostileFile : public ::testing::TestWithParam<Case> {};

TEST_P(HostileFile, HasItsOutcome) {
  const Case& c = GetParam();
  WorkDir dir;
  bool own_library = false;
  for (const auto& [name, text] : c.files) {
    if (name.find('/') != std::string::npos) dir.make_directory(name.substr(0, name.find('/')));
    dir.write(name, text);
    own_library = own_library || name == "DONNE.TAB";
  }
  if (!own_library) dir.copy_example("DONNE.TAB");

  const Outcome o = run_program(dir, c.answers);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, c.status) << describe(o);
  EXPECT_EQ(o.errors, c.errors);
  for (const std::string& text : c.console) {
    EXPECT_NE(o.console.find(text), std::string::npos) << "not on the console: " << text;
  }
  if (!c.report.empty()) {
    EXPECT_EQ(o.report.value_or("<none>"), c.report);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Line ends, tabs and a missing final line end change nothing: the library
// and both measurement files written with CRLF line ends, tabs between the
// numbers and no line end after their last line give the same console and
// the same report, byte for byte, as their plain form.
std::string damaged_form(const std::string& text, bool numbers_from_line_4) {
  std::string out;
  std::size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    ++line;
    const bool numbers = numbers_from_line_4 ? line >= 4
                                             : (!l.empty() && l.find_first_not_of("0123456789.-+eE ") ==
                                                                  std::string::npos);
    if (numbers) {
      for (char& ch : l)
        if (ch == ' ') ch = '\t';
    }
    out += l;
    start = end + 1;
    if (start < text.size()) out += "\r\n";  // none after the last line
  }
  return out;
}

TEST(DamagedLayout, CrlfTabsAndNoFinalLineEndReadLikeThePlainFile) {
  const std::string answers = "2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n2\nN\n";
  WorkDir plain, damaged;
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"}) {
    plain.copy_example(f);
    damaged.write(f, damaged_form(example(f), std::string(f) != "DONNE.TAB"));
  }
  ASSERT_NE(damaged.read("SOURCES.DAT")->find("\t"), std::string::npos);
  ASSERT_NE(damaged.read("DONNE.TAB")->find("\r\n"), std::string::npos);
  ASSERT_NE(damaged.read("DONNE.TAB")->back(), '\n');
  const Outcome a = run_program(plain, answers);
  const Outcome b = run_program(damaged, answers);
  ASSERT_TRUE(a.exited && a.status == 0) << describe(a);
  ASSERT_TRUE(b.exited && b.status == 0) << describe(b);
  EXPECT_EQ(a.console, b.console);
  ASSERT_TRUE(a.report.has_value());
  EXPECT_EQ(a.report, b.report);
}

}  // namespace
}  // namespace zeplix::hardening
