// The one verdict on the results of an analysis: every reason why a
// source's result or the solution's is none. The batch summary, the
// exports, the HTML report, the uncertainty budget, each Monte Carlo draw
// and the analysis at a fixed kB all take it from here, so that a result
// is judged once, the same way on every path.
//
// A source's result is none when its net rates are not above zero at a
// point, its points lie at one TDCR (the activity line has no slope), a
// trial pass found no finite efficiency or point activity above zero at a
// point, the search of a point stopped at its step limit at the source's kB
// or in a trial pass (whose slopes give that kB), the kB of zero slope is
// not physical, its uncertainty band lies wholly below 0 cm/MeV (held at
// 0, its width of 0 is no uncertainty), or its activity is no finite
// number above zero with a finite uncertainty. The solution's is none when
// a source's is, or when its own activity or uncertainty is no number.
#pragma once

#include <string>
#include <vector>

#include "driver/analyse.hpp"

namespace zeplix {

// The physical range of kB, cm/MeV: ten times the largest that liquid
// scintillators show (about 0.01 to 0.02 cm/MeV).
inline constexpr double MAX_PHYSICAL_KB = 0.1;

// A reason, or a remark: a code for programs and its text in words.
struct Finding {
  std::string code;
  std::string text;
};

struct SourceVerdict {
  int number = 0;                  // the source
  std::vector<Finding> reasons;    // why its result is none, most basic first; empty: a result
  std::vector<Finding> remarks;    // what is said of a result without failing it
  bool failed() const { return !reasons.empty(); }
};

struct RunVerdict {
  std::vector<SourceVerdict> sources;  // source by source
  std::vector<Finding> solution;       // reasons of the solution's own
  bool failed() const;
  std::vector<int> failed_sources() const;
  // The first reason in words ("source 2: the search of point 3 stopped
  // ..."), for a refusal; "" when nothing failed.
  std::string first_reason() const;
};

// How the kB of a source was found: by the trial passes and the
// interpolation of zero slope, or given from outside (no trial passes).
enum class KbFrom { interpolated, given };

// The verdict on one source of NP points: its passes and its outcome.
SourceVerdict source_verdict(int number, const SourcePasses& sp, const SourceOutcome& o, int NP, KbFrom kb);
// The reasons of a solution activity and its uncertainty themselves.
std::vector<Finding> solution_reasons(double activity, double uncertainty);

// The verdict on a whole outcome.
RunVerdict verdict(const RunOutcome& o);

}  // namespace zeplix
