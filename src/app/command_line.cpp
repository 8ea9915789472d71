#include "app/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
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

#include "app/batch_answers.hpp"
#include "app/budget_command.hpp"
#include "app/decay_data.hpp"
#include "app/efficiency_query.hpp"
#include "app/import_command.hpp"
#include "app/library_choice.hpp"
#include "app/tracing_command.hpp"
#include "app/option_errors.hpp"
#include "app/file_registry.hpp"
#include "app/quenching_options.hpp"
#include "app/spectrum_options.hpp"
#include "app/summary.hpp"
#include "output/atomic_file.hpp"
#include "export/csv.hpp"
#include "export/diagnostics.hpp"
#include "export/html_report.hpp"
#include "export/html_report_pdf.hpp"
#include "export/json.hpp"
#include "export/plots.hpp"
#include "export/results.hpp"
#include "export/trace.hpp"
#include "driver/analyse.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"
#include "records/channel.hpp"
#include "records/console.hpp"
#include "output/io.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/formatted.hpp"
#include "support/progress.hpp"
#include "detector/symmetric_tubes.hpp"
#include "support/source_revision.hpp"
#include "support/strings.hpp"

#ifndef ZEPLIX_VERSION
#define ZEPLIX_VERSION "unknown"
#endif
#ifndef ZEPLIX_BUILD
#define ZEPLIX_BUILD "unknown build"
#endif

