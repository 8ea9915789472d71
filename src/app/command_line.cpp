#include "app/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/budget_command.hpp"
#include "export/csv.hpp"
#include "export/json.hpp"
#include "export/plots.hpp"
#include "export/results.hpp"
#include "driver/pass.hpp"
#include "input/input.hpp"
#include "input/input_error.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"
#include "records/channel.hpp"
#include "records/console.hpp"
#include "records/io.hpp"

#ifndef ZEPLIX_VERSION
#define ZEPLIX_VERSION "unknown"
#endif

namespace zeplix {

namespace {

// The width of the file names that the dialog reads (longer names are cut
// there).
constexpr std::size_t FILE_NAME_WIDTH = 14;

// A command line error: the message, and the exit status 2.
struct Refusal {
  std::string message;
};

std::string without_trailing_blanks(std::string s) {
  const std::size_t last = s.find_last_not_of(' ');
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// What the options ask for.
struct Request {
  std::string mode;  // "activity" or "efficiency"
  std::string library = "DONNE.TAB";
  std::string nuclide;
  std::string scintillator;
  std::vector<std::string> kb;
  int print_option = 1;
  std::string background;
  bool no_background = false;
  std::string sources;
  std::string report = "CALC.RES";
  bool printer = false;
  bool no_table = false;
  std::vector<std::string> eta0;
  int threads = -1;  // -1: not given
  std::string json, csv, plots;
  BudgetOptions budget;
};

// One line of text as a line source, so that a value given on the command
// line is read by the program's own free-form read.
class TextLine : public LineSource {
 public:
  explicit TextLine(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> next_line() override {
    if (done_) return std::nullopt;
    done_ = true;
    return text_;
  }
  std::string name() const override { return "the command line"; }
  int line_number() const override { return 1; }
  [[noreturn]] void ended(const std::string& expected) override {
    throw InputError::at_end(name(), 1, expected);
  }

 private:
  std::string text_;
  bool done_ = false;
};

// A number option: one token that the dialog's free-form read takes as a
// real number (the dialog reads the same text again).
void check_number(const std::string& option, const std::string& text) {
  const bool one_token = !text.empty() && text.find_first_of(" \t,\r\n") == std::string::npos;
  bool ok = one_token;
  if (ok) {
    try {
      TextLine line(text);
      double v = 0;
      read_free(line, {&v});
    } catch (const InputError&) {
      ok = false;
    }
  }
  if (!ok) throw Refusal{option + ": " + quoted(text) + " is not a number"};
}

// A file name that the dialog is to read: one line of at most the width it
// keeps, naming a file that can be read.
std::string check_file_name(const std::string& option, const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos)
    throw Refusal{option + ": a file name cannot hold a line break"};
  const std::string effective = without_trailing_blanks(name);
  if (effective.empty()) throw Refusal{option + ": the file name is empty"};
  if (effective.size() > FILE_NAME_WIDTH)
    throw Refusal{option + ": " + quoted(name) + " is longer than the " +
                  std::to_string(FILE_NAME_WIDTH) +
                  " characters that the program reads for a file name; run zeplix7 in the "
                  "directory of the file and give its name only"};
  if (!FileLines(effective).ok()) throw Refusal{option + ": " + quoted(effective) + " cannot be read"};
  return effective;
}

// The entries of the library, read as the dialog reads them.
struct Library {
  std::vector<std::string> nuclides;       // names, trailing blanks removed
  std::vector<std::string> scintillators;  // descriptions, trailing blanks removed
};

Library read_library(const std::string& path) {
  const auto entries = read_library_entries(path);
  if (!entries) throw Refusal{"--library: " + quoted(path) + " cannot be read"};
  Library out;
  for (const NuclideEntry& e : entries->nuclides) out.nuclides.push_back(e.name);
  for (const ScintillatorEntry& e : entries->scintillators) out.scintillators.push_back(e.description);
  return out;
}

std::string numbered_list(const std::vector<std::string>& items,
                          const std::vector<std::size_t>& which) {
  std::string s;
  for (const std::size_t i : which) s += "\n  " + std::to_string(i + 1) + ") " + items[i];
  return s;
}

std::vector<std::size_t> all_of(const std::vector<std::string>& items) {
  std::vector<std::size_t> v(items.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

// The position (1-based) of the radionuclide named `name`: the first entry
// of that name, or else the first whose name differs only in case.
int find_nuclide(const Library& lib, const std::string& path, const std::string& name) {
  const auto& n = lib.nuclides;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (n[i] == name) return static_cast<int>(i + 1);
  for (std::size_t i = 0; i < n.size(); ++i)
    if (lower(n[i]) == lower(name)) return static_cast<int>(i + 1);
  std::string listed;
  for (const std::string& s : n) listed += (listed.empty() ? "" : ", ") + s;
  if (listed.empty()) throw Refusal{path + " lists no radionuclide"};
  throw Refusal{path + " lists no radionuclide named " + quoted(name) +
                "; the radionuclides listed are: " + listed};
}

// The position (1-based) of the scintillator given by its number or by a
// text that its description contains (in any case); the text must fit one
// entry only.
int find_scintillator(const Library& lib, const std::string& path, const std::string& what) {
  const auto& s = lib.scintillators;
  if (s.empty()) throw Refusal{path + " lists no scintillator"};
  const bool number = !what.empty() && std::all_of(what.begin(), what.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (number) {
    const unsigned long n = what.size() <= 9 ? std::stoul(what) : 0;
    if (n >= 1 && n <= s.size()) return static_cast<int>(n);
    throw Refusal{path + " lists " + std::to_string(s.size()) + " scintillators, so " + what +
                  " is not one of their numbers; the scintillators listed are:" +
                  numbered_list(s, all_of(s))};
  }
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!what.empty() && lower(s[i]).find(lower(what)) != std::string::npos) hits.push_back(i);
  if (hits.size() == 1) return static_cast<int>(hits[0] + 1);
  if (hits.empty())
    throw Refusal{path + " lists no scintillator whose description contains " + quoted(what) +
                  "; the scintillators listed are:" + numbered_list(s, all_of(s))};
  throw Refusal{quoted(what) + " fits " + std::to_string(hits.size()) + " scintillators of " +
                path + "; give the number or a longer text:" + numbered_list(s, hits)};
}

// Reads the background and source files as the dialog will, before the
// run: a file that the dialog would refuse ends the command here, since an
// unattended run has nobody to answer the dialog's STOP question.
void check_measurements(const Request& rq) {
  std::string answers = rq.no_background ? "N\n" : "Y\n" + rq.background + "\n";
  // After a refused file the dialog asks whether to stop: "Y".
  answers += rq.sources + "\nY\n";
  std::istringstream in(answers);
  std::ostringstream shown;
  Console console(in, shown);
  RecordBuffer report;
  Io io;
  io.console = &console;
  io.terminal = &console;
  io.report = &report;
  int NS = 0, NP = 0;
  auto st = std::make_unique<RunState>();
  try {
    DATAEXP(io, 8, NS, st->MASS, st->T, NP, st->NR, st->COUNT, st->ERRC);
    return;
  } catch (const InputError& e) {
    throw Refusal{e.what()};
  } catch (const StopRun&) {
  } catch (const EndOfInput&) {
  }
  // The dialog's own words for the first file that it refused.
  console.flush();
  std::istringstream lines(shown.str());
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("*** ");
    if (at == std::string::npos) continue;
    const std::string why = line.substr(at + 4);  // "NAME: reason"
    for (const std::string& name : {rq.background, rq.sources})
      if (!name.empty() && why.rfind(name + ": ", 0) == 0)
        throw Refusal{name + " is refused: " + why.substr(name.size() + 2)};
    throw Refusal{why};
  }
  throw Refusal{"the measurement files are refused"};
}

// The places where the exports go are checked before the run, so that a
// long run does not end in a file that cannot be written: the directory of
// the JSON file must exist, the CSV and plot directories are created.
void check_outputs(const Request& rq) {
  namespace fs = std::filesystem;
  if (!rq.json.empty()) {
    const fs::path parent = fs::path(rq.json).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec))
      throw Refusal{"--json: the directory " + quoted(parent.string()) + " does not exist"};
    if (fs::is_directory(rq.json, ec)) throw Refusal{"--json: " + quoted(rq.json) + " is a directory"};
  }
  const auto directory = [](const char* option, const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
      throw Refusal{std::string(option) + ": the directory " + quoted(dir) + " cannot be created"};
  };
  directory("--csv", rq.csv);
  directory("--plots", rq.plots);
}

// The answers that the dialog reads for the request, one per line.
std::string dialog_answers(const Request& rq, int nuclide, int scintillator) {
  std::string a;
  const auto line = [&](const std::string& s) { a += s + "\n"; };
  const bool activity = rq.mode == "activity";
  line(rq.printer ? "1" : "2");  // the report channel
  line(activity ? "1" : "2");    // the mode
  if (activity) {
    if (rq.no_background) {
      line("N");
    } else {
      line("Y");
      line(rq.background);
    }
    line(rq.sources);
  }
  for (int I = 1; I < nuclide; ++I) line("N");
  line("Y");
  for (int I = 1; I < scintillator; ++I) line("N");
  line("Y");
  if (rq.kb.empty()) {
    line("Y");  // the trial kB values as shown
  } else {
    line("N");
    for (const std::string& k : rq.kb) line(k);
    line("Y");
  }
  if (activity) {
    line(std::to_string(rq.print_option));
    line(rq.no_table ? "N" : "Y");  // the closing efficiency table
  }
  if (!activity || !rq.no_table) {
    for (const std::string& e : rq.eta0) {
      line("Y");
      line(e);
    }
    line("N");
  }
  return a;
}

const char* const DESCRIPTION =
    "zeplix7: activity of a pure beta emitter from triple-to-double coincidence ratio\n"
    "counting, and theoretical counting efficiencies.\n\n"
    "Without arguments zeplix7 is the interactive dialog. With a command it runs the\n"
    "same analysis unattended: the options answer the dialog's questions, the console\n"
    "output goes to standard output and the report is the dialog's, byte for byte.";

const char* const EXAMPLES =
    "Examples:\n"
    "  zeplix7 activity --nuclide H-3 --scintillator toluene \\\n"
    "          --background BACKGR.DAT --sources SOURCES.DAT \\\n"
    "          --json results.json --csv results --plots plots\n"
    "  zeplix7 activity --nuclide H-3 --scintillator 1 --no-background \\\n"
    "          --sources SOURCES.DAT --print-option 3 --no-table --report H3.RES\n"
    "  zeplix7 efficiency --nuclide C-14 --scintillator 2 \\\n"
    "          --kb 0.005,0.008,0.011,0.014,0.017 --eta0 1.5 --eta0 2.5 --printer\n"
    "\n"
    "Exit status: 0 done, 2 bad options or input files (or an export that cannot\n"
    "be written), 3 the dialog wanted more answers than the options gave.";

// The options of both commands.
void common_options(CLI::App& cmd, Request& rq) {
  cmd.add_option("--library", rq.library, "Radionuclide and scintillator library (DONNE.TAB)")
      ->option_text("FILE");
  cmd.add_option("-n,--nuclide", rq.nuclide, "Radionuclide, by its name as listed (H-3)")
      ->required()
      ->option_text("NAME");
  cmd.add_option("-s,--scintillator", rq.scintillator,
                 "Scintillator, by its number or a text of its description")
      ->required()
      ->option_text("N|TEXT");
  cmd.add_option("--kb", rq.kb, "The five trial kB values, cm/MeV (0.006 to 0.018)")
      ->expected(5)
      ->delimiter(',')
      ->option_text("K1,...,K5");
  cmd.add_option("--eta0", rq.eta0, "One more efficiency row per kB at this ETA0 (repeatable)")
      ->delimiter(',')
      ->option_text("ETA0");
  auto* report = cmd.add_option("--report", rq.report, "Report file (CALC.RES)")->option_text("FILE");
  cmd.add_flag("--printer", rq.printer, "Send the report to the printer instead")->excludes(report);
  cmd.add_option("--threads", rq.threads, "Searches at once (ZEPLIX_THREADS, else all cores)")
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  cmd.add_option("--json", rq.json, "Write the results as JSON to FILE")->option_text("FILE");
  cmd.add_option("--csv", rq.csv, "Write the results as CSV files into DIR")->option_text("DIR");
  cmd.add_option("--plots", rq.plots, "Draw the results as SVG pictures into DIR")
      ->option_text("DIR");
}

// Parses the command line into `rq`; returns the exit status when the
// command ends here (help, version, an error), nothing when the run is on.
std::optional<int> parse(int argc, const char* const* argv, Request& rq, std::ostream& out,
                         std::ostream& err) {
  CLI::App app(DESCRIPTION, "zeplix7");
  app.footer(EXAMPLES);
  app.set_version_flag("--version", std::string("zeplix7 ") + ZEPLIX_VERSION);
  app.require_subcommand(1, 1);
  app.get_formatter()->column_width(24);

  CLI::App* activity = app.add_subcommand("activity", "Activity of a solution from its sources");
  common_options(*activity, rq);
  auto* bg = activity->add_option("--background", rq.background, "Background counts file")
                 ->option_text("FILE");
  activity->add_flag("--no-background", rq.no_background, "Read no background file")->excludes(bg);
  activity->add_option("--sources", rq.sources, "Source counts file")
      ->required()
      ->option_text("FILE");
  activity
      ->add_option("--print-option", rq.print_option,
                   "1 tables and diagrams for every kB (default), 2 diagrams only,\n"
                   "3 table and diagram at the interpolated kB only")
      ->check(CLI::IsMember({1, 2, 3}))
      ->option_text("1|2|3");
  activity->add_flag("--no-table", rq.no_table,
                     "No closing efficiency table at the mean interpolated kB");
  add_budget_options(*activity, rq.budget);
  activity->footer(EXAMPLES);

  CLI::App* efficiency =
      app.add_subcommand("efficiency", "Theoretical counting efficiencies only");
  common_options(*efficiency, rq);
  efficiency->footer(EXAMPLES);

  // A first word that is not an option must be a command.
  if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "activity" &&
      std::string(argv[1]) != "efficiency") {
    err << "zeplix7: " << quoted(argv[1])
        << " is not a command; the commands are: activity, efficiency\n"
           "Run 'zeplix7 --help' for the options.\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "zeplix7: " << e.what() << "\nRun 'zeplix7 --help' for the options.\n";
    return 2;
  }
  rq.mode = activity->parsed() ? "activity" : "efficiency";
  if (rq.mode == "activity" && rq.background.empty() && !rq.no_background) {
    err << "zeplix7: activity: give the background file (--background FILE) or --no-background\n";
    return 2;
  }
  if (rq.mode == "activity" && rq.no_table && !rq.eta0.empty()) {
    err << "zeplix7: activity: --eta0 adds rows to the closing efficiency table, which "
           "--no-table leaves out\n";
    return 2;
  }
  return std::nullopt;
}

std::string duration(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  if (s < 1) return "under 1 s";
  if (s < 120) return "about " + std::to_string(s) + " s";
  char buf[48];
  std::snprintf(buf, sizeof buf, "about %ld min %02ld s", s / 60, s % 60);
  return buf;
}

}  // namespace

