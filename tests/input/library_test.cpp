// PARAM: the choice of radionuclide and scintillator from a small library,
// the STOP questions and rewinds, the trial kB values and the printing
// option, checked by the console and report records they produce.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"
#include "input/dialog_end.hpp"
#include "input_fixtures.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

using testing::ScratchDir;
using testing::Session;

// A count, then two lines for each nuclide: the name, and the mass number, atomic number,
// transition code and end-point energy. One separator line follows, then the scintillators in the
// same way with five numbers each. The last number has a D exponent on purpose: 6.5D-2 must read
// as 0.065.
const char* const kLibrary =
    "5\n"
    "H-3\n"
    "3 1 -1 18.591\n"
    "C-14\n"
    "14 6 -1 156.476\n"
    "S-35\n"
    "35 16 -1 167.33\n"
    "Ca-45\n"
    "45 20 -1 256.8\n"
    "Ni-63\n"
    "63 28 -1 66.977\n"
    "---- scintillators ----\n"
    "2\n"
    "Gel cocktail, 10 ml\n"
    "1.1 2.5 0.98 0.5473 0.0647\n"
    "Toluene based, 15 ml\n"
    "1.2, 2.6, 0.87, 0.54, 6.5D-2\n";

// The results of one call, filled with marks first so that what PARAM does
// not write shows.
struct Results {
  // No option is -7, so a test can tell that the printing option was left alone.
  int IPRINT = -7;
  float NA = -1, NM = -1, EMAX = -1, R = -1, H = -1, RO = -1, ZA = -1, EJ = -1;
  int ISIGNE = 99, IFORBN = 99, NCAN = -1, NKB = -1;
  double DEL = -1;
  SlotD KB;
};

// Each call gets a fresh ConsoleAnswers, while the unread answers stay in the session's stream. NA
// goes before NM in the call, although the library line gives the mass number first.
void run(Session& s, const std::string& library, int IEFF, Results& r) {
  ConsoleAnswers answers;
  PARAM(s.io, answers, library, IEFF, r.IPRINT, r.NA, r.NM, r.ISIGNE, r.EMAX, r.IFORBN, r.R, r.H,
        r.RO, r.ZA, r.EJ, r.DEL, r.NCAN, r.KB, r.NKB);
}

