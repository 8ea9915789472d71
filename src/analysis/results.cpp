// The final results of an activity run: the conclusions, drawn once from the
// per-source results against fixed thresholds, and print_final_results
// (RESULT), the closing section of the report: per source the activity and
// relative slope at each trial kB and at the interpolated kB, a summary table
// of all sources, the mean solution activity, and those conclusions.
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "analysis/analysis.hpp"
#include "types/precision.hpp"

namespace zeplix {

namespace {

using T = ConclusionThresholds;

constexpr int NKB = 6;  // kB slot of the interpolated kB

// A list record with the numbers of its sources, when it names any.
void write_list(Channel& rep, Layout layout, const SourceList& list) {
  if (list.empty()) return;
  std::array<Value, MAXS> NZ{Value(0), Value(0), Value(0), Value(0), Value(0), Value(0),
                             Value(0), Value(0), Value(0), Value(0), Value(0), Value(0)};
  for (int i = 1; i <= list.n; ++i) NZ[static_cast<std::size_t>(i - 1)] = Value(list.IS(i));
  write(rep, layout, std::span<const Value>(NZ).first(static_cast<std::size_t>(list.n)));
}

}  // namespace

double mean_kb(int NS, const SourceD& SKB) {
  double MKB = 0.0;
  for (int IS = 1; IS <= NS; ++IS) MKB = MKB + SKB(IS);
  return MKB / static_cast<double>(NS);
}

double source_slope(const SlotSource& AQ, const SlotSource& ACT, int IS) {
  return AQ(NKB, IS) / ACT(NKB, IS) * 100.0;
}

Conclusions draw_conclusions(int NS, const SourceD& SKB, const SlotSource& ACT,
                             const SlotSource& AQ) {
  Conclusions C;
  // Extremes of kB and of activity; strict comparisons, so among equal
  // values the lowest source number is kept.
  for (int IS = 1; IS <= NS; ++IS) {
    if (SKB(IS) < SKB(C.I1)) C.I1 = IS;
    if (SKB(IS) > SKB(C.I2)) C.I2 = IS;
    if (ACT(NKB, IS) < ACT(NKB, C.J1)) C.J1 = IS;
    if (ACT(NKB, IS) > ACT(NKB, C.J2)) C.J2 = IS;
  }

  // Differences between the extremes in percent of the largest value. When
  // every interpolated kB was replaced by 0 the largest kB is 0; the kB
  // values then do not differ, and the difference is 0 rather than the NaN
  // of 0/0.
  C.DISTKB = SKB(C.I2) == 0.0 ? 0.0 : std::fabs(SKB(C.I1) - SKB(C.I2)) * 100.0 / SKB(C.I2);
  C.DISTA = std::fabs(ACT(NKB, C.J1) - ACT(NKB, C.J2)) * 100.0 / ACT(NKB, C.J2);
  C.activity_spread_too_high = C.DISTA > T::activity_spread;
  C.kb_spread_too_high = C.DISTKB > T::kb_spread;

  for (int IS = 1; IS <= NS; ++IS) {
    if (SKB(IS) <= T::kb_too_low) C.kb_too_low.add(IS);
    if (SKB(IS) >= T::kb_too_high) C.kb_too_high.add(IS);
    if (std::fabs(source_slope(AQ, ACT, IS)) >= T::slope_too_inclined) C.too_inclined.add(IS);
  }
  return C;
}

void print_final_results(Channel& rep, int NS, int NKB2, const SourceF& MASS, const SourceD& SKB,
                         const SlotSource& AQ, const SlotSource& SIGAX, SlotD& KB,
                         const SourceD& SIGMAK, const SlotSource& ACT, const SlotSource& SIGMA,
                         const SourceD& SSIGMA, double N0SOL1, double ER1, const SourceD& TDCRM,
                         const Conclusions& C) {
  SourceD SLOP;

  write(rep, R"~(/, 1X, 74("="), /, " * FITTING OF A THEORETICAL ", "COUNTING EFFICIENCY TO THE COUNTING POINTS", /, " * BY CHANGING kB PARAMETER VALUE")~");

  // Per source: the five trial kB values and the interpolated one (slots 7
  // and 8, the bounds of its uncertainty, are not shown).
  for (int IS = 1; IS <= NS; ++IS) {
    write(rep, R"~(/, " * Source no.", I2, 4X, "kB [cm/MeV]", 10X, "ACT [kBq/g]", 13X, "SLOPE [%]", /)~",
          {IS});
    for (int K = 1; K <= NKB2 - 2; ++K) {
      const double SLOPE = AQ(K, IS) / ACT(K, IS) * 100.0;
      const double SIGSLOP = SIGAX(K, IS);
      if (K == NKB) {
        // Slot 6 holds the last source's kB after the passes; show each
        // source's own.
        KB(NKB) = SKB(IS);
        SLOP(IS) = SLOPE;
      }
      write(rep, R"~(" *", 19X, F7.5, 5X, F11.5, " +-", F8.5, 3X, F6.2, " +-", F7.2)~",
            {KB(K), ACT(K, IS), SIGMA(K, IS), SLOPE, SIGSLOP});
    }
  }

  // Summary table.
  write(rep, R"~(/, 1X, 74("="), /, " Source  Mass       Activity", 15X, "kB       ", "        Slope  TDCRm", /, " no.     [mg]       [kBq/g]", 16X, "[cm/MeV]", /)~");
  for (int IS = 1; IS <= NS; ++IS) {
    write(rep, R"~(1X, I2, F10.3, F11.4, " +-", F7.4, 3X, F7.4, " +-", F8.4, 2X, F6.2, " %", F7.4)~",
          {IS, MASS(IS), ACT(NKB, IS), SSIGMA(IS), SKB(IS), SIGMAK(IS), SLOP(IS), TDCRM(IS)});
  }

  // Mean kB and mean solution activity.
  const double MKB = mean_kb(NS, SKB);
  const float ERR1 = single(ER1 / N0SOL1 * 100.0);
  write(rep, R"~(/, " MEAN", 8X, F11.4, " +-", F7.4, 4X, F7.5, /, 23X, " (+-", F5.2, " %)")~",
        {N0SOL1, ER1, MKB, ERR1});
  write(rep, R"~(/, 1X, 74("="), /, /, 10X, "MEAN SOLUTION ACTIVITY", " = ", F9.3, " +-", F6.3, " kBq/g   ( +-", F5.2, " % )")~",
        {N0SOL1, ER1, ERR1});
  write(rep, R"~(/, 1X, 74("="), /, /, 10X, "CONCLUSIONS  which may be", " drawn from the results :", /)~");

  write(rep, R"~(" * Difference between a source activity ", "No.", I2, " and No.", I2, " is ", F6.2, " %")~",
        {C.J1, C.J2, C.DISTA});
  if (C.activity_spread_too_high) write(rep, R"~(" * SPREAD OF THE ", "RESULTS SEEMS TO BE TOO HIGH")~");
  write(rep, R"~(/, " * Difference between kB values for ", "a source No.", I2, " and No.", I2, " is ", F6.2, " %")~",
        {C.I1, C.I2, C.DISTKB});
  if (C.kb_spread_too_high) write(rep, R"~(" * THE DIFFERENCE ", "SEEMS TO BE TOO HIGH")~");

  // The three lists; a record only when some source is named.
  write_list(rep, R"~(/, " * kB VALUE SEEMS TO BE TOO LOW", /, " * for the source No.", 12(I2, ", "))~",
             C.kb_too_low);
  write_list(rep, R"~(/, " * kB VALUE SEEMS TO BE TOO HIGH", /, " * for the source No.", 12(I2, ", "))~",
             C.kb_too_high);
  write_list(rep, R"~(/, " * A REGRESSION LINE SEEMS TO ", "BE TOO MUCH INCLINED", /, " * for the source No.", 12(I2, ", "))~",
             C.too_inclined);
}

}  // namespace zeplix
