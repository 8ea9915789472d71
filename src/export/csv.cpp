/*
 * Turns the results of a run into CSV tables and puts them into one directory as a set.
 * write_results_csv has run_files build the tables in memory as CsvFile objects, hands their texts
 * one by one to a StagedFiles, and commits that set last. A failure on the way ends in one cleanup
 * and a reason in words. Rows are joined from fields as they come, with no quoting at that level,
 * so free text has to pass through csv_text before it reaches a row. Numbers go through the num
 * overloads, and optional data becomes an empty field, a missing key or a missing file.
 */
#include "export/csv.hpp"

#include "output/atomic_file.hpp"
#include "export/diagnostics.hpp"
#include "export/text.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

namespace zeplix {

// NaN and the infinities are spelled out before the conversion, so a NaN reads "nan" whatever its
// sign bit. to_chars without a precision gives the shortest text that reads back the same; for a
// double that is at most 24 characters, as in -2.2250738585072014e-308, so the buffer of 32 holds
// it.
std::string csv_number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// The parameter has to stay a float, because its type selects the to_chars overload. Widened to
// double first, the value would be written with the extra digits of its binary form.
std::string csv_stated(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest form of the float
  return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

std::string csv_text(const std::string& s) { return csv_field(s); }

namespace {

// The overloads let a row mix number types under one name. A std::size_t fits none of them exactly
// and would be ambiguous, so such counts go through std::to_string instead.
std::string num(double v) { return csv_number(v); }
std::string num(float v) { return csv_number(static_cast<double>(v)); }
std::string num(int v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "true" : "false"; }

// Several texts in one field, separated by "; ".
std::vector<std::string> warning_field(const std::vector<Warning>& w, std::string Warning::*field) {
  // The member pointer picks the text or the code. Two calls on the same list give the same order,
  // so the entries of the two columns correspond by position.
  std::vector<std::string> v;
  for (const Warning& x : w) v.push_back(x.*field);
  return v;
}

// Quoting comes after joining, so that the whole list is one field: "a" and "b, c" become a; b, c
// and are then quoted once for the comma.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += (s.empty() ? "" : "; ") + t;
  return csv_text(s);
}

// One CSV file, written row by row, each row ended by a line feed.
class CsvFile {
 public:
  // The header goes into the text at once, so a table that gets no rows still has its column
  // names. Nothing is staged before close.
  CsvFile(const std::filesystem::path& path, std::initializer_list<const char*> header)
      : path_(path) {
    std::string line;
    for (const char* h : header) line += (line.empty() ? "" : ",") + std::string(h);
    row_text(line);
  }
  // Expects fields already fit for CSV, in the order and number of the header's columns; neither
  // is checked here.
  void row(std::initializer_list<std::string> fields) {
    std::string line;
    // A flag rather than a test for an empty line, because the first field may itself be empty: ""
    // and "a" must give ",a". Testing the line would drop that comma and shift the columns.
    bool first = true;
    for (const std::string& f : fields) {
      if (!first) line += ',';
      line += f;
      first = false;
    }
    row_text(line);
  }
  // Empty, or why the file could not be written: it is staged in `set`,
  // which puts it in place with the other files of the run.
  std::string close(StagedFiles& set) {
    // Staging reports trouble by throwing Error, which becomes the returned text here. Other
    // exceptions pass through to the caller.
    try {
      set.add(path_.string(), text_);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

 private:
  void row_text(const std::string& line) { (text_ += line) += '\n'; }
  std::filesystem::path path_;
  std::string text_;
};

// The rows of run.csv: one key and its value each.
class KeyValues {
 public:
  explicit KeyValues(CsvFile& f) : f_(f) {}
  void operator()(const std::string& key, const std::string& value) { f_.row({key, value}); }

 private:
  // Held by reference, so the CsvFile must outlive this object and must not be moved while rows
  // are still being added through it.
  CsvFile& f_;
};

// The program, the time, the command line and every input file with its
// digest, and the lists it was made from.
void trace_rows(KeyValues& kv, const RunInfo& in, const RunTrace& t) {
  kv("layout", "zeplix7-results");
  kv("layout_version", num(EXPORT_LAYOUT_VERSION));
  kv("program_version", csv_text(in.program_version));
  kv("build", csv_text(t.build));
  kv("analysis_time_utc", t.analysis_time);
  // Numbered from 0, whereas the input files below are numbered from 1.
  for (std::size_t k = 0; k < t.command_line.size(); ++k)
    kv("command_line_" + std::to_string(k), csv_text(t.command_line[k]));
  for (std::size_t k = 0; k < t.inputs.size(); ++k) {
    const InputFileTrace& input = t.inputs[k];
    const std::string prefix = "input_" + std::to_string(k + 1) + "_";
    kv(prefix + "role", input.role);
    kv(prefix + "file", csv_text(input.name));
    kv(prefix + "size_bytes", std::to_string(input.size));
    kv(prefix + "sha256", input.sha256);
    // Without a run table the two keys are left out, not written empty, so a reader has to allow
    // for their absence.
    if (input.runs) {
      kv(prefix + "counting_runs", csv_text(input.runs->file));
      kv(prefix + "counting_runs_status", input.runs->status);
    }
    if (!input.inputs) continue;
    kv(prefix + "made_from", csv_text(input.inputs->file));
    for (std::size_t e = 0; e < input.inputs->entries.size(); ++e) {
      const ListedFile& l = input.inputs->entries[e];
      // The two counters nest: the first entry in the list of the second input file gives keys
      // such as input_2_made_from_1_sha256.
      const std::string p2 = prefix + "made_from_" + std::to_string(e + 1) + "_";
      kv(p2 + "file", csv_text(l.name));
      kv(p2 + "sha256", l.sha256);
      kv(p2 + "status", l.status);
    }
  }
}

// The mode, the library entries chosen and the fixed run parameters.
void entry_rows(KeyValues& kv, const RunResults& r) {
  const RunInfo& in = r.info;
  const Parameters& p = r.parameters;
  kv("diff_test_coverage_factor", num(DIFF_COVERAGE));
  kv("diff_test_resolution", num(DIFF_RESOLUTION));
  kv("mode", mode_name(in.mode));
  kv("library", csv_text(in.library));
  kv("radionuclide_number", num(in.radionuclide_number));
  kv("radionuclide", csv_text(in.radionuclide));
  kv("Z", num(p.Z));
  kv("A", num(p.A));
  kv("max_energy_keV", num(p.EMAX));
  kv("emission", emission_name(p));
  kv("shape_class", num(p.IFORBN));
  kv("scintillator_number", num(in.scintillator_number));
  kv("scintillator", csv_text(in.scintillator));
  kv("radius_cm", num(p.R));
  kv("height_cm", num(p.H));
  kv("density_g_per_cm3", num(p.RO));
  kv("z_over_a", num(p.ZA));
  kv("mean_excitation_energy_keV", num(p.EJ));
  for (std::size_t k = 0; k < r.trial_kb.size(); ++k) kv("trial_kb_" + std::to_string(k + 1), num(r.trial_kb[k]));
  kv("search_tolerance", num(p.DEL));
  kv("spectrum_intervals", num(p.NCAN));
}

// A spectrum file of the run under `prefix`.
void spectrum_file_rows(KeyValues& kv, const std::string& prefix, const std::optional<SpectrumFileUsed>& used) {
  // Without a file no key is written under the prefix, and the absence of the file key tells a
  // reader that none was used.
  if (!used) return;
  kv(prefix + "file", csv_text(used->file));
  kv(prefix + "sha256", used->sha256);
  // The key is written whenever a file was used; the value is empty when the file states no mean,
  // which keeps that case apart from a stated mean of 0.
  kv(prefix + "stated_mean_energy_keV", used->stated_mean ? num(*used->stated_mean) : "");
  kv(prefix + "file_mean_energy_keV", num(used->mean));
}

// The spectrum of the run and the physics of its quenching.
void physics_rows(KeyValues& kv, const SpectrumUsed& sp, const QuenchingUsed& q) {
  kv("spectrum_source", sp.source);
  kv("spectrum_endpoint_keV", num(sp.endpoint));
  kv("spectrum_mean_energy_keV", num(sp.mean));
  // The same helper serves the run's own spectrum and the parts of a mixture; only the prefix
  // differs, as in spectrum_file and mixture_1_file.
  spectrum_file_rows(kv, "spectrum_", sp.file);
  if (sp.shape_factor) {
    // The names stand in the order of the coefficients in the shape factor, since both are read
    // with the same index.
    const char* const names[4] = {"shape_factor_a", "shape_factor_b", "shape_factor_c", "shape_factor_d"};
    for (std::size_t k = 0; k < 4; ++k) kv(names[k], num((*sp.shape_factor)[k]));
  }
  for (std::size_t k = 0; k < sp.mixture.size(); ++k) {
    const std::string prefix = "mixture_" + std::to_string(k + 1) + "_";
    kv(prefix + "radionuclide", csv_text(sp.mixture[k].radionuclide));
    kv(prefix + "weight", num(sp.mixture[k].weight));
    spectrum_file_rows(kv, prefix, sp.mixture[k].file);
  }
  kv("stopping_power", q.table ? "table" : "formula");
  if (q.table) {
    kv("stopping_power_file", csv_text(q.table->file));
    kv("stopping_power_sha256", q.table->sha256);
    kv("stopping_power_rows", std::to_string(q.table->rows));
    kv("stopping_power_first_energy_keV", num(q.table->first_energy));
    kv("stopping_power_last_energy_keV", num(q.table->last_energy));
  }
  kv("wall_effect", q.wall_effect ? "on" : "off");
  kv("quenched_energy", q.rule);
}

// The head lines of a measurement file under `prefix`.
void head_rows(KeyValues& kv, const std::string& prefix, const MeasurementHead& h) {
  kv(prefix + "name_in_file", csv_text(h.NOMFIC));
  kv(prefix + "radionuclide", csv_text(h.NUCL));
  kv(prefix + "date", csv_text(h.DATE));
  kv(prefix + "description", csv_text(h.INFS));
}

// An activity run's measurement files, what they say, and the run's
// warnings.
void measurement_rows(KeyValues& kv, const RunResults& r) {
  const RunInfo& in = r.info;
  kv("background_file", csv_text(in.background));
  kv("sources_file", csv_text(in.sources));
  kv("printing_option", num(in.print_option));
  kv("points_per_source", num(r.points));
  if (const auto& m = r.trace.measurement) {
    head_rows(kv, "sources_file_", m->source_head);
    if (m->background) {
      head_rows(kv, "background_file_", m->background_head);
      kv("background_points", num(m->background_points));
      kv("background_repetitions", num(m->background_repetitions));
      kv("background_counting_time_s", num(m->background_time));
    }
    // Points are separated by spaces, so the list needs no quoting: 4 and 5 give "4 5". The value
    // is also empty when no background file was read; the missing background_points key tells that
    // case from a background covering all points.
    std::string without;
    for (const int IP : points_without_background(r)) without += (without.empty() ? "" : " ") + std::to_string(IP);
    kv("points_without_background", without);
  }
  kv("failed_analysis", flag(analysis_failed(r)));
  const std::vector<Warning> w = run_warnings(r);
  // The number is only the place in this run's list, so the same warning may have another number
  // in another run. The _code row is what identifies its kind.
  for (std::size_t k = 0; k < w.size(); ++k) {
    kv("warning_" + std::to_string(k + 1), csv_text(w[k].text));
    kv("warning_" + std::to_string(k + 1) + "_code", w[k].code);
  }
}

bool is_activity(const RunResults& r) { return r.info.mode == RunMode::activity; }

CsvFile run_file(const RunResults& r, const std::filesystem::path& d) {
  CsvFile f(d / "run.csv", {"key", "value"});
  // Refers to f, so the rows are all added before f is returned.
  KeyValues kv(f);
  trace_rows(kv, r.info, r.trace);
  entry_rows(kv, r);
  physics_rows(kv, r.info.spectrum, r.info.quenching);
  if (is_activity(r)) measurement_rows(kv, r);
  return f;
}

// The one test for a usable run table. runs_file uses it both to decide whether the file exists
// and to choose its inputs, so the two cannot disagree.
bool runs_match(const InputFileTrace& input) { return input.runs && input.runs->status == "matches"; }

// The counting runs of each measurement file with a matching run table.
void runs_file(const RunResults& r, const std::filesystem::path& d, std::vector<CsvFile>& files) {
  // Without a matching table there is no runs.csv at all, rather than one with only a header.
  if (std::none_of(r.trace.inputs.begin(), r.trace.inputs.end(), runs_match)) return;
  // The reference stays valid only while the vector does not grow, so nothing may be added to
  // files before the rows are done. The list type is spelled out because emplace_back cannot
  // deduce a bare braced list.
  CsvFile& f = files.emplace_back(
      d / "runs.csv",
      std::initializer_list<const char*>{
          "file", "source", "point", "repetition", "counter_file", "sha256", "start_time_utc", "real_time_s",
          "live_time_ab_s", "live_time_bc_s", "live_time_ac_s", "live_time_t_s", "counts_ab", "counts_bc",
          "counts_ac", "counts_t", "counts_d", "coincidence_window", "coincidence_window_ns", "dead_time",
          "dead_time_ns", "decay_factor", "line1"});
  // A missing value becomes an empty field, which keeps it apart from a measured 0.
  const auto opt = [](const auto& v) { return v ? num(*v) : std::string(); };
  for (const InputFileTrace& input : r.trace.inputs) {
    if (!runs_match(input)) continue;
    // The indices follow the header: live holds AB, BC, AC and T, and counts has D as a fifth
    // entry. A change to the column names needs the same change here.
    for (const import::RunRecord& x : input.runs->table.runs)
      f.row({input.role, num(x.source), num(x.point), num(x.repetition), csv_text(x.file), x.sha256,
             x.start ? iso_utc(*x.start) : std::string(), num(x.real_time), opt(x.live[0]), opt(x.live[1]),
             opt(x.live[2]), opt(x.live[3]), opt(x.counts[0]), opt(x.counts[1]), opt(x.counts[2]),
             opt(x.counts[3]), opt(x.counts[4]), opt(x.window), opt(x.window_ns), opt(x.dead_time),
             opt(x.dead_time_ns), num(x.decay_factor), csv_text(x.text)});
  }
}

// The background rates of every point, when a background file was read.
void background_file(const RunResults& r, const std::filesystem::path& d, std::vector<CsvFile>& files) {
  if (!is_activity(r) || !r.trace.measurement || !r.trace.measurement->background) return;
  const auto& m = *r.trace.measurement;
  CsvFile& f = files.emplace_back(
      d / "background.csv", std::initializer_list<const char*>{"point", "rate_ab", "rate_bc", "rate_ac", "rate_t", "rate_d"});
  // Points count from 1, and the number taken from the file is capped at MAXP. The loop follows
  // the background file, not the source file, so the two may differ in their number of points.
  for (int L = 1; L <= std::min(m.background_points, MAXP); ++L) {
    // The first index is the channel, 1 to 5 for AB, BC, AC, T and D as in the header.
    const auto& R = m.background_rates;
    f.row({num(L), num(R(1, L)), num(R(2, L)), num(R(3, L)), num(R(4, L)), num(R(5, L))});
  }
}

void source_row(CsvFile& f, const RunResults& r, const SourceResult& s) {
  // Taken once and used for both the texts and the codes, so the two columns list the same
  // warnings in the same order.
  const std::vector<Warning> w = source_warnings(r, s);
  f.row({num(s.number), csv_stated(s.mass), num(s.counting_time), num(s.repetitions), num(s.max_tdcr), num(s.kb),
         num(s.kb_uncertainty), num(s.activity), num(s.activity_uncertainty), flag(kb_extrapolated(r, s)),
         joined(warning_field(w, &Warning::text)), flag(source_failed(r, s)), joined(warning_field(w, &Warning::code))});
}

void pass_row(CsvFile& f, const RunResults& r, const SourceResult& s, int K) {
  const PassResult& pass = s.passes.pass(K);
  // Only the zero-slope pass can be flagged as extrapolated. The other passes of the source read
  // false even when its kB lies outside the trial values.
  f.row({num(s.number), num(K), slot_role(s.passes.role(K)), num(pass.XKB), num(pass.ACT), num(pass.SIGMA), num(pass.AX),
         num(pass.SIGAXK), num(pass.SLOPE), num(pass.SIGAX), flag(s.passes.role(K) == SourcePasses::Role::zero_slope && kb_extrapolated(r, s))});
}

void point_row(CsvFile& f, const RunResults& r, const SourceResult& s, int K, int IP) {
  const SourceData& src = s.passes.src;
  const PassResult& pass = s.passes.pass(K);
  const PointRatios q = point_ratios(src, pass, IP);
  // The count rates and the measured TDCR come from src and repeat in each pass of the source,
  // while efficiencies, activity and search steps belong to the pass. When the run holds no
  // measurement details, diff_uncertainty is left empty and diff_consistent reads true, because no
  // test was made.
  const PointDiagnostics dg = point_diagnostics(r, s, pass, IP);
  f.row({num(s.number), num(K), num(IP), num(pass.XKB), num(src.SCOUNT(1, IP)), num(src.SCOUNT(2, IP)),
         num(src.SCOUNT(3, IP)), num(src.SCOUNT(4, IP)), num(src.SCOUNT(5, IP)), num(src.ERR(IP)),
         num(src.TDCR(IP)), num(q.tdcr_theoretical), num(q.t_ab), num(q.t_ab_theoretical), num(q.t_bc),
         num(q.t_bc_theoretical), num(q.t_ac), num(q.t_ac_theoretical), num(pass.DIFF(IP)), num(pass.ETA1M(IP)),
         num(pass.ETA2M(IP)), num(pass.ETA3M(IP)), num(pass.EFFAB(IP)), num(pass.EFFBC(IP)), num(pass.EFFAC(IP)),
         num(pass.EFFT(IP)), num(pass.EFFD(IP)), num(pass.PHEL(IP)), num(pass.A(IP)), num(pass.ERRK(IP)),
         num(pass.ITER(IP)), flag(dg.converged), r.trace.measurement ? num(dg.diff_uncertainty) : "",
         dg.diff_uncertainty_from, flag(!dg.diff_inconsistent), flag(dg.background)});
}

// Every source, each of its kB passes and each point of a pass.
void source_files(const RunResults& r, const std::filesystem::path& d, std::vector<CsvFile>& files) {
  // The three tables are filled side by side as locals and added to the vector only when complete.
  // References into the vector would be invalidated as it grows.
  CsvFile sources(d / "sources.csv",
                  {"source", "mass_mg", "counting_time_s", "repetitions", "max_tdcr", "kb", "kb_uncertainty",
                   "activity", "activity_uncertainty", "kb_extrapolated", "warnings", "failed", "warning_codes"});
  CsvFile passes(d / "passes.csv",
                 {"source", "slot", "role", "kb", "activity", "activity_sd", "slope", "slope_sd", "relative_slope",
                  "relative_slope_uncertainty", "kb_extrapolated"});
  CsvFile points(d / "points.csv",
                 {"source", "slot", "point", "kb", "rate_ab", "rate_bc", "rate_ac", "rate_t", "rate_d",
                  "rate_d_uncertainty", "tdcr", "tdcr_theoretical", "t_ab", "t_ab_theoretical", "t_bc",
                  "t_bc_theoretical", "t_ac", "t_ac_theoretical", "diff", "eta_a", "eta_b", "eta_c", "eff_ab",
                  "eff_bc", "eff_ac", "eff_t", "eff_d", "phel", "activity", "activity_uncertainty",
                  "search_steps", "converged", "diff_uncertainty", "diff_uncertainty_from", "diff_consistent",
                  "background_subtracted"});
  // One row per source, one per slot and one per point of a slot: 2 sources with 6 slots and 3
  // points give 2, 12 and 36 rows. The source and slot numbers link the tables.
  for (const SourceResult& s : r.sources) {
    source_row(sources, r, s);
    for (int K = 1; K <= s.passes.last_slot(); ++K) {
      pass_row(passes, r, s, K);
      for (int IP = 1; IP <= r.points; ++IP) point_row(points, r, s, K, IP);
    }
  }
  files.push_back(std::move(sources));
  files.push_back(std::move(passes));
  files.push_back(std::move(points));
}

// The solution and its conclusions, header only when the run reached none.
void solution_files(const RunResults& r, const std::filesystem::path& d, std::vector<CsvFile>& files) {
  CsvFile solution(d / "solution.csv", {"activity", "activity_uncertainty", "mean_kb"});
  CsvFile conclusions(d / "conclusions.csv", {"conclusion", "flag", "threshold", "unit", "test", "sources"});
  if (r.solution) {
    solution.row({num(r.solution->activity), num(r.solution->activity_uncertainty), num(r.solution->mean_kb)});
    for (const Conclusion& c : r.solution->conclusions) {
      // Source numbers are separated by spaces, so the field needs no quoting; it stays empty for
      // a conclusion that names no source.
      std::string list;
      for (const int IS : c.sources) list += (list.empty() ? "" : " ") + std::to_string(IS);
      conclusions.row({c.name, c.flag ? "true" : "false", num(c.threshold), c.unit, c.test, list});
    }
  }
  files.push_back(std::move(solution));
  files.push_back(std::move(conclusions));
}

CsvFile efficiency_file(const RunResults& r, const std::filesystem::path& d) {
  CsvFile f(d / "efficiency.csv",
            {"table", "kb", "eta0", "tdcr", "phel", "eff_ab", "eff_bc", "eff_ac", "eff_t", "eff_d", "eff_two_tube"});
  for (const EfficiencyRow& e : r.efficiency)
    f.row({num(e.table), num(e.kb), num(e.eta0), num(e.tdcr), num(e.phel), num(e.eff_ab), num(e.eff_bc),
           num(e.eff_ac), num(e.eff_t), num(e.eff_d), num(e.eff_two_tube)});
  return f;
}

// The files of a run, in the order they are staged.
std::vector<CsvFile> run_files(const RunResults& r, const std::filesystem::path& d) {
  // The helpers that take the vector may add nothing, as runs_file and background_file do without
  // data, whereas run.csv and efficiency.csv are added in every mode.
  std::vector<CsvFile> files;
  files.push_back(run_file(r, d));
  runs_file(r, d, files);
  background_file(r, d, files);
  if (is_activity(r)) {
    source_files(r, d, files);
    solution_files(r, d, files);
  }
  files.push_back(efficiency_file(r, d));
  return files;
}

}  // namespace

// Exact, case-sensitive comparison with the names the builders above use. A new table needs its
// name here too, or its file is not recognised as one of a run's own.
bool is_csv_file_name(const std::string& f) {
  for (const char* n : {"run.csv", "sources.csv", "passes.csv", "points.csv", "solution.csv",
                        "conclusions.csv", "efficiency.csv", "background.csv", "runs.csv"})
    if (f == n) return true;
  return false;
}

std::string write_results_csv(const RunResults& r, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Asked before the directory is created, because afterwards an empty folder that was already
  // there could not be told from one made here.
  const bool existed = fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  // The second test catches a path that exists but is something other than a directory.
  if (ec || !fs::is_directory(dir)) return dir + ": the directory cannot be created";
  // The files of the run appear together, or none of them: a set of CSV
  // files with one missing would read as a run without those rows.
  StagedFiles set;
  // A folder that this run created goes again when its files cannot all be
  // written (only when it is empty: nothing else is ever removed).
  const auto failed = [&](std::string why) {
    // The staged files are let go first, since fs::remove takes only an empty folder. Its own
    // error is ignored so that the caller still gets the reason of the real failure.
    set.discard();
    std::error_code ignored;
    if (!existed) fs::remove(dir, ignored);
    return why;
  };
  // All the tables are built before the first is staged, and the first one that cannot be staged
  // ends the run's export.
  for (CsvFile& f : run_files(r, fs::path(dir)))
    if (std::string error = f.close(set); !error.empty()) return failed(error);
  try {
    // The step that puts the files in place, reached only when each table has been staged.
    set.commit();
  } catch (const Error& e) {
    return failed(e.what());
  }
  return "";
}

}  // namespace zeplix
