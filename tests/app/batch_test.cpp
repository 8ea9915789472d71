// The batch command line against the dialog: every option set must give
// the same report and console bytes as the dialog fed with the matching
// answers, and every refusal must end with status 2 before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/batch_answers.hpp"
#include "app/command_line.hpp"
#include "driver/driver.hpp"
#include "driver/analyse.hpp"
#include "records/console.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh working directory with the example library and measurement files.
struct Scratch : zeplix::test::Scratch {
  // The tests name their files relative to the working directory, so this object has to exist
  // before the first file is touched and live until the last one is read.
  Scratch() : zeplix::test::Scratch("zeplix-batch-") {}
};
using zeplix::test::slurp;

// The status starts at -1, which is none of the exit statuses the tests expect, so an Outcome that
// was never filled in cannot pass for a finished run. After run_answers the summary stays empty,
// because a dialog run has its standard output in console.
struct Outcome {
  int status = -1;
  std::string console, err, report;  // console: the dialog's (--transcript)
  std::string summary;               // standard output of a batch run
};

// Runs the command line in this process with args that leave out the program name. When args name
// another report file, the caller must pass the same name as report, since the options are not
// parsed here to find it. The inputs_read hook lets a test act between the checking of the files
// and the run.
Outcome run_batch(std::vector<std::string> args, const std::string& report = "CALC.RES",
                  std::function<void()> inputs_read = {}) {
  // A refused run writes neither file, so leftovers of an earlier run would be taken for its
  // output. Removing a file that is not there is no error.
  fs::remove(report);
  fs::remove("TRANSCRIPT.TXT");
  args.insert(args.begin(), "zeplix7");
  // The option goes in after the program and the command: "efficiency -n H-3" becomes "zeplix7
  // efficiency --transcript TRANSCRIPT.TXT -n H-3". With the program name alone there is no
  // position 2 to insert at, hence the size test.
  if (args.size() > 1) args.insert(args.begin() + 2, {"--transcript", "TRANSCRIPT.TXT"});
  // The pointers refer to the strings inside args, so they are taken after both insertions; a
  // later change to args could leave them dangling.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  zeplix::CommandLineContext context;
  context.threads = 2;
  context.inputs_read = std::move(inputs_read);
  Outcome o;
  o.status = zeplix::run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, context);
  o.summary = out.str();
  // A missing transcript gives an empty console, so the refusal test can compare with "" whether
  // or not the file exists.
  o.console = fs::exists("TRANSCRIPT.TXT") ? slurp("TRANSCRIPT.TXT") : "";
  o.err = err.str();
  o.report = fs::exists(report) ? slurp(report) : "";
  return o;
}

// Feeds the dialog its answers, one per line, as if typed. The dialog's report is CALC.RES, and
// its bytes are copied into the Outcome because the next run through either helper may remove that
// file.
Outcome run_answers(const std::string& answers) {
  fs::remove("CALC.RES");
  std::istringstream in(answers);
  std::ostringstream out, err;
  zeplix::RunOptions options;
  options.threads = 2;
  Outcome o;
  o.status = zeplix::run_dialog(in, out, err, options);
  o.console = out.str();
  o.err = err.str();
  o.report = slurp("CALC.RES");
  return o;
}

// One run described twice. The report member concerns the batch side, where it has to agree with
// --report in args; the dialog side is read from CALC.RES in every row.
struct Equivalent {
  const char* what;
  std::vector<std::string> args;
  const char* answers;      // what the dialog is typed for the same run
  const char* report = "CALC.RES";
};

