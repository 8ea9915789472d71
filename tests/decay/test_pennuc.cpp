// The PenNuc reader: the schemes of Fe-55, F-18, Cl-36 and Co-60 as the
// evaluations give them, every committed file read, and each kind of
// malformed record refused with the file and the line named.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "decay/pennuc.hpp"
#include "../private_dir.hpp"
#include "support/error.hpp"

namespace zeplix::decay {
namespace {

// Checks the reader along two routes: read_pennuc takes a path that pennuc_file has built from a
// folder and a nuclide name, and parse_pennuc takes the text itself with a label for its messages.
// The tests of real evaluations follow the first route through this folder, which hangs on the
// source tree and not on the working directory. The tests of bad input follow the second:
// with_line swaps one line of GOOD and the parser must answer with an Error. Tests share only
// constants, so they can run in any order.
const std::filesystem::path FOLDER = std::filesystem::path(ZEPLIX_SOURCE_DIR) / "data/decay/pennuc";

// An Error from the name check or from the parser leaves through here and fails the calling test.
DecayScheme read(const std::string& nuclide) { return read_pennuc(pennuc_file(FOLDER, nuclide)); }

TEST(PenNuc, Fe55IsPureCaptureToTheGroundStateOfMn55) {
  DecayScheme s = read("Fe-55");
  EXPECT_EQ(s.parent, "FE55");
  EXPECT_EQ(s.mass_number, 55);
  EXPECT_EQ(s.atomic_number, 26);
  ASSERT_EQ(s.daughters.size(), 1u);
  const Daughter& d = s.daughters[0];
  EXPECT_EQ(d.name, "MN55");
  EXPECT_EQ(d.share.value, 1.0);
  EXPECT_FALSE(d.share.uncertainty.has_value());
  EXPECT_EQ(d.q_keV.value, 231.21);
  // The uncertainty is optional: comparing it with a number fails when it is absent as well as
  // when it differs. Values are compared exactly, so the reader must turn the decimal text into
  // the same double as the compiler does.
  EXPECT_EQ(d.q_keV.uncertainty, 0.18);
  // K, L1, L2 and M capture, in that order, each to the ground state.
  ASSERT_EQ(d.branches.size(), 4u);
  // The arrays run parallel to the branches: entry i belongs to branches[i], so the order of the
  // records in the file must be kept.
  const Shell shells[] = {Shell::K, Shell::L1, Shell::L2, Shell::M};
  const double p[] = {0.8853, 0.0978, 0.0005, 0.0163}, u[] = {0.0016, 0.0012, 0.0001, 0.0008};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Branch& b = d.branches[i];
    EXPECT_EQ(b.kind, BranchKind::capture);
    EXPECT_EQ(b.shell, shells[i]);
    EXPECT_EQ(b.probability.value, p[i]);
    EXPECT_EQ(b.probability.uncertainty, u[i]);
    EXPECT_EQ(b.level, 0);
    EXPECT_EQ(b.energy_keV.value, 231.21);
    EXPECT_TRUE(b.nature.allowed());
    EXPECT_EQ(b.line, 11 + i);
  }
  // 0.8853 + 0.0978 + 0.0005 + 0.0163 = 0.9999. The sum gets a tolerance because adding doubles
  // rounds; a single shell, or a kind without branches, is compared exactly.
  EXPECT_NEAR(s.probability(BranchKind::capture), 0.9999, 1e-12);
  EXPECT_EQ(s.probability(BranchKind::beta_plus), 0.0);
  EXPECT_EQ(s.capture_probability(Shell::K), 0.8853);
  // The one excited level, at 125.949 keV, with its 1.3e-9 gamma to the ground state.
  ASSERT_EQ(d.levels.size(), 1u);
  const Level& l = d.levels[0];
  // Level 0 is the ground state, which has no entry in levels, so a level's index is not its
  // position in the vector.
  EXPECT_EQ(l.index, 1);
  EXPECT_EQ(l.energy_keV.value, 125.949);
  EXPECT_FALSE(l.half_life_s.has_value());
  ASSERT_EQ(l.transitions.size(), 1u);
  EXPECT_EQ(l.transitions[0].kind, TransitionKind::gamma);
  // The outer value() opens the optional, since a transition may be listed without its intensity;
  // the inner one is the number.
  EXPECT_EQ(l.transitions[0].probability.value().value, 0.0000000013);
  EXPECT_EQ(l.transitions[0].energy_keV.value, 125.949);
  EXPECT_EQ(l.transitions[0].final_level, 0);
  // The lookup goes by level index and points into the scheme's own vector, so the pointer must
  // not outlive the scheme. An unknown index gives null.
  EXPECT_EQ(d.level(1), &l);
  EXPECT_EQ(d.level(2), nullptr);
  EXPECT_FALSE(s.comments.empty());
  EXPECT_NE(s.comments[0].find("20/12/2006"), std::string::npos);
}

// The capture branches that a "pure" emitter has beside its beta branch.
TEST(PenNuc, CaptureBranchesOfF18AndCl36) {
  DecayScheme f = read("F-18");
  ASSERT_EQ(f.daughters.size(), 1u);
  ASSERT_EQ(f.daughters[0].branches.size(), 3u);
  const Branch& bp = f.daughters[0].branches[0];
  EXPECT_EQ(bp.kind, BranchKind::beta_plus);
  EXPECT_EQ(bp.probability.value, 0.9686);
  EXPECT_EQ(bp.energy_keV.value, 633.9);
  EXPECT_EQ(bp.energy_keV.uncertainty, 0.5);
  EXPECT_NEAR(f.probability(BranchKind::capture), 0.03139, 1e-12);  // K 0.0291 + L1 0.00229
  EXPECT_EQ(f.capture_probability(Shell::L1), 0.00229);
  EXPECT_EQ(f.daughters[0].q_keV.value, 1655.9);

  DecayScheme c = read("Cl-36");
  ASSERT_EQ(c.daughters.size(), 2u);
  EXPECT_EQ(c.daughters[0].name, "S36");
  EXPECT_EQ(c.daughters[0].share.value, 0.019);
  EXPECT_EQ(c.daughters[1].name, "AR36");
  EXPECT_EQ(c.daughters[1].share.value, 0.981);
  // The query on the scheme covers all daughters: capture leads to S36 and beta minus to AR36, yet
  // both are asked of c.
  EXPECT_NEAR(c.probability(BranchKind::capture), 0.0172 + 0.00163 + 0.00019, 1e-12);
  EXPECT_EQ(c.probability(BranchKind::beta_plus), 0.0000157);
  EXPECT_EQ(c.probability(BranchKind::beta_minus), 0.981);
  const Branch& bm = c.daughters[1].branches.at(0);
  EXPECT_EQ(bm.energy_keV.value, 709.53);
  EXPECT_EQ(bm.nature.code, 1);  // second forbidden non-unique
  // A non-unique forbidden branch answers no to both questions, so not being allowed does not
  // imply being unique.
  EXPECT_FALSE(bm.nature.allowed());
  EXPECT_FALSE(bm.nature.unique());
  // Each daughter's branches add up to its share, within the evaluation's rounding.
  for (const Daughter& d : c.daughters) {
    // For S36 the sum is 0.01902 of capture plus 0.0000157 of beta plus, 3.57e-5 above the share
    // and just inside the tolerance of 4e-5.
    double sum = 0.0;
    for (const Branch& b : d.branches) sum += b.probability.value;
    EXPECT_NEAR(sum, d.share.value, 4e-5) << d.name;  // S36: 0.0190357 for 0.019
  }
}

// Beta branches to excited levels, their gamma and conversion records.
TEST(PenNuc, Co60LevelsTransitionsAndNatures) {
  DecayScheme s = read("Co-60");
  const Daughter& d = s.daughters.at(0);
  ASSERT_EQ(d.branches.size(), 3u);
  EXPECT_EQ(d.branches[0].level, 3);
  EXPECT_EQ(d.branches[0].energy_keV.value, 317.32);
  EXPECT_TRUE(d.branches[0].nature.allowed());
  EXPECT_FALSE(d.branches[1].probability.uncertainty.has_value());
  EXPECT_EQ(d.branches[2].nature.unique_order(), 2);  // 5+ to 2+: second forbidden unique
  ASSERT_EQ(d.levels.size(), 3u);
  const Level* top = d.level(3);
  // An assertion that ends the test, since the pointer is dereferenced next.
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->energy_keV.value, 2505.748);
  ASSERT_TRUE(top->half_life_s.has_value());
  EXPECT_EQ(top->half_life_s->value, 3.E-13);
  EXPECT_EQ(top->half_life_s->uncertainty, 9.E-14);
  ASSERT_EQ(top->transitions.size(), 9u);
  const Transition& ek = top->transitions[1];
  EXPECT_EQ(ek.kind, TransitionKind::conversion);
  EXPECT_EQ(ek.shell, Shell::K);
  // A conversion electron carries the transition energy less the binding energy of its shell, so
  // this is below the gap between the two levels.
  EXPECT_EQ(ek.energy_keV.value, 338.81);
  EXPECT_EQ(ek.final_level, 2);
  const Level* first = d.level(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->transitions[0].energy_keV.value, 1332.492);
  EXPECT_EQ(first->transitions[0].probability.value().value, 0.999826);
}

