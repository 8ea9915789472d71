// Analysis and report: the activity regression, the point tables and text
// diagrams, the kB interpolation, the source combination and the results.
#pragma once

#include "types/capacities.hpp"
#include "types/pass_records.hpp"
#include "records/channel.hpp"

namespace zeplix {

// regression.cpp: fit_activity_line (SOURCE), the least-squares line of the
// point activities A against the TDCR values of NP points.
struct ActivityLine {
  double ACT = 0;    // mean activity, kBq/g
  double SIGMA = 0;  // its experimental standard deviation
  double AX = 0;     // slope, kBq/g per unit of TDCR
  double SIGAX = 0;  // standard uncertainty of the slope
};
ActivityLine fit_activity_line(int NP, const PointD& A, const PointD& TDCR);

// interpolation.cpp: Lagrange interpolation of F against X at XIN, after
// dropping repeated abscissae (each dropped point is named in a warning
// written to the report `rep`); returns the interpolated value FIN.
double INTRP(Channel& rep, int N, const SlotD& X, const SlotD& F, double XIN);
// The kB at which the relative slope of the activity line is SLOPEX, by
// INTRP over the trial slots 1 to NKB - 1 (SLOPE and KB of each); a negative
// kB is replaced by 0. The interpolation's warnings go to `warnings`.
double interpolated_kb(Channel& warnings, int NKB, const SlotD& SLOPE, const SlotD& KB, double SLOPEX);

// combination.cpp: mean solution activity of the sources.
struct SolutionActivity {
  double N0SOL1 = 0, ER1 = 0;  // kBq/g
};
SolutionActivity SETSOUR(int NS, const SourceD& SACT, const SourceD& SSIGMA);

// diagram.cpp: point tables (report) and the character diagram (console,
// and report when NOPRINT = 1) of one source at one kB.
// The rates and TDCR come from the source `src`, the rest from its pass.
void DESSIN(Channel& con, Channel& rep, int IPRINT, int NOPRINT, int NP, const SourceData& src,
            const PassResult& pass);

// results.cpp: the conclusions drawn from the per-source results, and the
// closing section of the report that shows them.

// The fixed thresholds of the conclusions.
struct ConclusionThresholds {
  static constexpr double kb_too_high = 0.02;        // cm/MeV: a source kB at or above it
  static constexpr double kb_too_low = 0.002;        // cm/MeV: a source kB at or below it
  static constexpr double slope_too_inclined = 2.0;  // %: a |relative slope| at or above it
  static constexpr double activity_spread = 3.0;     // %: a larger spread of the activities
  static constexpr double kb_spread = 40.0;          // %: a larger spread of the kB values
};

// Source numbers in increasing order.
struct SourceList {
  Vec<int, MAXS> IS;
  int n = 0;
  void add(int source) { IS(++n) = source; }
  bool empty() const { return n == 0; }
};

// What the final results conclude. The spreads compare the sources with the
// smallest and the largest value (strict comparisons: among equal values
// the lowest source number); the three lists name the sources that pass
// their test.
struct Conclusions {
  int J1 = 1, J2 = 1;     // sources of the smallest and the largest activity
  double DISTA = 0;       // their difference, % of the largest
  bool activity_spread_too_high = false;
  int I1 = 1, I2 = 1;     // sources of the smallest and the largest kB
  double DISTKB = 0;      // their difference, % of the largest
  bool kb_spread_too_high = false;
  SourceList kb_too_low, kb_too_high, too_inclined;
};

// The mean of the interpolated kB values SKB(1..NS), summed in source order.
double mean_kb(int NS, const SourceD& SKB);

// The relative slope of source IS at its interpolated kB (slot 6), %.
double source_slope(const SlotSource& AQ, const SlotSource& ACT, int IS);

// Draws the conclusions from the interpolated kB values SKB, the activities
// ACT and the activity slopes AQ of slot 6. Pure: it writes nothing.
Conclusions draw_conclusions(int NS, const SourceD& SKB, const SlotSource& ACT,
                             const SlotSource& AQ);

// RESULT: per-source kB tables, summary, mean activity and the conclusions
// `C` (drawn by draw_conclusions from the same values).
// Sets KB(6) to SKB(IS) of each source while printing.
void print_final_results(Channel& rep, int NS, int NKB2, const SourceF& MASS, const SourceD& SKB,
                         const SlotSource& AQ, const SlotSource& SIGAX, SlotD& KB,
                         const SourceD& SIGMAK, const SlotSource& ACT, const SlotSource& SIGMA,
                         const SourceD& SSIGMA, double N0SOL1, double ER1, const SourceD& TDCRM,
                         const Conclusions& C);

}  // namespace zeplix
