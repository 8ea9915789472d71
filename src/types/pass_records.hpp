// The records that a kB pass computes into: what a source contributes to
// its passes, and what one pass finds at each counting point. The driver
// fills them; the tables and diagrams and the exports read them.
#pragma once

#include "types/capacities.hpp"

namespace zeplix {

// What a source contributes to its passes.
struct SourceData {
  int IS = 0;
  PointRates SCOUNT;   // rates of the source, cps/mg
  PointD TDCR;         // experimental TDCR of each point, T/D
  PointD ERR;          // uncertainty of the D rate of each point
  double TDCRM = 0;    // largest TDCR of the source
};

// What one kB pass finds, by counting point: the search's steps and
// figures of merit, the efficiencies and the point activity; then the
// activity line over the points.
struct PassResult {
  double XKB = 0;          // kB of the pass, cm/MeV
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