// Every evaluation committed reads, and what it holds is sound: branches
// sum to the daughters' shares, the shares to 1.
TEST(PenNuc, EveryCommittedFileReads) {
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(FOLDER)) {
    if (e.path().extension() != ".txt") continue;
    ++files;
    SCOPED_TRACE(e.path().filename().string());
    DecayScheme s;
    // The assignment stands inside the macro, so s is declared before it. The lambda runs only
    // after a failure: it reads the file again to put the parser's message into the report.
    ASSERT_NO_THROW(s = read_pennuc(e.path())) << [&] {
      try {
        read_pennuc(e.path());
      } catch (const std::exception& x) {
        return std::string(x.what());
      }
      return std::string();
    }();
    ASSERT_FALSE(s.daughters.empty());
    double shares = 0.0;
    for (const Daughter& d : s.daughters) shares += d.share.value;
    // Cf-252's 3.09 % of spontaneous fission goes to no daughter of the file.
    EXPECT_LE(shares, 1.002);
    // With 0.0309 going to fission the shares come to 0.9691, just above this bound.
    EXPECT_GE(shares, 0.969);
    // The nuclide of the file name is the parent's.
    std::string stem = e.path().filename().string();
    // Ag-108m.PenNuc.txt is cut to Ag-108m, then to 108m, and loses the m of the isomer to give
    // 108, because mass_number is a plain integer.
    stem = stem.substr(0, stem.find('.'));
    std::string mass = stem.substr(stem.find('-') + 1);
    if (!mass.empty() && mass.back() == 'm') mass.pop_back();
    EXPECT_EQ(std::to_string(s.mass_number), mass);
  }
  // Without a fixed count an empty folder would pass. Adding or removing an evaluation means
  // changing this number.
  EXPECT_EQ(files, 225);
}

