#include "driver/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "detector/detector.hpp"

namespace zeplix {

namespace {

std::string g6(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string list_of(const std::vector<int>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i)
    s += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + std::to_string(v[i]);
  return s;
}

std::string points_text(const std::vector<int>& v) {
  return "point" + std::string(v.size() == 1 ? " " : "s ") + list_of(v);
}

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// Points whose net rate (source minus background) is at or below zero in
// some channel.
std::vector<int> points_not_above_zero(const SourceData& src, int NP) {
  std::vector<int> v;
  for (int IP = 1; IP <= NP; ++IP)
    for (int J = 1; J <= MAXCH; ++J)
      if (!(src.SCOUNT(J, IP) > 0)) {
        v.push_back(IP);
        break;
      }
  return v;
}

bool all_at_one_tdcr(const SourceData& src, int NP) {
  for (int IP = 2; IP <= NP; ++IP)
    if (!(src.TDCR(IP) == src.TDCR(1))) return false;
  return true;
}

// The slots whose passes give the source's result: the trial passes (whose
// slopes give the kB) and the pass at the kB of zero slope; with a kB given
// from outside, the pass at it.
std::vector<int> result_slots(const SourcePasses& sp, KbFrom kb) {
  std::vector<int> slots;
  if (kb == KbFrom::interpolated)
    for (int K = 1; K <= sp.trials(); ++K) slots.push_back(K);
  slots.push_back(sp.zero_slope_slot());
  return slots;
}

// Points of net rates above zero at which a pass of `slots` found no finite
// point activity above zero (or no finite D efficiency above zero): the
// search failed there. A point of net rates at or below zero is named for
// those.
std::vector<int> points_search_failed(const SourcePasses& sp, int NP, const std::vector<int>& slots,
                                      const std::vector<int>& not_above_zero) {
  std::vector<int> v;
  for (int IP = 1; IP <= NP; ++IP) {
    if (std::find(not_above_zero.begin(), not_above_zero.end(), IP) != not_above_zero.end()) continue;
    for (const int K : slots) {
      const PassResult& p = sp.pass(K);
      if (!(finite_positive(p.A(IP)) && finite_positive(p.EFFD(IP)))) {
        v.push_back(IP);
        break;
      }
    }
  }
  return v;
}

// Points whose search stopped at its step limit in pass K.
std::vector<int> points_stopped(const PassResult& p, int NP) {
  std::vector<int> v;
  for (int IP = 1; IP <= NP; ++IP)
    if (!(p.ITER(IP) < ITMAX)) v.push_back(IP);
  return v;
}

bool kb_physical(double kb) { return kb >= 0 && kb <= MAX_PHYSICAL_KB; }

std::string unphysical_text(double kb) {
  return std::isfinite(kb) ? "the zero-slope kB " + g6(kb) + " cm/MeV lies outside any physical range (0 to " +
                                 g6(MAX_PHYSICAL_KB) + " cm/MeV)"
                           : std::string("the zero-slope kB is not a number");
}

}  // namespace

SourceVerdict source_verdict(int number, const SourcePasses& sp, const SourceOutcome& o, int NP, KbFrom kb) {
  SourceVerdict v;
  v.number = number;
  std::vector<Finding>& out = v.reasons;
  const std::vector<int> not_above_zero = points_not_above_zero(sp.src, NP);
  if (!not_above_zero.empty())
    out.push_back({"net_rates_not_positive", "net rates not above zero at " + points_text(not_above_zero) +
                                                 " (the background at or above the source)"});
  // Only the activity line needs points at several TDCR values.
  if (kb == KbFrom::interpolated && NP >= 1 && all_at_one_tdcr(sp.src, NP))
    out.push_back({"degenerate_regression", "a degenerate regression: all " + std::to_string(NP) +
                                                " points at one TDCR (" + g6(sp.src.TDCR(1)) +
                                                "), so the activity line has no slope"});
  const std::vector<int> slots = result_slots(sp, kb);
  const std::vector<int> failed = points_search_failed(sp, NP, slots, not_above_zero);
  if (!failed.empty())
    out.push_back({"search_failed", "the search failed at " + points_text(failed) +
                                        ": no finite efficiency or point activity above zero"});
  // A search that stopped at its step limit did not find the figures of
  // merit that reproduce the point's ratios: the point activity there is
  // not the model's, and neither is a slope (nor so the kB) made from it.
  const std::vector<int> at_kb = points_stopped(sp.zero_slope(), NP);
  if (!at_kb.empty())
    out.push_back({"search_not_converged_at_kb",
                   "the search of " + points_text(at_kb) + " stopped at its step limit (" + std::to_string(ITMAX) +
                       " steps) at the source's kB: its activity there is no result"});
  if (kb == KbFrom::interpolated) {
    std::vector<int> passes;
    for (int K = 1; K <= sp.trials(); ++K)
      if (!points_stopped(sp.trial(K), NP).empty()) passes.push_back(K);
    if (!passes.empty())
      out.push_back({"kb_from_unconverged_passes",
                     "the kB of zero slope comes from trial passes whose searches stopped at their step limit "
                     "(kB pass" + std::string(passes.size() == 1 ? " " : "es ") + list_of(passes) + " of " +
                         std::to_string(sp.trials()) + ")"});
    // The interpolated kB values are held at 0 when they fall below it.
    if (sp.kb_zero_slope() == 0 && sp.kb_band_plus() == 0 && sp.kb_band_minus() == 0)
      out.push_back({"kb_uncertainty_clamped",
                     "the kB of zero slope and its whole uncertainty band lie below 0 cm/MeV and are held at 0: "
                     "the kB's uncertainty of 0 is none"});
    else if (sp.kb_zero_slope() == 0 || sp.kb_band_plus() == 0 || sp.kb_band_minus() == 0)
      v.remarks.push_back({"kb_clamped_at_zero",
                           std::string(sp.kb_zero_slope() == 0 ? "the kB of zero slope"
                                                               : "an end of the kB's uncertainty band") +
                               " lay below 0 cm/MeV and is held at 0: the kB's uncertainty " + g6(o.SIGMAK) +
                               " cm/MeV is that of the band as held"});
  }
  const bool none = !(finite_positive(o.SACT) && std::isfinite(o.SSIGMA));
  if (none && !kb_physical(o.SKB)) out.push_back({"kb_unphysical", unphysical_text(o.SKB)});
  if (none && out.empty()) {
    if (!std::isfinite(o.SACT))
      out.push_back({"activity_not_finite", "the activity is not a finite number"});
    else if (!(o.SACT > 0))
      out.push_back({"activity_not_positive", "the activity " + g6(o.SACT) + " kBq/g is not above zero"});
    else
      out.push_back({"uncertainty_not_finite", "the uncertainty of the activity is not finite"});
  }
  return v;
}

std::vector<Finding> solution_reasons(double activity, double uncertainty) {
  std::vector<Finding> out;
  if (!finite_positive(activity))
    out.push_back({"solution_not_positive", "the solution activity " + g6(activity) +
                                                " kBq/g is no finite number above zero"});
  else if (!std::isfinite(uncertainty))
    out.push_back({"solution_uncertainty_not_finite", "the uncertainty of the solution activity is not finite"});
  return out;
}

bool RunVerdict::failed() const { return !solution.empty() || !failed_sources().empty(); }

std::vector<int> RunVerdict::failed_sources() const {
  std::vector<int> v;
  for (const SourceVerdict& s : sources)
    if (s.failed()) v.push_back(s.number);
  return v;
}

std::string RunVerdict::first_reason() const {
  for (const SourceVerdict& s : sources)
    if (s.failed()) return "source " + std::to_string(s.number) + ": " + s.reasons.front().text;
  return solution.empty() ? std::string() : solution.front().text;
}

RunVerdict verdict(const RunOutcome& o) {
  RunVerdict v;
  const KbFrom kb = o.given_kb ? KbFrom::given : KbFrom::interpolated;
  for (int IS = 1; IS <= o.NS; ++IS) v.sources.push_back(source_verdict(IS, o.sources(IS), o.outcome(IS), o.NP, kb));
  v.solution = solution_reasons(o.solution.N0SOL1, o.solution.ER1);
  return v;
}

}  // namespace zeplix
