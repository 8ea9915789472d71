// `zeplix7 import`: what it says when it writes, and that a refusal ends
// with status 2, the reason and nothing written.
#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/command_line.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

using zeplix::test::Outcome;
using zeplix::test::run;

// A measurement of one source at three points, one repetition each, as a
// generic table with live and real times, and one background run per point.
class ImportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zeplix::test::private_temp_dir("zeplix-import-command-");
    std::ofstream(dir_ / "counts.csv") << "role,source,point,repetition,live_time,real_time,AB,BC,AC,T,D\n"
                                          "source,1,1,1,90,100,9000,8100,7200,6300,11700\n"
                                          "source,1,2,1,95,100,7600,7125,6650,5700,9975\n"
                                          "source,1,3,1,99,100,4950,4950,4455,3960,6435\n"
                                          "background,0,1,1,200,200,100,90,80,70,130\n"
                                          "background,0,2,1,200,200,100,90,80,70,130\n"
                                          "background,0,3,1,200,200,100,90,80,70,130\n";
    std::ofstream(dir_ / "import.toml") << "nuclide = \"H-3\"\ndate = \"22-DEC-2026\"\n"
                                           "description = \"one source\"\nmasses_mg = [20.5]\n"
                                           "table = \"counts.csv\"\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(ImportCommand, WritesBothFilesAndSaysWhat) {
  const Outcome o = run({"import", at("import.toml"), "--sources", at("S.DAT"), "--background", at("B.DAT")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "zeplix7 import: " + at("S.DAT") + ": 1 source, 3 points, repetitions 1 (from the table)\n" +
                       "zeplix7 import: " + at("B.DAT") + ": 3 points, 1 repetition (from the table)\n" +
                       "zeplix7 import: beside each file, FILE.runs.csv holds its counting runs and FILE.sha256 its "
                       "inputs\n");
  std::ifstream in(dir_ / "S.DAT");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Counts over the live time, times the real time of 100 s.
  const std::vector<std::string> expected = {
      "S.DAT",
      "H-3      22-DEC-2026",
      "one source (live-time corrected rate x T)",
      "  1  3",
      "      20.5000 ",
      "     1.0000     2.0000     3.0000 ",
      "       100.000000  1",
      "        10000.0000         9000.0000         8000.0000         7000.0000        13000.0000",
      "         8000.0000         7500.0000         7000.0000         6000.0000        10500.0000",
      "         5000.0000         5000.0000         4500.0000         4000.0000         6500.0000",
  };
  EXPECT_EQ(lines, expected);
  // A second import does not overwrite them.
  const Outcome again = run({"import", at("import.toml"), "--sources", at("S.DAT"), "--background", at("B.DAT")});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "zeplix7 import: " + at("S.DAT") + ": exists already (give --overwrite to replace it)\n"
                       "Nothing is written.\n");
  EXPECT_EQ(run({"import", at("import.toml"), "--sources", at("S.DAT"), "--background", at("B.DAT"),
                 "--overwrite"}).status,
            0);
}

TEST_F(ImportCommand, RefusalsEndWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"import"}, "zeplix7 import: MANIFEST is required"},
      {{"import", at("none.toml")}, "zeplix7 import: " + at("none.toml") + ": cannot be opened for reading"},
      {{"import", at("import.toml"), "--sources", at("A_LONGER_NAME.DAT")},
       "zeplix7 import: --sources: the file name \"A_LONGER_NAME.DAT\" must have 1 to 14 characters"},
      {{"import", at("import.toml"), "--sources", at("X.DAT"), "--background", at("X.DAT")},
       "zeplix7 import: --sources and --background name the same file"},
      {{"import", at("import.toml"), "--sources", at("X.DAT"), "--background", at("no-such-dir/B.DAT")},
       "zeplix7 import: --background: the directory \"" + at("no-such-dir") + "\" does not exist\nNothing is written.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    EXPECT_TRUE(o.out.empty());
  }
  // Not even the files that could be written, nor a part of one.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"counts.csv", "import.toml"}));
}

// What the analysis would refuse is refused by the import: here a source
// counted at point 3 exactly as the background was, so that its net rate is
// zero in every channel, the first that the analysis divides by being AB.
// (Found by the fuzz target of the generic table.)
TEST_F(ImportCommand, RefusesWhatTheAnalysisWouldRefuse) {
  std::ofstream(dir_ / "counts.csv") << "role,source,point,repetition,live_time,real_time,AB,BC,AC,T,D\n"
                                        "source,1,1,1,90,100,9000,8100,7200,6300,11700\n"
                                        "source,1,2,1,95,100,7600,7125,6650,5700,9975\n"
                                        "source,1,3,1,200,200,100,90,80,70,130\n"
                                        "background,0,1,1,200,200,100,90,80,70,130\n"
                                        "background,0,2,1,200,200,100,90,80,70,130\n"
                                        "background,0,3,1,200,200,100,90,80,70,130\n";
  const Outcome o = run({"import", at("import.toml"), "--sources", at("S.DAT"), "--background", at("B.DAT")});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "zeplix7 import: the analysis would refuse the files as written: " + at("S.DAT") +
                       ": source 1, point 3 has a net rate of zero in channel AB (it must not be zero)\n"
                       "Nothing is written.\n");
  EXPECT_FALSE(fs::exists(dir_ / "S.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "B.DAT"));
}

// The counter example that ships with the program, imported and analysed
// as a first look would: a clean run, without a warning of the import or of
// the analysis.
TEST_F(ImportCommand, TheShippedCounterExampleAnalysesWithoutWarnings) {
  const std::string example = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";
  const Outcome i = run({"import", example + "counter/import.toml", "--sources", at("S.DAT"), "--background",
                         at("B.DAT")});
  ASSERT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.err, "");
  const Outcome a = run({"activity", "--library", example + "DONNE.TAB", "-n", "H-3", "-s", "1", "--background",
                         at("B.DAT"), "--sources", at("S.DAT"), "--no-table", "--report", at("CALC.RES"),
                         "--transcript", at("console.txt")});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("solution   activity"), std::string::npos) << a.out;
  EXPECT_EQ(a.out.find("warning"), std::string::npos) << a.out;
  // The header names the counter's settings once per file.
  EXPECT_NE(a.out.find("20 counting runs in " + at("S.DAT.runs.csv") +
                       ", coincidence window 1 (40 ns), dead time 1 (40000 ns)\n"),
            std::string::npos)
      << a.out;
  // A run table that names another file's digest is not used, and says so.
  std::string table;
  {
    std::ifstream in(dir_ / "S.DAT.runs.csv");
    std::ostringstream s;
    s << in.rdbuf();
    table = s.str();
  }
  const std::size_t digest = table.find(", sha256 ") + 9;
  table[digest] = table[digest] == '0' ? '1' : '0';
  std::ofstream(dir_ / "S.DAT.runs.csv") << table;
  const Outcome b = run({"activity", "--library", example + "DONNE.TAB", "-n", "H-3", "-s", "1", "--background",
                         at("B.DAT"), "--sources", at("S.DAT"), "--no-table", "--report", at("CALC.RES")});
  EXPECT_NE(b.out.find(at("S.DAT.runs.csv") + " is not used: it names the SHA-256 "), std::string::npos) << b.out;
}

}  // namespace
