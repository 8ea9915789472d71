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

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "budget/run_figures.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/gum.hpp"
#include "budget/model_inputs.hpp"
#include "budget/run_counts.hpp"

namespace zeplix {

// How the effects that vary between sources enter: propagated one by one
// (counting statistics through the whole point analysis, each source's kB
// band, weighing, preparation), or as the scatter of the sources' results
// (s / sqrt(NS), NS - 1 degrees of freedom) with the coverage factor of
// Welch-Satterthwaite (scatter) or of the law of the sum of that Student t
// term and the common components (scatter_t, "scatter-t": the command's
// default, since it holds whether or not every effect that varies between
// sources was declared), or as that Student t term with its degrees of
// freedom calibrated so that the interval's frequentist coverage is the
// stated one at the scatter's share of u^2, taken as the larger of the
// observed and the propagated share (scatter_calibrated,
// "scatter-calibrated"; budget/scatter_calibration.hpp).
enum class BetweenSources { propagated, scatter, scatter_t, scatter_calibrated };
// The evaluation named `name` ("propagated", "scatter", "scatter-t",
// "scatter-calibrated"), or none.
std::optional<BetweenSources> between_sources_named(const std::string& name);

// The kB of the budget: each source's interpolated kB of zero slope, or the
// one kB of --fixed-kb.
enum class KbMode { interpolated, fixed };
// "interpolated" or "fixed", as the outputs name it.
const char* kb_mode_name(KbMode m);
const char* between_sources_name(BetweenSources b);

struct CountsPropagated;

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
  // The counting statistics propagated before for the same measurement and
  // settings (propagate_counts_of), for budgets of several evaluations of
  // it; null: propagated here.
  const CountsPropagated* propagated = nullptr;
  // Input quantities of the efficiency model (the decay data of the
  // radionuclide), each a common component through the whole analysis;
  // null or empty: none.
  const std::vector<ModelInput>* model_inputs = nullptr;
};