std::function<void(const PassProgress&)> progress_line(std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point start = Clock::now();
    Clock::time_point last{};
    std::size_t shown = 0;  // length of the text on the line
  };
  auto line = std::make_shared<Line>();
  return [line, &err](const PassProgress& p) {
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - line->start).count();
    if (p.searches_done >= p.searches_total && p.passes_done >= p.passes_total) {
      // Done: the line is wiped so that the terminal shows what it showed.
      if (line->shown) err << '\r' << std::string(line->shown, ' ') << '\r' << std::flush;
      line->shown = 0;
      return;
    }
    // Quick runs show nothing; longer ones a few updates a second.
    if (elapsed < 0.5 || now - line->last < std::chrono::milliseconds(200)) return;
    line->last = now;
    std::string text = "zeplix7: " + std::to_string(p.sources) + " source" +
                       (p.sources == 1 ? "" : "s") + ", kB passes " +
                       std::to_string(p.passes_done) + "/" + std::to_string(p.passes_total) +
                       ", searches " + std::to_string(p.searches_done) + "/" +
                       std::to_string(p.searches_total);
    if (p.searches_done > 0)
      text += ", " + duration(elapsed * (p.searches_total - p.searches_done) / p.searches_done) +
              " left";
    const std::size_t width = text.size();
    if (width < line->shown) text += std::string(line->shown - width, ' ');
    err << '\r' << text << std::flush;
    line->shown = std::max(width, line->shown);
  };
}

