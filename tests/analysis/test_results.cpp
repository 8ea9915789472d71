// Final results: a whole two-source section, and the conclusions at and
// around their thresholds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"
#include "record_lines.hpp"

namespace zeplix {
namespace {

// Inputs of the final report for up to a few sources, together with the buffer it is written to. A
// test fills the tables, either through source() or directly, then calls run() once and reads rep
// or conclusions(). The sources must occupy the numbers 1..NS without gaps.
struct Summary {
  int NS = 0, NKB2 = 8;
  SourceF MASS;
  SourceD SKB, SIGMAK, SSIGMA, TDCRM;
  // Indexed (slot, source). Slots 1 to 5 belong to the trial kB values and slot 6 to the source's
  // own kB, the one the conclusions are drawn from.
  SlotSource AQ, SIGAX, ACT, SIGMA;
  // One table shared by all sources: printing puts each source's SKB into slot 6 in turn, so the
  // table changes during run().
  SlotD KB;
  // Given directly, not computed from the sources, so these tests do not depend on SETSOUR.
  double N0SOL1 = 50.0, ER1 = 0.25;
  RecordBuffer rep;

  Summary() {
    const double trial[] = {0.006, 0.009, 0.012, 0.015, 0.018};
    for (int k = 1; k <= 5; ++k) KB(k) = trial[k - 1];
  }
  // A source whose every slot has activity act6 and, at the interpolated
  // kB, the slope aq6 (kBq/g per unit TDCR).
  void source(double skb, double act6, double aq6) {
    // Sources are numbered in the order of the calls, and that number is what the expected
    // conclusions name.
    const int is = ++NS;
    MASS(is) = 20.0f;
    SKB(is) = skb;
    SIGMAK(is) = 0.001;
    SSIGMA(is) = 0.3;
    TDCRM(is) = 0.6;
    for (int k = 1; k <= 8; ++k) {
      ACT(k, is) = act6;
      SIGMA(k, is) = 0.25;
      SIGAX(k, is) = 8.0;
    }
    // The slope in percent is AQ / ACT * 100 of slot 6: aq6 = 1 with act6 = 50 gives 2 %. The
    // other AQ slots stay as constructed.
    AQ(6, is) = aq6;
  }
  void run() {
    // The conclusions are an argument, so they are drawn before the first record is written and
    // before slot 6 of KB is overwritten.
    print_final_results(rep, NS, NKB2, MASS, SKB, AQ, SIGAX, KB, SIGMAK, ACT, SIGMA, SSIGMA,
                        N0SOL1, ER1, TDCRM, draw_conclusions(NS, SKB, ACT, AQ));
  }
  // The records after the conclusions heading and the empty record that
  // ends it.
  std::vector<std::string> conclusions() const {
    const auto all = records(rep);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].find("CONCLUSIONS") != std::string::npos) {
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                        all.end());
      }
    }
    // ADD_FAILURE does not stop the test; the empty list returned lets the caller go on to its own
    // comparison.
    ADD_FAILURE() << "no conclusions heading";
    return {};
  }
};

// Two sources; slot 6 of each table shows the source's own kB. Source 2's
// slope at its kB, 1.3 / 50.832 = 2.56 %, is listed as too inclined.
// clang-format off
const std::vector<std::string> kGolden = {
    "|",
    " ==========================================================================|",
    " * FITTING OF A THEORETICAL COUNTING EFFICIENCY TO THE COUNTING POINTS|",
    " * BY CHANGING kB PARAMETER VALUE|",
    "|",
    " * Source no. 1    kB [cm/MeV]          ACT [kBq/g]             SLOPE [%]|",
    "|",
    " *                    .00600        51.23450 +-  .25120    24.40 +-   8.12|",
    " *                    .00900        50.87650 +-  .24980    12.19 +-   8.05|",
    " *                    .01200        50.51230 +-  .24870     -.79 +-   7.98|",
    " *                    .01500        50.15020 +-  .24760   -14.16 +-   7.91|",
    " *                    .01800        49.79540 +-  .24650   -27.71 +-   7.85|",
    " *                    .01163        50.60210 +-  .24900      .10 +-   7.99|",
    "|",
    " * Source no. 2    kB [cm/MeV]          ACT [kBq/g]             SLOPE [%]|",
    "|",
    " *                    .00600        52.00110 +-  .30110    27.11 +-   9.01|",
    " *                    .00900        51.54320 +-  .29870    14.16 +-   8.93|",
    " *                    .01200        51.09870 +-  .29650     1.76 +-   8.85|",
    " *                    .01500        50.65430 +-  .29430   -11.06 +-   8.77|",
    " *                    .01800        50.21010 +-  .29210   -24.30 +-   8.69|",
    " *                    .01341        50.83200 +-  .29500     2.56 +-   8.80|",
    "|",
    " ==========================================================================|",
    " Source  Mass       Activity               kB               Slope  TDCRm|",
    " no.     [mg]       [kBq/g]                [cm/MeV]|",
    "|",
    "  1    18.234    50.6021 +-  .3012     .0116 +-   .0015     .10 %  .5932|",
    "  2    21.507    50.8320 +-  .3425     .0134 +-   .0017    2.56 %  .6011|",
    "|",
    " MEAN            50.7012 +-  .2271     .01252|",
    "                        (+-  .45 %)|",
    "|",
    " ==========================================================================|",
    "|",
    "          MEAN SOLUTION ACTIVITY =    50.701 +-  .227 kBq/g   ( +-  .45 % )|",
    "|",
    " ==========================================================================|",
    "|",
    "          CONCLUSIONS  which may be drawn from the results :|",
    "|",
    " * Difference between a source activity No. 1 and No. 2 is    .45 %|",
    "|",
    " * Difference between kB values for a source No. 1 and No. 2 is  13.27 %|",
    "|",
    " * A REGRESSION LINE SEEMS TO BE TOO MUCH INCLINED|",
    " * for the source No. 2, |",
};
// clang-format on