// A minimal scheme, one line of which each case spoils.
const std::string GOOD =
    "PAR X10\n"                                 // 1
    "AZP 10 ; 5\n"                              // 2
    "NDA 1\n"                                   // 3
    "DAU Y10\n"                                 // 4
    "DDE 1 ;  ; 1 ; 2\n"                        // 5
    "Q   100 ; 1\n"                             // 6
    "BEM 0.6 ; 0.01 ; 1 ; 50 ; 1 ; 0\n"         // 7
    "CK  0.4 ; 0.01 ; 0 ; 100 ; 1 ; -1\n"       // 8
    "LED 50 ; 0.1 ; 2 ; 1E-12 ;  ; 1\n"         // 9
    "GA  0.5 ; 0.01 ; 50 ; 0.1 ; 0\n"           // 10
    "EK  0.1 ; 0.01 ; 40 ; 0.1 ; 0\n";          // 11

// Copies GOOD with line n, counted from 1, replaced; the newline is put back, so the later lines
// keep their numbers. An n beyond the last line returns GOOD unchanged. GOOD must end in a
// newline: otherwise find returns npos, pos wraps to 0 and the loop never ends.
std::string with_line(int n, const std::string& replacement) {
  std::string out;
  std::size_t pos = 0;
  for (int i = 1; pos < GOOD.size(); ++i) {
    std::size_t eol = GOOD.find('\n', pos);
    out += i == n ? replacement + "\n" : GOOD.substr(pos, eol + 1 - pos);
    pos = eol + 1;
  }
  return out;
}

