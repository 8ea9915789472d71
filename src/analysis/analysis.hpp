// Analysis and report: the activity regression, the point tables and text
// diagrams, the kB interpolation, the source combination and the results.
#pragma once

#include "model/capacities.hpp"
#include "records/io.hpp"

namespace zeplix {

// regression.cpp: least-squares line of point activity against TDCR.
void SOURCE(const int& NP, const PointD& A, const PointD& TDCR, double& ACT, double& SIGMA,
            double& AX, double& SIGAX);

// interpolation.cpp: Lagrange interpolation of F against X at XIN, after
// dropping repeated abscissae (each dropped point is named in a warning
// written to the report unit NOUT).
void INTRP(Io& io, const int& NOUT, const int& N, const SlotD& X, const SlotD& F,
           const double& XIN, double& FIN);

// combination.cpp: mean solution activity of the sources.
void SETSOUR(const int& NS, const SourceD& SACT, const SourceD& SSIGMA, double& N0SOL1,
             double& ER1);

// diagram.cpp: point tables (report) and the character diagram (console,
// and report when NOPRINT = 1) of one source at one kB.
void DESSIN(Io& io, const int& NOUT, const int& IPRINT, const int& NOPRINT, const int& IS,
            const int& NP, const PointD& A, const PointD& ERR, const PointD& TDCR,
            const PointD& ETA1, const PointD& ETA2, const PointD& ETA3, const PointRates& SCOUNT,
            const PointD& DIFF, const PointD& EFFAB, const PointD& EFFBC, const PointD& EFFAC,
            const PointD& EFFT, const PointD& EFFD, const PointF& PHEL, const double& XKB,
            const double& ACT, const double& SIGMA);

// results.cpp: per-source kB tables, summary, mean activity, conclusions.
// Sets KB(6) to SKB(IS) of each source while printing.
void RESULT(Io& io, const int& NOUT, const int& NS, const int& NKB2, const SourceF& MASS,
            const SourceD& SKB, const SlotSource& AQ, const SlotSource& SIGAX, SlotD& KB,
            const SourceD& SIGMAK, const SlotSource& ACT, const SlotSource& SIGMA,
            const SourceD& SSIGMA, const double& N0SOL1, const double& ER1,
            const SourceD& TDCRM);

}  // namespace zeplix