// Radionuclide and scintillator positions past the first, by name in any
// case and by number or text, retyped kB values, ETA0 lists given both
// ways, no background, each printing option, no closing table, a named
// report file.
TEST(Batch, GivesTheDialogsBytes) {
  Scratch scratch;
  // Both sides of a row must make the same choices. In the typed text five retyped kB values
  // follow an N, and each ETA0 follows a Y with a last N to end the list, so "--eta0 2,0.5"
  // becomes Y, 2, Y, 0.5, N.
  const std::vector<Equivalent> cases = {
      {"second nuclide and scintillator by number",
       {"efficiency", "--nuclide", "C-14", "--scintillator", "2"},
       "2\n2\nN\nY\nN\nY\nY\nN\n"},
      {"names in another case, kB retyped, two ETA0 in one option",
       {"efficiency", "-n", "sr-90", "-s", "EMULSIFYING", "--kb", "0.005,0.01,0.015,0.02,0.025",
        "--eta0", "2,0.5"},
       "2\n2\nN\nN\nN\nN\nN\nN\nN\nN\nY\nN\nN\nY\nN\n0.005\n0.01\n0.015\n0.02\n0.025\nY\nY\n2\nY\n0.5\nN\n"},
      {"no background, printing option 3, no closing table, named report",
       {"activity", "-n", "H-3", "-s", "diisopropyl", "--no-background", "--sources",
        "SOURCES.DAT", "--print-option", "3", "--no-table", "--report", "OUT.RES"},
       "2\n1\nN\nSOURCES.DAT\nY\nN\nY\nY\n3\nN\n", "OUT.RES"},
      {"background, printing option 2, kB retyped, two ETA0 options",
       {"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources",
        "SOURCES.DAT", "--print-option", "2", "--kb", "0.007", "0.010", "0.013", "0.016", "0.019",
        "--eta0", "1.5", "--eta0", "3E0"},
       "2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nN\n0.007\n0.010\n0.013\n0.016\n0.019\nY\n2\nY\nY\n1.5\nY\n3E0\nN\n"},
  };
  for (const Equivalent& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome dialog = run_answers(c.answers);
    // Without a complete dialog run there is nothing to compare with, so a failure here ends the
    // whole test, not just this row. A script of answers that is too short shows up at this line.
    ASSERT_EQ(dialog.status, 0) << dialog.err;
    const Outcome batch = run_batch(c.args, c.report);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    // Comparing inside EXPECT_TRUE keeps a failure to one short message; EXPECT_EQ would print
    // both texts in full.
    EXPECT_TRUE(batch.report == dialog.report) << "the reports differ";
    EXPECT_TRUE(batch.console == dialog.console) << "the console outputs differ";
  }
}

// The message is searched for as a substring, so a row can pin the telling part of a refusal
// without repeating the whole text.
struct Refused {
  const char* what;
  std::vector<std::string> args;
  const char* message;  // a part of the message on standard error
};

