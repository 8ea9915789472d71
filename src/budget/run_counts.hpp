// What the run table beside an imported measurement gives the budget, record
// by record: the registered counts behind each record (so that Poisson
// statistics come from them rather than from rate x T), and the decay
// factor that the import applied with its derivative in the decay constant
// (so that the half-life's uncertainty goes through each run's own factor).
#pragma once

#include <optional>
#include <string>
#include <vector>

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
  double decay_log_derivative = 0.0;  // d(ln F)/d(lambda), s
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
// nullopt when neither can be used.
std::optional<ImportedRuns> imported_runs(const import::RunTable* sources, const std::string& sources_path,
                                          const import::RunTable* background, const std::string& background_path,
                                          const MeasurementCounts& m, std::vector<std::string>& why);

// The record as counts: each channel times the scale.
CountRecord as_counts(const CountRecord& r, const RecordRun& run);

}  // namespace zeplix
