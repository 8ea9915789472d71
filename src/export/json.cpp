/*
 * Builds the JSON document of a run and writes it to a file. results_json puts the top level
 * together from helpers that each turn one part of RunResults into a JSON value; they only read
 * the results and keep no state of their own. Sources contain passes and passes contain points, so
 * source_json calls point_json for each pass and point. The order of the assignments is the order
 * of the keys in the output, because ordered_json keeps insertion order. write_results_json hands
 * the finished text to the atomic writer and turns an Error into a returned message.
 */
#include "export/json.hpp"

#include "output/atomic_file.hpp"
#include "export/diagnostics.hpp"
#include "export/text.hpp"
#include "import/import.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace zeplix {

namespace {

using Json = nlohmann::ordered_json;

// A single-precision value is written as its exact double.
double wide(float v) { return static_cast<double>(v); }

// Text from the library or the command line, as valid UTF-8.
Json text(const std::string& s) { return Json(valid_utf8(s)); }
// An empty string stands for "not given" and becomes null, so a reader need not treat "" as a
// special case.
Json nullable(const std::string& s) { return s.empty() ? Json(nullptr) : text(s); }

Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json spectrum_file_json(const std::optional<SpectrumFileUsed>& f) {
  if (!f) return nullptr;
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string; the nested lists further down rely on this too.
  return {{"name", f->file},
          {"sha256", f->sha256},
          {"stated_mean_energy_keV", optional_number(f->stated_mean)},
          {"mean_energy_keV", f->mean}};
}

// Where the spectrum of the run came from.
Json spectrum_json(const SpectrumUsed& s) {
  // A default Json is null and becomes an object with the first assignment by key.
  Json j;
  j["source"] = s.source;
  j["endpoint_keV"] = s.endpoint;
  j["mean_energy_keV"] = s.mean;
  j["file"] = spectrum_file_json(s.file);
  if (s.shape_factor) {
    const auto& c = *s.shape_factor;
    j["shape_factor"] = {{"a", c[0]}, {"b", c[1]}, {"c", c[2]}, {"d", c[3]}};
  } else {
    j["shape_factor"] = nullptr;
  }
  // A run without a mixture gets null here and not an empty array.
  if (s.mixture.empty()) {
    j["mixture"] = nullptr;
  } else {
    Json m = Json::array();
    for (const MixtureMemberUsed& u : s.mixture)
      m.push_back({{"radionuclide", u.radionuclide}, {"weight", u.weight}, {"file", spectrum_file_json(u.file)}});
    j["mixture"] = std::move(m);
  }
  return j;
}

// The stopping power and the wall effect of the quenching tables.
Json quenching_json(const QuenchingUsed& q) {
  Json j;
  // The word and the object below follow the same test, so "table" comes with the table's details
  // and "formula" with null.
  j["stopping_power"] = q.table ? "table" : "formula";
  if (q.table) {
    const StoppingTableUsed& t = *q.table;
    j["stopping_power_table"] = {{"name", text(t.file)},
                                 {"sha256", t.sha256},
                                 {"rows", t.rows},
                                 {"first_energy_keV", t.first_energy},
                                 {"last_energy_keV", t.last_energy}};
  } else {
    j["stopping_power_table"] = nullptr;
  }
  j["wall_effect"] = q.wall_effect;
  j["quenched_energy"] = q.rule;
  return j;
}

Json input_json(const RunResults& r) {
  const RunInfo& in = r.info;
  const Parameters& p = r.parameters;
  Json j;
  j["library"] = text(in.library);
  j["radionuclide"] = {
      {"number", in.radionuclide_number},
      {"name", text(in.radionuclide)},
      {"Z", wide(p.Z)},
      {"A", wide(p.A)},
      {"max_energy_keV", wide(p.EMAX)},
      {"emission", emission_name(p)},
      {"shape_class", p.IFORBN},
  };
  j["scintillator"] = {
      {"number", in.scintillator_number},
      {"description", text(in.scintillator)},
      {"radius_cm", wide(p.R)},
      {"height_cm", wide(p.H)},
      {"density_g_per_cm3", wide(p.RO)},
      {"z_over_a", wide(p.ZA)},
      {"mean_excitation_energy_keV", wide(p.EJ)},
  };
  j["trial_kb"] = r.trial_kb;
  j["search_tolerance"] = p.DEL;
  j["spectrum_intervals"] = p.NCAN;
  j["spectrum"] = spectrum_json(in.spectrum);
  j["quenching"] = quenching_json(in.quenching);
  // In other modes these keys are left out altogether, not set to null, so a reader must look at
  // the mode or test for the key.
  if (in.mode == RunMode::activity) {
    j["background_file"] = nullable(in.background);
    j["sources_file"] = text(in.sources);
    j["printing_option"] = in.print_option;
    j["points_per_source"] = r.points;
  }
  return j;
}

// Each warning with its code; `failure` marks the reasons of a failed result.
Json warnings_json(const std::vector<Warning>& w) {
  // Starting from an explicit array makes an empty list come out as []; a default Json without any
  // push_back would be written as null.
  Json a = Json::array();
  for (const Warning& x : w) a.push_back({{"code", x.code}, {"text", text(x.text)}, {"failure", x.failure}});
  return a;
}

// The parameters are all doubles, so the compiler cannot notice swapped arguments. The order AB,
// BC, AC, T, D is also that of the first index, 1 to 5, of the rate arrays passed in.
Json channels(double ab, double bc, double ac, double t, double d) {
  return Json{{"AB", ab}, {"BC", bc}, {"AC", ac}, {"T", t}, {"D", d}};
}

// The channels of an efficiency row with the two-tube counter's
// coincidence at the same light.
Json with_two_tube(Json channels, double two_tube) {
  channels["two_tube"] = two_tube;
  return channels;
}

Json head_json(const MeasurementHead& h) {
  return {{"name_in_file", text(h.NOMFIC)},
          {"radionuclide", text(h.NUCL)},
          {"date", text(h.DATE)},
          {"description", text(h.INFS)}};
}

// The measurement as the files describe it, and the background rates that
// were subtracted (cps, by point).
Json measurement_json(const RunResults& r) {
  const auto& m = r.trace.measurement;
  // Without a measurement in the trace the whole part is null, and point_json then writes null for
  // the uncertainty of diff as well.
  if (!m) return nullptr;
  Json j;
  j["sources_file"] = head_json(m->source_head);
  if (m->background) {
    Json b = head_json(m->background_head);
    b["points"] = m->background_points;
    b["repetitions"] = m->background_repetitions;
    b["counting_time_s"] = wide(m->background_time);
    Json rates = Json::array();
    // Points count from 1. The list stops at MAXP, while "points" above keeps the number as it was
    // given, so the two can differ when that number is larger.
    for (int L = 1; L <= std::min(m->background_points, MAXP); ++L) {
      const auto& R = m->background_rates;
      rates.push_back({{"point", L}, {"rates", channels(R(1, L), R(2, L), R(3, L), R(4, L), R(5, L))}});
    }
    b["rates_cps"] = std::move(rates);
    j["background_file"] = std::move(b);
  } else {
    j["background_file"] = nullptr;
  }
  j["points_without_background"] = points_without_background(r);
  return j;
}

// The counting runs of a measurement file, from the run table beside it.
Json run_table_json(const RunTableTrace& t) {
  Json j{{"file", text(t.file)}, {"status", t.status}};
  // With any other status only file, status and problem are written; decay_correction and runs are
  // then absent.
  if (t.status != "matches") {
    j["problem"] = text(t.problem);
    return j;
  }
  const import::RunTable& table = t.table;
  j["decay_correction"] = table.decay ? Json{{"reference_time_utc", iso_utc(table.decay->reference_time)},
                                             {"half_life_s", table.decay->half_life},
                                             {"half_life_uncertainty_s", table.decay->half_life_uncertainty}}
                                      : Json(nullptr);
  // The generic parameter lets one lambda serve optionals of different value types; one without a
  // value becomes null, which keeps it distinct from a measured 0.
  const auto optional = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json runs = Json::array();
  for (const import::RunRecord& r : table.runs) {
    // Position k in live and counts is matched to CHANNEL_NAMES[k], so the arrays and the names
    // must keep the same order and the names must be at least as many.
    Json live, counts;
    for (std::size_t k = 0; k < r.live.size(); ++k) live[import::CHANNEL_NAMES[k]] = optional(r.live[k]);
    for (std::size_t k = 0; k < r.counts.size(); ++k) counts[import::CHANNEL_NAMES[k]] = optional(r.counts[k]);
    runs.push_back({{"source", r.source},
                    {"point", r.point},
                    {"repetition", r.repetition},
                    {"counter_file", text(r.file)},
                    {"sha256", r.sha256},
                    {"start_time_utc", r.start ? Json(iso_utc(*r.start)) : Json(nullptr)},
                    {"real_time_s", r.real_time},
                    {"live_time_s", std::move(live)},
                    {"counts", std::move(counts)},
                    {"coincidence_window", optional(r.window)},
                    {"coincidence_window_ns", optional(r.window_ns)},
                    {"dead_time", optional(r.dead_time)},
                    {"dead_time_ns", optional(r.dead_time_ns)},
                    {"decay_factor", r.decay_factor},
                    {"line1", text(r.text)}});
  }
  j["runs"] = std::move(runs);
  return j;
}

Json trace_json(const RunResults& r) {
  const RunTrace& t = r.trace;
  Json j;
  j["program_version"] = text(t.program_version);
  j["build"] = text(t.build);
  j["analysis_time_utc"] = t.analysis_time;
  Json cl = Json::array();
  for (const std::string& a : t.command_line) cl.push_back(text(a));
  j["command_line"] = std::move(cl);
  Json files = Json::array();
  for (const InputFileTrace& in : t.inputs) {
    Json f{{"role", in.role}, {"name", text(in.name)}, {"size_bytes", in.size}, {"sha256", in.sha256}};
    // made_from is null when the input has no list of source files, which differs from a list
    // without entries: that gives an object with an empty array.
    if (in.inputs) {
      Json entries = Json::array();
      for (const ListedFile& e : in.inputs->entries)
        entries.push_back({{"name", text(e.name)}, {"sha256", e.sha256}, {"status", e.status}});
      f["made_from"] = {{"list_file", text(in.inputs->file)},
                        {"entries", std::move(entries)},
                        {"malformed_lines", in.inputs->malformed_lines}};
    } else {
      f["made_from"] = nullptr;
    }
    f["counting_runs"] = in.runs ? run_table_json(*in.runs) : Json(nullptr);
    files.push_back(std::move(f));
  }
  j["input_files"] = std::move(files);
  j["diff_test"] = {{"coverage_factor", DIFF_COVERAGE}, {"resolution", DIFF_RESOLUTION}};
  return j;
}

// src holds the measured data of the source and pass the results of one slot; both are indexed by
// the same point number IP, which starts at 1.
Json point_json(const RunResults& r, const SourceResult& s, const SourceData& src,
                const PassResult& pass, int IP) {
  const PointRatios q = point_ratios(src, pass, IP);
  Json j;
  j["point"] = IP;
  // The first index of SCOUNT is the channel and the second the point, so these five calls collect
  // one point across the channels.
  j["rates"] = channels(wide(src.SCOUNT(1, IP)), wide(src.SCOUNT(2, IP)), wide(src.SCOUNT(3, IP)),
                        wide(src.SCOUNT(4, IP)), wide(src.SCOUNT(5, IP)));
  j["rate_d_uncertainty"] = src.ERR(IP);
  j["tdcr"] = src.TDCR(IP);
  j["tdcr_theoretical"] = q.tdcr_theoretical;
  j["ratios"] = {{"T_AB", q.t_ab}, {"T_BC", q.t_bc}, {"T_AC", q.t_ac}};
  j["ratios_theoretical"] = {
      {"T_AB", q.t_ab_theoretical}, {"T_BC", q.t_bc_theoretical}, {"T_AC", q.t_ac_theoretical}};
  j["diff"] = pass.DIFF(IP);
  j["figures_of_merit"] = {{"A", pass.ETA1M(IP)}, {"B", pass.ETA2M(IP)}, {"C", pass.ETA3M(IP)}};
  j["efficiencies"] =
      channels(pass.EFFAB(IP), pass.EFFBC(IP), pass.EFFAC(IP), pass.EFFT(IP), pass.EFFD(IP));
  j["phel"] = wide(pass.PHEL(IP));
  j["activity"] = pass.A(IP);
  j["activity_uncertainty"] = pass.ERRK(IP);
  j["search_steps"] = pass.ITER(IP);
  const PointDiagnostics d = point_diagnostics(r, s, pass, IP);
  j["converged"] = d.converged;
  // Both keys are written in either case, so points have the same set of keys with and without a
  // measurement.
  if (r.trace.measurement) {
    j["diff_uncertainty"] = d.diff_uncertainty;
    j["diff_uncertainty_from"] = d.diff_uncertainty_from;
  } else {
    j["diff_uncertainty"] = nullptr;
    j["diff_uncertainty_from"] = nullptr;
  }
  // The diagnostic flag is inverted here: true means that no inconsistency was flagged.
  j["diff_consistent"] = !d.diff_inconsistent;
  j["background_subtracted"] = d.background;
  return j;
}

// NP is the number of points per source; results_json passes r.points for every source.
Json source_json(const RunResults& r, const SourceResult& s, int NP) {
  Json j;
  j["source"] = s.number;
  j["mass_mg"] = wide(s.mass);
  j["counting_time_s"] = wide(s.counting_time);
  j["repetitions"] = s.repetitions;
  j["max_tdcr"] = s.max_tdcr;
  j["kb"] = s.kb;
  j["kb_uncertainty"] = s.kb_uncertainty;
  j["activity"] = s.activity;
  j["activity_uncertainty"] = s.activity_uncertainty;
  j["interpolation_warnings"] = s.warnings;
  j["kb_extrapolated"] = kb_extrapolated(r, s);
  j["failed"] = source_failed(r, s);
  j["warnings"] = warnings_json(source_warnings(r, s));
  Json passes = Json::array();
  // Slots count from 1 and last_slot() is itself included, so the bound has to be <=.
  for (int K = 1; K <= s.passes.last_slot(); ++K) {
    const PassResult& pass = s.passes.pass(K);
    Json p;
    p["slot"] = K;
    p["role"] = slot_role(s.passes.role(K));
    p["kb"] = pass.XKB;
    p["activity"] = pass.ACT;
    p["activity_sd"] = pass.SIGMA;
    p["slope"] = pass.AX;
    p["slope_sd"] = pass.SIGAXK;
    p["relative_slope"] = pass.SLOPE;
    p["relative_slope_uncertainty"] = pass.SIGAX;
    // Only the zero_slope pass can carry this flag. Other passes of a source write false, even
    // when the source's own kb_extrapolated above is true.
    p["kb_extrapolated"] = s.passes.role(K) == SourcePasses::Role::zero_slope && kb_extrapolated(r, s);
    Json points = Json::array();
    // The same src goes with every pass, so the measured rates repeat in each slot and only the
    // values taken from pass can change.
    for (int IP = 1; IP <= NP; ++IP) points.push_back(point_json(r, s, s.passes.src, pass, IP));
    p["points"] = std::move(points);
    passes.push_back(std::move(p));
  }
  j["passes"] = std::move(passes);
  return j;
}

Json solution_json(const SolutionResult& s, std::size_t sources) {
  Json j;
  j["activity"] = s.activity;
  j["activity_uncertainty"] = s.activity_uncertainty;
  // What that uncertainty is: the report's, the scatter of the sources.
  j["activity_uncertainty_is"] = sources > 1 ? "standard deviation of the mean of the source results"
                                             : "the source's own uncertainty";
  // Four sources give 3 degrees of freedom; a single source gives null. The test also keeps the
  // unsigned subtraction from wrapping round at 0.
  j["activity_uncertainty_dof"] = sources > 1 ? Json(sources - 1) : Json(nullptr);
  j["mean_kb"] = s.mean_kb;
  // An explicit object gives {} when there are no conclusions. Entries are keyed by name, so a
  // second conclusion of the same name would replace the first.
  Json c = Json::object();
  for (const Conclusion& x : s.conclusions) {
    c[x.name] = {{"flag", x.flag},       {"threshold", x.threshold}, {"unit", x.unit},
                 {"test", x.test},       {"sources", x.sources}};
  }
  j["conclusions"] = std::move(c);
  return j;
}

// Groups the flat list of rows into tables by comparing each row with the last table opened. Rows
// of tables 1, 1, 2 give two objects, but 1, 2, 1 would give three, so the rows of a table must
// stand together.
Json efficiency_json(const std::vector<EfficiencyRow>& rows) {
  Json tables = Json::array();
  for (const EfficiencyRow& r : rows) {
    // The test for an empty array must come first, because back() may not be called on one.
    if (tables.empty() || tables.back()["table"] != r.table)
      tables.push_back({{"table", r.table}, {"rows", Json::array()}});
    tables.back()["rows"].push_back({
        {"kb", r.kb},
        {"eta0", r.eta0},
        {"tdcr", r.tdcr},
        {"phel", wide(r.phel)},
        {"efficiencies", with_two_tube(channels(r.eff_ab, r.eff_bc, r.eff_ac, r.eff_t, r.eff_d), r.eff_two_tube)},
    });
  }
  return tables;
}

}  // namespace