int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const CommandLineContext& context) {
  Request rq;
  if (const std::optional<int> status = parse(argc, argv, rq, out, err)) return *status;

  int nuclide = 0, scintillator = 0;
  Library lib;
  BudgetCommand budget(rq.budget);
  try {
    for (const std::string& k : rq.kb) check_number("--kb", k);
    for (const std::string& e : rq.eta0) check_number("--eta0", e);
    if (rq.mode == "activity") {
      if (!rq.no_background) rq.background = check_file_name("--background", rq.background);
      rq.sources = check_file_name("--sources", rq.sources);
      if (!budget.fixed_kb()) check_measurements(rq);
    }
    lib = read_library(rq.library);
    nuclide = find_nuclide(lib, rq.library, rq.nuclide);
    scintillator = find_scintillator(lib, rq.library, rq.scintillator);
    check_outputs(rq);
    if (rq.budget.requested() && rq.mode == "activity")
      if (const std::string why = budget.check(rq.no_background ? "" : rq.background, rq.sources);
          !why.empty())
        throw Refusal{why};
  } catch (const Refusal& r) {
    err << "zeplix7: " << r.message << '\n';
    return 2;
  } catch (const InputError& e) {
    err << "zeplix7: " << e.what() << '\n';
    return 2;
  }

  BudgetRequest brq{rq.library, rq.no_background ? "" : rq.background, rq.sources, rq.plots,
                    nuclide, scintillator,
                    budget_threads(rq.threads, context.threads)};
  if (budget.fixed_kb()) return budget.run_fixed_kb(brq, out, err);

  RunInfo info;
  info.mode = rq.mode;
  info.program_version = ZEPLIX_VERSION;
  info.library = rq.library;
  info.radionuclide = lib.nuclides[static_cast<std::size_t>(nuclide - 1)];
  info.radionuclide_number = nuclide;
  info.scintillator = lib.scintillators[static_cast<std::size_t>(scintillator - 1)];
  info.scintillator_number = scintillator;
  if (rq.mode == "activity") {
    info.background = rq.no_background ? "" : rq.background;
    info.sources = rq.sources;
    info.print_option = rq.print_option;
  }
  ResultsCollector collector(info);

  RunOptions options;
  options.library = rq.library;
  options.report_file = rq.report;
  options.threads = rq.threads > 0 ? rq.threads : context.threads;
  const bool exports = !rq.json.empty() || !rq.csv.empty() || !rq.plots.empty();
  if (exports) options.observer = &collector;
  if (context.progress) options.progress = progress_line(err);

  if (rq.budget.requested()) options.observer = budget.observer(options.observer);

  std::istringstream answers(dialog_answers(rq, nuclide, scintillator));
  int status = run_dialog(answers, out, err, options);
  if (status == 0 && rq.budget.requested()) status = budget.finish(brq, out, err);
  if (status != 0 || !exports) return status;

  const RunResults& results = collector.results();
  std::string problem;
  if (!rq.json.empty() && problem.empty()) problem = write_results_json(results, rq.json);
  if (!rq.csv.empty() && problem.empty()) problem = write_results_csv(results, rq.csv);
  if (!rq.plots.empty() && problem.empty()) problem = write_plots(results, rq.plots);
  if (!problem.empty()) {
    err << "zeplix7: " << problem << '\n';
    return 2;
  }
  return 0;
}

}  // namespace zeplix
