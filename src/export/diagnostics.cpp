/*
 * Judges the points, sources and efficiency tables of a run and puts what it finds into warnings
 * with a code and a text. Whether a source fails is decided by the driver's verdict, which
 * source_verdict calls with the stored results; source_failed, analysis_failed and source_warnings
 * all build on it, so flags and texts agree. source_warnings adds what concerns one source, and
 * run_warnings what concerns the run, its library entries and its input files. The functions only
 * read the results and keep nothing between calls, so each call works its answer out again.
 */
#include "export/diagnostics.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "detector/detector.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// Gives "2", "1 and 2" or "1, 2 and 3", and an empty text for an empty list. The first item is
// tested before the last, so a single number gets no "and".
std::string list_of(const std::vector<int>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i)
    s += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + std::to_string(v[i]);
  return s;
}

}  // namespace

PointDiagnostics point_diagnostics(const RunResults& r, const SourceResult& s,
                                   const PassResult& pass, int IP) {
  PointDiagnostics d;
  // A search that used exactly ITMAX steps counts as stopped, not as converged.
  d.converged = pass.ITER(IP) < ITMAX;
  // Without measurement details these fields keep the defaults of PointDiagnostics.
  if (const auto& m = r.trace.measurement) {
    d.diff_uncertainty = m->diff_uncertainty(IP, s.number);
    d.diff_uncertainty_from = m->diff_from_scatter(IP, s.number) ? "repetitions" : "poisson";
    // A background file may cover fewer points than the sources: with 3 background points, point 4
    // has none subtracted.
    d.background = m->background && IP <= m->background_points;
  }
  const double diff = std::fabs(pass.DIFF(IP));
  // DIFF must be finite, reach the resolution and exceed its coverage limit. The resolution
  // matters when the uncertainty is 0, where the last test alone would flag the smallest rounding
  // difference.
  d.diff_inconsistent = r.trace.measurement && std::isfinite(diff) && diff >= DIFF_RESOLUTION &&
                        diff > DIFF_COVERAGE * d.diff_uncertainty;
  return d;
}

bool kb_extrapolated(const RunResults& r, const SourceResult& s) {
  // With no trial values there is no range to lie outside of, and minmax_element would give end
  // iterators that must not be dereferenced.
  if (r.trial_kb.empty()) return false;
  const auto [lo, hi] = std::minmax_element(r.trial_kb.begin(), r.trial_kb.end());
  // Both ends belong to the range: for trials from 0.007 to 0.012, a kB of 0.012 is inside and
  // 0.0125 is not. The negated form makes a kB that is NaN count as extrapolated.
  return !(s.kb >= *lo && s.kb <= *hi);
}

std::vector<int> points_without_background(const RunResults& r) {
  std::vector<int> v;
  const auto& m = r.trace.measurement;
  if (!m || !m->background) return v;
  // With 3 background points and 5 source points this gives 4 and 5. When no background file was
  // read the list is empty, so the caller does not warn about points.
  for (int IP = m->background_points + 1; IP <= r.points; ++IP) v.push_back(IP);
  return v;
}

SourceVerdict source_verdict(const RunResults& r, const SourceResult& s) {
  // The braces fill the outcome by position: kB, its uncertainty, activity, its uncertainty. All
  // four are numbers, so a swapped pair would compile unnoticed.
  return zeplix::source_verdict(s.number, s.passes, {s.kb, s.kb_uncertainty, s.activity, s.activity_uncertainty},
                                r.points, KbFrom::interpolated);
}

// Only reasons count; a source with nothing but remarks has not failed.
bool source_failed(const RunResults& r, const SourceResult& s) { return source_verdict(r, s).failed(); }