namespace zeplix {

namespace {

// The command of a batch run.
enum class Command { activity, efficiency };

const char* command_name(Command c) { return c == Command::activity ? "activity" : "efficiency"; }

// What the options ask for.
struct Request {
  Command mode = Command::efficiency;
  std::string library = "DONNE.TAB";
  std::string nuclide;
  std::string scintillator;
  std::vector<std::string> kb;
  std::string print_option_text = "1";  // --print-option as given: "1", "2" or "3"
  int print_option = 1;                 // the same as a number, set once it is parsed
  std::string background;
  bool no_background = false;
  std::string sources;
  std::string report = "CALC.RES";
  bool printer = false;
  bool no_table = false;
  std::vector<std::string> eta0;
  std::vector<std::string> at_tdcr;  // --at-tdcr (efficiency): rows at these TDCR values
  int threads = -1;  // -1: not given
  std::string json, csv, plots;
  std::string html;        // the report of the analysis as one HTML document
  std::string report_info;  // --report-info: the report's identity (TOML)
  std::string pdf;          // --pdf: the HTML report printed to A4 PDF
  std::string pdf_printer;  // the program that prints it, found on PATH
  std::optional<ReportIdentity> identity;  // as read from it
  std::string transcript;  // the dialog's console, byte for byte
  SpectrumRequest spectrum;
  QuenchingRequest quenching;
  std::string decay_data;  // --decay-data NAME|PATH
  BudgetOptions budget;
  std::vector<std::string> given;  // the options given on the command line
};

// A number option: one token that the dialog's free-form read takes as a
// real number (the run reads the same text with the same read), finite and
// from `lo` to `hi` (`lo` itself allowed only when `from_lo`). Returns the value.
double check_number(const std::string& option, const std::string& text, double lo, double hi, bool from_lo,
                  const char* range) {
  const bool one_token = !text.empty() && text.find_first_of(" \t,\r\n") == std::string::npos;
  bool ok = one_token;
  double v = 0;
  if (ok) {
    try {
      read_answer_text(text, {&v});
    } catch (const Error&) {
      ok = false;
    }
  }
  if (!ok) throw Error(option + ": " + quoted(text) + " is not a number", option);
  if (!std::isfinite(v) || v > hi || (from_lo ? v < lo : v <= lo))
    throw Error(option + ": " + quoted(text) + " is not " + range, option);
  return v;
}

// An input file named by an option: a path of any length (trailing blanks
// removed, as the dialog removes them), read once here; the run reads
// these bytes, not the file again.
FileLines read_input_file(FileRegistry& files, const std::string& option, const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos)
    throw Error(option + ": a file name cannot hold a line break", option);
  const std::string effective = without_trailing_blanks(name);
  if (effective.empty()) throw Error(option + ": the file name is empty", option);
  FileLines f = FileLines::held(files.input(option, effective));
  if (!f.ok()) throw Error(option + ": " + quoted(effective) + " cannot be read: " + f.why(), option);
  return f;
}

// The library named by --library, read once (the run reads these bytes).
FileLines read_library_file(FileRegistry& files, const std::string& path) {
  FileLines f = FileLines::held(files.input("--library", path));
  if (!f.ok()) throw Error("--library: " + quoted(path) + " cannot be read: " + f.why(), "--library");
  return f;
}

// Reads the background and source files, as they were read from disk, with
// the dialog's reader before the run: a file that the dialog would refuse
// ends the command here, since an unattended run has nobody to answer the
// dialog's STOP question.
void check_measurements(const FileLines* background, const FileLines& sources,
                        MeasurementDetails& details) {
  auto set = std::make_unique<MeasurementSet>();
  const std::optional<MeasurementRefusal> refused =
      read_measurement_files(background, sources, *set, &details);
  if (refused) throw Error::refused_file(refused->file, refused->reason());
}

// The report file of the request: CALC.RES or --report, or PRN.txt, where
// the printer's report is kept.
std::string report_path(const Request& rq) { return rq.printer ? "PRN.txt" : rq.report; }

// The files that the traces name beside the inputs: each ".sha256" list
// and the files it lists are inputs too (the run reads them to verify
// them), so no output may be one of them.
void declare_listed_inputs(FileRegistry& files, const std::vector<InputFileTrace>& traces) {
  namespace fs = std::filesystem;
  for (const InputFileTrace& t : traces) {
    // The run table beside a measurement file is read too.
    if (t.runs) files.optional_input("--" + t.role + " (its run table)", t.runs->file);
    if (!t.inputs) continue;
    const std::string option = "--" + t.role + " (the list " + t.inputs->file + ")";
    files.optional_input(option, t.inputs->file);
    const fs::path dir = fs::path(t.inputs->file).parent_path();
    for (const ListedFile& l : t.inputs->entries)
      files.optional_input(option, fs::path(l.name).is_absolute() ? l.name : (dir / l.name).string());
  }
}

// The names of the pictures that --plots holds: the run's charts and the
// budget's (removed with them, so that a run without a budget leaves none
// of an earlier run's beside its own).
bool is_plots_folder_file(const std::string& f) {
  return is_plot_file_name(f) || f == "budget.svg" || f == "monte_carlo.svg";
}

// Every output is declared, checked and locked before the run, and nothing
// is created or changed for a command that is refused: no output is an
// input or another output, each can be written, and none is in use by
// another run.
void declare_outputs(FileRegistry& files, const Request& rq) {
  const bool fixed_kb = rq.budget.fixed_kb.has_value();
  if (!fixed_kb) files.report(rq.printer ? "--printer" : "--report", report_path(rq));
  if (!rq.json.empty()) files.output("--json", rq.json);
  if (!rq.html.empty()) files.output("--html", rq.html);
  if (!rq.pdf.empty()) files.output("--pdf", rq.pdf);
  if (!rq.transcript.empty()) files.output("--transcript", rq.transcript);
  if (!rq.budget.json.empty()) files.output("--budget-json", rq.budget.json);
  if (!rq.budget.csv.empty()) files.output("--budget-csv", rq.budget.csv);
  if (!rq.budget.mc_draws.empty()) files.output("--mc-draws", rq.budget.mc_draws);
  if (!rq.csv.empty()) files.folder("--csv", rq.csv, is_csv_file_name);
  if (!rq.plots.empty()) files.folder("--plots", rq.plots, is_plots_folder_file);
}

// The fixed-kB path runs no dialog: it writes no report, no transcript and
// no results export, and takes the analytic spectrum and no trial kB
// values. An option it would not honour is refused by name.
void refuse_what_fixed_kb_ignores(const Request& rq) {
  if (!rq.budget.fixed_kb) return;
  for (const char* o : {"--json", "--csv", "--transcript", "--report", "--printer", "--spectrum", "--spectra",
                        "--shape-factor", "--mixture", "--kb", "--eta0", "--stopping-power", "--wall-effect",
                        "--quenching"})
    if (std::find(rq.given.begin(), rq.given.end(), o) != rq.given.end())
      throw Error(std::string("--fixed-kb: ") + o +
                      " cannot be used with it: the fixed-kB path runs no dialog, writes no report and no "
                      "results export, and uses the library's analytic spectrum and the model's own "
                      "quenching; leave " +
                      o + " out",
                  "--fixed-kb");
}

const char* const DESCRIPTION =
    "zeplix7: activity of a pure beta emitter from triple-to-double coincidence ratio\n"
    "counting, and theoretical counting efficiencies.\n\n"
    "Without arguments zeplix7 is the interactive dialog. With a command it runs the\n"
    "same analysis unattended: the options answer the dialog's questions and the report\n"
    "is the dialog's, byte for byte. Standard output shows a run header (program, time,\n"
    "input files with their SHA-256) and the result; --transcript FILE keeps the\n"
    "dialog's console output. Every uncertainty shown is a standard uncertainty (k = 1).";

const char* const COMMON_OPTIONS =
    "Options of both activity and efficiency (see 'zeplix7 activity --help' and\n"
    "'zeplix7 efficiency --help' for all of them, 'zeplix7 import --help' for the import):\n"
    "  -n, --nuclide NAME      radionuclide, by its name as the library lists it\n"
    "  --decay-data NAME|FILE  its decay data (Fe-55 or a PenNuc file): every branch\n"
    "  -s, --scintillator N|TEXT  scintillator, by its number or a text of its description\n"
    "  --library FILE          radionuclide and scintillator library (DONNE.TAB)\n"
    "  --kb K1,...,K5          the five trial kB values, cm/MeV\n"
    "  --report FILE           report file (CALC.RES); --printer prints it instead\n"
    "  --transcript FILE       the dialog's console output, byte for byte\n"
    "  --json FILE, --csv DIR, --plots DIR   results as JSON, CSV files, SVG pictures\n"
    "  --html FILE             the whole analysis as one HTML report (prints on A4)\n"
    "  --pdf FILE              the same report printed to A4 PDF (needs chromium)\n"
    "  --report-info FILE      the report's identity: laboratory, number, date, ...\n"
    "  --threads N             searches at once (ZEPLIX_THREADS, else all cores)\n"
    "  --stopping-power FILE, --wall-effect on|off, --quenching edge|centre|exact\n"
    "                          the physics of the quenching\n"
    "Only activity: --sources FILE, --background FILE or --no-background,\n"
    "  --print-option 1|2|3, --no-table.\n\n";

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
    "Exit status: 0 done, 2 bad options, input files or output paths, 3 the dialog\n"
    "wanted more answers than the options gave, 4 an output could not be written,\n"
    "5 the report was not printed (it is in PRN.txt), 6 the console output was lost,\n"
    "7 the memory ran out, 8 the analysis failed (an activity that is not a finite\n"
    "number above zero, or an uncertainty that is not finite).";

// The options of both commands.
void common_options(CLI::App& cmd, Request& rq) {
  cmd.add_option("--library", rq.library, "Radionuclide and scintillator library (DONNE.TAB)")
      ->option_text("FILE");
  // Required unless --decay-data names the radionuclide (parse checks it).
  cmd.add_option("-n,--nuclide", rq.nuclide, "Radionuclide, by its name as listed (H-3)")->option_text("NAME");
  cmd.add_option("--decay-data", rq.decay_data,
                 "The radionuclide's decay data: a nuclide of the project's PenNuc files (Fe-55)\n"
                 "or a PenNuc file; every branch modelled in place of the library's spectrum")
      ->option_text("NAME|FILE");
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
  cmd.add_option("--transcript", rq.transcript,
                 "Write the dialog's console output, byte for byte, to FILE")
      ->option_text("FILE");
  cmd.add_option("--csv", rq.csv, "Write the results as CSV files into DIR")->option_text("DIR");
  cmd.add_option("--plots", rq.plots, "Draw the results as SVG pictures into DIR")
      ->option_text("DIR");
  cmd.add_option("--html", rq.html,
                 "Write the report of the analysis as one self-contained HTML file (prints on A4)")
      ->option_text("FILE");
  cmd.add_option("--pdf", rq.pdf, "Print the HTML report to FILE as an A4 PDF (headless Chromium)")
      ->option_text("FILE");
  cmd.add_option("--report-info", rq.report_info,
                 "The report's identity (TOML: laboratory, report_number, issue_date, ...) for --html")
      ->option_text("FILE");
  cmd.add_option("--spectrum", rq.spectrum.spectrum,
                 "Evaluated spectrum of the radionuclide (E(keV) file or two columns)")
      ->option_text("FILE");
  cmd.add_option("--spectra", rq.spectrum.spectra,
                 "Side file of lines NUCLIDE = FILE attaching spectra to library entries")
      ->option_text("FILE");
  cmd.add_option("--shape-factor", rq.spectrum.shape_factor,
                 "Allowed shape times 1 + a/W + bW + cW^2 + dW^3 (W total energy, m_e c^2)")
      ->expected(4)
      ->delimiter(',')
      ->option_text("A,B,C,D");
  cmd.add_option("--mixture", rq.spectrum.mixture,
                 "Spectra added with weights per decay of the first (the --nuclide)")
      ->delimiter(',')
      ->option_text("NUCLIDE:W,...");
  cmd.add_option("--stopping-power", rq.quenching.stopping_power,
                 "Stopping power of the Birks integral from a table: energy (keV), MeV/cm")
      ->option_text("FILE");
  cmd.add_option("--wall-effect", rq.quenching.wall_effect,
                 "The wall-effect correction of the quenched energy (on, the default)")
      ->check(CLI::IsMember({"on", "off"}))
      ->option_text("on|off");
  cmd.add_option("--quenching", rq.quenching.rule,
                 "The energy of a bin whose quenched energy its electrons get (edge, the default)")
      ->check(CLI::IsMember({"edge", "centre", "exact"}))
      ->option_text("edge|centre|exact");
}

// Parses the command line into `rq`; returns the exit status when the
// command ends here (help, version, an error), nothing when the run is on.
std::optional<int> parse(int argc, const char* const* argv, Request& rq, std::ostream& out,
                         std::ostream& err) {
  CLI::App app(DESCRIPTION, "zeplix7");
  app.footer(std::string(COMMON_OPTIONS) + EXAMPLES);
  app.set_version_flag("--version", std::string("zeplix7 ") + ZEPLIX_VERSION + " (source revision " +
                                        source_revision() + ")");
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
      ->add_option("--print-option", rq.print_option_text,
                   "1 tables and diagrams for every kB (default), 2 diagrams only,\n"
                   "3 table and diagram at the interpolated kB only")
      ->check(CLI::IsMember({"1", "2", "3"}))
      ->option_text("1|2|3");
  activity->add_flag("--no-table", rq.no_table,
                     "No closing efficiency table at the mean interpolated kB");
  add_budget_options(*activity, rq.budget);
  activity->footer(EXAMPLES);

  CLI::App* efficiency =
      app.add_subcommand("efficiency", "Theoretical counting efficiencies only");
  common_options(*efficiency, rq);
  efficiency
      ->add_option("--at-tdcr", rq.at_tdcr,
                   "Efficiencies of symmetric tubes at this TDCR, one row per kB (repeatable),\n"
                   "on standard output")
      ->delimiter(',')
      ->option_text("TDCR");
  efficiency->footer(EXAMPLES);
  // Listed for the help only: run_command_line hands `import` over before this parse.
  app.add_subcommand("import", "Measurement files from counter output (zeplix7 import --help)");
  app.add_subcommand("tracing", "Activity by efficiency tracing with a two-tube counter (zeplix7 tracing --help)");

  // A first word that is not an option must be a command.
  if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "activity" &&
      std::string(argv[1]) != "efficiency") {
    err << "zeplix7: " << quoted(argv[1])
        << " is not a command; the commands are: activity, efficiency, import, tracing\n"
           "Run 'zeplix7 --help' for the options.\n";
    return EXIT_INPUT;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return EXIT_DONE;
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return EXIT_DONE;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e, out, err);
    return EXIT_DONE;
  } catch (const CLI::ParseError& e) {
    const std::string command = activity->parsed() ? "activity" : efficiency->parsed() ? "efficiency" : "";
    err << "zeplix7: " << (command.empty() ? "" : command + ": ") << option_error_message(e, argc, argv)
        << "\nRun 'zeplix7 " << (command.empty() ? "" : command + " ") << "--help' for the options.\n";
    return EXIT_INPUT;
  }
  rq.mode = activity->parsed() ? Command::activity : Command::efficiency;
  if (rq.nuclide.empty() && rq.decay_data.empty()) {
    err << "zeplix7: " << command_name(rq.mode)
        << ": --nuclide is needed: a radionuclide name as the library lists it (or --decay-data NAME|FILE)\n"
           "Run 'zeplix7 "
        << command_name(rq.mode) << " --help' for the options.\n";
    return EXIT_INPUT;
  }
  if (const std::string why = empty_path_option(app); !why.empty()) {
    err << "zeplix7: " << command_name(rq.mode) << ": " << why << '\n';
    return EXIT_INPUT;
  }
  // One of "1", "2" and "3": the option's check let nothing else through.
  rq.print_option = rq.print_option_text[0] - '0';
  for (const CLI::Option* o : (activity->parsed() ? activity : efficiency)->get_options())
    if (o->count() > 0 && !o->get_lnames().empty()) rq.given.push_back("--" + o->get_lnames().front());
  if (rq.mode == Command::activity && rq.background.empty() && !rq.no_background) {
    err << "zeplix7: activity: give the background file (--background FILE) or --no-background\n";
    return EXIT_INPUT;
  }
  if (rq.mode == Command::activity && rq.no_table && !rq.eta0.empty()) {
    err << "zeplix7: activity: --eta0 adds rows to the closing efficiency table, which "
           "--no-table leaves out\n";
    return EXIT_INPUT;
  }
  if (!rq.report_info.empty() && rq.html.empty() && rq.pdf.empty()) {
    err << "zeplix7: " << command_name(rq.mode)
        << ": --report-info gives the identity of the HTML report: give --html FILE or --pdf FILE too\n";
    return EXIT_INPUT;
  }
  if (!rq.pdf.empty() && rq.budget.fixed_kb) {
    err << "zeplix7: activity: --pdf prints the report of the analysis of the sources, which --fixed-kb does not run\n";
    return EXIT_INPUT;
  }
  if (!rq.html.empty() && rq.budget.fixed_kb) {
    err << "zeplix7: activity: --html reports the analysis of the sources, which --fixed-kb does not run\n";
    return EXIT_INPUT;
  }
  return std::nullopt;
}

