#include "app/import_command.hpp"

#include <exception>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/file_registry.hpp"
#include "app/option_errors.hpp"
#include "driver/driver.hpp"
#include "output/atomic_file.hpp"
#include "import/import.hpp"
#include "output/output_file.hpp"
#include "input/input.hpp"
#include "input/reads.hpp"
#include "support/error.hpp"
#include "support/formatted.hpp"
#include "support/time.hpp"

namespace zeplix {

std::optional<std::string> read_back_measurement(const std::string& sources_name,
                                                 const std::vector<std::string>& sources,
                                                 const std::string& background_name,
                                                 const std::vector<std::string>* background) {
  const auto text = [](const std::vector<std::string>& lines) {
    std::string t;
    for (const std::string& l : lines) t += l + '\n';
    return t;
  };
  const FileLines source_file(sources_name, text(sources));
  std::optional<FileLines> background_file;
  if (background) background_file.emplace(background_name, text(*background));
  MeasurementSet set;
  try {
    if (const std::optional<MeasurementRefusal> r =
            read_measurement_files(background_file ? &*background_file : nullptr, source_file, set))
      return r->file + ": " + r->reason();
  } catch (const Error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

namespace {

// Parses the import's command line into `manifest` and `options`; returns
// the exit status when the command ends here (help, an error).
std::optional<int> parse_import(int argc, const char* const* argv, std::string& manifest,
                                import::ImportOptions& options, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Builds a source file and a background file in the measurement layout from counter\n"
      "output: the counter files (one per counting run) or a generic table of counts, listed\n"
      "in a TOML manifest (docs/formats.md). Rates are counts over each channel's live time;\n"
      "each record holds rate x the source's largest real time. Nothing is written when\n"
      "anything is refused.",
      "zeplix7 import");
  app.get_formatter()->column_width(24);
  options.read_back = read_back_measurement;
  app.add_option("MANIFEST", manifest, "The import manifest (TOML)")->required();
  app.add_option("--sources", options.sources_out, "Source file to write (SOURCES.DAT)")->option_text("FILE");
  app.add_option("--background", options.background_out, "Background file to write (BACKGR.DAT)")
      ->option_text("FILE");
  app.add_flag("--overwrite", options.overwrite, "Replace output files that exist already");
  app.footer(
      "Example:\n"
      "  zeplix7 import import.toml --sources SOURCES.DAT --background BACKGR.DAT\n"
      "  zeplix7 activity --nuclide H-3 --scintillator 1 --background BACKGR.DAT --sources SOURCES.DAT\n"
      "\n"
      "Beside each file written, FILE.runs.csv lists its counting runs (counter file, start,\n"
      "times, counts, settings, decay factor) and FILE.sha256 its inputs with their SHA-256.");
  if (const std::optional<int> status = parse_subcommand(app, argc, argv, "import", out, err)) return status;
  if (const std::string why = empty_path_option(app); !why.empty()) {
    err << "zeplix7 import: " << why << '\n';
    return EXIT_INPUT;
  }
  return std::nullopt;
}

// Every file of the import goes through the registry: each output is
// checked against every input and every other output, and locked, so that
// two imports never write one set of files at once.
// The inputs are declared with the identities of the files as the import
// read them (each is looked at once).
void declare_files(FileRegistry& files, const std::string& manifest, const import::ImportPlan& plan) {
  const import::ImportResult& r = plan.result;
  const auto declare = [&](const std::string& option, const import::FileDigest& d) {
    if (d.id)
      files.read_input(option, d.path, FileIdentity{static_cast<dev_t>(d.id->device), static_cast<ino_t>(d.id->inode)});
    else
      files.input(option, d.path);
  };
  declare("MANIFEST", r.sources.inputs.front());
  const auto declare_inputs = [&](const import::MeasurementFile& f) {
    for (std::size_t k = 1; k < f.inputs.size(); ++k) declare("the input " + f.inputs[k].path + " of " + manifest, f.inputs[k]);
  };
  declare_inputs(r.sources);
  if (r.background) declare_inputs(*r.background);
  for (const import::ImportOutput& o : plan.outputs) files.output(o.option, o.path);
  files.check();
  files.lock();
}

// Every file is written in full beside its place, then all are moved into
// place; a failure names what is in place already. Returns the exit status.
int write_outputs(const import::ImportPlan& plan, std::ostream& err) {
  StagedFiles staged(false);
  for (const import::ImportOutput& o : plan.outputs) staged.add(o.path, import::text_of_lines(o.lines));
  try {
    staged.commit();
  } catch (const Error& e) {
    std::string written;
    for (const std::string& w : staged.committed()) written += (written.empty() ? "" : ", ") + w;
    err << "zeplix7 import: " << e.what() << "\n"
        << (written.empty() ? std::string("Nothing is written.") : "Written already: " + written + ".") << "\n";
    return e.exit_status();
  }
  return EXIT_DONE;
}

// What each file was made from, its points and repetitions, and the
// import's warnings.
void tell_what_was_written(const import::ImportResult& r, const import::ImportOptions& options, std::ostream& out,
                           std::ostream& err) {
  // What each file was made from: the counter files, or the table.
  const auto from = [&](const import::MeasurementFile& f) {
    if (r.from_table) return std::string("from the table");
    const std::size_t n = f.inputs.size() - 1;  // the manifest is the first input
    return "from " + std::to_string(n) + " counter file" + (n == 1 ? "" : "s");
  };
  std::string reps;
  for (const int n : r.NR) reps += (reps.empty() ? "" : ",") + std::to_string(n);
  out << "zeplix7 import: " << options.sources_out << ": " << r.NS << " source" << (r.NS == 1 ? "" : "s") << ", "
      << r.NP << " points, repetitions " << reps << " (" << from(r.sources) << ")\n";
  if (r.background)
    out << "zeplix7 import: " << options.background_out << ": " << r.NP << " points, " << r.background_reps
        << " repetition" << (r.background_reps == 1 ? "" : "s") << " (" << from(*r.background) << ")\n";
  else
    out << "zeplix7 import: no background runs are listed, so no background file is written\n";
  if (r.source_runs.decay)
    out << "zeplix7 import: the source rates are corrected for decay to "
        << iso_utc(r.source_runs.decay->reference_time) << ", run by run\n";
  if (r.accidental_share) {
    // The share of the accidentals in the registered rates of all runs,
    // and the two-window estimate beside it as a cross-check.
    const auto shares = [](const import::AccidentalRates& a) {
      std::string t;
      for (std::size_t j = 0; j < a.size(); ++j)
        t += (j ? ", " : "") + std::string(import::CHANNEL_NAMES[j]) + " " + formatted("%.3g", 100.0 * a[j]) + " %";
      return t;
    };
    out << "zeplix7 import: accidental coincidences subtracted, from the singles and the coincidence window: "
        << shares(*r.accidental_share) << " of the registered rates\n";
    if (r.two_window_share)
      out << "zeplix7 import: the two-window estimate of the same (not applied): " << shares(*r.two_window_share)
          << "\n";
  }
  out << "zeplix7 import: beside each file, FILE.runs.csv holds its counting runs and FILE.sha256 its inputs\n";
  for (const std::string& w : r.warnings) err << "zeplix7 import: warning: " << w << "\n";
}

}  // namespace

int run_import_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::string manifest;
  import::ImportOptions options;
  if (const std::optional<int> status = parse_import(argc, argv, manifest, options, out, err)) return *status;
  try {
    const import::ImportPlan plan = import::plan_import(manifest, options);
    FileRegistry files;
    declare_files(files, manifest, plan);
    if (const int status = write_outputs(plan, err); status != EXIT_DONE) return status;
    tell_what_was_written(plan.result, options, out, err);
    // The files are written; a console that can no longer be written (a
    // pipe whose reader is gone) has lost what the import said of them.
    out.flush();
    if (!out.good()) {
      err << "zeplix7 import: the console output could not be written; it is incomplete\n";
      return EXIT_CONSOLE_LOST;
    }
    return EXIT_DONE;
  } catch (const std::exception&) {
    // A refusal, or a fault of the file system (say): the outputs are
    // written only at the end, so nothing is in place.
    return told_failure(err, "import", "Nothing is written.\n");
  }
}

}  // namespace zeplix
