// Every file of a run: one row per way in which an input, the report or an
// export could be destroyed or mislabelled by a path that bypassed the one
// check of inputs against outputs. Every row runs the real program in a copy
// of the examples, as a hostile user or an unlucky script would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "support/sha256.hpp"

namespace zeplix::hardening {
namespace {

namespace fs = std::filesystem;

// This is the base command line that the rows extend through plus(). The files named here are the
// ones examples() copies, so a refusal in a row comes from what the row adds.
const std::vector<std::string> kActivity = {"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                                            "--sources", "SOURCES.DAT", "--threads", "2", "--no-table"};
const std::vector<std::string> kBudget = {"--budget", "budget.toml"};

// The first list is taken by value and extended, so kActivity and kBudget stay as they are for the
// next row. It also runs while the tables below are being initialised, which is why kActivity and
// kBudget stand above those tables.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The inputs are copied fresh into a work directory, and Clashes later compares them byte for byte
// with the originals. A file added here is both copied and guarded there.
const std::vector<std::string> kInputs = {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"};

// CALC.RES is written here so that a refused run can be shown to have left the earlier report
// alone. The Dialog test does not call this function, because its rows create CALC.RES themselves
// as a link.
void examples(const WorkDir& d) {
  for (const std::string& f : kInputs) d.copy_example(f);
  d.copy_example("activity.answers");
  // A spectrum file, a side file attaching it to H-3, and a report that
  // an earlier run left.
  std::string spectrum = "E(keV) dN/dE\n";
  // This gives 186 points from 0 to 18.5 with heights cycling through 1 to 7. The first line is
  // "0.000000 1" and the last "18.500000 4", since 185 % 7 is 3. The line appended next ends the
  // spectrum with 0 at 18.591.
  for (int i = 0; i <= 185; ++i) spectrum += std::to_string(0.1 * i) + " " + std::to_string(1 + i % 7) + "\n";
  d.write("s.txt", spectrum + "18.591 0\n");
  d.write("side.txt", "H-3 = s.txt\n");
  d.write("CALC.RES", "the report of the run before\n");
}

// The search is recursive because a temporary file may lie in a folder that a run writes into,
// such as p or c, as well as in the work directory itself.
bool any_temporary(const std::string& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".zeplix7-")) return true;
  return false;
}

// An output that is an input, the report or another output, by any name:
// refused with status 2 before anything is written.
struct Clash {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // a part of the refusal
  // The file has to exist once extra has run. Where two outputs clash with each other, as with
  // r.json, no existing file is at stake and the row names SOURCES.DAT instead.
  const char* kept;     // the file that must be intact
  // This makes the links or files that a row needs beyond examples(). It defaults to empty, and
  // the test looks before calling it, because calling an empty std::function throws.
  std::function<void(const WorkDir&)> extra = {};
};

// The clash may be direct, through a symbolic link, through a file that --csv writes into its
// folder, through the .sha256 list beside an input, or through a spectrum that a side file names.
// The messages name the option on the other side of the clash, so a row also fails when the wrong
// pair is reported.
const std::vector<Clash> kClashes = {
    // row 1
    {"budget_json_is_the_sources", plus(kBudget, {"--budget-json", "SOURCES.DAT"}), "is the input file of --sources",
     "SOURCES.DAT"},
    {"budget_csv_is_the_budget", plus(kBudget, {"--budget-csv", "budget.toml"}), "is the input file of --budget",
     "budget.toml"},
    {"budget_json_is_the_library", plus(kBudget, {"--budget-json", "DONNE.TAB"}), "is the input file of --library",
     "DONNE.TAB"},
    {"budget_json_is_the_report", plus(kBudget, {"--budget-json", "CALC.RES"}), "is also the output of --report",
     "CALC.RES"},
    {"budget_json_is_the_json", plus(kBudget, {"--json", "r.json", "--budget-json", "r.json"}),
     "is also the output of --json", "SOURCES.DAT"},
    {"budget_csv_in_the_csv_folder", plus(kBudget, {"--csv", ".", "--budget-csv", "run.csv"}),
     "is a file that --csv writes", "SOURCES.DAT"},
    {"budget_json_a_link_to_an_input", plus(kBudget, {"--budget-json", "link.json"}), "is the input file of --sources",
     "SOURCES.DAT", [](const WorkDir& d) { fs::create_symlink("SOURCES.DAT", d.path() + "/link.json"); }},
    {"sha256_list_of_an_input", {"--json", "SOURCES.DAT.sha256"}, "is the input file of --sources (the list",
     "SOURCES.DAT.sha256",
     [](const WorkDir& d) { d.write("SOURCES.DAT.sha256", std::string(64, 'a') + "  import.toml\n"); }},
    // row 3
    {"report_is_the_budget", plus(kBudget, {"--report", "budget.toml"}), "is the input file of --budget",
     "budget.toml"},
    {"json_is_the_spectrum", {"--spectrum", "s.txt", "--json", "s.txt"}, "is the input file of --spectrum", "s.txt"},
    {"transcript_is_the_side_file", {"--spectra", "side.txt", "--transcript", "side.txt"},
     "is the input file of --spectra", "side.txt"},
    {"report_is_an_attached_spectrum", {"--spectra", "side.txt", "--report", "s.txt"},
     "is the input file of --spectra", "s.txt"},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const Clash& c, std::ostream* os) { *os << c.name; }
class Clashes : public ::testing::TestWithParam<Clash> {};

TEST_P(Clashes, RefusedBeforeAnythingIsWritten) {
  const Clash& c = GetParam();
  WorkDir d;
  examples(d);
  if (c.extra) c.extra(d);
  // This is read after extra, because the file to keep may be one that extra has just made, such
  // as SOURCES.DAT.sha256. If it is missing, kept becomes "" but the later read gives an empty
  // optional, which does not equal "", so the row fails instead of passing on nothing.
  const std::string kept = d.read(c.kept).value_or("");
  RunSetup run;
  run.args = plus(kActivity, c.args);
  const Outcome o = run_program(d, run);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_NE(o.errors.find(c.message), std::string::npos) << o.errors;
  EXPECT_EQ(d.read(c.kept), kept);
  // The whole set of inputs is compared as well as the row's own file, so damage to an input that
  // the row does not name also fails it.
  for (const std::string& f : kInputs) EXPECT_EQ(d.read(f), example(f)) << f;
  // The old report still being there shows that the refusal came before the report was opened,
  // also in rows that have nothing to do with the report.
  EXPECT_EQ(d.read("CALC.RES"), "the report of the run before\n");
}

// The row's name becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Clashes, ::testing::ValuesIn(kClashes),
                         [](const ::testing::TestParamInfo<Clash>& p) { return std::string(p.param.name); });

// Row 2: in the dialog, a report that is another name of an input is found
// out before anything is truncated.
struct DialogCase {
  const char* name;
  std::function<void(const WorkDir&)> setup;
  // There are three forms. An empty string takes the example's answers, "1\n" takes them with the
  // first character changed to 1, and anything else is typed as it stands.
  std::string answers;
  const char* kept;
  // The expected status differs by row. It is 0 where the run names the file on the console and
  // still ends normally, 2 where the report cannot be created, and 4 where the run goes on but its
  // report is not written.
  int status;
  const char* console;  // a part of the console, or of standard error
};

// The symbolic links hold a bare file name, which is resolved from the folder of the link. A hard
// link has no such rule, so its target is given with the full path.
const std::vector<DialogCase> kDialog = {
    {"report_a_symlink_to_the_sources",
     [](const WorkDir& d) { fs::create_symlink("SOURCES.DAT", d.path() + "/CALC.RES"); }, "", "SOURCES.DAT", 0,
     "*** SOURCES.DAT: it is the report file of this run"},
    {"report_a_hard_link_to_the_sources",
     [](const WorkDir& d) { fs::create_hard_link(d.path() + "/SOURCES.DAT", d.path() + "/CALC.RES"); }, "",
     "SOURCES.DAT", 0, "*** SOURCES.DAT: it is the report file of this run"},
    {"report_a_link_to_the_library",
     [](const WorkDir& d) { fs::create_symlink("DONNE.TAB", d.path() + "/CALC.RES"); }, "", "DONNE.TAB", 2,
     "cannot be created: it is the library DONNE.TAB of this run"},
    {"printer_copy_a_link_to_the_sources",
     [](const WorkDir& d) { fs::create_symlink("SOURCES.DAT", d.path() + "/PRN.txt"); }, "1\n", "SOURCES.DAT", 0,
     "*** SOURCES.DAT: it is the report file of this run"},
    // The run goes on with another file: the report is not written over
    // the file that was named, and the run says so.
    {"report_a_link_to_a_refused_file_run_goes_on",
     [](const WorkDir& d) {
       d.copy_example("SOURCES.DAT");
       // OTHER.DAT is a separate copy, so that the answers can name it first, have it refused, and
       // then go on with an untouched SOURCES.DAT.
       fs::copy_file(d.path() + "/SOURCES.DAT", d.path() + "/OTHER.DAT");
       // The report's name now leads to OTHER.DAT. That clash can show up only once the answers
       // name OTHER.DAT, after the dialog has begun.
       fs::create_symlink("OTHER.DAT", d.path() + "/CALC.RES");
     },
     "2\n1\nY\nBACKGR.DAT\nOTHER.DAT\nN\nSOURCES.DAT\nY\nY\nY\n1\nY\nN\n", "OTHER.DAT", 4,
     "the report file is not written: it is the file OTHER.DAT named as a measurement file"},
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }
class Dialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(Dialog, ReportNeverTruncatesAnInput) {
  const DialogCase& c = GetParam();
  WorkDir d;
  // Just the inputs are copied. The CALC.RES that examples() writes would make create_symlink and
  // create_hard_link throw, since neither replaces an existing file.
  for (const std::string& f : kInputs) d.copy_example(f);
  c.setup(d);
  // This comes after setup, since OTHER.DAT does not exist before it. The file is read by its own
  // name and not through the link, so a truncation through the link shows up here.
  const std::string kept = d.read(c.kept).value_or("");
  std::string answers = c.answers.empty() ? example("activity.answers") : c.answers;
  // Here "1\n" is a marker and not the whole input: the first character of the example's answers
  // is replaced and the rest kept. An example starting "2\nY" would become "1\nY". The example
  // must not be empty, or substr(1) throws.
  if (c.answers == "1\n") answers = "1" + example("activity.answers").substr(1);
  // No arguments are set, so the run is driven by its answers, unlike the batch runs of the other
  // tests.
  RunSetup run;
  run.answers = answers;
  // The printer is /bin/true, which succeeds and does nothing, so the row with a printer copy
  // depends on no real printer.
  run.env = {"ZEPLIX_PRINTER=/bin/true"};
  const Outcome o = run_program(d, run);
  EXPECT_EQ(o.status, c.status) << describe(o);
  // Both streams are searched together because the rows differ in where the message appears: some
  // expect it on the console, others on standard error.
  EXPECT_NE((o.console + o.errors).find(c.console), std::string::npos) << o.console << o.errors;
  EXPECT_EQ(d.read(c.kept), kept);
  EXPECT_EQ(d.read("DONNE.TAB"), example("DONNE.TAB"));
}

INSTANTIATE_TEST_SUITE_P(Files, Dialog, ::testing::ValuesIn(kDialog),
                         [](const ::testing::TestParamInfo<DialogCase>& p) { return std::string(p.param.name); });

// The other rows: one run each, and what it must leave.
struct Row {
  const char* name;
  // This fills the directory and the run's settings together, because some settings need the
  // directory's path, as the remove: value further down does.
  std::function<void(const WorkDir&, RunSetup&)> setup;
  std::function<void(const WorkDir&, const Outcome&)> check;
};

// The function returns void because ASSERT_EQ needs that. A failed assertion leaves this function
// but not its caller. Opening a FIFO normally blocks until the other end is opened, so the rows
// that use one also set a time limit.
void make_fifo(const WorkDir& d, const std::string& name) {
  ASSERT_EQ(::mkfifo((d.path() + "/" + name).c_str(), 0644), 0);
}

const std::vector<Row> kRows = {
    // row 7: a budget export that cannot be written completely
    {"budget_json_on_a_full_disk",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       // The report goes to /dev/null so that the limit on file size strikes the budget's JSON and
       // not the report.
       s.args = plus(kActivity, plus(kBudget, {"--budget-json", "b.json", "--report", "/dev/null"}));
       s.file_size = 2000;  // the budget's JSON does not fit
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_NE(o.errors.find("b.json could not be written"), std::string::npos) << o.errors;
       // The export has to be absent and not cut short, since a partial file under the final name
       // could be taken for a complete one. The next check asks the same of the temporary file.
       EXPECT_FALSE(d.read("b.json").has_value());
       EXPECT_FALSE(any_temporary(d.path()));
     }},
    // The budget's exports are one set: the draws do not fit, so the CSV,
    // which does, is not left behind either.
    {"budget_exports_whole_or_absent",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, plus(kBudget, {"--budget-csv", "b.csv", "--monte-carlo", "200", "--mc-draws",
                                               "d.txt", "--report", "/dev/null"}));
       // The limit has to stay between the two sizes. Below 2.3 kB the CSV itself would fail, and
       // above 3.8 kB nothing would. At 3000 bytes the CSV fits and the draws do not, which is the
       // case where one finished export has to be taken back.
       s.file_size = 3000;  // the CSV is about 2.3 kB, the 200 draws about 3.8 kB
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_NE(o.errors.find("d.txt could not be written"), std::string::npos) << o.errors;
       EXPECT_FALSE(d.read("b.csv").has_value());
       EXPECT_FALSE(d.read("d.txt").has_value());
       EXPECT_FALSE(any_temporary(d.path()));
     }},
    {"budget_json_a_fifo",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       make_fifo(d, "b.json");
       s.args = plus(kActivity, plus(kBudget, {"--budget-json", "b.json"}));
       // A program that simply opened the FIFO for writing would wait for a reader that never
       // comes. The limit turns such a hang into a failed row.
       s.limit_seconds = 20;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("--budget-json: \"b.json\" cannot be written: it is a FIFO"), std::string::npos)
           << o.errors;
     }},
    {"budget_pictures_of_an_earlier_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.make_directory("p");
       d.write("p/monte_carlo.svg", "<svg>the run before</svg>");
       d.write("p/budget.svg", "<svg>the run before</svg>");
       // No --monte-carlo is given, so a monte_carlo.svg left in the folder would pass for a
       // picture of this run. The check therefore wants it gone.
       s.args = plus(kActivity, plus(kBudget, {"--plots", "p"}));
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_FALSE(d.read("p/monte_carlo.svg").has_value());
       EXPECT_NE(d.read("p/budget.svg").value_or("the run before"), "<svg>the run before</svg>");
     }},
    // row 8: inputs that never end or are far too big
    {"budget_a_fifo",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       make_fifo(d, "b.toml");
       // The budget is given here without kBudget, so that --budget appears once and its value is
       // the FIFO.
       s.args = plus(kActivity, {"--budget", "b.toml"});
       s.limit_seconds = 20;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("--budget: \"b.toml\" cannot be read: it is a FIFO"), std::string::npos) << o.errors;
     }},
    {"spectrum_the_zero_device",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       // /dev/zero delivers zero bytes without an end of file or a line end, so reading it to the
       // end, or even to the end of its first line, would not finish.
       s.args = plus(kActivity, {"--spectrum", "/dev/zero"});
       s.limit_seconds = 20;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("cannot be read: it is a device"), std::string::npos) << o.errors;
     }},
    {"spectra_side_file_a_fifo",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       make_fifo(d, "side.fifo");
       s.args = plus(kActivity, {"--spectra", "side.fifo"});
       s.limit_seconds = 20;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("--spectra: \"side.fifo\" cannot be read: it is a FIFO"), std::string::npos)
           << o.errors;
     }},
    {"attached_spectrum_the_zero_device",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       // The side file itself is an ordinary file, and the device is named inside it. The check of
       // inputs therefore has to cover names read from a file as well as names on the command
       // line.
       d.write("side.txt", "H-3 = /dev/zero\n");
       s.args = plus(kActivity, {"--spectra", "side.txt"});
       s.limit_seconds = 20;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("it is a device"), std::string::npos) << o.errors;
     }},
    // row 10: a run ended by SIGTERM while it writes its exports
    {"terminated_while_exports_are_written",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, {"--json", "r.json", "--csv", "c", "--plots", "p"});
       // The preloaded library takes its instruction from ZEPLIX_ON_RENAME, so the signal comes at
       // a fixed step and not after a guessed delay. AddressSanitizer refuses to start when
       // another library is loaded before its runtime, and verify_asan_link_order=0 lifts that
       // check. ZEPLIX_RENAME_SHIM has to be a string literal to join the text before it.
       s.env = {"LD_PRELOAD=" ZEPLIX_RENAME_SHIM, "ZEPLIX_ON_RENAME=term", "ASAN_OPTIONS=verify_asan_link_order=0"};
     },
     [](const WorkDir& d, const Outcome& o) {
       // The run has to end by the signal itself. An ordinary exit after cleaning up would hide
       // from a calling script that the run was cut off.
       EXPECT_EQ(o.signal, SIGTERM) << describe(o);
       EXPECT_FALSE(any_temporary(d.path()));
       EXPECT_FALSE(d.read("r.json").has_value());
     }},
    // ... and what a killed run left is removed by the next run
    {"temporary_file_of_a_killed_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.make_directory("p");
       d.write("p/.zeplix7-AbC123.tmp", "<svg");
       // One leftover lies in the work directory and one in p, and the run writes into both:
       // r.json into the first and its pictures into the second.
       d.write(".zeplix7-XyZ789.tmp", "{");
       s.args = plus(kActivity, {"--json", "r.json", "--plots", "p"});
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_FALSE(any_temporary(d.path()));
     }},
    // row 12: the report's folder removed during the run
    {"report_folder_removed_during_the_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.make_directory("out");
       s.args = plus(kActivity, {"--report", "out/CALC.RES", "--transcript", "t.txt"});
       // The folder is given by its full path, so that its removal does not depend on the current
       // directory of the process that carries it out.
       s.env = {"LD_PRELOAD=" ZEPLIX_RENAME_SHIM, "ZEPLIX_ON_RENAME=remove:" + d.path() + "/out",
                "ASAN_OPTIONS=verify_asan_link_order=0"};
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_NE(o.errors.find("the report \"out/CALC.RES\" is no longer there"), std::string::npos) << o.errors;
       // The console must not go on to list the report as written, since the user would then look
       // for a file that is gone.
       EXPECT_EQ(o.console.find("report     out/CALC.RES"), std::string::npos) << o.console;
     }},
    // row 13: a batch run on a 64 KiB stack, as the dialog runs
    {"batch_run_on_a_small_stack",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, plus(kBudget, {"--json", "r.json"}));
       // This is 65536 bytes. A large local array or a deep recursion on the batch path would
       // overflow it and end the run by a signal instead of status 0.
       s.stack = 64UL << 10;
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       // The closing brace and line end show that the JSON was written to its end. A missing file
       // reads as "" and fails as well.
       EXPECT_TRUE(d.read("r.json").value_or("").ends_with("}\n"));
     }},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
