// DATAEXP: the background question, the file-name dialog, the head records,
// the net rates per unit mass with their standard deviations, and the
// measurement sets that are refused.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "input_fixtures.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

using testing::ScratchDir;
using testing::Session;

// Two sources, three points. Source 1: T = 100 s, 2 repetitions, 0.5 mg;
// source 2: T = 50 s, 1 repetition, 2 mg. Every rate below is exact in
// binary, so the expected values are exact too.
const char* const kSources =
    "SOURCES_A.DAT\n"
    "H-3      2024-03-15\n"
    "Tritium in gel, two sources\n"
    "2 3\n"
    "0.5 2\n"
    "1 2 3\n"
    "100 2\n"
    "1000 800 600 0 1200\n"  // T = 0 is allowed: the analysis does not divide by it
    "1400 800 1000 0 1600\n"
    "2000 1600 1200 800 2400\n"
    "2000 2400 1200 800 2400\n"
    "500 500 500 500 500\n"
    "300 300 300 300 300\n"
    "50 1\n"
    "100 200 300 400 500\n"
    "150 250 350 450 550\n"
    "200 300 400 500 600\n"
    "never read\n";

// Two points only (the sources have three), 10 s, 2 repetitions; its NS
// and mass never reach the results. The mean rates are
// point 1: 3 3 4 1 4 cps, point 2: 0.5 in every channel.
const char* const kBackground =
    "BACKGROUND_FILE_X\n"
    "H-3      2024-03-14\n"
    "Blank vial\n"
    "1 2\n"
    "999\n"
    "1 2\n"
    "10 2\n"
    "20 20 60 0 80\n"
    "40 40 20 20 0\n"
    "10 10\n"  // a record split over three lines
    "\n"
    "10\n"
    "10 10\n"
    "0 0 0 0 0\n";

struct Results {
  int NS = -1, NP = -1;
  SourceF MASS, T;
  SourceI NR;
  Rates COUNT, ERRC;
  Results() {
    MASS(3) = -9;
    COUNT(1, 4, 1) = -9;  // beyond NP
    COUNT(1, 1, 3) = -9;  // beyond NS
  }
};

void run(Session& s, Results& r) {
  ConsoleAnswers answers;
  DATAEXP(s.io, answers, r.NS, r.MASS, r.T, r.NP, r.NR, r.COUNT, r.ERRC);
}

std::uint32_t b32(float v) { return std::bit_cast<std::uint32_t>(v); }

// The five channels of one point, bit for bit.
void expect_point(const Rates& a, int L, int IS, std::array<float, 5> expected, const char* what) {
  for (int J = 1; J <= 5; ++J)
    EXPECT_EQ(b32(a(J, L, IS)), b32(expected[static_cast<std::size_t>(J - 1)]))
        << what << "(" << J << "," << L << "," << IS << ") = " << a(J, L, IS);
}

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

const std::string kBackgroundQuestion =
    "|\n ==>  Do you want to read the file with a background counts ? (Y/N) \\|\n";
const std::string kBackgroundPrompt =
    "|\n ==>  Name of the input data set file with a background counts: \\|\n";
const std::string kSourcePrompt =
    "|\n ==>  Name of the input data set file with a set of sources counts: \\|\n";
const std::string kStop = "|\n ==>  Do you want to STOP the program ? (Y/N)|\n";
const std::string kSourceShown = "    SOURCE: " + pad("Tritium in gel, two sources", 80) + "|\n";
const std::string kSourceHead = "|\n ** " + pad("2024-03-15", 12) + "  (SOURCES_A.DA) " +
                                pad("Tritium in gel, two sources", 80) + "|\n";