// The identities of the input files, from the bytes the run reads.
std::vector<InputFileTrace> input_traces(const FileLines& library,
                                         const std::optional<FileLines>& background,
                                         const std::optional<FileLines>& sources,
                                         const std::optional<FileLines>& stopping_power) {
  std::vector<InputFileTrace> out;
  const auto add = [&](const char* role, const FileLines& f) {
    const std::string* bytes = f.held_bytes();
    out.push_back(trace_input(role, f.name(), bytes ? *bytes : std::string()));
  };
  add("library", library);
  if (background) add("background", *background);
  if (sources) add("sources", *sources);
  if (stopping_power) add("stopping_power", *stopping_power);
  return out;
}

// What the command line reads and plans before the run: every input read
// once and checked, the spectrum and the quenching of the run, and the
// answers of the dialog.
struct Prepared {
  std::optional<BatchPlan> plan;
  Library lib;
  int nuclide = 0, scintillator = 0;
  std::optional<DecayData> decay;  // --decay-data
  std::vector<std::string> decay_lines;  // what the run tells of it on standard error
  SpectrumPlan spectrum;
  QuenchingPlan quenching;
  RunTrace trace;
};

// The counting files of an activity run (none in efficiency mode).
struct MeasurementFiles {
  std::optional<FileLines> background, sources;
};