std::vector<Warning> efficiency_failures(const RunResults& r) {
  // Row numbers within each table, in the order of the rows.
  std::vector<std::pair<int, std::vector<int>>> bad;  // table, its rows of no number
  int table = -1, row = 0;
  for (const EfficiencyRow& e : r.efficiency) {
    // Row numbers restart at 1 when the table number changes, so the rows of a table must stand
    // together in r.efficiency.
    if (e.table != table) table = e.table, row = 0;
    ++row;
    const bool finite = std::isfinite(e.tdcr) && std::isfinite(e.eff_ab) && std::isfinite(e.eff_bc) &&
                        std::isfinite(e.eff_ac) && std::isfinite(e.eff_t) && std::isfinite(e.eff_d);
    if (finite) continue;
    if (bad.empty() || bad.back().first != table) bad.push_back({table, {}});
    bad.back().second.push_back(row);
  }
  std::vector<Warning> out;
  for (const auto& [t, rows] : bad) {
    // Runs of consecutive rows as "a to b".
    std::string named;
    // Rows 2, 3, 4 and 7 become "2 to 4, 7": j runs to the end of a consecutive stretch, and i
    // goes on from the row after it.
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t j = i;
      while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
      named += (named.empty() ? "" : ", ") + std::to_string(rows[i]) +
               (j > i ? " to " + std::to_string(rows[j]) : std::string());
      i = j + 1;
    }
    out.push_back({"efficiency_not_finite",
                   "efficiency table " + std::to_string(t) + ", row" + (rows.size() == 1 ? " " : "s ") + named +
                       ": no finite TDCR or efficiency (the model gives no number at these figures of merit)",
                   true});
  }
  return out;
}

bool analysis_failed(const RunResults& r) {
  // Comes before the test of the mode, so a table without finite numbers fails an efficiency run
  // as well.
  if (!efficiency_failures(r).empty()) return true;
  if (r.info.mode != RunMode::activity) return false;
  // An activity run without a solution has failed; this test also has to come before the solution
  // is read below.
  if (!r.solution) return true;
  for (const SourceResult& s : r.sources)
    if (source_failed(r, s)) return true;
  return !solution_reasons(r.solution->activity, r.solution->activity_uncertainty).empty();
}

namespace {

const char* const CHANNEL_NAMES[] = {"AB", "BC", "AC", "T", "D"};

// Both limits are physical, and a kB that is NaN is not, since each comparison with it is false.
bool kb_physical(double kb) { return kb >= 0 && kb <= MAX_PHYSICAL_KB; }

std::string points_text(const std::vector<int>& v) {
  return "point" + std::string(v.size() == 1 ? " " : "s ") + list_of(v);
}

}  // namespace

