// The seams between the program's inputs and outputs: every path option,
// the stack the dialog runs on, the numbers and settings read from the
// command line and the environment, the import's console. Every row runs
// the real program as a user or a script would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

// The device and inode of a file, to tell whether a later name is the same file.
struct FileIdentityProbe {
  struct stat st {};
  bool found;
  explicit FileIdentityProbe(const std::string& path) : found(::stat(path.c_str(), &st) == 0) {}
  bool same_as(const std::string& path) const {
    struct stat now {};
    return found && ::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  }
};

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

// The regular files in `dir` (recursively), temporary files included.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  return names;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + " ";
  return s;
}

// The CSV set and the pictures appear whole or not at all: a signal in
// the middle of the renames takes back those renamed already, and a file
// of the set that cannot be written leaves none of the others.
TEST(Seams, FolderSetsAreWholeOrAbsent) {
  const std::vector<std::string> env = {"LD_PRELOAD=" ZEPLIX_RENAME_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (const char* at : {"term:3", "term:5", "term:8"}) {
    WorkDir d;
    examples(d);
    RunSetup s;
    s.args = plus(kActivity, {"--csv", "c"});
    s.env = plus(env, {std::string("ZEPLIX_ON_RENAME=") + at});
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.signal, SIGTERM) << at << ": " << describe(o);
    EXPECT_EQ(joined(files_in(d.path() + "/c")), "") << at;
  }
  {
    WorkDir d;
    examples(d);
    RunSetup s;
    s.args = plus(kActivity, {"--plots", "p"});
    s.env = plus(env, {"ZEPLIX_ON_RENAME=term:3"});
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.signal, SIGTERM) << describe(o);
    EXPECT_EQ(joined(files_in(d.path() + "/p")), "");
  }
  {
    // The fourth picture's name is taken by a folder: the three before it
    // are not left behind.
    WorkDir d;
    examples(d);
    d.make_directory("p/source-02-slope.svg");
    RunSetup s;
    s.args = plus(kActivity, {"--plots", "p", "--csv", "c"});
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 4) << describe(o);
    EXPECT_TRUE(has(o.errors, "source-02-slope.svg")) << o.errors;
    EXPECT_EQ(joined(files_in(d.path() + "/p")), "");
    EXPECT_EQ(files_in(d.path() + "/c").size(), 8u) << "the CSV set, written before, is whole";
  }
}

// A file that a folder output writes is checked by identity like any other
// output: a hard link or a symbolic link of an input, under a name the
// folder writes, is refused before anything is written, and the input and
// its other name keep their bytes.
TEST(Seams, FolderFilesThatAreInputsByAnotherNameAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const WorkDir&)> link;
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"hard link in --csv",
       [](const WorkDir& d) { fs::create_hard_link(fs::path(d.path()) / "SOURCES.DAT", fs::path(d.path()) / "od/sources.csv"); },
       {"--csv", "od"}, "\"od/sources.csv\", a file that --csv writes, is the input file of --sources"},
      {"symbolic link in --plots",
       [](const WorkDir& d) { fs::create_symlink("../BACKGR.DAT", fs::path(d.path()) / "od/solution.svg"); },
       {"--plots", "od"}, "\"od/solution.svg\", a file that --plots writes, is the input file of --background"},
      {"hard link of another output",
       [](const WorkDir& d) {
         d.write("r.json", "{}\n");
         fs::create_hard_link(fs::path(d.path()) / "r.json", fs::path(d.path()) / "od/run.csv");
       },
       {"--csv", "od", "--json", "r.json"}, "a file that --csv writes, is also the output of --json"},
  };
  for (const Case& c : cases) {
    WorkDir d;
    examples(d);
    d.make_directory("od");
    c.link(d);
    RunSetup s;
    s.args = plus(kActivity, c.args);
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 2) << c.name << ": " << describe(o);
    EXPECT_TRUE(has(o.errors, c.message)) << c.name << ": " << o.errors;
    EXPECT_FALSE(o.report.has_value()) << c.name;
    EXPECT_EQ(d.read("SOURCES.DAT"), example("SOURCES.DAT")) << c.name;
    EXPECT_EQ(d.read("BACKGR.DAT"), example("BACKGR.DAT")) << c.name;
  }
}

