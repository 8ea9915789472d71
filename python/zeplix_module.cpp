// The compiled part of the Python package `zeplix`: the program's own
// routines behind a few calls. An analysis runs the batch command itself
// (run_command_line), in this process, with the options that the Python
// arguments stand for, so that every check, message, number and export is
// the command's; the efficiencies come from the run's own model; the
// measurement files are read by the program's reader. The Python layer
// (zeplix/__init__.py) turns what this gives into arrays and objects.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/efficiency_query.hpp"
#include "app/file_registry.hpp"
#include "app/import_command.hpp"
#include "export/csv.hpp"
#include "export/diagnostics.hpp"
#include "export/html_report.hpp"
#include "export/json.hpp"
#include "export/plots.hpp"
#include "import/import.hpp"
#include "input/input.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace py = pybind11;
using namespace zeplix;

namespace {

// The Python class of every refusal (zeplix.ZeplixError), set by the
// package when it is imported.
py::object& error_class() {
  static py::object* cls = new py::object();  // never destroyed: it outlives the interpreter's teardown
  return *cls;
}

// A refusal as the Python exception carries it: the message, where (file,
// line, key) and the command line's exit status.
struct Refusal {
  std::string message, file, key;
  int line = 0;
  int status = EXIT_INPUT;
};

struct RefusalError : std::exception {
  Refusal r;
  explicit RefusalError(Refusal refusal) : r(std::move(refusal)) {}
  const char* what() const noexcept override { return r.message.c_str(); }
};

Refusal refusal_of(const Error& e) { return {e.what(), e.file(), e.key(), e.line(), e.exit_status()}; }

[[noreturn]] void refuse(const std::string& message, const std::string& key, int status = EXIT_INPUT) {
  throw RefusalError({message, "", key, 0, status});
}

// ---- Private scratch folders ------------------------------------------------

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zeplix-python-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) refuse("a private scratch folder cannot be created in " + pattern, "", EXIT_WRITE_FAILED);
    path_ = buf.data();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  f.close();
  if (!f) refuse(path + " could not be written", "", EXIT_WRITE_FAILED);
}

// ---- Efficiencies ------------------------------------------------------------

// The columns of every efficiency answer, in order.
const std::vector<std::string> EFFICIENCY_COLUMNS = {"kb", "eta0", "eta1", "eta2", "eta3", "tdcr", "phel",
                                                     "ab", "bc",  "ac",   "t",    "d",    "two_tube"};

// The model of an efficiency question, made once from the options.
class Efficiency {
 public:
  explicit Efficiency(const EfficiencyRequest& rq) : calc_(rq) {}

  // Rows of EFFICIENCY_COLUMNS for n questions: by kind "fom" (three tube
  // figures of merit in a, b, c), "eta0" (symmetric tubes, ETA0 in a) or
  // "tdcr" (symmetric tubes, TDCR in a). A TDCR that no ETA0 gives is a
  // row of NaN beside its kB and TDCR.
  py::array_t<double> rows(const std::string& kind, const std::vector<double>& kb, const std::vector<double>& a,
                           const std::vector<double>& b, const std::vector<double>& c) const {
    const std::size_t n = kb.size();
    const std::size_t w = EFFICIENCY_COLUMNS.size();
    std::vector<double> out(n * w, std::nan(""));
    {
      py::gil_scoped_release unlocked;
      std::map<double, std::unique_ptr<const ModelAtKb>> three;
      std::map<double, std::unique_ptr<const TwoTubeAtKb>> two;
      for (std::size_t i = 0; i < n; ++i) {
        auto& M = three[kb[i]];
        if (!M) M = calc_.at_kb(kb[i]);
        auto& M2 = two[kb[i]];
        if (!M2) M2 = calc_.two_tube_at_kb(kb[i]);
        std::optional<EfficiencyAnswer> r;
        if (kind == "fom")
          r = efficiency_at(*M, kb[i], a[i], b[i], c[i]);
        else if (kind == "eta0")
          r = efficiency_symmetric(*M, kb[i], a[i]);
        else
          r = efficiency_at_tdcr(*M, kb[i], a[i]);
        double* row = &out[i * w];
        row[0] = kb[i];
        if (!r) {
          row[5] = a[i];
          continue;
        }
        const double values[] = {r->kb, r->eta0, r->eta1, r->eta2, r->eta3, r->tdcr, static_cast<double>(r->phel),
                                 r->ab, r->bc,   r->ac,   r->t,    r->d};
        for (std::size_t k = 0; k < 12; ++k) row[k] = values[k];
        // The two-tube counter at the same light: its two tubes share the
        // detector figure of merit ETA0 (detector/two_tube.hpp).
        row[12] = M2->symmetric(r->eta0);
      }
    }
    py::array_t<double> result({n, w});
    std::copy(out.begin(), out.end(), result.mutable_data());
    return result;
  }

