// The outputs never lie: one row per way in which a report or an export
// could be lost, cut short, overwritten or mislabelled while the run said
// it succeeded. Every row runs the real program (or the measurement
// generator) as a user or a script would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the shadow memory needs its own address space and stack
#else
constexpr bool kSanitized = false;
#endif

const std::vector<std::string> kActivity = {"activity", "-n", "H-3", "-s", "1", "--background",
                                            "BACKGR.DAT", "--sources", "SOURCES.DAT",
                                            "--threads", "2"};
const std::vector<std::string> kEfficiency = {"efficiency", "-n", "H-3", "-s", "1"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whether `s` is well-formed UTF-8 (what an XML parser demands first).
bool well_formed_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

void make_script(const WorkDir& dir, const std::string& name, const std::string& body) {
  dir.write(name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(fs::path(dir.path()) / name, fs::perms::owner_all);
}

struct Row {
  const char* name;
  std::function<void(const WorkDir&, RunSetup&)> setup;
  std::function<void(const WorkDir&, const Outcome&)> check;
};

void examples(const WorkDir& dir) {
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"}) dir.copy_example(f);
}

const std::vector<Row> kRows = {
    // An output that is also an input is refused before anything is written.
    {"output_is_an_input",
     [](const WorkDir& d, RunSetup& s) { examples(d); s.args = plus(kActivity, {"--json", "SOURCES.DAT"}); },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("is the input file of --sources"), std::string::npos) << o.errors;
       EXPECT_EQ(d.read("SOURCES.DAT"), example("SOURCES.DAT"));
       EXPECT_FALSE(o.report.has_value());
     }},
    {"two_outputs_are_one_file",
     [](const WorkDir& d, RunSetup& s) { examples(d); s.args = plus(kActivity, {"--json", "./CALC.RES"}); },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("is also the output of --report"), std::string::npos) << o.errors;
       EXPECT_EQ(o.console, "");
     }},
    // In the dialog, the open report named as a measurement file is a file
    // that cannot be used: one line, then the STOP question of that file.
    {"dialog_reads_its_own_report",
     [](const WorkDir& d, RunSetup& s) { examples(d); s.answers = "2\n1\nN\nCALC.RES\nY\n"; },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_NE(o.console.find("*** CALC.RES: it is the report file of this run\n\n"
                                "==>  Do you want to STOP the program ? (Y/N)"),
                 std::string::npos)
           << o.console;
       EXPECT_EQ(o.errors, "");
     }},
    // A write that fails (here beyond a file size limit) ends the run with a
    // message and status 4; the report keeps its complete lines.
    {"report_write_fails",
     [](const WorkDir& d, RunSetup& s) { examples(d); s.args = kActivity; s.file_size = 40000; },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_NE(o.errors.find("CALC.RES could not be written: File too large"), std::string::npos)
           << o.errors;
       ASSERT_TRUE(o.report.has_value());
       EXPECT_GT(o.report->size(), 30000u);
       EXPECT_EQ(o.report->back(), '\n');
       EXPECT_EQ(o.console.find("Stop - Program terminated."), std::string::npos);
     }},
    // A spooler that fails: said, status 5, and the report whole in PRN.txt.
    {"spooler_fails",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       make_script(d, "spool.sh", "cat >/dev/null; echo 'printer on fire' >&2; exit 1");
       s.args = plus(kEfficiency, {"--printer"});
       s.env = {"ZEPLIX_PRINTER=" + d.path() + "/spool.sh"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 5) << describe(o);
       EXPECT_NE(o.errors.find("failed with exit status 1; it is in PRN.txt"), std::string::npos)
           << o.errors;
       const std::string printed = d.read("PRN.txt").value_or("");
       EXPECT_NE(printed.find("THEORETICAL COUNTING EFFICIENCY"), std::string::npos);
       EXPECT_EQ(printed.back(), '\n');
     }},
    {"spooler_reads_nothing",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       make_script(d, "spool.sh", "exec 0<&-; exit 0");
       s.args = plus(kEfficiency, {"--printer"});
       s.env = {"ZEPLIX_PRINTER=" + d.path() + "/spool.sh"};
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 5) << describe(o);
       EXPECT_NE(o.errors.find("stopped reading the report"), std::string::npos) << o.errors;
     }},
    // A spooler that never reads nor ends is stopped after the bound.
    {"spooler_never_ends",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       make_script(d, "spool.sh", "sleep 600");
       s.args = plus(kEfficiency, {"--printer"});
       s.env = {"ZEPLIX_PRINTER=" + d.path() + "/spool.sh", "ZEPLIX_PRINTER_TIMEOUT=1"};
       s.limit_seconds = 15;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 5) << describe(o);
       EXPECT_LT(o.seconds, 10.0);
       EXPECT_NE(o.errors.find("did not finish within 1 s"), std::string::npos) << o.errors;
     }},
    // A report that another run holds is refused, and left as it is.
    {"report_in_use_by_another_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.write("CALC.RES", "the other run's report\n");
       s.args = kActivity;
     },
     [](const WorkDir&, const Outcome&) {}},
    // An export that another run holds: the second run is refused before
    // it removes anything, and the export keeps the other run's bytes.
    {"export_in_use_by_another_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.write("r.json", "{\"from\": \"the other run\"}\n");
       s.args = plus(kActivity, {"--json", "r.json"});
     },
     [](const WorkDir&, const Outcome&) {}},
    // An input replaced after the command line has read it: the run reads
    // each input once, so it analyses what it checked (H-3 from the first
    // library entry, the example's own sources) and the swap, armed for a
    // second opening of the file, never happens.
    {"library_changed_during_the_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       std::string lib = example("DONNE.TAB");
       const std::string first_two = "H-3\n3. 1. -1 18.591\nC-14\n14. 6. -1 156.476\n";
       lib.replace(lib.find(first_two), first_two.size(),
                   "C-14\n14. 6. -1 156.476\nH-3\n3. 1. -1 18.591\n");
       d.write("REORDER.TAB", lib);
       s.args = plus(kActivity, {"--json", "r.json", "--no-table"});
       s.env = {"LD_PRELOAD=" ZEPLIX_SWAP_SHIM, "ZEPLIX_SWAP_ON_OPEN=DONNE.TAB:2:REORDER.TAB",
                "ASAN_OPTIONS=verify_asan_link_order=0"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_TRUE(d.read("REORDER.TAB").has_value()) << "the library was opened a second time";
       EXPECT_NE(d.read("r.json").value_or("").find("\"name\": \"H-3\""), std::string::npos);
       EXPECT_NE(o.report.value_or("").find(" *   H-3      *"), std::string::npos);
     }},
    {"source_file_changed_during_the_run",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.write("EMPTY.DAT", "EMPTY.DAT\nH-3      22-DEC-2026\nno sources\n0 6\n");
       s.args = plus(kActivity, {"--json", "r.json"});
       s.env = {"LD_PRELOAD=" ZEPLIX_SWAP_SHIM, "ZEPLIX_SWAP_ON_OPEN=SOURCES.DAT:2:EMPTY.DAT",
                "ASAN_OPTIONS=verify_asan_link_order=0"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_TRUE(d.read("EMPTY.DAT").has_value()) << "the source file was opened a second time";
       EXPECT_NE(o.report.value_or("").find("MEAN SOLUTION ACTIVITY =   100.454 +-  .383 kBq/g"),
                 std::string::npos);
     }},
    // A console pipe closed early: the report and the exports are completed
    // and the status says that the console was lost.
    {"console_pipe_closed",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, {"--json", "r.json"});
       s.out = RunSetup::Stream::pipe_read_one_line;
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 6) << describe(o);
       EXPECT_NE(o.errors.find("the console output could not be written"), std::string::npos);
       EXPECT_NE(o.report.value_or("").find("THEORETICAL COUNTING EFFICIENCY FOR"), std::string::npos);
       EXPECT_TRUE(d.read("r.json").value_or("").ends_with("}\n"));
     }},
    // With standard error closed, a message never lands in the report.
    {"standard_error_closed",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.write("BAD.DAT", "BAD.DAT\nH-3      22-DEC-2026\nbad\nx\n");
       s.answers = "2\n1\nN\nBAD.DAT\n";
       s.err = RunSetup::Stream::closed;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_EQ(o.report, " >>>>   PROGRAM ZEPLIX-7   <<<<\n");
     }},
    {"fifo_as_report",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       ASSERT_EQ(::mkfifo((d.path() + "/CALC.RES").c_str(), 0644), 0);
       s.answers = "2\n2\n";
       s.limit_seconds = 10;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("CALC.RES cannot be created: it is a FIFO"), std::string::npos)
           << o.errors;
     }},
    // An export cut by a full disk never appears under its name.
    {"export_write_fails",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, {"--json", "r.json"});
       s.file_size = 150000;  // the report fits, the JSON does not
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_NE(o.errors.find("r.json could not be written"), std::string::npos) << o.errors;
       EXPECT_FALSE(d.read("r.json").has_value());
       for (const auto& e : fs::directory_iterator(d.path()))
         EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
     }},
    // A failed run leaves no export of an earlier run beside its report.
    {"failed_run_leaves_no_stale_export",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.write("r.json", "{\"from\": \"the run before\"}\n");
       s.args = plus(kActivity, {"--json", "r.json"});
       s.file_size = 40000;  // the report fails
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 4) << describe(o);
       EXPECT_FALSE(d.read("r.json").has_value());
     }},
    // A reused plots folder holds this run's charts only; other files stay.
    {"reused_plots_folder",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       d.make_directory("p");
       d.write("p/source-09-activity.svg", "<svg/>");
       d.write("p/notes.txt", "mine");
       s.args = plus(kActivity, {"--plots", "p"});
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_FALSE(d.read("p/source-09-activity.svg").has_value());
       EXPECT_EQ(d.read("p/notes.txt"), "mine");
       EXPECT_TRUE(d.read("p/source-03-activity.svg").has_value());
     }},
    // Every destination is checked before the run, and a refused command
    // creates nothing.
    {"refused_command_creates_nothing",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.args = plus(kActivity, {"--csv", "new", "--json", std::string(5000, 'j') + ".json"});
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_EQ(o.console, "");
       EXPECT_FALSE(o.report.has_value());
       EXPECT_FALSE(fs::exists(fs::path(d.path()) / "new"));
     }},
    // A huge file is refused with its line number, in little memory.
    {"huge_input_file",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       const int fd = ::open((d.path() + "/HUGE.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
       ASSERT_EQ(::ftruncate(fd, 1L << 30), 0);  // 1 GB of zero bytes, on no disk space
       ::close(fd);
       s.answers = "2\n1\nN\nHUGE.DAT\nY\n";
       if (!kSanitized) s.address_space = 600UL << 20;
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_NE(o.errors.find("HUGE.DAT, line 2: "), std::string::npos) << o.errors;
     }},
    {"small_stack",
     [](const WorkDir& d, RunSetup& s) {
       examples(d);
       s.answers = "2\n2\nY\nY\nY\nN\n";
       s.stack = 256UL << 10;
     },
     [](const WorkDir&, const Outcome& o) { EXPECT_EQ(o.status, 0) << describe(o); }},
    // Library text in Latin-1 reaches the charts as valid UTF-8.
    {"latin1_library_text",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       std::string lib = example("DONNE.TAB");
       lib.replace(lib.find("Toluene"), 7, "Tolu\xe4ne");
       d.write("DONNE.TAB", lib);
       s.args = plus(kEfficiency, {"--plots", "p", "--csv", "c"});
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       const std::string svg = d.read("p/efficiency.svg").value_or("");
       EXPECT_NE(svg.find("Tolu\xEF\xBF\xBDne"), std::string::npos);
       EXPECT_TRUE(well_formed_utf8(svg));
       EXPECT_TRUE(well_formed_utf8(d.read("c/run.csv").value_or("")));
     }},
    {"empty_print_option",
     [](const WorkDir& d, RunSetup& s) { examples(d); s.args = plus(kActivity, {"--print-option", ""}); },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_EQ(o.console, "");
     }},
    {"invalid_thread_setting",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       s.args = kEfficiency;
       s.env = {"ZEPLIX_THREADS=0"};
     },
     [](const WorkDir&, const Outcome& o) {
       EXPECT_EQ(o.status, 0) << describe(o);
       EXPECT_NE(o.errors.find("warning: ZEPLIX_THREADS=\"0\""), std::string::npos) << o.errors;
     }},
    // The generator refuses what it cannot honour, at once.
    {"generator_counts_beyond_a_counter",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       s.binary = generator_binary();
       s.args = {"--activity", "1e17"};
       s.limit_seconds = 10;
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_FALSE(d.read("SOURCES.DAT").has_value());
     }},
    {"generator_no_points",
     [](const WorkDir& d, RunSetup& s) {
       d.copy_example("DONNE.TAB");
       s.binary = generator_binary();
       s.args = {"--points", "0"};
     },
     [](const WorkDir& d, const Outcome& o) {
       EXPECT_EQ(o.status, 2) << describe(o);
       EXPECT_FALSE(d.read("SOURCES.DAT").has_value());
       EXPECT_FALSE(d.read("BACKGR.DAT").has_value());
     }},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Outputs : public ::testing::TestWithParam<Row> {};

TEST_P(Outputs, NeverLie) {
  const Row& row = GetParam();
  WorkDir dir;
  RunSetup run;
  row.setup(dir, run);
  const std::string name = row.name;
  if (name == "report_in_use_by_another_run" || name == "export_in_use_by_another_run") {
    // Another run holds the output's lock for as long as this one runs.
    const std::string held = name == "report_in_use_by_another_run" ? "CALC.RES" : "r.json";
    const std::optional<std::string> before = dir.read(held);
    const int fd = ::open((dir.path() + "/" + held).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const Outcome o = run_program(dir, run);
    ::close(fd);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_NE(o.errors.find("in use by another run"), std::string::npos) << o.errors;
    EXPECT_EQ(dir.read(held), before);
    return;
  }
  row.check(dir, run_program(dir, run));
}

INSTANTIATE_TEST_SUITE_P(Faults, Outputs, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zeplix::hardening
