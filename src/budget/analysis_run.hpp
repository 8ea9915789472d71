// The one place where the budget meets the analysis: it runs the passes of
// every source on a run state and keeps what the budget needs of them. The
// dialog's own pass computation does the work (the searches, the activity
// lines, the kB interpolation), so the nominal figures here are the
// report's to the last bit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <memory>

#include "budget/counts.hpp"
#include "driver/pass.hpp"
#include "input/library_entries.hpp"
#include "driver/run_state.hpp"
#include "types/pass_records.hpp"

namespace zeplix {

struct SourceFigures {
  double kb = 0, kb_plus = 0, kb_minus = 0;      // zero slope and the ends of its band
  double activity = 0;                           // at kb, kBq/g
  double sigma = 0;                              // scatter of its point activities, kBq/g
  double activity_plus = 0, activity_minus = 0;  // at the ends of the kB band
  int NP = 0;
  std::vector<double> point_activity, point_efficiency_d;  // at kb, by point
  std::vector<double> eta1, eta2, eta3;          // figures of merit at kb, by point
  // The figures of merit of every pass (kB slot K, point IP) at [K-1][IP-1],
  // where a later search may start.
  std::vector<std::vector<std::array<double, 3>>> start;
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
};

// What the budget takes of the eight passes of one source (kB slots as
// that source used them), of NP points.
SourceFigures source_figures(const Vec<PassResult, MAXKB>& pass, const SlotD& KB, int NKB, int NP);

// The eight passes of every source on `threads` threads, as the dialog runs
// them. `st` holds the parameters, the spectrum and the measurement set.
AnalysisFigures analyse_run(const RunState& st, int threads);

// How the searches of analyse_run_from start from the nominal figures of
// merit: a small simplex about them, or Newton's method from them (with
// the simplex when Newton does not converge).
enum class DrawSearch { simplex, newton };

// The same passes in the calling thread, each search started from the
// figures of merit of the same pass and point in `nominal` (an analysis of
// nearby data) instead of the fixed starting simplex: fewer steps, to the
// same tolerance or a tighter one. With `nominal` null, the fixed starting
// simplex: the same figures as analyse_run, bit for bit.
// `tables`, when set, holds quenching tables built before (for the trial
// kB values), taken where they fit.
AnalysisFigures analyse_run_from(const RunState& st, const AnalysisFigures* nominal,
                                 DrawSearch search = DrawSearch::simplex,
                                 const QuenchingTables* tables = nullptr);

// The activity of every source at a kB given from outside, and at kb +- u
// (no trial passes, no interpolation); any number of counting points from 1.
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