// kB within its physical range; ETA0 a figure of merit (photoelectrons per
// keV, about 0.5 to 5 for real counters) above 0 and at most 100.
void check_numbers(const Request& rq) {
  for (const std::string& k : rq.kb)
    check_number("--kb", k, 0.0, MAX_PHYSICAL_KB, true, "a finite kB from 0 to 0.1 cm/MeV");
  for (const std::string& e : rq.eta0)
    check_number("--eta0", e, 0.0, 100.0, false, "a finite figure of merit above 0 and at most 100 per keV");
  // T / D of a counter is below 1: T = D only for an infinite figure of merit.
  for (const std::string& t : rq.at_tdcr)
    if (check_number("--at-tdcr", t, 0.0, 1.0, false, "a finite TDCR above 0 and below 1") == 1.0)
      throw Error("--at-tdcr: " + quoted(t) + " is not a finite TDCR above 0 and below 1", "--at-tdcr");
}

// Reads the counting files of an activity run and, unless the fixed-kB path
// takes them, checks them with the dialog's reader (its details go to the
// trace).
MeasurementFiles read_measurement_inputs(Request& rq, FileRegistry& files, bool check, RunTrace& trace) {
  MeasurementFiles m;
  if (rq.mode != Command::activity) return m;
  if (!rq.no_background) {
    m.background = read_input_file(files, "--background", rq.background);
    rq.background = m.background->name();
  }
  m.sources = read_input_file(files, "--sources", rq.sources);
  rq.sources = m.sources->name();
  if (check) {
    trace.measurement.emplace();
    check_measurements(m.background ? &*m.background : nullptr, *m.sources, *trace.measurement);
  }
  return m;
}

// The spectrum and the quenching of the run, with every file they read
// declared.
void plan_physics(const Request& rq, FileRegistry& files, const std::optional<FileLines>& stopping_file,
                  Prepared& p) {
  if (!rq.spectrum.spectrum.empty()) files.input("--spectrum", rq.spectrum.spectrum);
  if (!rq.spectrum.spectra.empty()) files.input("--spectra", rq.spectrum.spectra);
  p.spectrum = plan_spectrum(rq.spectrum, p.lib.entries, rq.library, p.nuclide);
  for (const MixtureMemberUsed& m : p.spectrum.used.mixture)
    if (m.file) files.input("--spectra", m.file->file);
  if (p.spectrum.used.file && rq.spectrum.spectrum.empty()) files.input("--spectra", p.spectrum.used.file->file);
  std::string stopping_sha256;
  for (const InputFileTrace& t : p.trace.inputs)
    if (t.role == "stopping_power") stopping_sha256 = t.sha256;
  p.quenching = plan_quenching(rq.quenching, stopping_file ? &*stopping_file : nullptr, stopping_sha256,
                               p.spectrum.used.endpoint);
}

// The options that choose a spectrum or the quenching of a spectrum: the
// decay data give every spectrum of a --decay-data run, and its electrons
// are quenched by Birks' law with the scintillator's own stopping power.
void refuse_what_decay_data_replaces(const Request& rq) {
  if (rq.decay_data.empty()) return;
  for (const char* o : {"--spectrum", "--spectra", "--shape-factor", "--mixture", "--stopping-power", "--wall-effect",
                        "--quenching"})
    if (std::find(rq.given.begin(), rq.given.end(), o) != rq.given.end())
      throw Error(std::string("--decay-data: ") + o +
                      " cannot be used with it: the decay data give the spectrum of every branch, and each "
                      "electron of the decay is quenched by Birks' law with the scintillator's own stopping "
                      "power; leave " +
                      o + " out",
                  "--decay-data");
}