// Both kRows and kImportRows run through this fixture. It holds no state, so a row gets its own
// directory and settings from the test body.
class Runs : public ::testing::TestWithParam<Row> {};

TEST_P(Runs, LoseNothing) {
  const Row& row = GetParam();
  WorkDir dir;
  RunSetup run;
  row.setup(dir, run);
  // The program runs while the arguments of check are evaluated, so it has ended before check
  // looks at the directory. That directory lives until the test body returns.
  row.check(dir, run_program(dir, run));
}

INSTANTIATE_TEST_SUITE_P(Files, Runs, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// Row 9: the fixed-kB path refuses by name every option it would ignore.
TEST(FixedKb, RefusesWhatItWouldIgnore) {
  // The options are tried one at a time, so that the message can be matched to the name of the
  // option. examples() makes s.txt and side.txt but no sp.txt, so for --stopping-power this
  // refusal has to come before any complaint about a missing file.
  const std::vector<std::vector<std::string>> ignored = {
      {"--json", "r.json"},      {"--csv", "c"},           {"--transcript", "t.txt"},
      {"--report", "R.RES"},     {"--spectrum", "s.txt"},  {"--shape-factor", "0,0,0,0"},
      {"--kb", "0.006,0.008,0.010,0.012,0.014"},           {"--spectra", "side.txt"},
      {"--stopping-power", "sp.txt"}, {"--wall-effect", "off"}};
  for (const auto& option : ignored) {
    WorkDir d;
    examples(d);
    RunSetup run;
    run.args = plus(kActivity, plus(kBudget, plus({"--fixed-kb", "0.0105", "--kb-uncertainty", "0.001"}, option)));
    const Outcome o = run_program(d, run);
    EXPECT_EQ(o.status, 2) << option[0] << ": " << describe(o);
    EXPECT_NE(o.errors.find("--fixed-kb: " + option[0] + " cannot be used with it"), std::string::npos)
        << o.errors;
    // Nothing on the console means that the run was refused before it began to report anything.
    EXPECT_EQ(o.console, "") << option[0];
  }
}


// The import: a copy of the example counter files and their manifest.
const std::vector<std::string> kCounterFiles = [] {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / "counter"))
    names.push_back(e.path().filename().string());
  return names;
}();

