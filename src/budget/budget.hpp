// The uncertainty budget of the solution activity (GUM): the decay
// correction of every source to the reference time, and the components
// from the analysis and from the budget file, combined.
//
// Model of the measurand (y, kBq/g at the reference time):
//
//   y = (1/NS) sum_IS F_IS A_IS  x  f_live / f_balance  x  prod c_j
//
// A_IS is the source activity at its kB of zero slope from the unchanged
// analysis (the mean of its point activities D/effD over the mass), F_IS
// its decay factor, f_live and f_balance factors of nominal value 1 (the
// live-time correction of the rates, the balance's calibration), and c_j
// the named correction factors. Each effect enters once: the effects that
// vary from source to source (counting statistics, each source's own kB,
// its weighing and preparation) either through the scatter of the sources
// (a type A evaluation of the mean) or through their own propagation;
// the effects common to all sources (background, a common kB, half-life,
// live time, balance, named factors) as their own components.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "budget/run_figures.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/gum.hpp"
#include "budget/run_counts.hpp"

namespace zeplix {

// How the effects that vary between sources enter: propagated one by one
// (counting statistics through the whole point analysis, each source's kB
// band, weighing, preparation), or as the scatter of the sources' results
// (s / sqrt(NS), NS - 1 degrees of freedom).
enum class BetweenSources { propagated, scatter };

// The kB of the budget: each source's interpolated kB of zero slope, or the
// one kB of --fixed-kb.
enum class KbMode { interpolated, fixed };
// "interpolated" or "fixed", as the outputs name it.
const char* kb_mode_name(KbMode m);
const char* between_sources_name(BetweenSources b);

struct BudgetSettings {
  BetweenSources between = BetweenSources::propagated;
  bool fixed_kb = false;
  double kb_uncertainty = 0;                      // --kb-uncertainty, cm/MeV
  const CountingStatistics* counting = nullptr;   // null: Poisson from the counts
  // The runs of an imported measurement (run tables beside its files): when
  // the import corrected the rates for decay, the half-life's uncertainty
  // goes through each run's factor (and the budget makes no correction of
  // its own: the caller gives inputs without one).
  const ImportedRuns* runs = nullptr;
  // Threads of the propagation of the counting statistics (its searches
  // are independent; the budget is the same for any number).
  int threads = 1;
};

struct SourceDecay {
  double start = 0;      // counting start, s since 1970 (UTC)
  double duration = 0;   // counting interval, s
  double factor = 1;     // F, 1 without a decay correction
  double activity = 0;   // A_IS, kBq/g at the counting
  double corrected = 0;  // F A_IS, kBq/g at the reference time
  double kb_slope = 0;   // dA_IS/dkB, kBq/g per cm/MeV
  // Standard uncertainty of F A_IS from the effects that vary between
  // sources, propagated (kBq/g).
  double propagated = 0;
};

struct Budget {
  KbMode kb_mode = KbMode::interpolated;
  BetweenSources requested = BetweenSources::propagated;
  BetweenSources between = BetweenSources::propagated;  // as evaluated
  double reference_time = 0;             // s since 1970 (UTC)
  double uncorrected = 0;                // mean of A_IS (the report's figure)
  double report_uncertainty = 0;         // the report's ER1
  double mean_corrected = 0;             // mean of F A_IS
  double factors = 1;                    // product of the named factors' values
  double scatter = 0, scatter_dof = 0;   // s(F A) / sqrt(NS) and NS - 1
  // The scatter of the sources against their propagated uncertainties:
  // chi-squared, its degrees of freedom (NS - 1) and the probability of a
  // larger value (NaN for one source).
  double chi2 = 0, chi2_dof = 0, chi2_probability = 0;
  std::vector<SourceDecay> sources;
  std::vector<BudgetComponent> components;
  // Components that could not be formed, and what the budget's own checks
  // found, one sentence each.
  std::vector<std::string> notes;
  // The rates were corrected for decay at import (so the report's figure
  // is corrected too, run by run, and the budget corrects nothing again).
  bool corrected_at_import = false;
  Combined combined;
};

// The budget for the nominal analysis `a` of the counts `m`, made with the
// run's parameters `p` and efficiency model (through which the counting
// statistics are propagated, point by point).
Budget make_budget(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                   const RunParameters& p, const EfficiencyModel& model, const BudgetSettings& settings = {});

// The decay factors for a half-life `half_life` (s); all 1 without decay.
std::vector<double> decay_factors(const BudgetInputs& inputs, const MeasurementCounts& m,
                                  double half_life);

// The counting statistics propagated through the point analysis at each
// source's kB: the standard uncertainty of each A_IS from its own counts,
// that of the mean of F A_IS from the background counts, and the
// derivative of that mean with respect to a common relative change of
// every background rate.
struct CountingPropagation {
  std::vector<double> source;    // kBq/g
  double background = 0;         // kBq/g
  double background_rates = 0;   // kBq/g per unit relative change
};
CountingPropagation propagate_counts(const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
                                     const AnalysisFigures& a, const CountingStatistics& stats,
                                     const std::vector<double>& F, int threads = 1);

// Names of the components (used by the exports and the tests); those that
// vary between sources carry ", source N".
namespace component {
inline constexpr const char* SCATTER = "scatter of the sources";
inline constexpr const char* COUNTING = "counting statistics";
inline constexpr const char* KB_SOURCE = "kB of the source's data";
inline constexpr const char* MASS = "weighing";
inline constexpr const char* PREPARATION = "source preparation";
inline constexpr const char* BACKGROUND_COUNTING = "background counting statistics";
inline constexpr const char* BACKGROUND = "background rates";
inline constexpr const char* KB = "kB (ionization quenching)";
inline constexpr const char* BALANCE = "balance calibration";
inline constexpr const char* LIVE_TIME = "live time / dead time";
inline constexpr const char* HALF_LIFE = "half-life";
}  // namespace component

// "NAME, source N".
std::string of_source(const char* name, int IS);

}  // namespace zeplix