  std::string radionuclide() const { return calc_.radionuclide(); }
  std::string scintillator() const { return calc_.scintillator(); }
  std::vector<std::string> lines() const { return calc_.lines(); }

 private:
  EfficiencyCalculator calc_;
};

// ---- Measurements ------------------------------------------------------------

// A measurement as the program reads it: the text of the source file and
// of the background file (none: no background), each under its name, and
// what the reader found in them. A measurement read from files keeps their
// paths, so that an analysis reads them as the command does (with the run
// table and the digest list beside them); one made from arrays or imported
// without destinations is written, for the analysis, into a scratch folder.
class Measurement {
 public:
  std::string sources_name, sources_text, sources_path;
  std::optional<std::string> background_name, background_text, background_path;
  MeasurementDetails details;
  MeasurementSet set;
  std::shared_ptr<Scratch> owned;  // the folder of an import written for this object only

  // Reads the texts with the program's reader: a refusal or a read error
  // is a RefusalError naming the file, the line and what was expected.
  void check() {
    const FileLines src(sources_name, sources_text);
    std::optional<FileLines> bg;
    if (background_text) bg.emplace(*background_name, *background_text);
    try {
      if (const std::optional<MeasurementRefusal> r = read_measurement_files(bg ? &*bg : nullptr, src, set, &details))
        throw Error::refused_file(r->file, r->reason());
    } catch (const Error& e) {
      throw RefusalError(refusal_of(e));
    }
  }
};

std::string read_text(const std::string& option, const std::string& path) {
  FileLines f = FileLines::held(path);
  if (!f.ok()) throw RefusalError({option + ": \"" + path + "\" cannot be read: " + f.why(), path, option, 0, EXIT_INPUT});
  return *f.held_bytes();
}

std::shared_ptr<Measurement> read_measurement(const std::string& sources, const std::optional<std::string>& background) {
  auto m = std::make_shared<Measurement>();
  m->sources_name = m->sources_path = sources;
  m->sources_text = read_text("sources", sources);
  if (background) {
    m->background_name = m->background_path = *background;
    m->background_text = read_text("background", *background);
  }
  m->check();
  return m;
}

// The text of one file in the measurement layout, written by the
// program's writer of that layout (the import's).
std::string layout_text(const std::string& name, const std::string& nuclide, const std::string& date,
                        const std::string& description, const std::vector<double>& masses,
                        const std::vector<double>& point_values, const std::vector<double>& times,
                        const std::vector<int>& repetitions, const std::vector<std::vector<double>>& records) {
  import::MeasurementFile f;
  f.NOMFIC = name;
  f.NUCL = nuclide;
  f.NUCL.resize(9, ' ');
  f.DATE = date;
  f.INFS = description;
  f.masses_mg = masses;
  f.point_values = point_values;
  for (std::size_t s = 0; s < times.size(); ++s) {
    import::MeasurementFile::Source src;
    src.T = static_cast<float>(times[s]);
    src.NR = repetitions[s];
    const std::vector<double>& r = records[s];
    for (std::size_t k = 0; k + 5 <= r.size(); k += 5) src.records.push_back({r[k], r[k + 1], r[k + 2], r[k + 3], r[k + 4]});
    f.sources.push_back(std::move(src));
  }
  try {
    return import::text_of_lines(import::measurement_lines(f));
  } catch (const Error& e) {
    throw RefusalError({name + ": " + e.what(), name, "", 0, e.exit_status()});
  }
}

