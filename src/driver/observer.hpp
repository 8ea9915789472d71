// Results of a run as they are printed, for exports that must carry the
// same numbers as the report (full double precision, not its rounded text).
#pragma once

#include "analysis/analysis.hpp"
#include "driver/pass.hpp"
#include "driver/run_state.hpp"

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
  // A kB pass of source st.IS at slot st.K, after it was printed.
  virtual void pass(const RunState& st, const PassResult& pass) { (void)st, (void)pass; }
  // Source st.IS after its eight passes (SKB, SIGMAK, SACT, SSIGMA set).
  virtual void source(const RunState& st, const SourcePasses& sp) { (void)st, (void)sp; }
  // The solution result, after the summary and the conclusions that it drew.
  virtual void solution(const RunState& st, const Conclusions& conclusions) {
    (void)st, (void)conclusions;
  }
  // One row of an efficiency table, after it was printed.
  virtual void efficiency_row(const RunState& st, const TableRow& row) { (void)st, (void)row; }
};

}  // namespace zeplix