TEST(Dataexp, NoBackground) {
  ScratchDir dir(true);
  dir.file("S.DAT", kSources);
  Session s("n\nS.DAT   \n");  // trailing blanks of the name are dropped
  Results r;
  run(s, r);
  EXPECT_EQ(s.console.text(), kBackgroundQuestion + kSourcePrompt + kSourceShown);
  EXPECT_EQ(s.report.text(), kSourceHead);

  EXPECT_EQ(r.NS, 2);
  EXPECT_EQ(r.NP, 3);
  EXPECT_EQ(b32(r.MASS(1)), b32(0.5f));
  EXPECT_EQ(b32(r.MASS(2)), b32(2.0f));
  EXPECT_EQ(b32(r.T(1)), b32(100.0f));
  EXPECT_EQ(b32(r.T(2)), b32(50.0f));
  EXPECT_EQ(r.NR(1), 2);
  EXPECT_EQ(r.NR(2), 1);
  // NR = 2: COUNT = (a + b)/2, ERRC = |a - b|/2.
  expect_point(r.COUNT, 1, 1, {24, 16, 16, 0, 28}, "COUNT");
  expect_point(r.ERRC, 1, 1, {4, 0, 4, 0, 4}, "ERRC");
  expect_point(r.COUNT, 2, 1, {40, 40, 24, 16, 48}, "COUNT");
  expect_point(r.ERRC, 2, 1, {0, 8, 0, 0, 0}, "ERRC");
  expect_point(r.COUNT, 3, 1, {8, 8, 8, 8, 8}, "COUNT");
  expect_point(r.ERRC, 3, 1, {2, 2, 2, 2, 2}, "ERRC");
  // NR = 1: the single repetition's rate, ERRC exactly 0.
  expect_point(r.COUNT, 1, 2, {1, 2, 3, 4, 5}, "COUNT");
  expect_point(r.COUNT, 2, 2, {1.5f, 2.5f, 3.5f, 4.5f, 5.5f}, "COUNT");
  expect_point(r.COUNT, 3, 2, {2, 3, 4, 5, 6}, "COUNT");
  for (int L = 1; L <= 3; ++L) expect_point(r.ERRC, L, 2, {0, 0, 0, 0, 0}, "ERRC");
  // Nothing beyond NP or NS is written.
  EXPECT_EQ(r.COUNT(1, 4, 1), -9.0f);
  EXPECT_EQ(r.COUNT(1, 1, 3), -9.0f);
  EXPECT_EQ(r.MASS(3), -9.0f);
}

TEST(Dataexp, BackgroundWithFewerPoints) {
  ScratchDir dir(true);
  dir.file("BG.DAT", kBackground);
  dir.file("S.DAT", kSources);
  Session s("x\nBG.DAT\nS.DAT\n");  // any answer but N reads a background file
  Results r;
  run(s, r);
  EXPECT_EQ(s.console.text(), kBackgroundQuestion + kBackgroundPrompt + "    BACKGROUND: " +
                                  pad("Blank vial", 80) + "|\n" + kSourcePrompt + kSourceShown);
  // NOMFIC is 14 characters of which the head record shows 12.
  EXPECT_EQ(s.report.text(), "|\n ** " + pad("2024-03-14", 12) + "  (BACKGROUND_F) " + pad("Blank vial", 80) +
                                 "|\n" + kSourceHead);

  EXPECT_EQ(r.NS, 2);
  EXPECT_EQ(b32(r.MASS(1)), b32(0.5f));
  // (counts/T - background rate)/mass.
  expect_point(r.COUNT, 1, 1, {18, 10, 8, -2, 20}, "COUNT");
  expect_point(r.ERRC, 1, 1, {4, 0, 4, 0, 4}, "ERRC");
  expect_point(r.COUNT, 2, 1, {39, 39, 23, 15, 47}, "COUNT");
  expect_point(r.ERRC, 2, 1, {0, 8, 0, 0, 0}, "ERRC");
  expect_point(r.COUNT, 1, 2, {-0.5f, 0.5f, 1, 3.5f, 3}, "COUNT");
  expect_point(r.COUNT, 2, 2, {1.25f, 2.25f, 3.25f, 4.25f, 5.25f}, "COUNT");
  // Point 3 has no background point: nothing is subtracted.
  expect_point(r.COUNT, 3, 1, {8, 8, 8, 8, 8}, "COUNT");
  expect_point(r.COUNT, 3, 2, {2, 3, 4, 5, 6}, "COUNT");
}