// Comparing bit patterns asks for the very same value: unlike ==, it also tells 0.0 from -0.0.
std::uint32_t b32(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t b64(double v) { return std::bit_cast<std::uint64_t>(v); }

const char* const kNuclideHeading =
    "|\n"
    " ==>  Select the radionuclide for calculation (by \"Y\")|\n"
    "|\n";
const char* const kScintillatorHeading =
    "|\n"
    " ==>  Select the scintillator (by \"Y\"):|\n"
    "|\n";
const char* const kScintillatorList =
    "  1)Gel cocktail, 10 ml                                                   \\|\n"
    "  2)Toluene based, 15 ml                                                  \\|\n";
// The same five values that the first test expects in KB(1) to KB(5), printed with four decimals
// and no leading zero.
const char* const kDefaultKb =
    "|\n"
    " Following values of the kB parameter are chosen for interpolation:|\n"
    "    .0060   .0090   .0120   .0150   .0180|\n"
    " ==>  Do you accept above values ? (Y/N) \\|\n";
const char* const kMenu =
    "|\n"
    " ==>  Select the printing option:|\n"
    "      - tables and diagrams for all kB values            (1) |\n"
    "      - diagrams but not tables for all kB values        (2) |\n"
    "      - table and diagram only for interpolated kB value (3) \\|\n";

// The name must come padded to exactly 12 characters, or the right-hand star leaves the frame of
// 14. PARAM puts three blanks before the name, which leaves room for nine characters.
std::string name_box(const std::string& name12) {
  return "|\n"
         " **************|\n"
         " *            *|\n"
         " *" + name12 + "*|\n"
         " *            *|\n"
         " **************|\n"
         "|\n";
}
const char* const kFixedParameters =
    " DEL = .00000001  - the admissible difference between calculated and|\n"
    "                    experimental TDCR value|\n"
    " NCAN =  500      - the number of intervals in beta spectrum|\n";
// Written in activity mode for options 1 and 3; option 2 leaves it out.
const char* const kPointLegend =
    "|\n"
    "    A      - counting point activity [kBq/g]|\n"
    "    SIGMA  - counting point activity uncertainty (standard deviation)|\n"
    "    ETA0   - figure of merit [photoelectrons/keV]|\n"
    "    PHEL   - number of photoelectrons in the detector|\n"
    "    DIFF   - test of mutual relation of the counting channels|\n"
    "    TDCR   - experimental TDCR parameter|\n"
    "    AB, BC, CA, T, D - mean counting rate in a given counting channel|\n"
    "                       per source mass [cps/mg]|\n"
    "    effAB, effBC, effAC, effT, effD - counting efficiencies of|\n"
    "                                      counting channels|\n";
const char* const kEfficiencyLegend =
    "|\n"
    " kB     - ionization quenching kB parameter [cm/MeV]|\n"
    " TDCR   - given (experimental) TDCR parameter|\n"
    " ETA0   - figure of merit [photoelectrons/keV]|\n"
    " PHEL   - number of photoelectrons in total in the detector|\n"
    " effAB, effBC, effAC, effT, effD - counting efficiencies of counting channels|\n"
    "|\n";

// The six answers in turn: no to H-3, no to C-14, yes to S-35, yes to the first scintillator
// ("Yes" counts like "y"), a blank line that accepts the kB values, and option 1. So a blank means
// no in the lists but yes at the kB question.
TEST(Param, ThirdOfFiveNuclidesFirstScintillatorActivityMode) {
  ScratchDir dir;
  const std::string lib = dir.file("DONNE.TAB", kLibrary);
  // A blank line and a yes after a leading blank both count as no.
  Session s("\n Y\ny\nYes\n\n1\n");
  Results r;
  run(s, lib, 1, r);

  EXPECT_EQ(s.console.text(), std::string(kNuclideHeading) +
                                  "           1) H-3        \\|\n"
                                  "           2) C-14       \\|\n"
                                  "           3) S-35       \\|\n" +  // 4 and 5 read, not shown
                                  kScintillatorHeading +
                                  "  1)Gel cocktail, 10 ml                                                   \\|\n" +
                                  kDefaultKb + kMenu);
  EXPECT_EQ(s.report.text(), name_box("   S-35     ") +
                                 " Scintillator: Gel cocktail, 10 ml                                                   |\n" +
                                 kFixedParameters + kPointLegend);

  EXPECT_EQ(b32(r.NM), b32(35.0f));
  EXPECT_EQ(b32(r.NA), b32(16.0f));
  EXPECT_EQ(r.ISIGNE, -1);
  // The transition code -1 is split into its sign, in ISIGNE, and its size, here.
  EXPECT_EQ(r.IFORBN, 1);
  EXPECT_EQ(b32(r.EMAX), b32(167.33f));
  EXPECT_EQ(b32(r.R), b32(1.1f));
  EXPECT_EQ(b32(r.H), b32(2.5f));
  EXPECT_EQ(b32(r.RO), b32(0.98f));
  EXPECT_EQ(b32(r.ZA), b32(0.5473f));
  EXPECT_EQ(b32(r.EJ), b32(0.0647f));
  EXPECT_EQ(b64(r.DEL), b64(1.0E-8));
  EXPECT_EQ(r.NCAN, 500);
  // One more than the five trial values, as slot 6 is counted too.
  EXPECT_EQ(r.NKB, 6);
  const double trial[] = {0.006, 0.009, 0.012, 0.015, 0.018};
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(b64(r.KB(k)), b64(trial[k - 1])) << "KB(" << k << ")";
  EXPECT_EQ(b64(r.KB(6)), b64(0.0));  // slot 6 is the driver's
  EXPECT_EQ(r.IPRINT, 1);
}

TEST(Param, NoRadionuclideThenStop) {
  ScratchDir dir;
  // With a count of 0 the separator follows at once, and the dialog goes from the heading straight
  // to the STOP question.
  const std::string lib = dir.file("DONNE.TAB", "0\nsep\n1\nX\n1 1 1 1 1\n");
  // "N" offers the (empty) list again; "y" stops.
  Session s("N\ny\n");
  Results r;
  EXPECT_THROW(run(s, lib, 1, r), StopRun);
  const std::string stop = "|\n ==>  Do you want to STOP the program ? (Y/N) \\|\n";
  EXPECT_EQ(s.console.text(), kNuclideHeading + stop + kNuclideHeading + stop);
  // The name box waits for a chosen nuclide, so stopping here leaves the report empty and the
  // results with their marks.
  EXPECT_EQ(s.report.text(), "");
  EXPECT_EQ(r.ISIGNE, 99);
}

TEST(Param, NoScintillatorThenNoListsAgainWithOneNameBox) {
  ScratchDir dir;
  const std::string lib = dir.file("DONNE.TAB", kLibrary);
  // Nuclide 1; no scintillator; "N" to STOP; scintillator 2; kB accepted
  // with a blank line; option 2.
  Session s("y\nn\nn\nN\nn\ny\n\n2\n");
  Results r;
  run(s, lib, 1, r);
  // After "N" only the scintillator list comes back; the nuclide stays chosen and is not asked for
  // again. This STOP prompt has no blank after "(Y/N)", unlike the one that follows the nuclide
  // list.
  EXPECT_EQ(s.console.text(), std::string(kNuclideHeading) + "           1) H-3        \\|\n" +
                                  kScintillatorHeading + kScintillatorList +
                                  "|\n ==>  Do you want to STOP the program ? (Y/N)\\|\n" +
                                  kScintillatorHeading + kScintillatorList + kDefaultKb + kMenu);
  // One name box; option 2 writes no legend.
  EXPECT_EQ(s.report.text(), name_box("   H-3      ") +
                                 " Scintillator: Toluene based, 15 ml                                                  |\n" +
                                 kFixedParameters);
  EXPECT_EQ(b32(r.NM), b32(3.0f));
  EXPECT_EQ(b32(r.EJ), b32(0.065f));  // 6.5D-2
  EXPECT_EQ(r.IPRINT, 2);
}

TEST(Param, RetypedKbValuesAreShownAgain) {
  ScratchDir dir;
  const std::string lib = dir.file("DONNE.TAB", kLibrary);
  // After the kB values are refused, text behind a number is ignored, D and E exponents are both
  // read, and the blank line is skipped without a second prompt, so kB(4) takes 4E-3. A negative
  // value is taken as typed. The "x" then accepts the new values, and 3 is the printing option.
  Session s("y\ny\nn\n.001\n0.002 ignored\n3D-3\n\n4E-3\n-1\nx\n3\n");
  Results r;
  run(s, lib, 1, r);
  const std::string console = s.console.text();
  const std::string retyped =
      " ==>  A new value of kB(1) = \\|\n"
      " ==>  A new value of kB(2) = \\|\n"
      " ==>  A new value of kB(3) = \\|\n"
      " ==>  A new value of kB(4) = \\|\n"
      " ==>  A new value of kB(5) = \\|\n"
      "|\n"
      " Following values of the kB parameter are chosen for interpolation:|\n"
      "    .0010   .0020   .0030   .0040 -1.0000|\n"
      " ==>  Do you accept above values ? (Y/N) \\|\n";
  // Searched for as one piece, so the order is checked too: default values, five prompts, the new
  // values, then the menu.
  EXPECT_NE(console.find(std::string(kDefaultKb) + retyped + kMenu), std::string::npos) << console;
  const double typed[] = {0.001, 0.002, 0.003, 0.004, -1.0};
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(b64(r.KB(k)), b64(typed[k - 1])) << "KB(" << k << ")";
  EXPECT_EQ(r.IPRINT, 3);
  EXPECT_NE(s.report.text().find(kPointLegend), std::string::npos);
}

TEST(Param, EfficiencyModeWritesItsLegendAndAsksNoOption) {
  ScratchDir dir;
  const std::string lib = dir.file("DONNE.TAB", kLibrary);
  // Three answers are enough in this mode: nuclide, scintillator and kB values.
  Session s("y\ny\ny\n");
  Results r;
  run(s, lib, 2, r);
  EXPECT_EQ(s.console.text().find("printing option"), std::string::npos);
  EXPECT_EQ(s.report.text(), name_box("   H-3      ") +
                                 " Scintillator: Gel cocktail, 10 ml                                                   |\n" +
                                 kFixedParameters + kEfficiencyLegend);
  EXPECT_EQ(r.IPRINT, -7);
}

TEST(Param, TransitionCodeGivesSignAndShapeClass) {
  struct Case {
    const char* inter;
    int isigne, iforbn;
  };
  // Zero counts as positive. The size of -2147483648 does not fit an int, so the expected class is
  // that same smallest value: the edge case must give a defined result.
  const Case table[] = {{"0", +1, 0}, {"-1", -1, 1}, {"3", +1, 3}, {"-2147483648", -1, std::numeric_limits<int>::min()}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.inter);
    ScratchDir dir;
    const std::string lib =
        dir.file("DONNE.TAB", std::string("1\nX\n1 1 ") + c.inter + " 10\nsep\n1\nS\n1 1 1 1 1\n");
    Session s("y\ny\ny\n");
    Results r;
    run(s, lib, 2, r);
    EXPECT_EQ(r.ISIGNE, c.isigne);
    EXPECT_EQ(r.IFORBN, c.iforbn);
    // The entries read without the dialog (the budget, the spectrum options,
    // the generator) give the same.
    const auto entries = read_library_entries(lib);
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(entries);
    const EmissionClass e = emission_class(entries->nuclides.at(0).INTER);
    EXPECT_EQ(e.ISIGNE, c.isigne);
    EXPECT_EQ(e.IFORBN, c.iforbn);
  }
}