TEST(Batch, RefusesBeforeRunningAnything) {
  Scratch scratch;
  {
    // The file exists and can be read, so its refusal has to come from the content, the count of 0
    // sources. The temporary stream closes at the end of the statement, which puts the text on
    // disk before the first run.
    std::ofstream("EMPTY.DAT") << "EMPTY.DAT\nH-3      22-DEC-2026\nno sources\n0 6\n";
    // A file of this name really exists, so the refusal is about the line break in the name and
    // not about a missing file.
    std::ofstream("A\nB.DAT") << "x\n";
    // The content is good source data, which leaves the name as the one reason to refuse it.
    fs::copy_file("SOURCES.DAT", "efficiency.svg");  // a source file with an export's name
  }
  const std::vector<std::string> base = {"activity", "-n", "H-3", "-s", "1", "--no-background"};
  // Appends a row's options to a copy of base. As base already holds --no-background, adding
  // --background makes the contradictory pair, and a row has to supply its own --sources.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Some rows also fix which complaint comes first or which value is blamed. The six kB values 1
  // to 6 are out of range too, yet the message expected is about their number, so the count is
  // judged before the range. In "0.6,x" the message must name x and not the whole list.
  const std::vector<Refused> cases = {
      {"unknown nuclide, with the names listed",
       {"efficiency", "-n", "X-1", "-s", "1"},
       "lists no radionuclide named \"X-1\"; the radionuclides listed are: H-3, C-14, S-35"},
      {"scintillator text of several entries, with them listed",
       {"efficiency", "-n", "H-3", "-s", "cocktail"},
       "\"cocktail\" fits 3 scintillators of DONNE.TAB; give the number or a longer text:\n  1) "},
      {"scintillator number out of range", {"efficiency", "-n", "H-3", "-s", "4"},
       "so 4 is not one of their numbers; the scintillators listed are:\n  1) Toluene"},
      {"unknown command", {"activty"}, "\"activty\" is not a command; the commands are"},
      {"printing option outside the choices", with({"--sources", "SOURCES.DAT", "--print-option", "4"}),
       "--print-option: \"4\" is not allowed; --print-option takes 1, 2 or 3"},
      {"four kB values", {"efficiency", "-n", "H-3", "-s", "1", "--kb", "1,2,3,4"}, "--kb"},
      {"kB that the dialog cannot read", {"efficiency", "-n", "H-3", "-s", "1", "--kb", "0.006,0.009,0.012,0.015,1.2.3"},
       "--kb: \"1.2.3\" is not a number"},
      {"ETA0 of two numbers", {"efficiency", "-n", "H-3", "-s", "1", "--eta0", "1 2"},
       "--eta0: \"1 2\" is not a number"},
      {"kB beyond its physical range", {"efficiency", "-n", "H-3", "-s", "1", "--kb", "0.006,0.009,0.012,0.015,1"},
       "--kb: \"1\" is not a finite kB from 0 to 0.1 cm/MeV"},
      {"ETA0 of zero", {"efficiency", "-n", "H-3", "-s", "1", "--eta0", "0"},
       "--eta0: \"0\" is not a finite figure of merit above 0 and at most 100 per keV"},
      {"TDCR of 1", {"efficiency", "-n", "H-3", "-s", "1", "--at-tdcr", "1"},
       "--at-tdcr: \"1\" is not a finite TDCR above 0 and below 1"},
      {"TDCR that is no number", {"efficiency", "-n", "H-3", "-s", "1", "--at-tdcr", "0.6,x"},
       "--at-tdcr: \"x\" is not a number"},
      {"neither background nor none", {"activity", "-n", "H-3", "-s", "1", "--sources", "SOURCES.DAT"},
       "give the background file (--background FILE) or --no-background"},
      {"background and none", with({"--background", "BACKGR.DAT", "--sources", "SOURCES.DAT"}),
       "--background and --no-background cannot be given together"},
      {"ETA0 without the closing table", with({"--sources", "SOURCES.DAT", "--no-table", "--eta0", "2"}),
       "--no-table leaves out"},
      {"file name with a line break", with({"--sources", "A\nB.DAT"}), "cannot hold a line break"},
      {"missing file", with({"--sources", "NONE.DAT"}), "\"NONE.DAT\" cannot be read"},
      {"file that the dialog refuses", with({"--sources", "EMPTY.DAT"}),
       "EMPTY.DAT is refused: 0 sources (at least 1 is needed)"},
      {"missing library", {"efficiency", "--library", "NONE.TAB", "-n", "H-3", "-s", "1"},
       "--library: \"NONE.TAB\" cannot be read"},
      {"report that is an input under another name", with({"--sources", "SOURCES.DAT", "--report", "./SOURCES.DAT"}),
       "--report: \"./SOURCES.DAT\" is the input file of --sources"},
      {"plots folder that holds an input under an export's name",
       with({"--sources", "efficiency.svg", "--plots", "."}),
       "the input file \"efficiency.svg\" of --sources has the name of a file that --plots writes"},
      {"empty printing option", with({"--sources", "SOURCES.DAT", "--print-option", ""}), "--print-option"},
      {"JSON into a directory that does not exist",
       {"efficiency", "-n", "H-3", "-s", "1", "--json", "no/such/dir/r.json"}, "does not exist"},
      {"report and printer", {"efficiency", "-n", "H-3", "-s", "1", "--printer", "--report", "X"},
       "cannot be given together"},
      {"threads out of range", {"efficiency", "-n", "H-3", "-s", "1", "--threads", "0"},
       "--threads: \"0\" is not allowed; --threads takes a whole number from 1 to 4096"},
      {"six kB values", {"efficiency", "-n", "H-3", "-s", "1", "--kb", "1,2,3,4,5,6"},
       "--kb: \"1,2,3,4,5,6\" is not allowed; --kb takes five trial kB values"},
      {"option without its value", {"efficiency", "-n", "H-3", "-s", "1", "--json"},
       "efficiency: --json needs a value: a file name"},
      {"unknown option", {"efficiency", "-n", "H-3", "-s", "1", "--jsn", "x"},
       "\"--jsn\" is not an option of this command"},
      {"transcript that is an input", with({"--sources", "SOURCES.DAT", "--transcript", "SOURCES.DAT"}),
       "--transcript"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run_batch(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // run_batch asked for a transcript, so an empty console means that no question or heading was
    // written before the refusal.
    EXPECT_EQ(o.console, "");
    EXPECT_EQ(o.summary, "");
    // run_batch removed CALC.RES beforehand, so finding it here would mean that the refused run
    // had created it.
    EXPECT_FALSE(fs::exists("CALC.RES"));
  }
}

// Inputs and outputs under long absolute and relative paths (with blanks,
// and longer in all than the 255 characters of one name): the console and
// the report are those of the same files under short names.
TEST(Batch, TakesPathsOfAnyLength) {
  Scratch scratch;
  const std::vector<std::string> common = {"activity", "-n", "H-3", "-s", "1", "--print-option", "3",
                                           "--no-table"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = common;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The reference run. The long-named files below are copies of the same inputs, so any path
  // printed in the report or the console would make the comparison fail.
  const Outcome short_names =
      run_batch(with({"--background", "BACKGR.DAT", "--sources", "SOURCES.DAT"}));
  ASSERT_EQ(short_names.status, 0) << short_names.err;
  // The runs below remove just the long-named report before they start. A CALC.RES left from the
  // reference run would therefore fail the check that they do not write one.
  fs::remove("CALC.RES");

  fs::path relative;
  // Each folder name has 48 characters, well within the limit of a single name. Five of them with
  // 4 separators make 244, and "/report of the tritium solution.RES" adds 35, so even the relative
  // report path reaches 279.
  for (int i = 0; i < 5; ++i)
    relative /= "a folder named well beyond fourteen characters " + std::to_string(i);
  const fs::path dir = fs::current_path() / relative;
  fs::create_directories(dir);
  const fs::path library = dir / "nuclide and scintillator library.TAB";
  const fs::path background = dir / "background counts of the blank vial.DAT";
  const fs::path sources = dir / "source counts of the tritium solution.DAT";
  const fs::path report = dir / "report of the tritium solution.RES";
  fs::copy_file("DONNE.TAB", library);
  fs::copy_file("BACKGR.DAT", background);
  fs::copy_file("SOURCES.DAT", sources);
  // Guards the fixture: if the folder names were shortened, the test would otherwise still pass
  // without trying a path beyond 255 characters.
  ASSERT_GT(report.string().size(), 255u);

  struct Paths {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Paths> cases = {
      {"absolute", with({"--library", library.string(), "--background", background.string(),
                         "--sources", sources.string(), "--report", report.string()})},
      {"relative", with({"--library", (relative / library.filename()).string(), "--background",
                         (relative / background.filename()).string(), "--sources",
                         (relative / sources.filename()).string(), "--report",
                         (relative / report.filename()).string()})},
  };
  for (const Paths& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rows write to the same place, and run_batch removes the report there first, so the
    // second row cannot read what the first one left.
    const Outcome o = run_batch(c.args, report.string());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.report == short_names.report) << "the reports differ";
    EXPECT_TRUE(o.console == short_names.console) << "the console outputs differ";
    EXPECT_FALSE(fs::exists("CALC.RES"));
  }
}

// Files changed after they were checked and before the run (another
// radionuclide first in the library, other masses in the source file, the
// background file gone) change nothing: the run analyses what was checked,
// and the export names what was analysed.
TEST(Batch, AnalysesTheFilesAsTheyWereChecked) {
  Scratch scratch;
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const std::vector<std::string> args = {"activity", "-n", "H-3", "-s", "1", "--background",
                                         "BACKGR.DAT", "--sources", "SOURCES.DAT",
                                         "--print-option", "3", "--no-table", "--json", "r.json"};
  const Outcome unchanged = run_batch(args);
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  const std::string json = slurp("r.json");
  // Makes sure that the export names the radionuclide, so that analysing another one would show in
  // the comparison of the exports.
  ASSERT_NE(json.find("\"H-3\""), std::string::npos);
  // Otherwise a second run that wrote no export would be compared with the first run's file and
  // seem to agree.
  fs::remove("r.json");

  const std::string library = slurp("DONNE.TAB"), counts = slurp("SOURCES.DAT");
  // Called from inside run_batch through the inputs_read hook. It works from the texts saved
  // above, captured by reference, which outlive the call.
  const auto change_the_files = [&] {
    // Lines 2-3 (H-3) and 4-5 (C-14) swapped.
    std::istringstream in(library);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::swap(lines[1], lines[3]);
    std::swap(lines[2], lines[4]);
    std::ofstream lib("DONNE.TAB", std::ios::trunc);
    for (const std::string& l : lines) lib << l << '\n';
    std::string other = counts;
    const std::size_t at = other.find("20.0000 21.1400");
    // A fatal assertion leaves just this lambda, not the test. The background file would then
    // still be there, and the check after the run stops the test.
    ASSERT_NE(at, std::string::npos);
    // The new mass has the same 7 characters as "20.0000", so the rest of the line keeps its
    // columns and the file stays readable with a different value.
    other.replace(at, 7, "10.0000");
    std::ofstream("SOURCES.DAT", std::ios::trunc) << other;
    fs::remove("BACKGR.DAT");
  };
  const Outcome changed = run_batch(args, "CALC.RES", change_the_files);
  ASSERT_EQ(changed.status, 0) << changed.err;
  // Removing the background file is the hook's last step, so its absence also shows that the hook
  // ran to its end.
  ASSERT_FALSE(fs::exists("BACKGR.DAT"));  // the files were changed
  EXPECT_TRUE(changed.report == unchanged.report) << "the reports differ";
  EXPECT_TRUE(changed.console == unchanged.console) << "the console outputs differ";
  EXPECT_TRUE(slurp("r.json") == json) << "the exports differ";
  EXPECT_EQ(changed.summary, unchanged.summary);
  ::unsetenv("SOURCE_DATE_EPOCH");
}

// A question that the options do not answer ends the run with status 3 and
// says which question it was, as when the console input ends.
TEST(Batch, AQuestionThatNothingAnswersEndsTheRun) {
  Scratch scratch;
  zeplix::BatchPlan plan(zeplix::FileLines("DONNE.TAB"));
  plan.activity = false;
  plan.nuclide = 99;  // past the end of the list: the STOP question follows
  zeplix::BatchAnswers answers(std::move(plan));
  // The console input is empty, so an answer can come from the plan alone.
  std::istringstream nothing;
  std::ostringstream out, err;
  zeplix::Console console(nothing, out);
  EXPECT_EQ(zeplix::run_dialog(console, answers, err), 3);
  EXPECT_EQ(err.str(),
            "zeplix7: nothing answers the question of whether to stop without a radionuclide "
            "from the options given\n");
  // The question is still written to the console before the run ends, as it is in the dialog.
  EXPECT_NE(out.str().find("Do you want to STOP the program ? (Y/N) \n"), std::string::npos);
}

TEST(Batch, HelpAndVersionEndWell) {
  for (const char* arg : {"--help", "--version"}) {
    // The arguments are passed directly because run_batch would add --transcript after them. No
    // scratch directory is needed, as help and version must work without a library or measurement
    // files.
    const char* argv[] = {"zeplix7", arg};
    std::ostringstream out, err;
    EXPECT_EQ(zeplix::run_command_line(2, argv, out, err), 0) << arg;
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("zeplix7"), std::string::npos);
  }
  const char* argv[] = {"zeplix7", "activity", "--help"};
  std::ostringstream out, err;
  EXPECT_EQ(zeplix::run_command_line(3, argv, out, err), 0);
  EXPECT_NE(out.str().find("--no-background"), std::string::npos);
  EXPECT_NE(out.str().find("--transcript"), std::string::npos);
  EXPECT_NE(out.str().find("Examples:"), std::string::npos);
}

// The program's own help lists every command with its summary, the options
// that both analyses share, where each command's options are, and the exit
// statuses.
TEST(Batch, HelpListsCommandsAndCommonOptions) {
  const char* argv[] = {"zeplix7", "--help"};
  std::ostringstream out, err;
  ASSERT_EQ(zeplix::run_command_line(2, argv, out, err), 0);
  const std::string help = out.str();
  // The two blanks after a command name fit its entry in the list of commands, where a name within
  // a sentence would have one.
  for (const char* part : {"activity  ", "efficiency  ", "import  ", "--nuclide NAME", "--scintillator",
                           "--library FILE", "--transcript FILE", "--json FILE", "'zeplix7 activity --help'",
                           "'zeplix7 efficiency --help'", "'zeplix7 import --help'", "Exit status: 0 done",
                           "standard uncertainty (k = 1)"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

// The progress of the passes is told from the calling thread only, never
// goes backwards, ends with everything done, and leaves the output as it is.
TEST(Progress, IsToldFromOneThreadAndEndsDone) {
  Scratch scratch;
  const std::string answers = "2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n3\nN\n";
  // This run uses 2 threads and no callback, the one below 4 threads with a callback, so equal
  // output also shows that the thread count does not matter.
  const Outcome plain = run_answers(answers);

  std::vector<zeplix::PassProgress> seen;
  bool other_thread = false;
  const std::thread::id me = std::this_thread::get_id();
  zeplix::RunOptions options;
  options.threads = 4;
  options.progress = [&](const zeplix::PassProgress& p) {
    if (std::this_thread::get_id() != me) other_thread = true;
    // The vector is filled without a lock, which relies on the very property under test: calls
    // from one thread.
    seen.push_back(p);
  };
  std::istringstream in(answers);
  std::ostringstream out, err;
  ASSERT_EQ(zeplix::run_dialog(in, out, err, options), 0);
  EXPECT_EQ(out.str(), plain.console);
  EXPECT_TRUE(slurp("CALC.RES") == plain.report);

  EXPECT_FALSE(other_thread);
  // Fatal, because back() on an empty vector below would be undefined.
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Equal neighbours are allowed, since one count can advance while the other stands still; a
    // pass takes several searches.
    EXPECT_GE(seen[i].searches_done, seen[i - 1].searches_done);
    EXPECT_GE(seen[i].passes_done, seen[i - 1].passes_done);
  }
  const zeplix::PassProgress& last = seen.back();
  EXPECT_EQ(last.sources, 3);
  // The totals are written out instead of being taken from the run: 3 sources with 8 passes give
  // 24 passes, and 6 searches in each give 144. Another source file or another number of passes
  // per source needs new figures here.
  EXPECT_EQ(last.passes_total, 3 * 8);
  EXPECT_EQ(last.searches_total, 3 * 8 * 6);
  EXPECT_EQ(last.passes_done, last.passes_total);
  EXPECT_EQ(last.searches_done, last.searches_total);
}

}  // namespace