TEST(Result, GoldenTwoSources) {
  Summary r;
  // Slot 6 supplies the activity difference: (50.8320 - 50.6021) / 50.8320 = .45 %. The divisor is
  // the larger activity.
  const double act[2][6] = {{51.2345, 50.8765, 50.5123, 50.1502, 49.7954, 50.6021},
                            {52.0011, 51.5432, 51.0987, 50.6543, 50.2101, 50.8320}};
  const double sig[2][6] = {{0.2512, 0.2498, 0.2487, 0.2476, 0.2465, 0.2490},
                            {0.3011, 0.2987, 0.2965, 0.2943, 0.2921, 0.2950}};
  // Source 1's slope at the first trial kB is 12.5 / 51.2345 = 24.40 %, yet it is not listed as
  // inclined, because its slot 6 gives .10 %.
  const double aq[2][6] = {{12.5, 6.2, -0.4, -7.1, -13.8, 0.05},
                           {14.1, 7.3, 0.9, -5.6, -12.2, 1.3}};
  const double sax[2][6] = {{8.12, 8.05, 7.98, 7.91, 7.85, 7.99},
                            {9.01, 8.93, 8.85, 8.77, 8.69, 8.80}};
  r.NS = 2;
  // The mean kB in the report comes from these two: (.01163 + .01341) / 2 = .01252. Their
  // difference is taken relative to the larger: .00178 / .01341 = 13.27 %.
  r.SKB(1) = 0.01163;
  r.SKB(2) = 0.01341;
  r.SIGMAK(1) = 0.00152;
  r.SIGMAK(2) = 0.00171;
  // SSIGMA stands beside the activity in the summary table, while the kB table of the source shows
  // SIGMA of slot 6: .3012 against .24900 for source 1.
  r.SSIGMA(1) = 0.3012;
  r.SSIGMA(2) = 0.3425;
  r.MASS(1) = 18.234f;
  r.MASS(2) = 21.507f;
  r.TDCRM(1) = 0.5932;
  r.TDCRM(2) = 0.6011;
  for (int is = 1; is <= 2; ++is) {
    for (int k = 1; k <= 6; ++k) {
      r.ACT(k, is) = act[is - 1][k - 1];
      r.SIGMA(k, is) = sig[is - 1][k - 1];
      r.AQ(k, is) = aq[is - 1][k - 1];
      r.SIGAX(k, is) = sax[is - 1][k - 1];
    }
  }
  r.KB(6) = 0.0;  // whatever the driver left there is not shown
  // Slots 7 and 8 differ from every printed kB, so an extra row for them would show up in the
  // comparison although NKB2 is 8.
  r.KB(7) = 0.0105;
  r.KB(8) = 0.0163;
  // Deliberately distinct from the plain mean of the two activities, 50.71705: the report must
  // print the value it is given. The relative uncertainty is .2271 / 50.7012 = .45 %.
  r.N0SOL1 = 50.7012;
  r.ER1 = 0.2271;
  r.run();
  EXPECT_EQ(records(r.rep), kGolden);
  EXPECT_EQ(r.KB(6), 0.01341);  // the last source's kB stays in slot 6
  EXPECT_EQ(r.KB(7), 0.0105);
  EXPECT_EQ(r.KB(8), 0.0163);
}