// The number has two columns, so entry 100 shows as **. The nuclide name is cut to nine
// characters, "Strontium", and the scintillator name to 70, which drops "TAIL".
TEST(Param, LongNamesAreCutAndEntriesAbove99ShowAsterisks) {
  ScratchDir dir;
  std::string text = "100\n";
  for (int i = 1; i <= 99; ++i) text += "N" + std::to_string(i) + "\n1 1 -1 10\n";
  text += "Strontium-90 and more\n90 38 -2 546\nsep\n1\n" + std::string(70, 'd') + "TAIL\n1 1 1 1 1\n";
  const std::string lib = dir.file("DONNE.TAB", text);
  // The 99 blank lines decline N1 to N99; the three yeses take entry 100, the scintillator and the
  // kB values.
  Session s(std::string(99, '\n') + "y\ny\ny\n");
  Results r;
  run(s, lib, 2, r);
  const std::string console = s.console.text();
  EXPECT_NE(console.find("          99) N99        \\|\n          **) Strontium  \\|\n"), std::string::npos)
      << console;
  EXPECT_NE(console.find("  1)" + std::string(70, 'd') + "\\|\n"), std::string::npos);
  EXPECT_NE(s.report.text().find(" *   Strontium*|\n"), std::string::npos);
  EXPECT_EQ(r.ISIGNE, -1);
  EXPECT_EQ(r.IFORBN, 2);
}