// Records by point and repetition as an array (points, repetitions, 5).
py::array_t<double> counts_array(const std::vector<std::vector<CountRecord>>& record) {
  const std::size_t np = record.size(), nr = np ? record[0].size() : 0;
  py::array_t<double> a({np, nr, std::size_t{MAXCH}});
  auto v = a.mutable_unchecked<3>();
  for (std::size_t p = 0; p < np; ++p)
    for (std::size_t r = 0; r < nr; ++r)
      for (std::size_t k = 0; k < MAXCH; ++k) v(p, r, k) = record[p][r](static_cast<int>(k) + 1);
  return a;
}

py::dict measurement_arrays(const Measurement& m) {
  py::dict d;
  const MeasurementCounts& c = m.details.counts;
  py::list counts;
  std::vector<double> masses, times;
  std::vector<int> reps;
  for (const SourceCounts& s : c.source) {
    counts.append(counts_array(s.record));
    masses.push_back(s.MASS);
    times.push_back(s.T);
    reps.push_back(s.NR);
  }
  d["counts"] = counts;
  d["masses"] = masses;
  d["times"] = times;
  d["repetitions"] = reps;
  d["points"] = c.NP;
  const BackgroundCounts& b = c.background;
  if (b.present) {
    d["background_counts"] = counts_array(b.record);
    d["background_time"] = static_cast<double>(b.TMP);
  } else {
    d["background_counts"] = py::none();
    d["background_time"] = py::none();
  }
  const MeasurementHead& h = m.details.source_head;
  d["name"] = h.NOMFIC;
  d["nuclide"] = h.NUCL;
  d["date"] = h.DATE;
  d["description"] = h.INFS;
  return d;
}

// ---- Analysis -------------------------------------------------------------------

// One analysis at a time: the command keeps process-wide state (the output
// locks, the temporary files of the exports).
std::mutex& analysis_mutex() {
  static std::mutex m;
  return m;
}

// What an analysis gives: the command's results and its budget, its exit
// status, and what it printed and wrote.
class Result {
 public:
  RunResults results;
  std::optional<ReportBudget> budget;
  int status = 0;
  std::string summary, messages, report, console, budget_json;

  std::string json() const { return results_json(results); }
  std::string html() const { return html_report(results, budget ? &*budget : nullptr); }

  // An export of the result, through the file registry as the command
  // writes its own: no export may be an input of the run or overwrite one;
  // a destination in use by another run is refused; what an earlier run
  // left there goes first.
  void write(const std::string& kind, const std::string& path) const {
    const std::size_t locks = output_locks_held();
    struct Given {
      std::size_t n;
      ~Given() { release_output_locks(n); }
    } given{locks};
    std::string problem;
    try {
      FileRegistry files;
      for (const InputFileTrace& t : results.trace.inputs) files.optional_input("the input of role " + t.role, t.name);
      const std::string option = kind == "html" ? "--html" : "--" + kind;
      if (kind == "json" || kind == "html")
        files.output(option, path);
      else if (kind == "csv")
        files.folder(option, path, is_csv_file_name);
      else
        files.folder(option, path, is_plot_file_name);
      files.check();
      files.lock();
      problem = files.remove_earlier();
      if (problem.empty()) {
        if (kind == "json") problem = write_results_json(results, path);
        if (kind == "csv") problem = write_results_csv(results, path);
        if (kind == "plots") problem = write_plots(results, path);
        if (kind == "html") problem = write_html_report(results, budget ? &*budget : nullptr, path);
      }
    } catch (const Error& e) {
      throw RefusalError(refusal_of(e));
    }
    if (!problem.empty()) throw RefusalError({problem, path, "", 0, EXIT_WRITE_FAILED});
  }
};

// The arguments of an analysis, as the command's options.
struct AnalysisArgs {
  std::string library, nuclide, scintillator;
  std::vector<std::string> kb, eta0;
  std::optional<std::string> budget;
  int monte_carlo = 0;
  std::optional<std::uint64_t> seed;
  int threads = 0;
  std::vector<std::string> options;  // spectrum, quenching and budget options, as given on a command line
};