TEST(Dataexp, NamesThatCannotBeOpenedAskAgain) {
  ScratchDir dir(true);
  dir.file("BG.DAT", kBackground);
  dir.file("S.DAT", kSources);
  std::filesystem::create_directory("DIR.DAT");
  // A blank answer reads a background; a missing file, a blank name and a
  // directory cannot be opened; "N" asks for the same file's name again.
  Session s("\nNOFILE.DAT\nN\n\n \nDIR.DAT\nno\nBG.DAT\nS.DAT\n");
  Results r;
  run(s, r);
  const std::string missing = " ***  SUCH A FILE DO NOT EXISTS  !!!|\n" + kStop;
  EXPECT_EQ(s.console.text(), kBackgroundQuestion + kBackgroundPrompt + missing + kBackgroundPrompt + missing +
                                  kBackgroundPrompt + missing + kBackgroundPrompt + "    BACKGROUND: " +
                                  pad("Blank vial", 80) + "|\n" + kSourcePrompt + kSourceShown);
  EXPECT_EQ(r.NS, 2);
}

TEST(Dataexp, StopAfterAFileThatCannotBeOpened) {
  ScratchDir dir(true);
  Session s("n\nNOFILE.DAT\ny\n");
  Results r;
  EXPECT_THROW(run(s, r), StopRun);
  EXPECT_EQ(s.console.text(), kBackgroundQuestion + kSourcePrompt + " ***  SUCH A FILE DO NOT EXISTS  !!!|\n" + kStop);
  EXPECT_EQ(s.report.text(), "");
  EXPECT_EQ(r.NS, -1);
}

// Three repetitions whose rates per unit mass are 1, 2 and 4: the mean is
// 7/3 and the standard deviation of the mean sqrt(7/9), against which the
// single-precision result is checked to a relative 1e-6.
TEST(Dataexp, StandardDeviationOfTheMeanOfThreeRepetitions) {
  ScratchDir dir(true);
  dir.file("S.DAT",
           "N\nH-3      d\ni\n1 3\n1\n1 1 1\n1 3\n"
           "1 1 1 1 1\n2 2 2 2 2\n4 4 4 4 4\n"
           "1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n"
           "1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n");
  Session s("n\nS.DAT\n");
  Results r;
  run(s, r);
  EXPECT_NEAR(r.COUNT(1, 1, 1), 7.0 / 3.0, 1e-6 * 7.0 / 3.0);
  EXPECT_NEAR(r.ERRC(5, 1, 1), std::sqrt(7.0 / 9.0), 1e-6 * std::sqrt(7.0 / 9.0));
  EXPECT_EQ(b32(r.ERRC(1, 2, 1)), b32(0.0f));
}

// A source file with NS sources and NP points, the given line of masses
// and per source its "T NR" line; every counts record is `record`, except
// those of point `special_point` (all sources), which are `special`.
std::string source_file(int NS, int NP, const std::string& masses, const std::vector<std::string>& t_nr,
                        int special_point = 0, const std::string& special = "") {
  std::string text = "SRC\nH-3      2024\nrefused set\n" + std::to_string(NS) + " " + std::to_string(NP) + "\n" +
                     masses + "\n";
  for (int L = 1; L <= NP; ++L) text += "1 ";
  text += "\n";
  for (const std::string& line : t_nr) {
    text += line + "\n";
    const int nr = std::stoi(line.substr(line.find(' ') + 1));
    for (int L = 1; L <= NP; ++L)
      for (int I = 1; I <= nr; ++I) text += (L == special_point ? special : "100 100 100 100 100") + "\n";
  }
  return text;
}

