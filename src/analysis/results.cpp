// RESULT: the closing section of an activity report. Per source the activity
// and relative slope at each trial kB and at the interpolated kB, a summary
// table of all sources, the mean solution activity, and the conclusions drawn
// from fixed thresholds.
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "analysis/analysis.hpp"

namespace zeplix {

namespace {

constexpr double HKB = 0.02;     // cm/MeV: a source kB at or above it is too high
constexpr double LKB = 0.002;    // cm/MeV: a source kB at or below it is too low
constexpr double HSL = 2.0;      // %: a relative slope of this magnitude or more is too inclined
constexpr double DISTAM = 3.0;   // %: a larger spread of source activities is too high
constexpr double DISKBM = 40.0;  // %: a larger spread of source kB values is too high

constexpr int NKB = 6;  // kB slot of the interpolated kB

// The source numbers selected by one list test, in increasing order.
struct List {
  std::array<Value, MAXS> NZ{Value(0), Value(0), Value(0), Value(0), Value(0), Value(0),
                             Value(0), Value(0), Value(0), Value(0), Value(0), Value(0)};
  std::size_t n = 0;
  void add(int IS) { NZ[n++] = Value(IS); }
  std::span<const Value> values() const { return std::span<const Value>(NZ).first(n); }
};

}  // namespace

void RESULT(Io& io, const int& NOUT, const int& NS, const int& NKB2, const SourceF& MASS,
            const SourceD& SKB, const SlotSource& AQ, const SlotSource& SIGAX, SlotD& KB,
            const SourceD& SIGMAK, const SlotSource& ACT, const SlotSource& SIGMA,
            const SourceD& SSIGMA, const double& N0SOL1, const double& ER1,
            const SourceD& TDCRM) {
  Channel& rep = io.unit(NOUT);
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
  double MKB = 0.0;
  for (int IS = 1; IS <= NS; ++IS) {
    MKB = MKB + SKB(IS);
    write(rep, R"~(1X, I2, F10.3, F11.4, " +-", F7.4, 3X, F7.4, " +-", F8.4, 2X, F6.2, " %", F7.4)~",
          {IS, MASS(IS), ACT(NKB, IS), SSIGMA(IS), SKB(IS), SIGMAK(IS), SLOP(IS), TDCRM(IS)});
  }

  // Mean kB and mean solution activity.
  MKB = MKB / static_cast<double>(NS);
  const float ERR1 = static_cast<float>(ER1 / N0SOL1 * 100.0);
  write(rep, R"~(/, " MEAN", 8X, F11.4, " +-", F7.4, 4X, F7.5, /, 23X, " (+-", F5.2, " %)")~",
        {N0SOL1, ER1, MKB, ERR1});
  write(rep, R"~(/, 1X, 74("="), /, /, 10X, "MEAN SOLUTION ACTIVITY", " = ", F9.3, " +-", F6.3, " kBq/g   ( +-", F5.2, " % )")~",
        {N0SOL1, ER1, ERR1});
  write(rep, R"~(/, 1X, 74("="), /, /, 10X, "CONCLUSIONS  which may be", " drawn from the results :", /)~");

  // Extremes of kB and of activity; strict comparisons, so among equal
  // values the lowest source number is kept.
  int I1 = 1, I2 = 1, J1 = 1, J2 = 1;
  for (int IS = 1; IS <= NS; ++IS) {
    if (SKB(IS) < SKB(I1)) I1 = IS;
    if (SKB(IS) > SKB(I2)) I2 = IS;
    if (ACT(NKB, IS) < ACT(NKB, J1)) J1 = IS;
    if (ACT(NKB, IS) > ACT(NKB, J2)) J2 = IS;
  }

  // Differences between the extremes in percent of the largest value. When
  // every interpolated kB was replaced by 0 the largest kB is 0; the kB
  // values then do not differ, and the difference is shown as 0 rather than
  // the NaN of 0/0.
  const double DISTKB =
      SKB(I2) == 0.0 ? 0.0 : std::fabs(SKB(I1) - SKB(I2)) * 100.0 / SKB(I2);
  const double DISTA = std::fabs(ACT(NKB, J1) - ACT(NKB, J2)) * 100.0 / ACT(NKB, J2);

  write(rep, R"~(" * Difference between a source activity ", "No.", I2, " and No.", I2, " is ", F6.2, " %")~",
        {J1, J2, DISTA});
  if (DISTA > DISTAM) write(rep, R"~(" * SPREAD OF THE ", "RESULTS SEEMS TO BE TOO HIGH")~");
  write(rep, R"~(/, " * Difference between kB values for ", "a source No.", I2, " and No.", I2, " is ", F6.2, " %")~",
        {I1, I2, DISTKB});
  if (DISTKB > DISKBM) write(rep, R"~(" * THE DIFFERENCE ", "SEEMS TO BE TOO HIGH")~");

  // The three list tests; a record only when some source passes.
  List low;
  for (int IS = 1; IS <= NS; ++IS) {
    if (SKB(IS) <= LKB) low.add(IS);
  }
  if (low.n > 0) {
    write(rep, R"~(/, " * kB VALUE SEEMS TO BE TOO LOW", /, " * for the source No.", 12(I2, ", "))~",
          low.values());
  }
  List high;
  for (int IS = 1; IS <= NS; ++IS) {
    if (SKB(IS) >= HKB) high.add(IS);
  }
  if (high.n > 0) {
    write(rep, R"~(/, " * kB VALUE SEEMS TO BE TOO HIGH", /, " * for the source No.", 12(I2, ", "))~",
          high.values());
  }
  List inclined;
  for (int IS = 1; IS <= NS; ++IS) {
    if (std::fabs(SLOP(IS)) >= HSL) inclined.add(IS);
  }
  if (inclined.n > 0) {
    write(rep, R"~(/, " * A REGRESSION LINE SEEMS TO ", "BE TOO MUCH INCLINED", /, " * for the source No.", 12(I2, ", "))~",
          inclined.values());
  }
}

}  // namespace zeplix