// The outputs are locked before the run: a file of a folder output that
// another run holds stops the run before anything is written; the report
// keeps its lock (and its identity) across the removal of the earlier
// run's files; the null device may take two outputs at once.
TEST(Seams, OutputsAreLockedBeforeTheRun) {
  {
    WorkDir d;
    examples(d);
    d.make_directory("c");
    d.write("c/points.csv", "an earlier run's\n");
    const int fd = ::open((d.path() + "/c/points.csv").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    RunSetup s;
    s.args = plus(kActivity, {"--csv", "c"});
    const Outcome o = run_program(d, s);
    ::close(fd);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_TRUE(has(o.errors, "--csv: \"c/points.csv\" is in use by another run")) << o.errors;
    EXPECT_EQ(d.read("c/points.csv"), "an earlier run's\n");
    EXPECT_FALSE(o.report.has_value());
  }
  {
    WorkDir d;
    examples(d);
    d.write("CALC.RES", "an earlier report\n");
    FileIdentityProbe before(d.path() + "/CALC.RES");
    RunSetup s;
    s.args = plus(kActivity, {"--json", "r.json"});
    s.env = {"LD_PRELOAD=" ZEPLIX_RENAME_SHIM, "ZEPLIX_ON_RENAME=probe:CALC.RES",
             "ASAN_OPTIONS=verify_asan_link_order=0"};
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(d.read("CALC.RES.probe"), "busy") << "the report is locked while the exports are renamed";
    EXPECT_TRUE(before.same_as(d.path() + "/CALC.RES")) << "the report was truncated, not replaced";
    EXPECT_TRUE(has(o.report.value_or(""), "MEAN SOLUTION ACTIVITY"));
  }
  {
    WorkDir d;
    examples(d);
    RunSetup s;
    s.args = plus(kActivity, {"--json", "/dev/null", "--html", "/dev/null", "--report", "/dev/null"});
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_TRUE(has(o.console, "  JSON       /dev/null\n  HTML       /dev/null")) << o.console;
  }
}

// Inputs that are no ordinary files are refused by name, never read: a
// file of the kernel's /proc file system may never end.
TEST(Seams, KernelFilesAreRefusedAsInputs) {
  for (const char* file : {"/proc/kmsg", "/proc/self/status", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    if (!fs::exists(file)) continue;
    WorkDir d;
    examples(d);
    RunSetup s;
    s.args = {"activity", "-n", "H-3", "-s", "1", "--no-background", "--sources", file};
    s.limit_seconds = 10;
    const Outcome o = run_program(d, s);
    EXPECT_EQ(o.status, 2) << file << ": " << describe(o);
    EXPECT_TRUE(has(o.errors, "it is a file of the kernel")) << file << ": " << o.errors;
  }
}

// A ".sha256" list that names one file many times (by one name or by
// several) hashes that file once: 400 lines naming a 32 MiB file once took
// seconds each.
TEST(Seams, ADigestListHashesEachFileOnce) {
  WorkDir d;
  examples(d);
  d.write("BIG.BIN", std::string(std::size_t{32} << 20, 'x'));
  fs::create_hard_link(fs::path(d.path()) / "BIG.BIN", fs::path(d.path()) / "BIG2.BIN");
  std::string list;
  const std::string wrong(64, '0');
  for (int i = 0; i < 200; ++i) list += wrong + "  BIG.BIN\n" + wrong + "  ./BIG2.BIN\n";
  d.write("SOURCES.DAT.sha256", list);
  RunSetup s;
  s.args = plus(kActivity, {"--json", "r.json"});
  s.limit_seconds = 60;
  const Outcome o = run_program(d, s);
  EXPECT_EQ(o.status, 0) << describe(o);
  EXPECT_LT(o.seconds, 8.0) << "each line hashed the file again";
  const std::string json = d.read("r.json").value_or("");
  std::size_t differs = 0;
  for (std::size_t at = json.find("\"differs\""); at != std::string::npos; at = json.find("\"differs\"", at + 1))
    ++differs;
  EXPECT_EQ(differs, 400u) << "every line is still reported";
}

// Text from files and names reaches every output safely: a bidirectional
// formatting character (U+202E) is replaced in the report, the console, the
// transcript, the HTML report and the CSV files; raw control characters
// (ESC, BEL, NUL) are written as \xHH in the CSV files and the import's run
// table, never as themselves.
TEST(Seams, ControlAndBidiCharactersAreMadeHarmless) {
  const std::string rlo = "\xE2\x80\xAE", fffd = "\xEF\xBF\xBD";
  {
    WorkDir d;
    examples(d);
    const std::string sources = example("SOURCES.DAT");
    d.write("BIDI.DAT", "H-3 " + rlo + " SOLUTION" + sources.substr(sources.find('\n')));
    const std::string name = "S\x1B[2J\x07" + rlo + ".DAT";
    d.write(name, example("SOURCES.DAT"));
    for (const std::string& file : {std::string("BIDI.DAT"), name}) {
      RunSetup s;
      s.args = {"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", file,
                "--csv", "c", "--html", "h.html", "--transcript", "t.txt", "--threads", "2"};
      const Outcome o = run_program(d, s);
      ASSERT_EQ(o.status, 0) << describe(o);
      std::vector<std::pair<std::string, std::string>> outputs = {
          {"console", o.console}, {"CALC.RES", o.report.value_or("")}, {"t.txt", d.read("t.txt").value_or("")},
          {"h.html", d.read("h.html").value_or("")}};
      for (const std::string& f : files_in(d.path() + "/c")) outputs.push_back({f, d.read("c/" + f).value_or("")});
      for (const auto& [what, text] : outputs) {
        EXPECT_FALSE(has(text, rlo)) << file << ": " << what;
        EXPECT_FALSE(has(text, "\x1B") || has(text, "\x07")) << file << ": " << what;
      }
      if (file == "BIDI.DAT") EXPECT_TRUE(has(o.report.value_or(""), "(H-3 " + fffd + " SOLU)"));
      else EXPECT_TRUE(has(d.read("c/run.csv").value_or(""), "S\\x1B[2J\\x07" + fffd + ".DAT"));
    }
  }
  {
    WorkDir d;
    counter_example(d);
    const std::string run = example("counter/s01_p01_r01.txt");
    d.write("s01_p01_r01.txt", std::string("A=100,B=100\x1B[31m\x07\0,source 1", 34) + run.substr(run.find('\n')));
    RunSetup s;
    s.args = {"import", "import.toml", "--sources", "S.DAT", "--background", "B.DAT"};
    const Outcome o = run_program(d, s);
    ASSERT_EQ(o.status, 0) << describe(o);
    const std::string table = d.read("S.DAT.runs.csv").value_or("");
    EXPECT_TRUE(has(table, "A=100,B=100\\x1B[31m\\x07\\x00,source 1")) << table.substr(0, 600);
    EXPECT_EQ(table.find_first_of(std::string("\x1B\x07\0", 3)), std::string::npos);
  }
}

// A number of a table is written in decimal: strtod's hexadecimal ("0x10"
// is 16) is refused with the file and the line.
TEST(Seams, HexadecimalIsNoNumberOfATable) {
  WorkDir d;
  examples(d);
  d.write("sp.txt", "0 400\n0x10 20\n20 10\n");
  RunSetup s;
  s.args = {"efficiency", "-n", "H-3", "-s", "1", "--stopping-power", "sp.txt"};
  const Outcome o = run_program(d, s);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_TRUE(has(o.errors, "sp.txt, line 2: an energy in keV (a finite number) was expected, found \"0x10\""))
      << o.errors;
}

}  // namespace
}  // namespace zeplix::hardening