// The layout name and version come first, so a reader can identify the document before it
// interprets the rest.
std::string results_json(const RunResults& r) {
  Json j;
  j["layout"] = "zeplix7-results";
  j["layout_version"] = EXPORT_LAYOUT_VERSION;
  j["program_version"] = r.info.program_version;
  j["mode"] = mode_name(r.info.mode);
  j["trace"] = trace_json(r);
  j["input"] = input_json(r);
  // Other modes have none of these keys, while trace, input and efficiency_tables are written in
  // every mode.
  if (r.info.mode == RunMode::activity) {
    j["measurement"] = measurement_json(r);
    j["failed_analysis"] = analysis_failed(r);
    j["warnings"] = warnings_json(run_warnings(r));
    Json sources = Json::array();
    for (const SourceResult& s : r.sources) sources.push_back(source_json(r, s, r.points));
    j["sources"] = std::move(sources);
    // The number of sources goes along because it decides how the uncertainty of the solution is
    // described.
    j["solution"] = r.solution ? solution_json(*r.solution, r.sources.size()) : Json(nullptr);
  }
  j["efficiency_tables"] = efficiency_json(r.efficiency);
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The text is complete before the writer is called, so a failure while building it leaves the
// target untouched. Only Error becomes a returned message; an exception of another type, such as
// std::bad_alloc, passes through to the caller.
std::string write_results_json(const RunResults& results, const std::string& path) {
  try {
    write_file_atomically(path, results_json(results));
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace zeplix