std::string background_file(int NS, int NP, const std::string& t_nreps) {
  std::string text = "BKG\nH-3      2024\nrefused background\n" + std::to_string(NS) + " " + std::to_string(NP) + "\n";
  for (int IS = 1; IS <= NS; ++IS) text += "1 ";
  text += "\n";
  for (int L = 1; L <= NP; ++L) text += "1 ";
  text += "\n" + t_nreps + "\n";
  const int nreps = std::stoi(t_nreps.substr(t_nreps.find(' ') + 1));
  for (int L = 1; L <= NP; ++L)
    for (int I = 1; I <= nreps; ++I) text += "1 1 1 1 1\n";
  return text;
}

TEST(Dataexp, MeasurementSetsOutsideTheLimitsAreRefused) {
  struct Case {
    const char* file;  // "S.DAT" (no background) or "B.DAT" (background)
    std::string text;
    const char* reason;
    int source = 0, point = 0;  // where the refusal says the fault is
  };
  const std::vector<Case> table = {
      {"S.DAT", source_file(13, 3, "1", {}), "13 sources (at most 12 are allowed)"},
      {"S.DAT", source_file(0, 3, "", {}), "0 sources (at least 1 is needed)"},
      {"S.DAT", source_file(1, 2, "1", {"1 1"}), "2 counting points (at least 3 are needed)"},
      {"S.DAT", source_file(1, 31, "1", {"1 1"}), "31 counting points (at most 30 are allowed)"},
      {"S.DAT", source_file(2, 3, "1 0", {"1 1", "1 1"}),
       "source 2 has a mass that is zero or negative (it must be positive)", 2},
      {"S.DAT", source_file(1, 3, "1", {"-1 1"}),
       "source 1 has a counting time that is zero or negative (it must be positive)", 1},
      {"S.DAT", source_file(2, 3, "1 1", {"1 1", "1 0"}), "source 2 has 0 repetitions (at least 1 is needed)", 2},
      {"S.DAT", source_file(1, 3, "1", {"1 16"}), "source 1 has 16 repetitions (at most 15 are allowed)", 1},
      {"S.DAT", source_file(1, 3, "1", {"1 2"}, 2, "100 0 100 100 100"),
       "source 1, point 2 has a net rate of zero in channel BC (it must not be zero)", 1, 2},
      {"S.DAT", source_file(1, 3, "1", {"1 1"}, 3, "100 100 100 100 0"),
       "source 1, point 3 has a net rate of zero in channel D (it must not be zero)", 1, 3},
      {"B.DAT", background_file(13, 3, "10 1"), "13 sources (at most 12 are allowed)"},
      {"B.DAT", background_file(1, 31, "10 1"), "31 counting points (at most 30 are allowed)"},
      {"B.DAT", background_file(1, 3, "0 1"), "the counting time is zero or negative (it must be positive)"},
      {"B.DAT", background_file(1, 3, "10 0"), "0 repetitions per point (at least 1 is needed)"},
      {"B.DAT", background_file(1, 3, "10 16"), "16 repetitions per point (at most 15 are allowed)"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.reason);
    ScratchDir dir(true);
    dir.file(c.file, c.text);
    const bool background = std::string(c.file) == "B.DAT";
    Session s(background ? "y\nB.DAT\nY\n" : "n\nS.DAT\ny\n");
    Results r;
    EXPECT_THROW(run(s, r), StopRun);
    EXPECT_EQ(s.console.text(), kBackgroundQuestion + (background ? kBackgroundPrompt : kSourcePrompt) + " *** " +
                                    c.file + ": " + c.reason + "|\n" + kStop);
    EXPECT_EQ(s.report.text(), "");
    EXPECT_EQ(r.NS, -1);
    EXPECT_EQ(r.MASS(1), 0.0f);

    // The reader without the dialog returns the same refusal as a value.
    auto set = std::make_unique<MeasurementSet>();
    const std::optional<MeasurementRefusal> refused =
        read_measurement_files(background ? "B.DAT" : "", "S.DAT", *set);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->file, c.file);
    EXPECT_EQ(refused->source, c.source);
    EXPECT_EQ(refused->point, c.point);
    EXPECT_EQ(refused->reason(), c.reason);
  }
}

