// The uncertainty budget of the solution activity (GUM): the decay
// correction of every source to the reference time, and the components
// from the analysis and from the budget file, combined.
//
// Model of the measurand (y, kBq/g at the reference time):
//
//   y = (1/NS) sum_IS F_IS A_IS  x  f_live x prod f_named
//
// A_IS is the source activity at its kB of zero slope from the unchanged
// analysis, F_IS its decay factor, and the f are factors of nominal value
// 1 with the relative standard uncertainties of the budget file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "budget/analysis_run.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/gum.hpp"

namespace zeplix {

struct SourceDecay {
  double start = 0;      // counting start, s since 1970 (UTC)
  double duration = 0;   // counting interval, s
  double factor = 1;     // F, 1 without a decay correction
  double activity = 0;   // A_IS, kBq/g at the counting
  double corrected = 0;  // F A_IS, kBq/g at the reference time
};

struct Budget {
  std::string kb_mode = "interpolated";  // or "fixed"
  double uncorrected = 0;                // mean of A_IS (the report's figure)
  double report_uncertainty = 0;         // the report's ER1
  std::vector<SourceDecay> sources;
  std::vector<BudgetComponent> components;
  Combined combined;
};

// The budget for the nominal analysis `a` of the counts `m`. Relative
// uncertainties of repeatability and background that the Monte Carlo also
// needs are returned in the components (by name).
Budget make_budget(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                   bool fixed_kb = false, double kb_uncertainty = 0);

// The decay factors for a half-life `half_life` (s); all 1 without decay.
std::vector<double> decay_factors(const BudgetInputs& inputs, const MeasurementCounts& m,
                                  double half_life);

// The relative uncertainty of the repeatability between sources (or of the
// point scatter of a single source) of the nominal analysis.
double repeatability(const std::vector<double>& corrected, const AnalysisFigures& a, double& dof);

// Names of the components (used by the exports and the Monte Carlo).
namespace component {
inline constexpr const char* REPEATABILITY = "repeatability between sources";
inline constexpr const char* POINT_SCATTER = "scatter of the counting points";
inline constexpr const char* COUNTING = "counting statistics";
inline constexpr const char* BACKGROUND_COUNTING = "background counting statistics";
inline constexpr const char* BACKGROUND = "background rates";
inline constexpr const char* KB = "kB (ionization quenching)";
inline constexpr const char* MASS = "weighing";
inline constexpr const char* LIVE_TIME = "live time / dead time";
inline constexpr const char* HALF_LIFE = "half-life";
}  // namespace component

}  // namespace zeplix
