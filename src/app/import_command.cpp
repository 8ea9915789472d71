#include "app/import_command.hpp"

#include <exception>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "import/import.hpp"
#include "support/time.hpp"

namespace zeplix {

int run_import_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Builds a source file and a background file in the measurement layout from counter\n"
      "output: the counter files (one per counting run) or a generic table of counts, listed\n"
      "in a TOML manifest (docs/formats.md). Rates are counts over each channel's live time;\n"
      "each record holds rate x the source's largest real time. Nothing is written when\n"
      "anything is refused.",
      "zeplix7 import");
  app.get_formatter()->column_width(24);
  std::string manifest;
  import::ImportOptions options;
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "zeplix7 import: " << e.what() << "\nRun 'zeplix7 import --help' for the options.\n";
    return 2;
  }

  try {
    const import::ImportResult r = import::import_measurement(manifest, options);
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
    out << "zeplix7 import: beside each file, FILE.runs.csv holds its counting runs and FILE.sha256 its inputs\n";
    for (const std::string& w : r.warnings) err << "zeplix7 import: warning: " << w << "\n";
    return 0;
  } catch (const import::ImportError& e) {
    err << "zeplix7 import: " << e.what() << "\nNothing is written.\n";
    return 2;
  } catch (const std::exception& e) {
    // A fault of the file system (say): the outputs are written only at the
    // end, so nothing is in place either.
    err << "zeplix7 import: " << e.what() << "\nNothing is written.\n";
    return 2;
  }
}

}  // namespace zeplix