// An empty description copies the example unchanged. A given one goes into the manifest alone,
// which lets the test of two imports tell whose files it finds.
void counter_example(const WorkDir& d, const std::string& description = "") {
  for (const std::string& f : kCounterFiles) {
    std::string text = example("counter/" + f);
    if (f == "import.toml" && !description.empty()) {
      const std::size_t at = text.find("description = \"");
      // The replaced part runs from the key up to, but not including, the line end, so the
      // following lines stay in place. The manifest has to contain the key, because otherwise at
      // is npos and replace throws. The text is inserted without escaping, so it must hold no
      // quotation mark.
      text.replace(at, text.find('\n', at) - at, "description = \"" + description + "\"");
    }
    d.write(f, text);
  }
}

// A generic table of one source at three points, with one row to vary.
std::string table_with(const std::string& row2) {
  return "role,source,point,repetition,live_time,real_time,AB,BC,AC,T,D\n"
         "source,1,1,1,90,100,9000,8100,7200,6300,11700\n" +
         row2 + "\nsource,1,3,1,99,100,4950,4950,4455,3960,6435\n";
}

// The masses are pasted in as TOML text, brackets included, so a row can choose the exact spelling
// of a number. The names t.toml and t.csv have to match kOwnImport and the messages expected
// below.
void table_import(const WorkDir& d, const std::string& row2, const std::string& masses = "[20.5]") {
  d.write("t.csv", table_with(row2));
  d.write("t.toml", "nuclide = \"H-3\"\ndate = \"22-DEC-2026\"\ndescription = \"table\"\nmasses_mg = " + masses +
                        "\ntable = \"t.csv\"\n");
}

