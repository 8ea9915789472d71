// What the budget reads of the analysis, in the form it reads it: the
// figures of every source (its kB band, its activities there and its point
// figures at the kB of zero slope), gathered from the driver's analysis
// (driver/analyse.hpp), which does all the work, so that the nominal
// figures here are the report's to the last bit.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "budget/counts.hpp"
#include "driver/analyse.hpp"
#include "input/library_entries.hpp"
#include "types/pass_records.hpp"

namespace zeplix {

// The inputs of the budget's own runs together: the run's parameters, its
// spectrum grid and its measurement set (each an input of the analysis).
struct RunState : RunParameters, SpectrumGrid, MeasurementSet {};

struct SourceFigures {
  double kb = 0, kb_plus = 0, kb_minus = 0;      // zero slope and the ends of its band
  double activity = 0;                           // at kb, kBq/g
  double sigma = 0;                              // scatter of its point activities, kBq/g
  double activity_plus = 0, activity_minus = 0;  // at the ends of the kB band
  int NP = 0;
  std::vector<double> point_activity, point_efficiency_d;  // at kb, by point
  std::vector<double> eta1, eta2, eta3;          // figures of merit at kb, by point
};

struct AnalysisFigures {
  std::vector<SourceFigures> source;
  // Searches done by Newton's method, and those of them that did not
  // converge and were done again by the simplex (analyse_run_from).
  int newton_searches = 0, newton_fallbacks = 0;
  double solution = 0;         // plain mean of the source activities, kBq/g
  // The report's own uncertainty of that mean: the scatter of the sources,
  // or for one source its point scatter combined with half its kB spread.
  double report_uncertainty = 0;
  // The whole outcome, where a later analysis may start its searches.
  std::shared_ptr<const RunOutcome> outcome;
};

// The figures of an outcome of the analysis.
AnalysisFigures figures_of(std::shared_ptr<const RunOutcome> outcome);

// The legacy model of the budget's inputs, and its models at the trial kB
// values made once for every draw.
struct QuenchingTables {
  std::unique_ptr<const BirksPoissonModel> model;
  std::unique_ptr<const TrialModels> trial;
};
std::unique_ptr<const QuenchingTables> trial_quenching_tables(const RunState& st);

// The eight passes of every source on `threads` threads, as the dialog runs
// them.
AnalysisFigures analyse_run(const RunState& st, int threads);

// How the searches of analyse_run_from start from the nominal figures of
// merit.
using DrawSearch = NominalSearch;

// The same passes in the calling thread, each search started from the
// figures of merit of the same pass and point in `nominal` (see
// AnalysisOptions::nominal); with `nominal` null, the fixed starting
// simplex: the same figures as analyse_run, bit for bit.
// `tables`, when made for the same inputs, gives the model and its models
// at the trial kB values.
AnalysisFigures analyse_run_from(const RunState& st, const AnalysisFigures* nominal,
                                 DrawSearch search = DrawSearch::simplex,
                                 const QuenchingTables* tables = nullptr);

// The activity of every source at a kB given from outside, and at kb +- u
// (analyse_at_kb).
AnalysisFigures analyse_fixed_kb(const RunState& st, double kb, double kb_uncertainty);


// The activity of one counting point at one kB for net rates given from
// outside: the pass's quenching table is tabulated once, and each search
// starts about figures of merit given (the nominal point's), so that the
// change of the point activity with a small change of its rates comes out
// of the same search as the dialog's, through the whole point analysis
// (the ratios T/AB, T/BC, T/AC, the figures of merit, the D efficiency).
class PointModel {
 public:
  PointModel(const RunState& st, double kb);
  ~PointModel();
  PointModel(PointModel&&) noexcept;
  // rates: AB, BC, AC, T, D in cps/mg; eta: where the search starts.
  double activity(const std::array<double, MAXCH>& rates, const std::array<double, 3>& eta);

 private:
  const RunState* st_;
  std::unique_ptr<const ModelAtKb> at_;
  std::unique_ptr<PassResult> pass_;
  std::unique_ptr<SourceData> src_;
};

// A run state for the budget's own runs: the library entries of the
// radionuclide and scintillator (1-based), the fixed run parameters, the
// trial kB values that the dialog offers and the tabulated spectrum; the
// measurement set comes after (load_rates). Throws an Error.
void prepare_state(const std::string& library, int nuclide, int scintillator, RunState& st);
// The same from the entries of a library read before.
void prepare_state(const LibraryEntries& library, int nuclide, int scintillator, RunState& st);

// The measurement set into the run state.
void load_rates(const MeasurementSet& r, RunState& st);

}  // namespace zeplix