// Large counts with a small scatter: the mean rate 100000.2333... is
// rounded to single precision (100000.234375) before the scatter is taken
// about it, and the sum of squares is rounded to single precision after each
// addition. The expected bits were worked out apart from this code (the
// same rules in another language's IEEE arithmetic); taking the scatter about
// the double-precision mean gives 0x3db49ddb, summing the squares in double
// precision 0x3db49f78.
TEST(Dataexp, RateUncertaintyOfLargeCountsBitForBit) {
  ScratchDir dir(true);
  std::string text = "BIG\nH-3      2024\nlarge counts\n1 3\n1\n1 1 1\n1 3\n";
  for (int L = 1; L <= 3; ++L)
    for (const char* c : {"100000.1", "100000.2", "100000.4"})
      text += std::string(c) + " " + c + " " + c + " " + c + " " + c + "\n";
  dir.file("BIG.DAT", text);
  auto set = std::make_unique<MeasurementSet>();
  ASSERT_FALSE(read_measurement_files("", "BIG.DAT", *set).has_value());
  for (int L = 1; L <= 3; ++L)
    for (int J = 1; J <= MAXCH; ++J) {
      EXPECT_EQ(b32(set->COUNT(J, L, 1)), 0x47c3501eu) << "channel " << J << ", point " << L;
      EXPECT_EQ(b32(set->ERRC(J, L, 1)), 0x3db49f77u) << "channel " << J << ", point " << L;
    }
}

TEST(Dataexp, TheReaderWithoutTheDialogReadsWhatTheDialogReads) {
  ScratchDir dir(true);
  dir.file("S.DAT", kSources);
  Session s("n\nS.DAT\n");
  Results r;
  run(s, r);
  auto set = std::make_unique<MeasurementSet>();
  EXPECT_FALSE(read_measurement_files("", "S.DAT", *set).has_value());
  EXPECT_EQ(set->NS, r.NS);
  EXPECT_EQ(set->NP, r.NP);
  for (int L = 1; L <= r.NP; ++L)
    for (int J = 1; J <= MAXCH; ++J) {
      EXPECT_EQ(b32(set->COUNT(J, L, 1)), b32(r.COUNT(J, L, 1)));
      EXPECT_EQ(b32(set->ERRC(J, L, 1)), b32(r.ERRC(J, L, 1)));
    }
  const std::optional<MeasurementRefusal> missing = read_measurement_files("", "NONE.DAT", *set);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->reason(), "the file cannot be opened");
}

