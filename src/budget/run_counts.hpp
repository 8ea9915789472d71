// What the run table beside an imported measurement gives the budget, record
// by record: the registered counts behind each record (so that Poisson
// statistics come from them rather than from rate x T), and the decay
// factor that the import applied with its derivative in the decay constant
// (so that the half-life's uncertainty goes through each run's own factor).
#pragma once

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "budget/run_figures.hpp"
#include "budget/counts.hpp"
#include "import/run_table.hpp"

namespace zeplix {

struct RecordRun {
  // Registered counts per unit of the record (rate x T): Poisson draws and
  // uncertainties of the record are those of record x scale counts. 1 when
  // the run table gives no counts (a table of rates).
  double count_scale = 1.0;
  bool counted = false;               // the scale comes from registered counts
  double decay_factor = 1.0;          // applied by the import
  std::optional<double> start;        // of the run, UTC s since 1970
  double real_time = 0;               // s
  // The accidental coincidences that the import subtracted from AB, BC,
  // AC and T, cps (none: not subtracted), and their relative standard
  // uncertainty (none: a run table that did not give it).
  std::optional<std::array<double, 4>> accidentals;
  std::optional<double> accidentals_u;
};

struct ImportedRuns {
  std::string sources_table, background_table;  // the run tables used ("" for none)
  std::optional<import::RunTable::Decay> decay;  // the import's decay correction of the sources
  std::vector<std::vector<std::vector<RecordRun>>> source;      // [source][point][repetition]
  std::vector<std::vector<RecordRun>> background;               // [point][repetition]; empty: none
  int records = 0, counted = 0;                                  // source and background records
};

// The runs of the measurement `m` from the run tables of its files (either
// may be null). A table whose rows are not the records of its file, in
// their order, is not used: `why` then says so and the other is still used.
// `runs` is nullopt when neither can be used.
struct RunsRead {
  std::optional<ImportedRuns> runs;
  std::vector<std::string> why;
};
RunsRead imported_runs(const import::RunTable* sources, const std::string& sources_path,
                       const import::RunTable* background, const std::string& background_path,
                       const MeasurementCounts& m);

// The record as counts: each channel times the scale.
CountRecord as_counts(const CountRecord& r, const RecordRun& run);

// The counting statistics of the measurement from the registered counts:
// each record's event classes, in units of the record, have the variance
// of its class counts over the scale squared (Poisson of the counts
// behind it, not of rate x T). Records without registered counts, and a
// file without a run table, keep Poisson of the record itself.
CountingStatistics counting_statistics(const MeasurementCounts& m, const ImportedRuns& runs);

// One record redrawn from the Poisson laws of its registered counts.
CountRecord redraw_counted(const CountRecord& r, const RecordRun& run, std::mt19937_64& g);

// d y / d T1/2 (per s) of the mean y of the source activities through the
// decay factors that the import applied: the records corrected again with
// the half-life 1 % above and below, and the whole analysis run on each
// (so that the tilt that a changed correction gives the activity line, and
// so the kB of zero slope, is in it; at the fixed kB with `fixed_kb`).
double import_half_life_sensitivity(const ImportedRuns& runs, const MeasurementCounts& m, const RunParameters& p,
                                    const EfficiencyModel& model,
                                    const AnalysisFigures& a, bool fixed_kb);

// The relative standard uncertainty of the accidental coincidences that
// the import subtracted, as one factor on every run's correction (the
// resolving time and the first-order formula are common to all runs; the
// singles' counting statistics, which are not, are taken with them, an
// upper bound): the largest of the runs'. A run table that gave no
// uncertainty (layout 2) stands for the default of the resolving time.
// None when no run's accidentals were subtracted.
struct ImportedAccidentals {
  double uncertainty = 0;
  bool defaulted = false;  // some run's uncertainty is the default
};
std::optional<ImportedAccidentals> imported_accidentals(const ImportedRuns& runs);

// The measurement `m` as the import would have made it with every run's
// accidental coincidences `factor` times those it subtracted: each record
// less (factor - 1) acc T, the source runs' through their decay factor F,
// with the change of the background of the point that their decay
// correction took off and put back, (F - 1) times.
MeasurementCounts accidentals_scaled(const MeasurementCounts& m, const ImportedRuns& runs, double factor);

// d y / d factor of the mean y of the source activities, the accidentals
// scaled as above by 0 and 2 (y is linear in them far beyond that) and
// the whole analysis run on each, every kB of zero slope found again (the
// fixed kB with `fixed_kb`).
double import_accidentals_sensitivity(const ImportedRuns& runs, const MeasurementCounts& m, const RunParameters& p,
                                      const EfficiencyModel& model, const AnalysisFigures& a, bool fixed_kb);

// The source records `sources` (those of `nominal`, or drawn from them) as
// the import would have made them with the half-life `half_life` instead
// of its own: the net rate (the record less the nominal background of its
// point) scaled by the ratio of the run's factors.
std::vector<SourceCounts> corrected_again(std::vector<SourceCounts> sources, const MeasurementCounts& nominal,
                                          const ImportedRuns& runs, double half_life);

}  // namespace zeplix
