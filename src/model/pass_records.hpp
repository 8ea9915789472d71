// The records that a kB pass computes into: what a source contributes to
// its passes, and what one pass finds at each counting point. The driver
// fills them; the tables and diagrams, the exports and the batch summary
// read them.
#pragma once

#include "model/capacities.hpp"

namespace zeplix {

// What a source contributes to its passes.
struct SourceData {
  int IS = 0;
  PointRates SCOUNT;   // rates of the source, cps/mg
  PointD TDCR;         // experimental TDCR of each point, T/D
  PointD ERR;          // uncertainty of the D rate of each point
  double TDCRM = 0;    // largest TDCR of the source
};

struct PassResult {
  double XKB = 0;          // kB of the pass, cm/MeV
  Grid FE;                 // quenching table of this kB
  Vec<int, MAXP> ITER;     // steps of each point's search
  PointF PHEL;
  PointD ETA1M, ETA2M, ETA3M;
  PointD A, ERRK, DIFF;
  PointD EFFAB, EFFBC, EFFAC, EFFT, EFFD;
  double ACT = 0, SIGMA = 0, AX = 0, SIGAXK = 0;  // the activity line
  double SLOPE = 0;        // relative slope, % per unit of TDCR
  double SIGAX = 0;        // its standard uncertainty, %
};

}  // namespace zeplix