std::vector<Warning> source_warnings(const RunResults& r, const SourceResult& s) {
  std::vector<Warning> out;
  const SourceVerdict verdict = source_verdict(r, s);
  // The verdict's reasons come first and carry true as the mark of a failure. Remarks and most
  // later entries leave that mark at its default.
  for (const Finding& f : verdict.reasons) out.push_back({f.code, f.text, true});
  for (const Finding& f : verdict.remarks) out.push_back({f.code, f.text});
  // Looks through the list as it stands at the moment of the call, so it sees what has been added
  // by then.
  const auto reported = [&](const char* code) {
    return std::any_of(out.begin(), out.end(), [&](const Warning& w) { return w.code == code; });
  };
  for (const std::string& w : s.warnings) out.push_back({"interpolation_point_omitted", w});
  const int passes = s.NKB + 2;
  std::vector<int> stopped, inconsistent;
  int stopped_passes = 0;
  for (int K = 1; K <= passes; ++K) {
    bool any = false;
    for (int IP = 1; IP <= r.points; ++IP) {
      if (point_diagnostics(r, s, s.passes.pass(K), IP).converged) continue;
      any = true;
      // A point is named once however many passes stopped at it, while stopped_passes counts a
      // pass once however many of its points stopped. Point 2 stopping in passes 1 and 3 and point
      // 4 in pass 3 give "points 2 and 4" in 2 passes.
      if (std::find(stopped.begin(), stopped.end(), IP) == stopped.end()) stopped.push_back(IP);
    }
    stopped_passes += any ? 1 : 0;
  }
  // Points are gathered pass by pass and can arrive out of order, such as 3 from the first pass
  // and 1 from the second.
  std::sort(stopped.begin(), stopped.end());
  if (!stopped.empty())
    out.push_back({"search_not_converged",
                   "the search of " + points_text(stopped) + " stopped at its step limit (" + std::to_string(ITMAX) +
                       " steps) in " + std::to_string(stopped_passes) + " of " + std::to_string(passes) +
                       " kB passes: not converged"});
  // DIFF is formed from the rates, the same in every pass.
  const PassResult& zero = s.passes.pass(s.NKB);
  for (int IP = 1; IP <= r.points; ++IP)
    if (point_diagnostics(r, s, zero, IP).diff_inconsistent) inconsistent.push_back(IP);
  if (!inconsistent.empty())
    out.push_back({"diff_inconsistent",
                   points_text(inconsistent) + ": DIFF beyond " + formatted("%g", DIFF_COVERAGE) +
                       " standard uncertainties of counting (D does not equal AB + BC + AC - 2T)"});
  if (const auto& m = r.trace.measurement)
    for (const MeasurementDetails::PointWarning& w : m->point_warnings)
      if (w.source == s.number) out.push_back({w.code, w.text});
  // An unphysical kB is reported as that alone, not as extrapolated too. The verdict may already
  // have given the same code, which is then not repeated.
  if (!kb_physical(s.kb)) {
    if (!reported("kb_unphysical"))
      out.push_back({"kb_unphysical", "the zero-slope kB " + formatted("%.6g", s.kb) +
                                          " cm/MeV lies outside any physical range (0 to " +
                                          formatted("%g", MAX_PHYSICAL_KB) + " cm/MeV)"});
  } else if (kb_extrapolated(r, s)) {
    // kb_extrapolated is true only when there are trial values, so both iterators point at one.
    const auto [lo, hi] = std::minmax_element(r.trial_kb.begin(), r.trial_kb.end());
    out.push_back({"kb_extrapolated", "the zero-slope kB " + formatted("%.5f", s.kb) +
                                          " cm/MeV lies outside the trial kB values (" + formatted("%.5f", *lo) +
                                          " to " + formatted("%.5f", *hi) + " cm/MeV): extrapolated"});
  }
  // Net rates at or below zero, point by point, with the channels.
  for (int IP = 1; IP <= r.points; ++IP) {
    std::string channels;
    for (int J = 1; J <= 5; ++J) {
      const double v = s.passes.src.SCOUNT(J, IP);
      // Written as a negation so that a rate that is NaN is listed along with zero and negative
      // ones. The channels of a point are gathered into one warning, as in "AB -0.5 cps, T 0 cps".
      if (!(v > 0))
        channels += (channels.empty() ? "" : ", ") + std::string(CHANNEL_NAMES[J - 1]) + " " +
                    formatted("%.6g", v) + " cps";
    }
    if (!channels.empty())
      out.push_back({"net_rate_not_positive", "point " + std::to_string(IP) + ": net rate not above zero (" +
                                                  channels + "): the background is at or above the source"});
  }
  return out;
}

