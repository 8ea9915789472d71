// One kB pass of one source: the figure-of-merit search of every counting
// point, the point activities and the activity line. Computing a pass reads
// the run state and writes only its PassResult, so passes can be computed
// in any order (or at once) and printed afterwards in the order of the run.
#pragma once

#include "driver/run_state.hpp"

namespace zeplix {

struct PassResult {
  double XKB = 0;          // kB of the pass, cm/MeV
  Grid FE;                 // quenching table of this kB
  Vec<int, MAXP> ITER;     // steps of each point's search
  PointF PHEL;
  PointD ETA1M, ETA2M, ETA3M;
  PointD A, ERRK, DIFF;
  PointD EFFAB, EFFBC, EFFAC, EFFT, EFFD;
  double ACT = 0, SIGMA = 0, AX = 0, SIGAXK = 0;  // the activity line
};

// Computes the pass at kB `XKB` for the current source (SCOUNT, TDCR, ERR
// of `st`). Reads `st` only.
void compute_pass(const RunState& st, double XKB, PassResult& out);

}  // namespace zeplix