const std::vector<std::string> kOwnImport = {"import", "t.toml", "--sources", "S.DAT", "--background", "B.DAT"};

const std::vector<Row> kImportRows = {
    // row 4: an output that is another output's companion, or a folder
    {"import_background_is_the_sources_list",
     [](const WorkDir& d, RunSetup& s) {
       counter_example(d);
       // The import writes a list named S.DAT.sha256 beside S.DAT, and the background is given
       // that same name. Neither output exists yet, so the clash has to be found from the names.
       s.args = {"import", "import.toml", "--sources", "S.DAT", "--background", "S.DAT.sha256"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_FALSE(d.read("S.DAT").has_value());
       EXPECT_FALSE(d.read("S.DAT.sha256").has_value());
     }},
    {"import_background_is_a_folder",
     [](const WorkDir& d, RunSetup& s) {
       counter_example(d);
       d.write("S.DAT", "the measurement before\n");
       d.make_directory("EXISTINGDIR");
       // With --overwrite the existing S.DAT is no reason to refuse, which leaves the folder as
       // the cause. S.DAT still has to survive, because the outputs are written as one set or not
       // at all.
       s.args = {"import", "import.toml", "--sources", "S.DAT", "--background", "EXISTINGDIR", "--overwrite"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("Nothing is written."), std::string::npos) << o.errors;
       EXPECT_EQ(d.read("S.DAT"), "the measurement before\n");
       EXPECT_FALSE(d.read("S.DAT.sha256").has_value());
     }},
    // row 6: one counting run listed twice, under another name or as a copy
    {"import_counter_file_and_a_link_to_it",
     [](const WorkDir& d, RunSetup& s) {
       counter_example(d);
       // The real file is removed first, because create_symlink fails on a name that exists.
       fs::remove(d.path() + "/s01_p01_r02.txt");
       fs::create_symlink("s01_p01_r01.txt", d.path() + "/s01_p01_r02.txt");
       s.args = {"import", "import.toml"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("s01_p01_r02.txt (line "), std::string::npos) << o.errors;
       EXPECT_NE(o.errors.find("is the same file as s01_p01_r01.txt"), std::string::npos) << o.errors;
       EXPECT_FALSE(d.read("SOURCES.DAT").has_value());
     }},
    {"import_counter_file_and_a_copy_of_it",
     [](const WorkDir& d, RunSetup& s) {
       counter_example(d);
       // These are two separate files with equal contents, so comparing file identity, as would do
       // for the link above, does not find them. The contents have to be compared.
       d.write("s02_p03_r01.txt", example("counter/s02_p03_r02.txt"));
       s.args = {"import", "import.toml"};
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("holds the same bytes as s02_p03_r01.txt"), std::string::npos) << o.errors;
     }},
    // row 8: a table far beyond any measurement
    {"import_huge_table",
     [](const WorkDir& d, RunSetup& s) {
       // The row is a valid one: 7600 + 7125 + 6650 - 11400 = 9975. Size is then the one thing
       // wrong with the table.
       table_import(d, "source,1,2,1,95,100,7600,7125,6650,5700,9975");
       const int fd = ::open((d.path() + "/t.csv").c_str(), O_WRONLY | O_APPEND);
       // Extending the file leaves the table's text at the front and adds a hole that reads as
       // zero bytes and takes hardly any disk space.
       ASSERT_EQ(::ftruncate(fd, 162L << 20), 0);  // 162 MB, sparse
       ::close(fd);
       s.args = kOwnImport;
       s.address_space = 0;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("it holds more than 64 MiB"), std::string::npos) << o.errors;
       // The refusal has to come quickly, which a run that first read and parsed the whole table
       // could miss.
       EXPECT_LT(o.seconds, 5.0);
     }},
    // row 14: values the measurement layout cannot hold, and rows that
    // counter files would refuse
    {"import_rate_beyond_any_count",
     [](const WorkDir& d, RunSetup& s) {
       d.write("t.csv", "role,source,point,repetition,real_time,AB_cps,BC_cps,AC_cps,T_cps,D_cps\n"
                        "source,1,1,1,100,.1e308,.1e308,.1e308,.1e308,.1e308\n"
                        "source,1,2,1,100,80,75,70,60,105\nsource,1,3,1,100,50,50,45,40,65\n");
       d.write("t.toml", "nuclide = \"H-3\"\ndescription = \"x\"\nmasses_mg = [20.5]\ntable = \"t.csv\"\n");
       s.args = kOwnImport;
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("t.csv, line 2"), std::string::npos) << o.errors;
       EXPECT_FALSE(d.read("S.DAT").has_value());
     }},
    {"import_mass_below_the_field",
     [](const WorkDir& d, RunSetup& s) {
       table_import(d, "source,1,2,1,95,100,7600,7125,6650,5700,9975", "[1e-9]");
       s.args = kOwnImport;
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("the mass 1 of 1e-09 mg cannot be written"), std::string::npos) << o.errors;
       EXPECT_FALSE(d.read("S.DAT").has_value());
     }},
    {"import_mass_rounded_by_two_thirds",
     [](const WorkDir& d, RunSetup& s) {
       // With four decimals, 0.00006 becomes .0001. That is 0.00004 too much, or two thirds of the
       // value, so the import has to refuse the mass instead of storing another one.
       table_import(d, "source,1,2,1,95,100,7600,7125,6650,5700,9975", "[0.00006]");
       s.args = kOwnImport;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("would read back as .0001 mg"), std::string::npos) << o.errors;
     }},
    {"import_triple_above_a_double",
     [](const WorkDir& d, RunSetup& s) {
       // D fits the other counts, 7600 + 7125 + 5000 - 11400 = 8325, so the check of the sum does
       // not fire. What is wrong is T above AC: a triple coincidence is also a count in each
       // double, so T cannot exceed any of them.
       table_import(d, "source,1,2,1,95,100,7600,7125,5000,5700,8325");
       s.args = kOwnImport;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("t.csv, line 3: the triple T = 5700 is above the double AC = 5000"), std::string::npos)
           << o.errors;
     }},
    {"import_d_not_the_sum_of_the_doubles",
     [](const WorkDir& d, RunSetup& s) {
       // These are the counts of the valid row with D changed: the sum gives 9975, not 8645. T
       // stays below the three doubles, so the check of the triple does not hide this one.
       table_import(d, "source,1,2,1,95,100,7600,7125,6650,5700,8645");
       s.args = kOwnImport;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("t.csv, line 3: D = 8645 is not the logical sum of the doubles"), std::string::npos)
           << o.errors;
     }},
    {"import_fractional_counts",
     [](const WorkDir& d, RunSetup& s) {
       // The half count is carried into D, 7600.5 + 7125 + 6650 - 11400 = 9975.5, so the row is
       // consistent and fails only for not being whole.
       table_import(d, "source,1,2,1,95,100,7600.5,7125,6650,5700,9975.5");
       s.args = kOwnImport;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("t.csv, line 3: ab: expected a whole number of counts, found \"7600.5\""),
                 std::string::npos)
           << o.errors;
     }},
    // row 15: what a message echoes of a file
    {"import_message_of_a_huge_line_with_escapes",
     [](const WorkDir& d, RunSetup& s) {
       // The field holds 4 characters of a terminal's clear-screen sequence and 5 << 20 = 5242880
       // digits, together the 5242884 that the message has to state. The message itself must stay
       // under 1000 characters and show the escape as \x1B, since the raw byte would act on the
       // user's terminal.
       table_import(d, "source,1,2,1,95,100,\x1b[2J" + std::string(5 << 20, '7') + ",7125,6650,5700,9975");
       s.args = kOwnImport;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_LT(o.errors.size(), 1000u);
       EXPECT_EQ(o.errors.find('\x1b'), std::string::npos);
       EXPECT_NE(o.errors.find("\"\\x1B[2J7777"), std::string::npos) << o.errors;
       EXPECT_NE(o.errors.find("... (5242884 characters)"), std::string::npos) << o.errors;
     }},
    // row 11: a full disk during --csv leaves no part of the set
    {"csv_set_on_a_full_disk",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, {"--csv", "c", "--report", "/dev/null"});
       // The limit is 8192 bytes for a single file, not for the set, so the smaller files can be
       // finished before points.csv fails.
       s.file_size = 8 << 10;  // points.csv does not fit, the others do
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_NE(o.errors.find("c/points.csv could not be written"), std::string::npos) << o.errors;
       // The folder did not exist before the run, so it has to go along with the files in it.
       EXPECT_FALSE(fs::exists(d.path() + "/c"));
       EXPECT_FALSE(any_temporary(d.path()));
     }},
};