// The radionuclide of the run: the library entry that --nuclide names, or
// for --decay-data without it the entry of the decay data's name, or that
// nuclide added to the dialog's copy of the library; the decay data read
// once and their model checked (a decay outside it is refused here).
void choose_nuclide(const Request& rq, FileRegistry& files, FileLines& library, Prepared& p) {
  if (rq.decay_data.empty()) {
    p.nuclide = find_nuclide(p.lib, rq.library, rq.nuclide);
    return;
  }
  std::string path = rq.decay_data;
  if (!names_a_file(rq.decay_data)) {
    try {
      path = decay::pennuc_file(decay_data_folder(), rq.decay_data).string();
    } catch (const Error& e) {
      throw Error("--decay-data: " + std::string(e.what()) +
                      "; give a nuclide of the project's decay data (as Fe-55) or the path of a PenNuc file",
                  "--decay-data");
    }
  }
  const FileLines f = read_input_file(files, "--decay-data", path);
  p.trace.inputs.push_back(trace_input("decay_data", f.name(), *f.held_bytes()));
  p.decay = read_decay_data(f.name(), *f.held_bytes());
  const DecayData& d = *p.decay;
  // --nuclide naming the decay data's own nuclide is as if it were left out.
  if (!rq.nuclide.empty() && lower(rq.nuclide) != lower(d.nuclide)) {
    p.nuclide = find_nuclide(p.lib, rq.library, rq.nuclide);
  } else {
    for (std::size_t i = 0; i < p.lib.nuclides.size() && p.nuclide == 0; ++i)
      if (lower(p.lib.nuclides[i]) == lower(d.nuclide)) p.nuclide = static_cast<int>(i + 1);
    if (p.nuclide == 0) {
      library = FileLines(library.name(), library_with_entry(p.lib.entries, decay_data_entry(d)));
      p.lib = read_library(library);
      p.nuclide = static_cast<int>(p.lib.nuclides.size());
      p.decay_lines.push_back(d.nuclide + " is not listed in " + rq.library + ": the dialog chooses it as entry " +
                              std::to_string(p.nuclide) + " of a copy of the library with it added (the file is "
                              "unchanged)");
    }
  }
  check_entry_matches(p.lib.entries.nuclides[static_cast<std::size_t>(p.nuclide - 1)], d);
}

// The run's parameters as the dialog makes them from the chosen entries.
RunParameters chosen_parameters(const Prepared& p) {
  return run_parameters(p.lib.entries.nuclides[static_cast<std::size_t>(p.nuclide - 1)],
                        p.lib.entries.scintillators[static_cast<std::size_t>(p.scintillator - 1)],
                        p.quenching.choice());
}

// The decay model of a --decay-data run, made once here so that a decay
// outside it is refused before the run, and what the exports say of it.
void plan_decay_model(Prepared& p) {
  const std::unique_ptr<const decay::DecayModel> model = decay_efficiency_model(*p.decay, chosen_parameters(p));
  SpectrumUsed& used = p.spectrum.used;
  used = SpectrumUsed{};
  used.source = "decay_data";
  used.endpoint = static_cast<double>(decay_data_entry(*p.decay).EMA);
  used.mean = deposited_energy_keV(*model);
  SpectrumFileUsed f;
  f.file = p.decay->file;
  for (const InputFileTrace& t : p.trace.inputs)
    if (t.role == "decay_data") f.sha256 = t.sha256;
  f.mean = used.mean;
  used.file = f;
  p.spectrum.lines = p.decay_lines;
  p.spectrum.lines.push_back("the decay data of " + p.decay->nuclide + ": " + f.file + " (SHA-256 " + f.sha256 +
                             "), every branch modelled; mean energy deposited per decay " +
                             formatted("%.4f keV", used.mean));
  // What the model leaves out below its limit, and where the decay stops.
  for (const decay::OutsideEmission& o : model->outside())
    p.spectrum.lines.push_back("warning: " + p.decay->nuclide + ": left out of the model (counted as escaping): " +
                               o.what + formatted(", in %.3g %% of decays", 100 * o.fraction) +
                               "; the efficiency is off by at most that fraction");
  for (const decay::OutsideEmission& o : model->delayed())
    p.spectrum.lines.push_back("warning: " + p.decay->nuclide + ": not followed: " + o.what +
                               formatted(", in %.3g %% of decays", 100 * o.fraction) +
                               ": a decay of its own, out of coincidence with this one (count it as a nuclide of "
                               "its own where it is in the source)");
}

// The answers of the dialog, from the files as they were read.
BatchPlan batch_plan(const Request& rq, const Prepared& p, FileLines library, MeasurementFiles m) {
  BatchPlan plan(std::move(library));
  plan.printer = rq.printer;
  plan.activity = rq.mode == Command::activity;
  plan.nuclide = p.nuclide;
  plan.scintillator = p.scintillator;
  plan.background = std::move(m.background);
  plan.sources = std::move(m.sources);
  plan.kb = rq.kb;
  plan.print_option = rq.print_option;
  plan.closing_table = !rq.no_table;
  plan.eta0 = rq.eta0;
  return plan;
}

// The budget takes the registered counts and the import's corrections from
// the run table beside a counting file: a table that is there but is not
// that file's (its digest differs: the file was changed after its import,
// or the table is not one) is refused by name rather than passed over.
void refuse_unmatched_run_tables(const std::vector<InputFileTrace>& inputs) {
  for (const InputFileTrace& t : inputs)
    if (t.runs && t.runs->status != "matches")
      throw Error(t.runs->file + " is refused: it is the run table beside " + t.name + " (" + t.runs->status +
                  "): " + t.runs->problem + "; the budget would take its counts and its corrections for those of " +
                  t.name + ". Import again, or move the run table away");
}