std::shared_ptr<Result> run_analysis(const Measurement& m, const AnalysisArgs& a, const py::object& progress) {
  // Waited for without the GIL: the analysis that holds the lock may need
  // it for its progress callback.
  std::unique_lock<std::mutex> one_at_a_time(analysis_mutex(), std::defer_lock);
  {
    py::gil_scoped_release unlocked;
    one_at_a_time.lock();
  }
  Scratch scratch;
  // The counting files: as named when they were read, else written out.
  std::string sources = m.sources_path, background = m.background_path.value_or("");
  if (sources.empty()) {
    sources = scratch.file(std::filesystem::path(m.sources_name).filename().string());
    put(sources, m.sources_text);
  }
  if (m.background_text && background.empty()) {
    std::string name = std::filesystem::path(*m.background_name).filename().string();
    if (scratch.file(name) == sources) name = "background-" + name;
    background = scratch.file(name);
    put(background, *m.background_text);
  }
  std::vector<std::string> args = {"zeplix7", "activity", "--library", a.library, "--nuclide", a.nuclide,
                                   "--scintillator", a.scintillator, "--sources", sources};
  if (m.background_text)
    args.insert(args.end(), {"--background", background});
  else
    args.push_back("--no-background");
  const std::string report = scratch.file("CALC.RES"), console = scratch.file("console.txt"),
                    budget_json = scratch.file("budget.json");
  args.insert(args.end(), {"--report", report, "--transcript", console});
  if (!a.kb.empty()) {
    std::string list;
    for (const std::string& k : a.kb) list += (list.empty() ? "" : ",") + k;
    args.insert(args.end(), {"--kb", list});
  }
  for (const std::string& e : a.eta0) args.insert(args.end(), {"--eta0", e});
  if (a.threads > 0) args.insert(args.end(), {"--threads", std::to_string(a.threads)});
  if (a.budget) {
    args.insert(args.end(), {"--budget", *a.budget, "--budget-json", budget_json});
    if (a.monte_carlo > 0) args.insert(args.end(), {"--monte-carlo", std::to_string(a.monte_carlo)});
    if (a.seed) args.insert(args.end(), {"--seed", std::to_string(*a.seed)});
  }
  args.insert(args.end(), a.options.begin(), a.options.end());

  auto result = std::make_shared<Result>();
  std::optional<Refusal> refused;
  bool finished = false;
  std::optional<py::error_already_set> callback_error;
  CommandLineContext context;
  context.threads = 0;
  if (!progress.is_none())
    context.on_progress = [&](const PassProgress& p) {
      py::gil_scoped_acquire locked;
      if (callback_error) return;
      try {
        py::dict d;
        d["sources"] = p.sources;
        d["passes_done"] = p.passes_done;
        d["passes_total"] = p.passes_total;
        d["searches_done"] = p.searches_done;
        d["searches_total"] = p.searches_total;
        progress(d);
      } catch (py::error_already_set& e) {
        callback_error = std::move(e);
      }
    };
  context.refused = [&](const Error& e) { refused = refusal_of(e); };
  context.finished = [&](const RunResults& r, const ReportBudget* b) {
    result->results = r;
    if (b) result->budget = *b;
    finished = true;
  };
  std::vector<const char*> argv;
  for (const std::string& s : args) argv.push_back(s.c_str());
  std::ostringstream out, err;
  {
    py::gil_scoped_release unlocked;
    result->status = run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, context);
  }
  if (callback_error) throw std::move(*callback_error);
  result->summary = out.str();
  result->messages = err.str();
  if (refused) {
    refused->status = result->status;
    throw RefusalError(*refused);
  }
  if (!finished) {
    // The command ended before its results (a write that failed, a dialog
    // that stopped): its message says why.
    std::string message = result->messages;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw RefusalError({message.empty() ? "the analysis ended with status " + std::to_string(result->status) : message,
                        "", "", 0, result->status});
  }
  // A measurement without files of its own was analysed from scratch files
  // that are gone now: the trace names it by the names it was given.
  for (InputFileTrace& t : result->results.trace.inputs) {
    if (t.role == "sources" && m.sources_path.empty()) t.name = m.sources_name;
    if (t.role == "background" && m.background_text && !m.background_path) t.name = *m.background_name;
  }
  if (m.sources_path.empty()) result->results.info.sources = m.sources_name;
  if (m.background_text && !m.background_path) result->results.info.background = *m.background_name;
  result->report = slurp(report);
  result->console = slurp(console);
  if (std::filesystem::exists(budget_json)) result->budget_json = slurp(budget_json);
  // The files a measurement was read from must hold what was read then:
  // the analysis read them again.
  for (const InputFileTrace& t : result->results.trace.inputs) {
    const std::string* text = nullptr;
    if (t.role == "sources" && !m.sources_path.empty()) text = &m.sources_text;
    if (t.role == "background" && m.background_path) text = &*m.background_text;
    if (text && sha256_hex(*text) != t.sha256)
      throw RefusalError({t.name + " is not what it was when the measurement was read: it changed since", t.name,
                          "", 0, EXIT_INPUT});
  }
  return result;
}

