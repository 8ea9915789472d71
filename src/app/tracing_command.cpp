// `zeplix7 tracing MANIFEST`: the manifest and the library read once and
// declared with every output to the file registry, the analysis, its
// outputs, and a summary of the result.
#include "app/tracing_command.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/decay_data.hpp"
#include "app/file_registry.hpp"
#include "app/option_errors.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"
#include "output/atomic_file.hpp"
#include "support/error.hpp"
#include "support/exit_status.hpp"
#include "support/file_bytes.hpp"
#include "support/formatted.hpp"
#include "support/sha256.hpp"
#include "support/strings.hpp"
#include "support/time.hpp"
#include "tracing/outputs.hpp"
#include "tracing/tracing.hpp"

namespace zeplix {

namespace {

// What the command line asks for. Paths left empty mean that the output is not wanted, and the
// numbers start at values that the options refuse, so that an option not given can be told from
// one given as 0.
struct TracingRequest {
  std::string manifest, json, csv, html;
  // A given 0 differs from no option: with 5000 draws in the manifest, `--monte-carlo 0` gives 0
  // draws, while -1 leaves the 5000.
  int draws = -1;  // -1: the manifest's
  long long seed = -1;
  int threads = 0;
};

// Fills `rq` from the options. A returned status ends the command with it; an empty optional lets
// the run go on.
std::optional<int> parse_tracing(int argc, const char* const* argv, TracingRequest& rq, std::ostream& out,
                                 std::ostream& err) {
  CLI::App app(
      "Activity concentration of a nuclide by efficiency tracing with a two-tube counter: a\n"
      "tracer of certified activity counted at several quench levels fixes the figure of merit\n"
      "of the two-tube model against the counter's quench-indicating parameter; the model gives\n"
      "the nuclide's efficiency at each sample vial's quench level. The vials, the tracer and\n"
      "the counter's setting are listed in a TOML manifest (docs/formats.md).",
      "zeplix7 tracing");
  app.get_formatter()->column_width(24);
  app.add_option("MANIFEST", rq.manifest, "The tracing manifest (TOML)")->required();
  app.add_option("--json", rq.json, "Write the analysis as JSON to FILE")->option_text("FILE");
  app.add_option("--csv", rq.csv, "Write the analysis as CSV files into DIR")->option_text("DIR");
  app.add_option("--html", rq.html, "Write the HTML report with its plots to FILE")->option_text("FILE");
  app.add_option("--monte-carlo", rq.draws, "Monte Carlo draws through the whole chain (0: none; default: the manifest's)")
      ->option_text("N")
      ->check(CLI::Range(0, 1000000));
  // The upper end is the largest signed 64-bit value, so a given seed converts to the unsigned
  // seed of the analysis unchanged, and -1 stays free to mean the manifest's.
  app.add_option("--seed", rq.seed, "Seed of the Monte Carlo (default: the manifest's)")
      ->option_text("S")
      ->check(CLI::Range(0LL, 9223372036854775807LL));
  app.add_option("--threads", rq.threads, "Monte Carlo draws evaluated at once (default: the hardware's)")
      ->option_text("N")
      ->check(CLI::Range(1, 256));
  app.footer(
      "Example:\n"
      "  zeplix7 tracing tracing.toml --json tracing.json --csv tracing --html tracing.html");
  return parse_subcommand(app, argc, argv, "tracing", out, err);
}

// Tells the registry which names in the `--csv` folder are this command's. The comparison is
// exact, case included, and takes its names from the tracing outputs, so no second list has to be
// kept in step.
bool is_tracing_csv(const std::string& name) {
  for (const std::string& n : tracing::csv_names())
    if (n == name) return true;
  return false;
}

// The whole file as bytes, or an Error with the reason. Callers parse and hash this one string, so
// the digest in the trace is that of the very content analysed, even if the file changes during
// the run.
std::string read_declared(const std::string& path) {
  std::string why;
  const std::optional<std::string> bytes = read_input_bytes(path, why);
  if (!bytes) throw Error::in_file(path, 0, "cannot be read: " + why);
  return *bytes;
}

// Every output of the run, written together or not at all: each in full
// beside its place, then all moved into place; a CSV folder that the run
// created goes again when the set cannot be written.
void write_outputs(const TracingRequest& rq, const tracing::Setup& setup, const tracing::Analysis& a,
                   const tracing::TracingTrace& trace) {
  namespace fs = std::filesystem;
  bool created = false;
  if (!rq.csv.empty()) {
    std::error_code ec;
    // Asked before the folder is made; afterwards it would exist in either case, and a failed run
    // could not tell its own folder from the user's.
    created = !fs::exists(rq.csv, ec);
    fs::create_directories(rq.csv, ec);
    if (ec || !fs::is_directory(rq.csv)) throw Error::write_failed(rq.csv, "the directory cannot be created");
  }
  StagedFiles set;
  try {
    if (!rq.json.empty()) set.add(rq.json, tracing::json_text(setup, a, trace));
    if (!rq.csv.empty())
      for (const tracing::TracingOutput& f : tracing::csv_files(setup, a))
        set.add((fs::path(rq.csv) / f.name).string(), f.text);
    if (!rq.html.empty()) set.add(rq.html, tracing::html_text(setup, a, trace));
    // Nothing is moved into place until every text has been made and added, so an Error from
    // making the HTML leaves the JSON unplaced too.
    set.commit();
  } catch (const Error&) {
    // The staged files go before the folder, because fs::remove deletes a directory only when it
    // is empty. Its error code is ignored so that the Error that is rethrown stays the one
    // reported.
    set.discard();
    std::error_code ignored;
    if (created) fs::remove(rq.csv, ignored);
    throw;
  }
}

}  // namespace

int run_tracing_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  TracingRequest rq;
  if (const std::optional<int> status = parse_tracing(argc, argv, rq, out, err)) return *status;
  try {
    // Every file goes through the registry before anything is written.
    FileRegistry files;
    files.input("MANIFEST", rq.manifest);
    const std::string manifest_bytes = read_declared(rq.manifest);
    const tracing::Manifest m = tracing::parse_manifest(manifest_bytes, rq.manifest);
    files.input("the library of " + rq.manifest, m.library);
    const std::string library_bytes = read_declared(m.library);
    // The nuclide's decay data: a nuclide of the project's PenNuc files, or
    // a file relative to the manifest's folder.
    std::optional<DecayData> decay;
    std::string decay_bytes;
    if (!m.nuclide_decay_data.empty()) {
      namespace fs = std::filesystem;
      const std::string& value = m.nuclide_decay_data;
      std::string path;
      try {
        // A relative file is taken from the manifest's folder, not the working directory:
        // `../data/x.txt` in `runs/t.toml` becomes `data/x.txt`. An absolute path replaces the
        // folder, as the path operator does. Any other value is looked up as a nuclide in the
        // decay data folder.
        path = names_a_file(value) ? (fs::path(rq.manifest).parent_path() / value).lexically_normal().string()
                                   : decay::pennuc_file(decay_data_folder(), value).string();
      } catch (const Error& e) {
        // Told again under the manifest's key, since the user has to correct the value there.
        throw Error::at_key(rq.manifest, "nuclide.decay_data", e.what());
      }
      files.input("the decay data of " + rq.manifest, path);
      decay_bytes = read_declared(path);
      decay = read_decay_data(path, decay_bytes);
      // Letter case is ignored, but another nuclide is refused: its spectrum would otherwise give
      // an efficiency under the wrong name.
      if (lower(decay->nuclide) != lower(m.nuclide))
        throw Error::at_key(rq.manifest, "nuclide.decay_data",
                            "the decay data " + path + " are of " + decay->nuclide + ", the nuclide is " + m.nuclide);
    }
    if (!rq.json.empty()) files.output("--json", rq.json);
    if (!rq.html.empty()) files.output("--html", rq.html);
    if (!rq.csv.empty()) files.folder("--csv", rq.csv, is_tracing_csv);
    files.check();
    files.lock();
    // Parsed from the bytes already read. This and the setup come before remove_earlier, so a
    // library or manifest refused here throws before that step is reached.
    const FileLines library_lines(m.library, library_bytes);
    tracing::Setup setup;
    if (decay) {
      const NuclideEntry entry = decay_data_entry(*decay);
      setup = tracing::make_setup(m, read_library_entries(library_lines), &entry);
      // Set after make_setup, because the model is built from the nuclide parameters that the
      // setup holds.
      setup.nuclide_model = decay_efficiency_model(*decay, setup.nuclide_parameters);
    } else {
      setup = tracing::make_setup(m, read_library_entries(library_lines));
    }
    // An empty text means success; any other ends the run before the analysis.
    if (const std::string problem = files.remove_earlier(); !problem.empty()) {
      err << "zeplix7 tracing: " << problem << '\n';
      return EXIT_INPUT;
    }
    const int draws = rq.draws >= 0 ? rq.draws : m.monte_carlo_draws;
    const std::uint64_t seed = rq.seed >= 0 ? static_cast<std::uint64_t>(rq.seed) : m.seed;
    const tracing::Analysis a = tracing::analyse(setup, draws, seed, rq.threads);

    tracing::TracingTrace trace;
    trace.program_version = ZEPLIX_VERSION;
    for (int i = 0; i < argc; ++i) trace.command_line.push_back(argv[i]);
    trace.inputs.push_back({"manifest", rq.manifest, sha256_hex(manifest_bytes)});
    trace.inputs.push_back({"library", m.library, sha256_hex(library_bytes)});
    if (decay) trace.inputs.push_back({"decay_data", decay->file, sha256_hex(decay_bytes)});
    // Written before the result is judged, so a failed analysis still leaves its outputs, which
    // carry the reasons.
    write_outputs(rq, setup, a, trace);

    const tracing::Evaluation& e = a.nominal;
    // Warnings and failures go to the error stream, the result to the output stream, so the two
    // can be redirected apart.
    for (const tracing::Warning& w : e.warnings)
      err << "zeplix7 tracing: " << (w.failure ? "failure: " : "warning: ") << w.text << '\n';
    if (e.failed()) {
      out << "zeplix7 tracing: the analysis failed: no result\n";
      return EXIT_FAILED_ANALYSIS;
    }
    // The percentage is u_c relative to the activity: 0.1 on 12.5 kBq/g shows as 0.8 %.
    out << "zeplix7 tracing: " << setup.nuclide.name << " by efficiency tracing with " << setup.tracer.name << ", "
        << e.tracer.size() << " tracer and " << e.samples.size() << " sample vials\n"
        << "zeplix7 tracing: activity concentration "
        << formatted("%.6g kBq/g, u_c %.3g kBq/g (%.3g %%), U (k = 2) %.3g kBq/g at ", e.activity, a.u_c,
                     100 * a.u_c / e.activity, a.U)
        << iso_utc(m.reference_time) << '\n';
    if (a.monte_carlo)
      out << "zeplix7 tracing: Monte Carlo, "
          << formatted("%d draws: mean %.6g kBq/g, standard deviation %.3g kBq/g, 95 %% interval %.6g to %.6g kBq/g",
                       a.monte_carlo->draws, a.monte_carlo->mean, a.monte_carlo->standard_deviation,
                       a.monte_carlo->low, a.monte_carlo->high)
          << '\n';
    return EXIT_DONE;
  } catch (const std::exception&) {
    // Standard library exceptions, such as those of the filesystem calls, end here as well as
    // Errors, so they too become an exit status instead of leaving the command.
    return told_failure(err, "tracing");
  }
}

}  // namespace zeplix