TEST(Param, MissingLibraryAndBadNumbers) {
  ScratchDir dir;
  Session s("");
  Results r;
  EXPECT_THROW(run(s, (dir.path() / "DONNE.TAB").string(), 1, r), LibraryMissing);
  // A directory in place of the file counts as missing too. Neither call prints anything, so the
  // library is opened before the first heading.
  EXPECT_THROW(run(s, dir.path().string(), 1, r), LibraryMissing);
  EXPECT_EQ(s.console.text(), "");

  struct Case {
    const char* text;
    const char* message;  // after "DONNE.TAB, "
  };
  const Case table[] = {
      {"1\nH-3\n3 1 -1 18.5.91\n", R"(line 3: a real number was expected, found "18.5.91")"},
      {"1\nH-3\n3 1 -1.0 18.591\n", R"(line 3: an integer was expected, found "-1.0")"},
      {"2\nH-3\n3 1 -1 18.591\n", "line 4: a line of text was expected, found the end of the file"},
      {"1\nH-3\n3 1 -1 18.591\nsep\n1\nS\n1 1 1\n", "line 8: a real number was expected, found the end of the file"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    // Each case overwrites the same file, so the path in the expected message stays the same.
    const std::string lib = dir.file("DONNE.TAB", c.text);
    Session answers("y\ny\n");
    try {
      run(answers, lib, 1, r);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), lib + ", " + c.message);
    }
  }
}

}  // namespace
}  // namespace zeplix
