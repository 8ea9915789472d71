// Results of a run as they are printed, for exports that must carry the
// same numbers as the report (full double precision, not its rounded text).
// The observer is handed the records of the run: its inputs, each pass,
// each source, the outcome and each row of an efficiency table.
#pragma once

#include <memory>

#include "driver/analyse.hpp"

namespace zeplix {

// One printed row of an efficiency table. Table 1 is the first table of
// falling ETA0 over the trial kB values; each later table is one typed ETA0
// (or, after an activity run, the closing table at the mean kB).
struct TableRow {
  int table = 0;
  double XKB = 0, ETAX = 0, TDCRI = 0;
  float PHELI = 0;
  double CEAB = 0, CEBC = 0, CEAC = 0, CET = 0, CED = 0;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The inputs of the run, once the library entry is chosen and the
  // spectrum tabulated, before any result: the measurement set is empty
  // (NS = 0) in efficiency mode. `model` is the efficiency model that every
  // search and efficiency table of the run evaluates, shared so that what
  // follows the run (the uncertainty budget) evaluates the same one.
  virtual void inputs(const RunParameters& p, const SpectrumGrid& g, const MeasurementSet& set,
                      const std::shared_ptr<const EfficiencyModel>& model) {
    (void)p, (void)g, (void)set, (void)model;
  }
  // Pass K of source sp.src.IS, after it was printed.
  virtual void pass(const SourcePasses& sp, int K) { (void)sp, (void)K; }
  // Source sp.src.IS after its eight passes, with its outcome.
  virtual void source(const SourcePasses& sp, const SourceOutcome& outcome) { (void)sp, (void)outcome; }
  // The outcome of the analysis, after the summary and the conclusions that
  // it drew were printed.
  virtual void solution(const RunOutcome& outcome) { (void)outcome; }
  // One row of an efficiency table, after it was printed.
  virtual void efficiency_row(const TableRow& row) { (void)row; }
};

}  // namespace zeplix