// The reader keeps every record as read, and the net rates formed again
// from those records (as the uncertainty budget forms them from redrawn
// counts) are the reader's own to the bit: with a background of fewer
// points than the sources, and without one.
TEST(Dataexp, TheKeptCountsGiveTheSameRatesAgain) {
  ScratchDir dir(true);
  dir.file("S.DAT", kSources);
  dir.file("B.DAT", kBackground);
  for (const bool with_background : {true, false}) {
    SCOPED_TRACE(with_background ? "with background" : "without background");
    const FileLines bg("B.DAT");
    auto set = std::make_unique<MeasurementSet>();
    auto details = std::make_unique<MeasurementDetails>();
    ASSERT_FALSE(read_measurement_files(with_background ? &bg : nullptr, FileLines("S.DAT"), *set, details.get())
                     .has_value());
    const MeasurementCounts& c = details->counts;
    ASSERT_EQ(c.NP, 3);
    ASSERT_EQ(c.source.size(), 2u);
    EXPECT_EQ(c.source[0].NR, 2);
    EXPECT_EQ(c.source[1].NR, 1);
    EXPECT_EQ(c.source[1].MASS, 2.0f);
    EXPECT_EQ(c.source[1].T, 50.0f);
    ASSERT_EQ(c.source[0].record.size(), 3u);
    ASSERT_EQ(c.source[0].record[1].size(), 2u);
    EXPECT_EQ(c.source[0].record[1][1](2), 2400.0);  // point 2, repetition 2, BC
    EXPECT_EQ(c.source[1].record[2][0](5), 600.0);
    EXPECT_EQ(c.background.present, with_background);
    if (with_background) {
      EXPECT_EQ(c.background.NP, 2);
      EXPECT_EQ(c.background.NREPS, 2);
      EXPECT_EQ(c.background.TMP, 10.0f);
      ASSERT_EQ(c.background.record.size(), 2u);
      EXPECT_EQ(c.background.record[0][1](4), 20.0);  // the record split over lines: 40 40 20 20 0
      EXPECT_EQ(background_rate(c.background, 3, 1), 4.0);
      EXPECT_EQ(background_rate(c.background, 3, 3), 0.0);  // beyond its points
    }
    const MeasurementSet again = net_rates(c);
    ASSERT_EQ(again.NS, set->NS);
    ASSERT_EQ(again.NP, set->NP);
    for (int IS = 1; IS <= set->NS; ++IS) {
      EXPECT_EQ(b32(again.MASS(IS)), b32(set->MASS(IS)));
      EXPECT_EQ(again.NR(IS), set->NR(IS));
      for (int L = 1; L <= set->NP; ++L)
        for (int J = 1; J <= MAXCH; ++J) {
          EXPECT_EQ(b32(again.COUNT(J, L, IS)), b32(set->COUNT(J, L, IS))) << J << " " << L << " " << IS;
          EXPECT_EQ(b32(again.ERRC(J, L, IS)), b32(set->ERRC(J, L, IS))) << J << " " << L << " " << IS;
        }
    }
  }
}

// The activity line needs three points; an analysis at one given kB takes
// a file of one.
TEST(Dataexp, FewerPointsWhenTheLineIsNotFitted) {
  ScratchDir dir(true);
  dir.file("ONE.DAT", "ONE\nH-3      2024\none point\n1 1\n1\n1\n10 1\n100 100 100 80 120\n");
  auto set = std::make_unique<MeasurementSet>();
  auto details = std::make_unique<MeasurementDetails>();
  const std::optional<MeasurementRefusal> refused = read_measurement_files(nullptr, FileLines("ONE.DAT"), *set);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->reason(), "1 counting point (at least 3 are needed)");
  ASSERT_FALSE(read_measurement_files(nullptr, FileLines("ONE.DAT"), *set, details.get(), 1).has_value());
  EXPECT_EQ(set->NP, 1);
  EXPECT_EQ(set->COUNT(5, 1, 1), 12.0f);
  EXPECT_EQ(details->counts.source.at(0).record.at(0).at(0)(4), 80.0);
}

// Answers given in advance: the files named, with no second chance after a
// refusal; every other question is a fault of the reader.
class GivenFiles : public AnswerSource {
 public:
  GivenFiles(std::string background, std::string sources)
      : background_(std::move(background)), sources_(std::move(sources)) {}
  void numbers(Io&, Question, int, Layout, std::initializer_list<Value>,
               std::initializer_list<Target>) override {
    ADD_FAILURE() << "a number was asked";
  }
  char letter(Io& io, Question q, int, Layout layout,
              std::initializer_list<Value> values) override {
    write(io.con(), layout, values);
    if (q != Question::background_wanted) ADD_FAILURE() << "a question other than the background";
    return background_.empty() ? 'N' : 'Y';
  }
  FileLines file(Io& io, Question q, Layout layout) override {
    write(io.con(), layout);
    return FileLines(q == Question::background_file ? background_ : sources_);
  }
  FileLines library(const std::string& path) override { return FileLines(path); }
  bool asks_again_after_refusal() const override { return false; }

 private:
  std::string background_, sources_;
};

