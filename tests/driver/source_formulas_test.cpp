// The driver's formulas between the calls, against values worked out by
// hand: the point activity and its uncertainty, DIFF, the outcome of a
// source over its kB band, which passes go to the report, and the kB of the
// closing efficiency table. The inputs are chosen so that every expected
// value is exact in binary.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/analysis.hpp"
#include "driver/pass.hpp"

namespace zeplix {
namespace {

TEST(SourceFormulas, PointActivityAndDiff) {
  struct Case {
    const char* what;
    float AB, BC, AC, T, D, ERR;  // rates of the point, cps/mg, and the D rate's uncertainty
    double CED;
    double A, ERRK, DIFF;         // by hand
  };
  const Case cases[] = {
      // (32 + 32 + 32) / (2*16 + 32) - 1 = 0.5; 32 / 0.5 = 64; 2 / 0.5 = 4.
      {"excess of doubles", 32, 32, 32, 16, 32, 2, 0.5, 64, 4, 0.5},
      // D = AB + BC + AC - 2T exactly: 10 + 12 + 14 - 2*8 = 20.
      {"counts that obey the D rule", 10, 12, 14, 8, 20, 1, 0.25, 80, 4, 0},
      // (1 + 2 + 3) / (2*2 + 8) - 1 = -0.5.
      {"doubles short of D", 1, 2, 3, 2, 8, 0.5, 0.5, 16, 1, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = std::make_unique<SourceData>();
    const float rates[] = {c.AB, c.BC, c.AC, c.T, c.D};
    for (int J = 1; J <= MAXCH; ++J) src->SCOUNT(J, 2) = rates[J - 1];
    src->ERR(2) = c.ERR;
    const PointActivity p = point_activity(*src, 2, c.CED);
    EXPECT_EQ(p.A, c.A);
    EXPECT_EQ(p.ERRK, c.ERRK);
    EXPECT_EQ(p.DIFF, c.DIFF);
  }
}

TEST(SourceFormulas, OutcomeOverTheKbBand) {
  struct Case {
    const char* what;
    double KB6, KB7, KB8;          // cm/MeV
    double ACT6, ACT7, ACT8, SIGMA6;
    double SKB, SIGMAK, SACT, SSIGMA;  // by hand
  };
  const Case cases[] = {
      // Half the spread 4, sqrt(3^2 + 4^2) = 5; half the band (0.75 - 0.25) / 2.
      {"activity rising over the band", 0.5, 0.25, 0.75, 14, 10, 18, 3, 0.5, 0.25, 14, 5},
      // The same with the band the other way round: signs do not matter.
      {"activity falling over the band", 0.5, 0.75, 0.25, 14, 18, 10, 3, 0.5, 0.25, 14, 5},
      // sqrt(5^2 + 12^2) = 13.
      {"spread larger than the statistics", 0.0078125, 0.0, 0.015625, 50, 38, 62, 5, 0.0078125,
       0.0078125, 50, 13},
      {"no spread", 0.01, 0.01, 0.01, 20, 20, 20, 0.5, 0.01, 0, 20, 0.5},
  };
  // The band's slots follow the record's NKB: the dialog's 6, and 4 as a
  // run with fewer trial values would have it.
  for (const int NKB : {6, 4})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", NKB " + std::to_string(NKB));
      auto sp = std::make_unique<SourcePasses>();
      sp->NKB = NKB;
      // Every slot outside the band holds values that must not enter.
      for (int K = 1; K <= MAXKB; ++K) {
        sp->KB(K) = 1e3;
        sp->pass(K).ACT = sp->pass(K).SIGMA = 1e3;
      }
      sp->KB(NKB) = c.KB6;
      sp->KB(NKB + 1) = c.KB7;
      sp->KB(NKB + 2) = c.KB8;
      sp->pass(NKB).ACT = c.ACT6;
      sp->pass(NKB + 1).ACT = c.ACT7;
      sp->pass(NKB + 2).ACT = c.ACT8;
      sp->pass(NKB).SIGMA = c.SIGMA6;
      const SourceOutcome r = source_outcome(*sp);
      EXPECT_EQ(r.SKB, c.SKB);
      EXPECT_EQ(r.SIGMAK, c.SIGMAK);
      EXPECT_EQ(r.SACT, c.SACT);
      EXPECT_EQ(r.SSIGMA, c.SSIGMA);
    }
}

TEST(SourceFormulas, WhichPassesGoToTheReport) {
  // Printing option 3 keeps the trial passes 1..NKB-1 out of the report;
  // every other option, and the passes from NKB on, go to it.
  for (int IPRINT = 1; IPRINT <= 3; ++IPRINT)
    for (int K = 1; K <= 8; ++K)
      EXPECT_EQ(pass_noprint(IPRINT, K, 6), (IPRINT == 3 && K <= 5) ? 0 : 1)
          << "IPRINT " << IPRINT << ", K " << K;
}

TEST(SourceFormulas, ClosingKbIsTheMeanInSourceOrder) {
  SourceD SKB;
  SKB(1) = 0.5;
  SKB(2) = 0.25;
  SKB(3) = 0.0;
  EXPECT_EQ(mean_kb(3, SKB), 0.25);
  EXPECT_EQ(mean_kb(1, SKB), 0.5);
  // Summed from source 1 on: (1 + 2^-53) + 2^-53 rounds to 1 twice over,
  // while the other order would give 1 + 2^-52.
  SKB(1) = 1.0;
  SKB(2) = 0x1p-53;
  SKB(3) = 0x1p-53;
  EXPECT_EQ(mean_kb(3, SKB), 1.0 / 3.0);
}

}  // namespace
}  // namespace zeplix
