#include "export/diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "detector/detector.hpp"

namespace zeplix {

namespace {

std::string list_of(const std::vector<int>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i)
    s += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + std::to_string(v[i]);
  return s;
}

std::string number(double v, const char* format) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

PointDiagnostics point_diagnostics(const RunResults& r, const SourceResult& s,
                                   const PassResult& pass, int IP) {
  PointDiagnostics d;
  d.converged = pass.ITER(IP) < ITMAX;
  if (const auto& m = r.trace.measurement) {
    d.diff_uncertainty = m->diff_uncertainty(IP, s.number);
    d.diff_uncertainty_from = m->diff_from_scatter(IP, s.number) ? "repetitions" : "poisson";
    d.background = m->background && IP <= m->background_points;
  }
  const double diff = std::fabs(pass.DIFF(IP));
  d.diff_inconsistent = r.trace.measurement && std::isfinite(diff) && diff >= DIFF_RESOLUTION &&
                        diff > DIFF_COVERAGE * d.diff_uncertainty;
  return d;
}

bool kb_extrapolated(const RunResults& r, const SourceResult& s) {
  if (r.trial_kb.empty()) return false;
  const auto [lo, hi] = std::minmax_element(r.trial_kb.begin(), r.trial_kb.end());
  return !(s.kb >= *lo && s.kb <= *hi);
}

std::vector<int> points_without_background(const RunResults& r) {
  std::vector<int> v;
  const auto& m = r.trace.measurement;
  if (!m || !m->background) return v;
  for (int IP = m->background_points + 1; IP <= r.points; ++IP) v.push_back(IP);
  return v;
}

std::vector<std::string> source_warnings(const RunResults& r, const SourceResult& s) {
  std::vector<std::string> out = s.warnings;
  const int passes = s.NKB + 2;
  std::vector<int> stopped, inconsistent;
  int stopped_passes = 0;
  for (int K = 1; K <= passes; ++K) {
    bool any = false;
    for (int IP = 1; IP <= r.points; ++IP) {
      if (point_diagnostics(r, s, s.passes.pass(K), IP).converged) continue;
      any = true;
      if (std::find(stopped.begin(), stopped.end(), IP) == stopped.end()) stopped.push_back(IP);
    }
    stopped_passes += any ? 1 : 0;
  }
  std::sort(stopped.begin(), stopped.end());
  if (!stopped.empty())
    out.push_back("the search of point" + std::string(stopped.size() == 1 ? " " : "s ") +
                  list_of(stopped) + " stopped at its step limit (" + std::to_string(ITMAX) +
                  " steps) in " + std::to_string(stopped_passes) + " of " +
                  std::to_string(passes) + " kB passes: not converged");
  // DIFF is formed from the rates, the same in every pass.
  const PassResult& zero = s.passes.pass(s.NKB);
  for (int IP = 1; IP <= r.points; ++IP)
    if (point_diagnostics(r, s, zero, IP).diff_inconsistent) inconsistent.push_back(IP);
  if (!inconsistent.empty())
    out.push_back("point" + std::string(inconsistent.size() == 1 ? " " : "s ") + list_of(inconsistent) +
                  ": DIFF beyond " + number(DIFF_COVERAGE, "%g") +
                  " standard uncertainties of counting (D does not equal AB + BC + AC - 2T)");
  if (kb_extrapolated(r, s)) {
    const auto [lo, hi] = std::minmax_element(r.trial_kb.begin(), r.trial_kb.end());
    out.push_back("the zero-slope kB " + number(s.kb, "%.5f") + " cm/MeV lies outside the trial kB values (" +
                  number(*lo, "%.5f") + " to " + number(*hi, "%.5f") + " cm/MeV): extrapolated");
  }
  return out;
}

std::vector<std::string> run_warnings(const RunResults& r) {
  std::vector<std::string> out;
  if (const std::vector<int> p = points_without_background(r); !p.empty())
    out.push_back("the background file has " + std::to_string(r.trace.measurement->background_points) +
                  " point" + (r.trace.measurement->background_points == 1 ? "" : "s") + ", the source file " +
                  std::to_string(r.points) + ": no background is subtracted at point" +
                  (p.size() == 1 ? " " : "s ") + list_of(p));
  for (const InputFileTrace& in : r.trace.inputs) {
    if (!in.inputs) continue;
    for (const ListedFile& e : in.inputs->entries)
      if (e.status == "differs" || e.status == "unreadable")
        out.push_back(in.inputs->file + ": " + e.name +
                      (e.status == "differs" ? " no longer has the digest listed" : " cannot be read to check its digest"));
    if (!in.inputs->malformed_lines.empty())
      out.push_back(in.inputs->file + ": line" + (in.inputs->malformed_lines.size() == 1 ? " " : "s ") +
                    list_of(in.inputs->malformed_lines) + " hold no \"<sha256>  <file>\" entry");
  }
  return out;
}

}  // namespace zeplix