// Reads and checks every input, plans the run, and declares, checks and
// locks every output; throws an Error for the first thing refused.
void prepare(Request& rq, FileRegistry& files, BudgetCommand& budget, std::ostream& err, Prepared& p) {
  refuse_what_fixed_kb_ignores(rq);
  check_numbers(rq);
  MeasurementFiles m = read_measurement_inputs(rq, files, !budget.fixed_kb(), p.trace);
  FileLines library = read_library_file(files, rq.library);
  std::optional<FileLines> stopping_file;
  if (!rq.quenching.stopping_power.empty()) {
    stopping_file = read_input_file(files, "--stopping-power", rq.quenching.stopping_power);
    rq.quenching.stopping_power = stopping_file->name();
  }
  p.trace.inputs = input_traces(library, m.background, m.sources, stopping_file);
  declare_listed_inputs(files, p.trace.inputs);
  p.lib = read_library(library);
  refuse_what_decay_data_replaces(rq);
  choose_nuclide(rq, files, library, p);
  p.scintillator = find_scintillator(p.lib, rq.library, rq.scintillator);
  plan_physics(rq, files, stopping_file, p);
  if (p.decay) plan_decay_model(p);
  if (!rq.pdf.empty()) {
    rq.pdf_printer = find_pdf_printer();
    if (rq.pdf_printer.empty())
      throw Error(std::string("--pdf: the program ") + PDF_PRINTER +
                      " is not on PATH: the PDF is printed by headless Chromium (Debian's package chromium; "
                      "tools/install-deps installs it); --html FILE writes the report without it",
                  "--pdf");
  }
  if (!rq.report_info.empty()) {
    const FileLines info = read_input_file(files, "--report-info", rq.report_info);
    rq.identity = parse_report_identity(*info.held_bytes(), info.name());
  }
  // The budget options belong to the activity command only.
  if (rq.budget.requested()) files.input("--budget", rq.budget.file);
  declare_outputs(files, rq);
  files.check();
  files.lock();
  if (rq.budget.requested()) {
    refuse_unmatched_run_tables(p.trace.inputs);
    if (const std::string why = budget.check(m.background ? &*m.background : nullptr, *m.sources,
                                             p.trace.measurement ? &*p.trace.measurement : nullptr);
        !why.empty())
      throw Error(why);
    for (const std::string& w : budget.option_warnings()) err << "zeplix7: warning: " << w << '\n';
    p.trace.inputs.push_back(budget.file_trace());
  }
  p.plan.emplace(batch_plan(rq, p, std::move(library), std::move(m)));
}

// What the budget needs of the run beside the observer's records.
BudgetRequest budget_request(const Request& rq, const Prepared& p, const CommandLineContext& context) {
  BudgetRequest brq;
  brq.plots = rq.plots;
  brq.library = &p.lib.entries;
  brq.nuclide = p.nuclide;
  brq.scintillator = p.scintillator;
  brq.threads = budget_threads(rq.threads, context.threads);
  for (const InputFileTrace& t : p.trace.inputs)
    if (t.runs && t.runs->status == "matches") {
      if (t.role == "sources") brq.sources_runs = t.runs->table, brq.sources_runs_file = t.runs->file;
      if (t.role == "background") brq.background_runs = t.runs->table, brq.background_runs_file = t.runs->file;
    }
  brq.progress = context.progress;
  if (p.decay) {
    // The decay data's uncertainties: each input moved by z of its standard
    // uncertainties in a decay model of its own.
    const RunParameters params = chosen_parameters(p);
    for (const DecayDataInput& in : decay_data_inputs(*p.decay->scheme))
      brq.model_inputs.push_back({in.name, [decay = *p.decay, params, step = in.step](double z) {
                                    decay::DecayDataPerturbation moved;
                                    moved.branch_probabilities = z * step.branch_probabilities;
                                    moved.capture_ratios = z * step.capture_ratios;
                                    moved.fluorescence_yields = z * step.fluorescence_yields;
                                    return std::unique_ptr<const EfficiencyModel>(
                                        decay_efficiency_model(decay, params, moved));
                                  }});
    brq.model = [decay = *p.decay](const RunParameters& run) {
      return std::unique_ptr<const EfficiencyModel>(decay_efficiency_model(decay, run));
    };
  }
  return brq;
}

// The program, its build, the time of the analysis and the command line.
void complete_trace(RunTrace& trace, int argc, const char* const* argv, std::ostream& err) {
  std::string time_warning;
  trace.program_version = ZEPLIX_VERSION;
  trace.source_revision = source_revision();
  trace.build = ZEPLIX_BUILD;
  trace.analysis_time = analysis_time_utc(&time_warning);
  for (int i = 0; i < argc; ++i) trace.command_line.emplace_back(argv[i]);
  if (!time_warning.empty()) err << "zeplix7: warning: " << time_warning << '\n';
}

// What the exports say of the run besides its results.
RunInfo run_info(const Request& rq, const Prepared& p) {
  RunInfo info;
  info.mode = rq.mode == Command::activity ? RunMode::activity : RunMode::efficiency;
  info.program_version = ZEPLIX_VERSION;
  info.library = rq.library;
  info.radionuclide = p.lib.nuclides[static_cast<std::size_t>(p.nuclide - 1)];
  info.radionuclide_number = p.nuclide;
  info.scintillator = p.lib.scintillators[static_cast<std::size_t>(p.scintillator - 1)];
  info.scintillator_number = p.scintillator;
  if (rq.mode == Command::activity) {
    info.background = rq.no_background ? "" : rq.background;
    info.sources = rq.sources;
    info.print_option = rq.print_option;
  }
  info.spectrum = p.spectrum.used;
  info.quenching = p.quenching.used;
  return info;
}