// ---- Import --------------------------------------------------------------------

std::shared_ptr<Measurement> import_counter(const std::string& manifest, const std::optional<std::string>& sources,
                                            const std::optional<std::string>& background, bool overwrite) {
  std::shared_ptr<Scratch> scratch;
  std::string src = sources.value_or(""), bg = background.value_or("");
  if (src.empty() || bg.empty()) scratch = std::make_shared<Scratch>();
  if (src.empty()) src = scratch->file("SOURCES.DAT");
  if (bg.empty()) bg = scratch->file("BACKGR.DAT");
  import::ImportOptions options;
  options.sources_out = src;
  options.background_out = bg;
  options.overwrite = overwrite;
  options.read_back = read_back_measurement;
  std::optional<import::ImportPlan> plan;
  std::optional<Refusal> refused;
  {
    py::gil_scoped_release unlocked;
    try {
      // Built and checked without writing, for the refusal's place; then the
      // command writes it as `zeplix7 import` does.
      plan = import::plan_import(manifest, options);
    } catch (const Error& e) {
      refused = refusal_of(e);
    }
  }
  if (refused) throw RefusalError(*refused);
  std::vector<std::string> args = {"import", manifest, "--sources", src, "--background", bg};
  if (overwrite) args.push_back("--overwrite");
  std::vector<const char*> argv;
  for (const std::string& s : args) argv.push_back(s.c_str());
  std::ostringstream out, err;
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one_at_a_time(analysis_mutex());
    const std::size_t locks = output_locks_held();
    status = run_import_command(static_cast<int>(argv.size()), argv.data(), out, err);
    release_output_locks(locks);
  }
  if (status != EXIT_DONE) {
    std::string message = err.str();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw RefusalError({message, manifest, "", 0, status});
  }
  const bool has_background = plan->result.background.has_value();
  auto m = read_measurement(src, has_background ? std::optional<std::string>(bg) : std::nullopt);
  m->owned = scratch;
  return m;
}

}  // namespace