// The conclusions: difference lines always, warnings and lists only past
// their thresholds. 5*2^-9 and 3*2^-9 cm/MeV differ by exactly 40 %, 97 and
// 100 kBq/g by exactly 3 %; 1/50*100 is exactly 2.
TEST(Result, Conclusions) {
  // The fields follow the argument order of Summary::source().
  struct Src {
    double skb, act6, aq6;
  };
  struct Case {
    const char* what;
    std::vector<Src> sources;
    std::vector<std::string> expected;
  };
  // The limits are inclusive: a kB of .002 already counts as too low and .02 as too high, and a
  // slope of 2 % in either direction as too inclined. The two difference warnings need more than 3
  // % in activity or 40 % in kB.
  const std::string low = " * kB VALUE SEEMS TO BE TOO LOW|";
  const std::string high = " * kB VALUE SEEMS TO BE TOO HIGH|";
  const std::string inclined = " * A REGRESSION LINE SEEMS TO BE TOO MUCH INCLINED|";
  const std::string spread = " * SPREAD OF THE RESULTS SEEMS TO BE TOO HIGH|";
  const std::string kbdiff = " * THE DIFFERENCE SEEMS TO BE TOO HIGH|";
  // j1 is the source with the smallest activity and j2 the one with the largest. The arguments
  // carry their own padding: two characters for a number, six for the percentage, with no zero
  // before the point.
  auto act_line = [](const char* j1, const char* j2, const char* d) {
    return std::string(" * Difference between a source activity No.") + j1 + " and No." + j2 +
           " is " + d + " %|";
  };
  // Same order as for the activities, smallest kB first; the two lines may name different sources.
  auto kb_line = [](const char* i1, const char* i2, const char* d) {
    return std::string(" * Difference between kB values for a source No.") + i1 + " and No." +
           i2 + " is " + d + " %|";
  };
  // One source is both smallest and largest, hence No. 1 twice and .00. In the last case the
  // largest kB is 0, where a relative difference would be 0/0; .00 is expected, and both sources
  // still count as too low.
  const Case cases[] = {
      {"one source", {{0.012, 50.0, 0.0}},
       {act_line(" 1", " 1", "   .00"), "|", kb_line(" 1", " 1", "   .00")}},
      {"kB exactly at both limits", {{0.002, 50.0, 0.0}, {0.02, 50.0, 0.0}, {0.012, 50.0, 0.0}},
       {act_line(" 1", " 1", "   .00"), "|", kb_line(" 1", " 2", " 90.00"), kbdiff,
        "|", low, " * for the source No. 1, |", "|", high, " * for the source No. 2, |"}},
      {"slope exactly +2 and -2", {{0.01, 50.0, 1.0}, {0.01, 50.0, -1.0}, {0.01, 50.0, 0.999}},
       {act_line(" 1", " 1", "   .00"), "|", kb_line(" 1", " 1", "   .00"),
        "|", inclined, " * for the source No. 1,  2, |"}},
      {"spreads exactly at the thresholds", {{3.0 / 512, 97.0, 0.0}, {5.0 / 512, 100.0, 0.0}},
       {act_line(" 1", " 2", "  3.00"), "|", kb_line(" 1", " 2", " 40.00")}},
      {"spreads above the thresholds", {{0.0058, 96.9, 0.0}, {5.0 / 512, 100.0, 0.0}},
       {act_line(" 1", " 2", "  3.10"), spread, "|", kb_line(" 1", " 2", " 40.61"), kbdiff}},
      // Strict comparisons: among equal extremes the lowest source number.
      {"sources 1 and 3 share the smallest kB",
       {{0.008, 50.0, 0.0}, {0.012, 49.0, 0.0}, {0.008, 49.0, 0.0}},
       {act_line(" 2", " 1", "  2.00"), "|", kb_line(" 1", " 2", " 33.33")}},
      {"too low and too inclined at once", {{0.001, 50.0, 1.5}, {0.012, 50.0, 0.0}},
       {act_line(" 1", " 1", "   .00"), "|", kb_line(" 1", " 2", " 91.67"), kbdiff,
        "|", low, " * for the source No. 1, |", "|", inclined, " * for the source No. 1, |"}},
      // Every interpolation replaced by 0: the kB values do not differ.
      {"largest kB 0", {{0.0, 50.0, 0.0}, {0.0, 51.0, 0.0}},
       {act_line(" 1", " 2", "  1.96"), "|", kb_line(" 1", " 1", "   .00"),
        "|", low, " * for the source No. 1,  2, |"}},
  };
  for (const Case& c : cases) {
    // A new Summary for each case restarts the numbering at 1 and empties the report.
    Summary r;
    for (const Src& s : c.sources) r.source(s.skb, s.act6, s.aq6);
    r.run();
    // The whole list is compared, so a warning that should have stayed away fails the case just as
    // a missing one does.
    EXPECT_EQ(r.conclusions(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zeplix