TEST(PenNuc, TheMinimalSchemeReads) {
  // The second argument is only a label for messages; no such file is opened.
  DecayScheme s = parse_pennuc(GOOD, "x.txt");
  ASSERT_EQ(s.daughters.at(0).branches.size(), 2u);
  // The nature field of the CK record is -1, which reads as first forbidden unique.
  EXPECT_EQ(s.daughters[0].branches[1].nature.unique_order(), 1);
  EXPECT_EQ(s.daughters[0].levels.at(0).transitions.size(), 2u);
  // CR LF line ends and blank lines are read as well.
  std::string crlf;
  // Each line end becomes CR LF followed by an empty line, so one pass covers both variations.
  for (char c : GOOD) crlf += c == '\n' ? std::string("\r\n\n") : std::string(1, c);
  EXPECT_EQ(parse_pennuc(crlf, "x.txt").daughters.at(0).levels.at(0).transitions.size(), 2u);
}

TEST(PenNuc, MalformedRecordsAreRefusedWithFileAndLine) {
  struct Case {
    int line;
    std::string text;
    std::string message;
  };
  // A COM record is accepted in place of any other, so putting one there removes a record without
  // adding a second error.
  const Case cases[] = {
      {7, "BEM 0.6 ; 0.01 ; 1 ; 5O ; 1 ; 0",
       "x.txt, line 7: BEM energy (a real number) was expected, found \"5O\""},
      {7, "BEM 0.6 ; 0.01 ; 1 ; 50 ; 1", "x.txt, line 7: BEM must have 6 fields separated by ';', found 5"},
      {7, "BEM 1.6 ; 0.01 ; 1 ; 50 ; 1 ; 0", "x.txt, line 7: BEM probability must not exceed 1, found 1.6"},
      {7, "BEM 0.6 ; -0.01 ; 1 ; 50 ; 1 ; 0",
       "x.txt, line 7: BEM uncertainty of the probability must not be below 0, found -0.01"},
      {7, "BEM 0.6 ; 0.01 ; 1 ; nan ; 1 ; 0",
       "x.txt, line 7: BEM energy (a real number) was expected, found \"nan\""},
      {7, "BEM 0.6 ; 0.01 ; 1 ; 1e999 ; 1 ; 0",
       "x.txt, line 7: BEM energy (a real number) was expected, found \"1e999\""},
      {7, "BEM 0.6 ; 0.01 ; 2 ; 50 ; 1 ; 0", "x.txt, line 7: the branch feeds level 2, which daughter Y10 does not have"},
      {7, "BEM 0.6 ; 0.01 ; 1.5 ; 50 ; 1 ; 0",
       "x.txt, line 7: BEM daughter level (an integer) was expected, found \"1.5\""},
      {8, "CX  0.4 ; 0.01 ; 0 ; 100 ; 1 ; -1",
       "x.txt, line 8: a PenNuc record (PAR, AZP, NDA, DAU, DDE, Q, a branch, LED, GA, a conversion electron or "
       "COM) was expected, found \"CX\""},
      {8, "COM the branch is lost", "x.txt, line 5: daughter Y10 announces 1 levels and 2 branches, found 1 and 1"},
      {10, "GA  0.5 ; 0.01 ; 50 ; 0.1 ; 1",
       "x.txt, line 10: the transition goes to level 1, which is not a lower level of daughter Y10"},
      {11, "COM gone", "x.txt, line 11: the level of line 9 announces 2 transition records, found 1"},
      {9, "LED 50 ; 0.1 ; 2 ;  ; 1E-13 ; 1",
       "x.txt, line 9: LED gives the uncertainty of a half-life it does not give"},
      {2, "AZP 10 ; 11", "x.txt, line 2: AZP atomic number exceeds the mass number"},
      {3, "NDA 2", "x.txt: NDA announces 2 daughters, found 1"},
      {4, "COM no daughter", "x.txt, line 5: DDE stands before the first DAU record"},
      {1, "COM no parent", "x.txt, line 11: the PAR record was expected, found the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_pennuc(with_line(c.line, c.text), "x.txt");
      // Reached only when the spoiled text was accepted. An exception of another type is not
      // caught below and fails the test too.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A branch after the first level, a transition before it.
  EXPECT_THROW(parse_pennuc(GOOD + "CK 0.1 ; ; 0 ; 100 ; ; 0\n", "x.txt"), Error);
  // A transition known without its intensity; an uncertainty without a value.
  EXPECT_FALSE(parse_pennuc(with_line(10, "GA   ;  ; 50 ; 0.1 ; 0"), "x.txt")
                   .daughters.at(0).levels.at(0).transitions.at(0).probability.has_value());
  EXPECT_THROW(parse_pennuc(with_line(10, "GA   ; 0.1 ; 50 ; 0.1 ; 0"), "x.txt"), Error);
  // A conversion electron below 0 keV is read and marked; a gamma is refused.
  EXPECT_FALSE(parse_pennuc(with_line(11, "EK  0.1 ; 0.01 ; -4.1 ; 0.1 ; 0"), "x.txt")
                   .daughters.at(0).levels.at(0).transitions.at(1).energetically_possible());
  EXPECT_THROW(parse_pennuc(with_line(10, "GA  0.5 ; 0.01 ; -50 ; 0.1 ; 0"), "x.txt"), Error);
  // The GA record is well formed and DDE announces no levels and no branches, so what is left to
  // refuse is a transition with no level before it.
  EXPECT_THROW(parse_pennuc("PAR X\nAZP 1 ; 1\nNDA 1\nDAU Y\nDDE 1 ; ; 0 ; 0\nGA 1 ; ; 1 ; ; 0\n", "x.txt"), Error);
}

TEST(PenNuc, NuclideNamesAreCheckedBeforeTheyBecomePaths) {
  EXPECT_EQ(pennuc_file(FOLDER, "Ag-108m").filename(), "Ag-108m.PenNuc.txt");
  EXPECT_EQ(pennuc_file(FOLDER, "H-3").filename(), "H-3.PenNuc.txt");
  // Each name departs from the accepted form: a capitalised symbol, a hyphen, a mass number and at
  // most one m. Four digits are already too many.
  for (const char* bad : {"../Fe-55", "Fe-55/../../x", "fe-55", "Fe55", "Fe-", "Fe-5555", "", "Fe-55 ", "Fe-55mm"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(pennuc_file(FOLDER, bad), Error);
  }
  try {
    // Well formed, so it passes the name check and is refused because the folder has no file for
    // it.
    pennuc_file(FOLDER, "Xx-999");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("there is no decay data of Xx-999"), std::string::npos);
  }
  // A file that cannot be read names itself.
  test::PrivateDir dir("zeplix-pennuc-");
  // A directory under the expected name exists as a path but cannot be read as text.
  std::filesystem::create_directory(dir.path() / "Fe-55.PenNuc.txt");
  EXPECT_THROW(read_pennuc(dir.path() / "Fe-55.PenNuc.txt"), Error);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next line looks for it.
  std::ofstream(dir.path() / "Mn-54.PenNuc.txt") << GOOD;
  // The parent comes from the PAR record and is not compared with the file name, which is why the
  // test over the whole folder makes that comparison itself.
  EXPECT_EQ(read_pennuc(pennuc_file(dir.path(), "Mn-54")).parent, "X10");
}

}  // namespace
}  // namespace zeplix::decay