PYBIND11_MODULE(_zeplix, mod) {
  mod.doc() = "The compiled part of zeplix: the program's own routines (see the package zeplix).";

  mod.def("_set_error_class", [](py::object cls) { error_class() = std::move(cls); });
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const RefusalError& e) {
      const Refusal& r = e.r;
      if (!error_class()) {
        PyErr_SetString(PyExc_RuntimeError, r.message.c_str());
        return;
      }
      py::object err = error_class()(r.message, r.file.empty() ? py::object(py::none()) : py::str(r.file),
                                     r.line > 0 ? py::object(py::int_(r.line)) : py::object(py::none()),
                                     r.key.empty() ? py::object(py::none()) : py::str(r.key), r.status);
      PyErr_SetObject(error_class().ptr(), err.ptr());
    } catch (const Error& e) {
      if (!error_class()) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return;
      }
      py::object err = error_class()(std::string(e.what()),
                                     e.file().empty() ? py::object(py::none()) : py::str(e.file()),
                                     e.line() > 0 ? py::object(py::int_(e.line())) : py::object(py::none()),
                                     e.key().empty() ? py::object(py::none()) : py::str(e.key()), e.exit_status());
      PyErr_SetObject(error_class().ptr(), err.ptr());
    }
  });

  mod.attr("EFFICIENCY_COLUMNS") = EFFICIENCY_COLUMNS;
  mod.attr("MAX_KB") = MAX_PHYSICAL_KB;

  py::class_<Efficiency>(mod, "Efficiency")
      .def(py::init([](const std::string& library, const std::string& nuclide, const std::string& scintillator,
                       const std::string& spectrum, const std::string& spectra,
                       const std::vector<std::string>& shape_factor, const std::vector<std::string>& mixture,
                       const std::string& stopping_power, const std::string& wall_effect,
                       const std::string& quenching) {
             EfficiencyRequest rq;
             rq.library = library;
             rq.nuclide = nuclide;
             rq.scintillator = scintillator;
             rq.spectrum.spectrum = spectrum;
             rq.spectrum.spectra = spectra;
             rq.spectrum.shape_factor = shape_factor;
             rq.spectrum.mixture = mixture;
             rq.quenching.stopping_power = stopping_power;
             rq.quenching.wall_effect = wall_effect;
             rq.quenching.rule = quenching;
             return std::make_unique<Efficiency>(rq);
           }),
           py::arg("library"), py::arg("nuclide"), py::arg("scintillator"), py::arg("spectrum"), py::arg("spectra"),
           py::arg("shape_factor"), py::arg("mixture"), py::arg("stopping_power"), py::arg("wall_effect"),
           py::arg("quenching"))
      .def("rows", &Efficiency::rows)
      .def_property_readonly("radionuclide", &Efficiency::radionuclide)
      .def_property_readonly("scintillator", &Efficiency::scintillator)
      .def_property_readonly("lines", &Efficiency::lines);

  py::class_<Measurement, std::shared_ptr<Measurement>>(mod, "Measurement")
      .def_property_readonly("sources_name", [](const Measurement& m) { return m.sources_name; })
      .def_property_readonly("background_name", [](const Measurement& m) { return m.background_name; })
      .def_property_readonly("sources_text", [](const Measurement& m) { return m.sources_text; })
      .def_property_readonly("background_text", [](const Measurement& m) { return m.background_text; })
      .def_property_readonly("sources_path",
                             [](const Measurement& m) { return m.sources_path.empty() ? std::optional<std::string>() : m.sources_path; })
      .def_property_readonly("background_path", [](const Measurement& m) { return m.background_path; })
      .def("arrays", &measurement_arrays);

  mod.def("read_measurement", &read_measurement, py::arg("sources"), py::arg("background"));
  mod.def(
      "measurement_from_text",
      [](const std::string& sources_name, const std::string& sources_text, const std::optional<std::string>& background_name,
         const std::optional<std::string>& background_text) {
        auto m = std::make_shared<Measurement>();
        m->sources_name = sources_name;
        m->sources_text = sources_text;
        m->background_name = background_name;
        m->background_text = background_text;
        m->check();
        return m;
      },
      py::arg("sources_name"), py::arg("sources_text"), py::arg("background_name"), py::arg("background_text"));
  mod.def("layout_text", &layout_text, py::arg("name"), py::arg("nuclide"), py::arg("date"), py::arg("description"),
          py::arg("masses"), py::arg("point_values"), py::arg("times"), py::arg("repetitions"), py::arg("records"));
  mod.def("import_counter", &import_counter, py::arg("manifest"), py::arg("sources"), py::arg("background"),
          py::arg("overwrite"));

  py::class_<Result, std::shared_ptr<Result>>(mod, "Result")
      .def("to_json", &Result::json)
      .def("html", &Result::html)
      .def("write", &Result::write, py::arg("kind"), py::arg("path"))
      .def_readonly("status", &Result::status)
      .def_readonly("summary", &Result::summary)
      .def_readonly("messages", &Result::messages)
      .def_readonly("report", &Result::report)
      .def_readonly("console", &Result::console)
      .def_readonly("budget_json", &Result::budget_json);

  py::class_<AnalysisArgs>(mod, "AnalysisArgs")
      .def(py::init<>())
      .def_readwrite("library", &AnalysisArgs::library)
      .def_readwrite("nuclide", &AnalysisArgs::nuclide)
      .def_readwrite("scintillator", &AnalysisArgs::scintillator)
      .def_readwrite("kb", &AnalysisArgs::kb)
      .def_readwrite("eta0", &AnalysisArgs::eta0)
      .def_readwrite("budget", &AnalysisArgs::budget)
      .def_readwrite("monte_carlo", &AnalysisArgs::monte_carlo)
      .def_readwrite("seed", &AnalysisArgs::seed)
      .def_readwrite("threads", &AnalysisArgs::threads)
      .def_readwrite("options", &AnalysisArgs::options);
  mod.def("analyse", &run_analysis, py::arg("measurement"), py::arg("args"), py::arg("progress"));
}