// The options of the unattended dialog; the lines that tell which spectrum
// and quenching the run uses go to standard error.
RunOptions run_options(const Request& rq, const Prepared& p, const CommandLineContext& context,
                       RunObserver* observer, std::ostream& err) {
  RunOptions options;
  options.unattended = true;
  options.printer_timeout = context.printer_timeout;
  options.library = rq.library;
  options.report_file = rq.report;
  options.threads = rq.threads > 0 ? rq.threads : context.threads;
  options.observer = observer;
  options.model = context.model;
  if (p.decay && !options.model) {
    // The decay model on the dialog's parameters (the grid of the library
    // entry's analytic spectrum is not used).
    options.model = [decay = *p.decay](const RunParameters& params, const SpectrumGrid&) {
      return decay_efficiency_model(decay, params);
    };
  }
  if (context.on_progress)
    options.progress = context.on_progress;
  else if (context.progress)
    options.progress = progress_line(err);
  if (p.spectrum.choice) options.spectrum = &*p.spectrum.choice;
  for (const std::string& line : p.spectrum.lines) err << "zeplix7: " << line << '\n';
  options.quenching = p.quenching.choice();
  for (const std::string& line : p.quenching.lines) err << "zeplix7: " << line << '\n';
  return options;
}

// Runs the dialog on the answers of the plan and keeps its console for
// --transcript; returns the exit status of the run.
int run_batch_dialog(const Request& rq, Prepared& p, const CommandLineContext& context,
                     ResultsCollector& collector, BudgetCommand& budget, std::ostream& out, std::ostream& err) {
  // The collector only reads what the run prints; the summary needs it.
  RunObserver* observer = &collector;
  if (rq.budget.requested()) observer = budget.observer(observer);
  const RunOptions options = run_options(rq, p, context, observer, err);
  // The console shows the prompts as the dialog shows them; nothing is read
  // from it. What it shows is kept for --transcript; standard output gets
  // the summary.
  std::istringstream nothing;
  std::ostringstream dialog_console;
  Console console(nothing, dialog_console);
  BatchAnswers answers(std::move(*p.plan));
  const int status = run_dialog(console, answers, err, options);
  if (!rq.transcript.empty()) {
    try {
      write_file_atomically(rq.transcript, dialog_console.str());
    } catch (const Error& e) {
      err << "zeplix7: " << e.what() << '\n';
      return status == EXIT_DONE ? e.exit_status() : status;
    }
  } else if (status != EXIT_DONE) {
    // A run that failed shows its console on standard output, as the
    // dialog would have, so that nothing it said is lost.
    out << dialog_console.str();
  }
  return status;
}