INSTANTIATE_TEST_SUITE_P(Import, Runs, ::testing::ValuesIn(kImportRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// Row 15: the values of options and of files that messages show.
TEST(Messages, SayWhatWasGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {plus(kActivity, plus(kBudget, {"--monte-carlo", "-5"})), "--monte-carlo: \"-5\" is not allowed"},
      {plus(kActivity, plus(kBudget, {"--seed", "-1"})), "--seed: \"-1\" is not allowed"},
      {plus(kActivity, {"--spectrum", "."}), "--spectrum: \".\" cannot be read: it is a folder"},
      {plus(kActivity, {"--spectrum", "loop"}), "--spectrum: \"loop\" cannot be read: its symbolic links loop"},
      {{"import", "."}, "cannot be opened for reading (it is a folder)"},
      {plus(kActivity, {"--spectra", "esc.txt"}), "\\x1B[2Jred: cannot be read (there is no such file)"},
  };
  for (const Case& c : cases) {
    WorkDir d;
    examples(d);
    // The link points to itself, so following it does not end and the system reports a loop. It
    // and esc.txt are made for every case, though just one case uses each.
    fs::create_symlink("loop", d.path() + "/loop");
    d.write("esc.txt", "H-3 = \x1b[2Jred\n");
    RunSetup run;
    run.args = c.args;
    const Outcome o = run_program(d, run);
    EXPECT_EQ(o.status, 2) << c.message << ": " << describe(o);
    EXPECT_NE(o.errors.find(c.message), std::string::npos) << o.errors;
    // This is checked for every case, but it matters for esc.txt, whose file name starts with an
    // escape character.
    EXPECT_EQ(o.errors.find('\x1b'), std::string::npos) << o.errors;
    EXPECT_EQ(o.console, "") << c.message;
  }
}

// Row 5: two imports into the same files at once never leave a mixed set:
// each set of files is one import's, whichever finishes, and each import
// either writes its whole set or is refused.
TEST(Import, TwoAtOnceNeverMix) {
  // The inputs a and b are separate, and out is the shared target. Its files stay from one trial
  // to the next.
  WorkDir a, b, out;
  counter_example(a, "from A");
  counter_example(b, "from B");
  // Paths are given in full because the two programs run in different directories. --overwrite is
  // needed since the files of an earlier trial are already in out.
  const auto args = [&](const WorkDir& from) {
    return std::vector<std::string>{"import", from.path() + "/import.toml", "--sources", out.path() + "/S.DAT",
                                    "--background", out.path() + "/B.DAT", "--overwrite"};
  };
  int written = 0;
  for (int trial = 0; trial < 12; ++trial) {
    Outcome oa, ob;
    RunSetup ra, rb;
    ra.args = args(a);
    rb.args = args(b);
    // The two threads write to different Outcome objects, and these are read after both joins, so
    // no lock is needed.
    std::thread ta([&] { oa = run_program(a, ra); });
    std::thread tb([&] { ob = run_program(b, rb); });
    ta.join();
    tb.join();
    for (const Outcome* o : {&oa, &ob}) {
      // Losing the race may show as a refusal (2) or as a failed write (4). Any other status, or
      // an end by a signal, fails the trial.
      EXPECT_TRUE(o->status == 0 || o->status == 2 || o->status == 4) << describe(*o);
      written += o->status == 0;
    }
    const std::string sources = out.read("S.DAT").value_or(""), list = out.read("S.DAT.sha256").value_or("");
    const std::string background = out.read("B.DAT").value_or(""), blist = out.read("B.DAT.sha256").value_or("");
    // The description in S.DAT tells whose set should be there. The two lists then have to name
    // that same import's manifest. If "from A" is not found, B is assumed, and a missing or empty
    // list fails the search below.
    const bool from_a = sources.find("from A") != std::string::npos;
    const std::string manifest = (from_a ? a : b).path() + "/import.toml";
    // The lists give the manifest's path relative to the folder of the outputs, so the same form
    // is built here, with ../ steps leading out of that folder.
    const std::string relative = fs::relative(manifest, out.path()).string();
    EXPECT_NE(list.find("  " + relative + "\n"), std::string::npos) << "trial " << trial << ": a mixed set";
    EXPECT_NE(blist.find("  " + relative + "\n"), std::string::npos) << "trial " << trial << ": a mixed set";
    // The list names the run table beside it by the digest of its bytes.
    const std::string runs = out.read("S.DAT.runs.csv").value_or("");
    // The digest is taken from the run table as found on disk. A table from one import beside a
    // list from the other fails here, unless their bytes are equal.
    EXPECT_NE(list.find(sha256_hex(runs) + "  S.DAT.runs.csv\n"), std::string::npos) << "trial " << trial;
  }
  EXPECT_GE(written, 12);  // at least one import of each trial wrote its set
}

// Every file option of both commands, read off their help, goes through
// the one check of files: an output option naming an input is refused
// before the run, an input option naming a FIFO is refused at once. A new
// option that names a file fails here until the command line declares it.
TEST(EveryFileOption, GoesThroughTheCheckOfFiles) {
  // An option missing from this list is tested as an output. A new input option has to be added
  // here, or it is given the library instead of the FIFO.
  const std::vector<std::string> inputs = {"--library", "--background", "--sources", "--budget",
                                           "--spectrum", "--spectra", "--stopping-power"};
  for (const char* command : {"activity", "efficiency"}) {
    WorkDir help_dir;
    RunSetup help;
    help.args = {command, "--help"};
    const std::string text = run_program(help_dir, help).console;
    // The options of the help shown as "--name FILE" or "--name DIR".
    std::vector<std::string> names;
    std::istringstream words(text);
    // The words are read in pairs: at "--json FILE", previous is "--json" when w is "FILE", and
    // the name is taken. An option that the help shows more than once is kept once.
    for (std::string previous, w; words >> w; previous = w)
      if ((w == "FILE" || w == "DIR") && previous.rfind("--", 0) == 0 &&
          std::find(names.begin(), names.end(), previous) == names.end())
        names.push_back(previous);
    int seen = 0;
    for (const std::string& name : names) {
      ++seen;
      WorkDir d;
      examples(d);
      make_fifo(d, "fifo");
      std::vector<std::string> args =
          std::string(command) == "activity"
              ? plus(kActivity, plus(kBudget, {"--monte-carlo", "100"}))
              : std::vector<std::string>{"efficiency", "-n", "H-3", "-s", "1"};
      const bool input = std::find(inputs.begin(), inputs.end(), name) != inputs.end();
      // The option names a FIFO (an input) or the library (an output),
      // in place of its value when the command gives it already.
      const std::string value = input ? "fifo" : "DONNE.TAB";
      // An option already on the command line has its value replaced, so "--sources SOURCES.DAT"
      // becomes "--sources fifo". Appending would give the option twice. The value after it
      // exists, because options found here are ones the help shows with a FILE or DIR.
      const auto at = std::find(args.begin(), args.end(), name);
      if (at != args.end()) *(at + 1) = value;
      else args = plus(args, {name, value});
      RunSetup run;
      run.args = args;
      run.limit_seconds = 20;
      const Outcome o = run_program(d, run);
      EXPECT_EQ(o.status, 2) << command << " " << name << ": " << describe(o);
      EXPECT_EQ(o.console, "") << command << " " << name;
      if (input)
        EXPECT_NE(o.errors.find("it is a FIFO"), std::string::npos) << command << " " << name << ": " << o.errors;
      else
        EXPECT_EQ(d.read("DONNE.TAB"), example("DONNE.TAB")) << command << " " << name;
    }
    // If the help changed its form, the search could find no options, and the loop would pass
    // without testing anything. This lower limit catches that for both commands.
    EXPECT_GE(seen, 8) << text;
  }
}

}  // namespace
}  // namespace zeplix::hardening