// Without a second chance the refusal comes back as a value: nothing in
// the report or the results, no refusal line and no STOP question on the
// console. The names are taken whole, however long.
TEST(Dataexp, ARefusalIsReturnedWhenTheAnswersWereGivenInAdvance) {
  ScratchDir dir(true);
  const std::string long_name = "counts of two sources in gel, March 2024.DAT";
  dir.file(long_name, kSources);
  dir.file("TWO POINTS.DAT", source_file(1, 2, "1", {"1 1"}));
  dir.file("B.DAT", background_file(1, 3, "0 1"));
  struct Case {
    const char* what;
    std::string background, sources;
    std::string file, reason, console;
  };
  const std::vector<Case> table = {
      {"a missing source file", "", "NONE.DAT", "NONE.DAT", "the file cannot be opened",
       kBackgroundQuestion + kSourcePrompt},
      {"a refused source file", "", "TWO POINTS.DAT", "TWO POINTS.DAT",
       "2 counting points (at least 3 are needed)", kBackgroundQuestion + kSourcePrompt},
      {"a refused background file", "B.DAT", long_name, "B.DAT",
       "the counting time is zero or negative (it must be positive)",
       kBackgroundQuestion + kBackgroundPrompt},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Session s("");
    GivenFiles answers(c.background, c.sources);
    Results r;
    const std::optional<MeasurementRefusal> refused =
        DATAEXP(s.io, answers, r.NS, r.MASS, r.T, r.NP, r.NR, r.COUNT, r.ERRC);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->file, c.file);
    EXPECT_EQ(refused->reason(), c.reason);
    EXPECT_EQ(s.console.text(), c.console);
    EXPECT_EQ(s.report.text(), "");
    EXPECT_EQ(r.NS, -1);
  }

  Session s("");
  GivenFiles answers("", long_name);
  Results r;
  EXPECT_FALSE(DATAEXP(s.io, answers, r.NS, r.MASS, r.T, r.NP, r.NR, r.COUNT, r.ERRC));
  EXPECT_EQ(s.console.text(), kBackgroundQuestion + kSourcePrompt + kSourceShown);
  EXPECT_EQ(s.report.text(), kSourceHead);
  EXPECT_EQ(r.NS, 2);
}

TEST(Dataexp, ARefusedFileLeavesNoTraceAndTheNameIsAskedAgain) {
  ScratchDir dir(true);
  dir.file("BAD.DAT", source_file(1, 2, "1", {"1 1"}));
  dir.file("S.DAT", kSources);
  Session s("n\nBAD.DAT\nn\nS.DAT\n");
  Results r;
  run(s, r);
  EXPECT_EQ(s.console.text(), kBackgroundQuestion + kSourcePrompt +
                                  " *** BAD.DAT: 2 counting points (at least 3 are needed)|\n" + kStop + kSourcePrompt +
                                  kSourceShown);
  EXPECT_EQ(s.report.text(), kSourceHead);
  EXPECT_EQ(r.NP, 3);
}

TEST(Dataexp, BadNumbersAndShortFilesEndTheRead) {
  struct Case {
    std::string text;
    const char* message;  // after "S.DAT, "
  };
  const std::vector<Case> table = {
      {source_file(1, 3, "1", {"1 1"}, 2, "100 100 x 100 100"),
       R"(line 9: a real number was expected, found "x")"},
      {source_file(1, 3, "1", {"1.5 1.5"}), R"(line 7: an integer was expected, found "1.5")"},
      {"SRC\nH-3\nshort\n1 3\n1\n1 1 1\n1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1\n",
       "line 11: a real number was expected, found the end of the file"},
      {"SRC\nH-3\n", "line 3: a line of text was expected, found the end of the file"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.message);
    ScratchDir dir(true);
    dir.file("S.DAT", c.text);
    Session s("n\nS.DAT\n");
    Results r;
    try {
      run(s, r);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("S.DAT, ") + c.message);
    }
    EXPECT_EQ(s.report.text(), "");
  }
}

}  // namespace
}  // namespace zeplix