// The HTML report (--html) and its print (--pdf), the budget's part in it
// when there is one; returns the problem (empty: written).
std::string write_documents(const Request& rq, const RunResults& results, const ReportBudget* budget) {
  if (rq.html.empty() && rq.pdf.empty()) return "";
  try {
    const std::string document = html_report(results, budget, rq.identity ? &*rq.identity : nullptr);
    if (!rq.html.empty()) write_file_atomically(rq.html, document);
    if (!rq.pdf.empty()) print_pdf(document, rq.pdf, rq.pdf_printer);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Writes the results exports; returns the first problem (empty: all written).
std::string write_exports(const Request& rq, const RunResults& results) {
  std::string problem;
  if (!rq.json.empty()) problem = write_results_json(results, rq.json);
  if (!rq.csv.empty() && problem.empty()) problem = write_results_csv(results, rq.csv);
  if (!rq.plots.empty() && problem.empty()) problem = write_plots(results, rq.plots);
  // Without a budget the HTML report is complete now; with one, it follows the budget.
  if (problem.empty() && !rq.budget.requested()) problem = write_documents(rq, results, nullptr);
  return problem;
}

OutputsWritten outputs_written(const Request& rq) {
  OutputsWritten where;
  where.report = rq.printer ? "the printer (a copy in PRN.txt)" : rq.report;
  where.transcript = rq.transcript;
  where.json = rq.json;
  where.csv = rq.csv;
  where.plots = rq.plots;
  where.html = rq.html;
  where.pdf = rq.pdf;
  return where;
}

// The HTML report with the budget's part when there is one; the exit status.
int write_html(const Request& rq, const RunResults& results, const ReportBudget* budget, std::ostream& err) {
  if (const std::string why = write_documents(rq, results, budget); !why.empty()) {
    err << "zeplix7: " << why << '\n';
    return EXIT_WRITE_FAILED;
  }
  return EXIT_DONE;
}

// The summary of a run whose report and exports are written, and the
// budget that follows it; returns the exit status.
int report_results(const Request& rq, const RunResults& results, BudgetCommand& budget, BudgetRequest& brq,
                   std::ostream& out, std::ostream& err) {
  const OutputsWritten where = outputs_written(rq);
  // A result that is no number is no result: the run fails, and no budget
  // is formed for it (it would show an uncertainty of 0 or NaN).
  if (analysis_failed(results)) {
    print_batch_summary(out, results, where);
    if (rq.budget.requested()) {
      err << "zeplix7: no uncertainty budget" << (rq.budget.monte_carlo > 0 ? " and no Monte Carlo" : "")
          << ": the analysis failed (the summary names the reasons)\n";
      // The HTML report waited for the budget: it is written without one.
      if (const int s = write_html(rq, results, nullptr, err); s != EXIT_DONE) return s;
    }
    return EXIT_FAILED_ANALYSIS;
  }
  if (!rq.budget.requested()) {
    print_batch_summary(out, results, where);
    return EXIT_DONE;
  }
  // With a budget, the summary leads with its result, and the budget
  // follows the summary.
  brq.identity = run_identity(results);
  if (const int s = budget.compute(brq, err); s != EXIT_DONE) {
    print_batch_summary(out, results, where);
    return s;
  }
  const BudgetHeadline headline = budget.headline();
  print_batch_summary(out, results, where, &headline);
  if (const int s = budget.write(brq, out, err); s != EXIT_DONE) return s;
  return write_html(rq, results, budget.report_budget(), err);
}

// The --at-tdcr rows of an efficiency run: at each TDCR and trial kB, the
// ETA0 of symmetric tubes that gives that TDCR and the efficiencies there,
// on the run's model (its spectrum and quenching, made as the dialog made
// it). They are not records of the report, which stays the dialog's.
void print_at_tdcr(std::ostream& out, const Request& rq, const Prepared& p, const RunResults& results) {
  const RunParameters params = chosen_parameters(p);
  const SpectrumGrid grid = spectrum_grid(params, p.spectrum.choice ? &*p.spectrum.choice : nullptr);
  const auto model = p.decay ? decay_efficiency_model(*p.decay, params)
                             : run_model(params, grid, p.spectrum.choice ? &*p.spectrum.choice : nullptr);
  std::vector<std::unique_ptr<const ModelAtKb>> at;
  for (const double kb : results.trial_kb) at.push_back(model->at_kb(kb));
  out << "  at a given TDCR, symmetric tubes (each ETA0 / 3):\n"
         "      TDCR  kB, cm/MeV  ETA0, /keV     PHEL     effAB     effBC     effAC      effT      effD\n";
  for (const std::string& text : rq.at_tdcr) {
    double tdcr = 0;
    read_answer_text(text, {&tdcr});
    for (std::size_t k = 0; k < at.size(); ++k) {
      const double kb = results.trial_kb[k];
      const std::optional<EfficiencyAnswer> a = efficiency_at_tdcr(*at[k], kb, tdcr);
      if (!a) {
        out << formatted("  %8.6f  %10.6f  not reached by an ETA0 from %g to %g per keV\n", tdcr, kb,
                         SYMMETRIC_ETA0_LOW, SYMMETRIC_ETA0_HIGH);
        continue;
      }
      out << formatted("  %8.6f  %10.6f  %10.6f  %7.2f  %8.6f  %8.6f  %8.6f  %8.6f  %8.6f\n", a->tdcr, kb, a->eta0,
                       static_cast<double>(a->phel), a->ab, a->bc, a->ac, a->t, a->d);
    }
  }
}

// Standard output that can no longer be written (a pipe closed early, a
// full disk) does not stop the run: the report and the exports are
// completed, and a run that was done ends with EXIT_CONSOLE_LOST.
int ended(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  const bool console_lost = !out.good();
  if (console_lost) err << "zeplix7: the console output could not be written; it is incomplete\n";
  return status == EXIT_DONE && console_lost ? EXIT_CONSOLE_LOST : status;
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
      text += ", " + time_left_text(elapsed * (p.searches_total - p.searches_done) / p.searches_done) +
              " left";
    const std::size_t width = text.size();
    if (width < line->shown) text += std::string(line->shown - width, ' ');
    err << '\r' << text << std::flush;
    line->shown = std::max(width, line->shown);
  };
}

int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const CommandLineContext& context) {
  // The locks that the command takes are given back when it ends.
  struct LocksGivenBack {
    std::size_t before = output_locks_held();
    ~LocksGivenBack() { release_output_locks(before); }
  } locks;
  // The import writes measurement files and runs no dialog.
  if (argc > 1 && std::string(argv[1]) == "import") return run_import_command(argc - 1, argv + 1, out, err);
  // The efficiency tracing of a two-tube counter runs no dialog either.
  if (argc > 1 && std::string(argv[1]) == "tracing") return run_tracing_command(argc - 1, argv + 1, out, err);
  Request rq;
  if (const std::optional<int> status = parse(argc, argv, rq, out, err)) return *status;

  // Every input file is read once, checked, and handed to the run as read.
  Prepared p;
  BudgetCommand budget(rq.budget);
  FileRegistry files;
  try {
    prepare(rq, files, budget, err, p);
  } catch (const Error& e) {
    err << "zeplix7: " << without_control_characters(e.what()) << '\n';
    if (context.refused) context.refused(e);
    return e.exit_status();
  }
  if (context.inputs_read) context.inputs_read();
  BudgetRequest brq = budget_request(rq, p, context);
  if (budget.fixed_kb()) {
    if (const std::string problem = files.remove_earlier(); !problem.empty()) {
      err << "zeplix7: " << problem << '\n';
      return EXIT_INPUT;
    }
    if (p.decay)
      for (const std::string& line : p.spectrum.lines) err << "zeplix7: " << line << '\n';
    return budget.run_fixed_kb(brq, out, err);
  }

  complete_trace(p.trace, argc, argv, err);
  ResultsCollector collector(run_info(rq, p));
  print_run_header(out, p.trace, p.quenching.header);
  // What an earlier run left at the export destinations goes now: a failed
  // run must not leave the previous run's files beside its report.
  if (const std::string problem = files.remove_earlier(); !problem.empty()) {
    err << "zeplix7: " << problem << '\n';
    return EXIT_INPUT;
  }

  if (const int status = run_batch_dialog(rq, p, context, collector, budget, out, err); status != EXIT_DONE)
    return ended(out, err, status);
  // A report whose folder was removed or renamed during the run is lost:
  // the run must not name it as written.
  if (!rq.printer && !std::filesystem::exists(rq.report)) {
    err << "zeplix7: the report " << quoted(rq.report)
        << " is no longer there: its folder was removed or renamed during the run\n";
    return ended(out, err, EXIT_WRITE_FAILED);
  }
  RunResults results = collector.results();
  results.trace = p.trace;
  if (const std::string problem = write_exports(rq, results); !problem.empty()) {
    err << "zeplix7: " << problem << '\n';
    return ended(out, err, EXIT_WRITE_FAILED);
  }
  const int status = report_results(rq, results, budget, brq, out, err);
  if (status == EXIT_DONE && rq.mode == Command::efficiency && !rq.at_tdcr.empty())
    print_at_tdcr(out, rq, p, results);
  if (context.finished) context.finished(results, budget.report_budget());
  return ended(out, err, status);
}

}  // namespace zeplix