struct SourceDecay {
  double start = 0;      // counting start, s since 1970 (UTC)
  double duration = 0;   // counting interval, s
  double factor = 1;     // F, 1 without a decay correction
  double activity = 0;   // A_IS, kBq/g at the counting
  double corrected = 0;  // F A_IS, kBq/g at the reference time
  double kb_slope = 0;   // dA_IS/dkB, kBq/g per cm/MeV
  // Standard uncertainty of F A_IS from the effects that vary between
  // sources, propagated (kBq/g), and its effective degrees of freedom.
  double propagated = 0;
  double propagated_dof = INFINITE_DOF;
  // The probability of a difference at least as large between this
  // source's F A_IS and the weighted mean of the others (two-sided,
  // Student's t of the degrees of freedom of both); NaN for one source.
  double agreement = 0;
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
  // The calibrated degrees of freedom of the scatter's Student t law in
  // the scatter-calibrated evaluation; 0: the law has scatter_dof.
  double calibrated_dof = 0;
  // The degrees of freedom of the Student t law of the scatter's term as
  // evaluated, and as the Monte Carlo draws it.
  double scatter_law_dof() const { return calibrated_dof > 0 ? calibrated_dof : scatter_dof; }
  // The scatter of the sources against their propagated uncertainties:
  // chi-squared, its degrees of freedom (NS - 1) and the probability of a
  // larger value (NaN for one source).
  double chi2 = 0, chi2_dof = 0, chi2_probability = 0;
  // The consistency test: the probability of a larger chi-squared when each
  // source's uncertainty is itself an estimate of its effective degrees of
  // freedom (calibrated by simulation of that law), and the sources that
  // disagree when it is below 5 % (1-based).
  double consistency_probability = 0;
  std::vector<int> disagreeing;
  std::vector<SourceDecay> sources;
  std::vector<BudgetComponent> components;
  // Components that could not be formed, and what the budget's own checks
  // found, one sentence each.
  std::vector<std::string> notes;
  // The bias of the mean of F A_IS that the counting statistics give it
  // (kBq/g): the analysis is not linear in the counts, so E[A(n)] - A(E[n])
  // = (1/2) sum A'' var(n) over every independent class of counts of the
  // sources and the background, through the whole analysis. It is
  // not corrected (an estimate of a second derivative from the counts
  // themselves) but carried as the component "nonlinearity in the counts".
  double counting_bias = 0;
  // The rates were corrected for decay at import (so the report's figure
  // is corrected too, run by run, and the budget corrects nothing again).
  bool corrected_at_import = false;
  Combined combined;
  // The rows of the model's own input quantities (also in `components`):
  // the Monte Carlo draws them along their sensitivities.
  std::vector<BudgetComponent> model_rows;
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

// The consistency test of values x_i with standard uncertainties u_i that
// are themselves estimates of nu_i degrees of freedom (infinite: exact):
// Birge's chi-squared about the weighted mean, the probability of a larger
// one by the chi-squared law of N - 1 degrees of freedom (right only for
// exact uncertainties) and by the law that the estimated uncertainties
// give it (calibrated by simulation: the test), and each value's
// agreement with the weighted mean of the others (two-sided, Student's t
// of their Welch-Satterthwaite degrees of freedom). When the test's
// probability is below CONSISTENCY_LEVEL, `disagreeing` names the values
// (1-based) that must go for the rest to pass it: the one of least
// agreement, then again among the rest (both of the last two when they
// disagree). NaN for fewer than two values or an uncertainty that is not a
// finite number above zero.
inline constexpr double CONSISTENCY_LEVEL = 0.05;
struct ConsistencyTest {
  double chi2 = std::numeric_limits<double>::quiet_NaN();
  double dof = std::numeric_limits<double>::quiet_NaN();
  double chi2_probability = std::numeric_limits<double>::quiet_NaN();
  double probability = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> agreement;
  std::vector<int> disagreeing;
};
ConsistencyTest consistency_test(const std::vector<double>& x, const std::vector<double>& u,
                                 const std::vector<double>& nu);

// The counting statistics of the measurement propagated as make_budget
// propagates them (the same for every evaluation of the effects that vary
// between sources): through the point analysis for each source, through
// the whole analysis for the background and the second-order bias (at a
// fixed kB the point analysis is the whole one).
struct CountsPropagated {
  CountingPropagation counts;
  double bias = 0;  // kBq/g, of the mean of F A_IS
};
CountsPropagated propagate_counts_of(const BudgetInputs& inputs, const MeasurementCounts& m, const AnalysisFigures& a,
                                     const RunParameters& p, const EfficiencyModel& model,
                                     const BudgetSettings& settings = {});

// The second-order bias of the mean of F A_IS from the counting statistics
// at each source's kB (the whole analysis at a fixed kB; see
// Budget::counting_bias), kBq/g.
double counting_bias(const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
                     const AnalysisFigures& a, const CountingStatistics& stats, const std::vector<double>& F,
                     int threads = 1);

// The counting statistics through the whole analysis (each source's kB of
// zero slope found again, as a Monte Carlo draw finds it), by central
// differences of each class of counts of each point: the standard
// uncertainty of the mean of F A_IS from the background counts, its
// derivative with respect to a common relative change of every background
// rate, and the second-order bias of that mean from the counts of the
// sources and the background (see Budget::counting_bias).
struct WholePropagation {
  double background_counting = 0;  // kBq/g
  double background_rates = 0;     // kBq/g per unit relative change
  double bias = 0;                 // kBq/g
};
WholePropagation propagate_whole(const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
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
inline constexpr const char* NONLINEARITY = "nonlinearity in the counts";
inline constexpr const char* KB = "kB (ionization quenching)";
inline constexpr const char* BALANCE = "balance calibration";
inline constexpr const char* LIVE_TIME = "live time / dead time";
inline constexpr const char* HALF_LIFE = "half-life";
inline constexpr const char* ACCIDENTALS = "accidental coincidences";
}  // namespace component

// "NAME, source N".
std::string of_source(const char* name, int IS);

}  // namespace zeplix