namespace {

// Includes both limits; NaN lies within no range and therefore leads to a warning in the checks
// below.
bool within(double v, PlausibleRange r) { return v >= r.low && v <= r.high; }

// The library's radionuclide and scintillator against the ranges of real
// beta emitters and cocktails.
void plausibility_warnings(const RunResults& r, std::vector<Warning>& out) {
  const Parameters& p = r.parameters;
  const std::string nuclide = r.info.library + ", " + r.info.radionuclide + ": ";
  const double Z = p.Z, A = p.A, E = p.EMAX, I = p.EJ;
  // The range alone would let 38.5 pass, hence the comparison with floor. The limits in these
  // texts are typed out, not taken from the PLAUSIBLE constants, so the two have to be changed
  // together.
  if (!(within(Z, PLAUSIBLE_Z) && Z == std::floor(Z)))
    out.push_back({"implausible_atomic_number", nuclide + "Z = " + formatted("%g", Z) +
                                                    " is not a whole number from 1 to 100"});
  // A nucleus has at least as many nucleons as protons, so Z = 55 with A = 54 is reported although
  // both lie in their ranges.
  if (!(within(A, PLAUSIBLE_A) && A == std::floor(A) && A >= Z))
    out.push_back({"implausible_mass_number", nuclide + "A = " + formatted("%g", A) +
                                                  " is not a whole number from Z to 300"});
  if (!within(E, PLAUSIBLE_ENDPOINT))
    out.push_back({"implausible_endpoint", nuclide + "the endpoint " + formatted("%g", E) +
                                               " keV is outside the range of beta emitters (1 to 15000 keV)"});
  if (!within(I, PLAUSIBLE_EXCITATION_ENERGY))
    out.push_back({"implausible_mean_excitation_energy",
                   r.info.library + ", " + r.info.scintillator + ": the mean excitation energy " + formatted("%g", I) +
                       " keV is outside the range of scintillation cocktails (0.04 to 0.1 keV; 64 eV is 0.064 keV)"});
}

}  // namespace

std::vector<Warning> run_warnings(const RunResults& r) {
  std::vector<Warning> out;
  if (r.info.mode == RunMode::activity && analysis_failed(r)) {
    std::vector<int> failed;
    for (const SourceResult& s : r.sources)
      if (source_failed(r, s)) failed.push_back(s.number);
    std::string text = "the analysis failed: ";
    if (!failed.empty())
      text += "the result of source" + std::string(failed.size() == 1 ? " " : "s ") + list_of(failed) +
              (failed.size() == 1 ? " is" : " are") + " none (the reasons are the source's)";
    else
      text += "the solution activity is no finite number above zero with a finite uncertainty";
    out.push_back({"analysis_failed", text, true});
  }
  for (Warning& w : efficiency_failures(r)) out.push_back(std::move(w));
  // A list that is not empty implies that measurement details and a background were read, so the
  // text can use them without another test.
  if (const std::vector<int> p = points_without_background(r); !p.empty())
    out.push_back({"points_without_background",
                   "the background file has " + std::to_string(r.trace.measurement->background_points) + " point" +
                       (r.trace.measurement->background_points == 1 ? "" : "s") + ", the source file " +
                       std::to_string(r.points) + ": no background is subtracted at " + points_text(p)});
  if (r.started) plausibility_warnings(r, out);
  if (const auto& m = r.trace.measurement) {
    const std::string named = trimmed(m->source_head.NUCL);
    // Spaces at the ends and letter case do not count, so "SR-90 " matches "Sr-90". An empty name
    // in the file is not compared.
    if (!named.empty() && lower(named) != lower(trimmed(r.info.radionuclide)))
      out.push_back({"radionuclide_mismatch", r.info.sources + ": line 2 names " + named +
                                                  ", but the run analyses it as " + r.info.radionuclide});
  }
  for (const InputFileTrace& in : r.trace.inputs) {
    if (!in.inputs) continue;
    // Only these two states lead to a warning; a listed file with another status is passed over.
    for (const ListedFile& e : in.inputs->entries)
      if (e.status == "differs" || e.status == "unreadable")
        out.push_back({e.status == "differs" ? "input_digest_differs" : "input_digest_unreadable",
                       in.inputs->file + ": " + e.name +
                           (e.status == "differs" ? " no longer has the digest listed"
                                                  : " cannot be read to check its digest")});
    if (!in.inputs->malformed_lines.empty())
      out.push_back({"digest_list_malformed", in.inputs->file + ": line" +
                                                  (in.inputs->malformed_lines.size() == 1 ? " " : "s ") +
                                                  list_of(in.inputs->malformed_lines) +
                                                  " hold no \"<sha256>  <file>\" entry"});
  }
  return out;
}

}  // namespace zeplix
