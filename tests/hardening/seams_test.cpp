// The seams between the program's inputs and outputs: every path option,
// the stack the dialog runs on, the numbers and settings read from the
// command line and the environment, the import's console. Every row runs
// the real program as a user or a script would.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the shadow memory needs a stack of its own
#else
constexpr bool kSanitized = false;
#endif

const std::vector<std::string> kActivity = {"activity", "-n", "H-3", "-s", "1", "--background",
                                            "BACKGR.DAT", "--sources", "SOURCES.DAT",
                                            "--threads", "2"};
const std::vector<std::string> kBudget = {"--budget", "budget.toml"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void examples(const WorkDir& dir) {
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"}) dir.copy_example(f);
}

// The example's counter files and their manifest, side by side in `dir`.
void counter_example(const WorkDir& dir) {
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(ZEPLIX_SOURCE_DIR) / "examples/counter"))
    if (e.path().filename() != "README.md")
      dir.write(e.path().filename().string(), example("counter/" + e.path().filename().string()));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every path option given an empty name (or blanks only) is refused with
// status 2 before anything is read or written: an empty name once read as
// "not given" and the run went on without the file it was asked for.
TEST(Seams, EmptyPathNamesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {plus(kActivity, {"--json", ""}), "--json: the file name is empty"},
      {plus(kActivity, {"--html", ""}), "--html: the file name is empty"},
      {plus(kActivity, {"--csv", ""}), "--csv: the folder name is empty"},
      {plus(kActivity, {"--plots", " "}), "--plots: the folder name is empty"},
      {plus(kActivity, {"--transcript", ""}), "--transcript: the file name is empty"},
      {plus(kActivity, {"--report", ""}), "--report: the file name is empty"},
      {plus(kActivity, {"--budget", ""}), "--budget: the file name is empty"},
      {plus(kActivity, plus(kBudget, {"--budget-json", ""})), "--budget-json: the file name is empty"},
      {plus(kActivity, plus(kBudget, {"--budget-csv", ""})), "--budget-csv: the file name is empty"},
      {plus(kActivity, plus(kBudget, {"--monte-carlo", "100", "--mc-draws", ""})),
       "--mc-draws: the file name is empty"},
      {plus(kActivity, {"--spectrum", ""}), "--spectrum: the file name is empty"},
      {plus(kActivity, {"--spectra", ""}), "--spectra: the file name is empty"},
      {plus(kActivity, {"--stopping-power", ""}), "--stopping-power: the file name is empty"},
      {{"efficiency", "-n", "H-3", "-s", "1", "--library", ""}, "--library: the file name is empty"},
      {{"efficiency", "-n", "H-3", "-s", "1", "--json", "\t"}, "--json: the file name is empty"},
      {{"import", "import.toml", "--sources", ""}, "--sources: the file name is empty"},
      {{"import", "import.toml", "--background", ""}, "--background: the file name is empty"},
  };
  for (const Case& c : cases) {
    WorkDir d;
    examples(d);
    counter_example(d);
    RunSetup s;
    s.args = c.args;
    const Outcome o = run_program(d, s);
    std::string line;
    for (const std::string& a : c.args) line += " '" + a + "'";
    EXPECT_EQ(o.status, 2) << line << ": " << describe(o);
    EXPECT_TRUE(has(o.errors, c.message)) << line << ": " << o.errors;
    EXPECT_FALSE(o.report.has_value()) << line;
    EXPECT_FALSE(d.read("SOURCES.DAT.runs.csv").has_value()) << line;
  }
}

// The dialog runs on the same large stack as a batch command, whatever the
// stack limit of the process: on a 32 KiB stack it once ended by SIGSEGV
// in the measurement file reader.
TEST(Seams, DialogRunsOnASmallStackLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a stack of their own";
  WorkDir d;
  examples(d);
  RunSetup s;
  s.answers = example("activity.answers");
  s.stack = 32UL << 10;
  const Outcome o = run_program(d, s);
  EXPECT_EQ(o.status, 0) << describe(o);
  EXPECT_TRUE(has(o.report.value_or(""), "MEAN SOLUTION ACTIVITY")) << describe(o);
}

// Settings and numbers out of range are refused or named with what is
// wrong, never saturated or described by a range that holds them.
TEST(Seams, SettingsOutOfRangeSayWhatIsWrong) {
  {
    WorkDir d;
    examples(d);
    RunSetup s;
    s.args = plus(kActivity, plus(kBudget, {"--monte-carlo", "100", "--seed", "18446744073709551616"}));
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_TRUE(has(o.errors, "--seed: \"18446744073709551616\" is not allowed")) << o.errors;
    EXPECT_FALSE(o.report.has_value());
  }
  {
    WorkDir d;
    examples(d);
    RunSetup s;
    s.args = plus(kActivity, plus(kBudget, {"--monte-carlo", "100", "--seed", "018446744073709551615",
                                            "--budget-json", "b.json"}));
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_TRUE(has(d.read("b.json").value_or(""), "\"seed\": 18446744073709551615"))
        << "the largest seed is taken as it is";
  }
  {
    WorkDir d;  // decimal, never octal
    examples(d);
    RunSetup s;
    s.args = plus(kActivity, plus(kBudget, {"--monte-carlo", "100", "--seed", "010", "--budget-json", "b.json"}));
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_TRUE(has(d.read("b.json").value_or(""), "\"seed\": 10,")) << d.read("b.json").value_or("");
  }
  {
    WorkDir d;
    RunSetup s;
    s.args = {"--version"};
    s.env = {"ZEPLIX_PRINTER_TIMEOUT=0"};
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_TRUE(has(o.errors, "ZEPLIX_PRINTER_TIMEOUT=\"0\" is not a number of seconds above 0 and at most 86400"))
        << o.errors;
  }
}

// The import names what is wrong with its outputs, and a console that can
// no longer be written ends it with status 6 (its files are written).
TEST(Seams, ImportSaysWhatIsWrongAndWhatWasLost) {
  {
    WorkDir d;
    counter_example(d);
    RunSetup s;
    s.args = {"import", "import.toml", "--sources", "S.DAT", "--background", "S.DAT.runs.csv"};
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_TRUE(has(o.errors, "S.DAT.runs.csv would be written twice by this import, as the file of --sources "
                              "(its run table) and as the file of --background"))
        << o.errors;
    EXPECT_FALSE(d.read("S.DAT").has_value());
  }
  {
    WorkDir d;
    counter_example(d);
    RunSetup s;
    s.args = {"import", "import.toml", "--sources", "S.DAT", "--background", "B.DAT"};
    s.out = RunSetup::Stream::pipe_without_reader;
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 6) << describe(o);
    EXPECT_TRUE(has(o.errors, "the console output could not be written")) << o.errors;
    EXPECT_TRUE(d.read("S.DAT").has_value());
    EXPECT_TRUE(d.read("B.DAT.sha256").has_value());
  }
}

}  // namespace
}  // namespace zeplix::hardening
