// The counter file as read: which counts go with which live time and which
// printed rate, D from the live-time corrected rates, and the generic table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "import/import.hpp"
#include "support/error.hpp"

namespace {

using namespace zeplix::import;
using zeplix::Error;

// A counter file whose AB channel holds the numbers of a real counting run
// (the rates printed as shortened in its rate block); the other channels
// are made up and printed to four decimals.
std::string real_run(const std::map<std::string, std::string>& replace = {}) {
  // In the Counts keys the letter stands for the dead time and the digit for the window; in the
  // CPS keys it is the other way round. So CPS_AB_N2 belongs to Counts_AB_M1 and Live_AB2: 6313527
  // / 15421.641 = 409.394.
  std::map<std::string, std::string> v = {
      {"Counts_AB_N1", "7268792"}, {"Counts_AB_N2", "7271352"}, {"Counts_AB_M1", "6313527"},
      {"Counts_AB_M2", "6315000"}, {"Live_AB1", "16998.787000"}, {"Live_AB2", "15421.641000"},
      {"CPS_AB_N1", "427.6065"},   {"CPS_AB_N2", "409.394"},    {"CPS_AB_M1", "427.757"},
      {"CPS_AB_M2", "409.4895"},
  };
  // ABC is the smallest, as triples must be, so D, the three doubles less twice the triples, stays
  // positive.
  const std::map<std::string, double> base = {{"BC", 7100000}, {"AC", 7300000}, {"ABC", 6000000}};
  for (const auto& [ch, n] : base)
    for (int d = 1; d <= 2; ++d) {
      // Close to the AB live times but not equal to them: dividing AB counts by another channel's
      // live time would give a different rate.
      const double live = d == 1 ? 16998.9 : 15422.0;
      char text[32];
      std::snprintf(text, sizeof text, "%.6f", live);
      v["Live_" + ch + std::to_string(d)] = text;
      for (int w = 1; w <= 2; ++w) {
        // The 1000 counts per window keep the two windows apart in the printed rate. For BC at the
        // second dead time and first window: 6390000 + 1000 = 6391000 counts, over 15422 s
        // 414.4080 1/s, stored as Counts_BC_M1 and CPS_BC_N2.
        const double counts = n * (d == 1 ? 1.0 : 0.9) + 1000.0 * w;
        std::snprintf(text, sizeof text, "%.0f", counts);
        v["Counts_" + ch + "_" + (d == 1 ? "N" : "M") + std::to_string(w)] = text;
        std::snprintf(text, sizeof text, "%.4f", counts / live);
        // Letter and digit change places against the Counts key above; built the same way round,
        // the made-up channels would contradict their own rate block.
        v["CPS_" + ch + "_" + (w == 1 ? "N" : "M") + std::to_string(d)] = text;
      }
    }
  // Replacements come last and nothing is recomputed from them, so a test can make one number
  // disagree with the rest. Only keys starting with CPS_, Counts_ or Live_ are written out below.
  for (const auto& [k, val] : replace) v[k] = val;
  std::string f = "A=90,B=100,C=100,HV=850,sample 1\n15-MAR-17 ,07:27:08\nTDCR CPS,[1/s]\n";
  // The map is sorted by key, so the lines stand in alphabetical order within each block, not in
  // the order of the lists above.
  for (const auto& [k, val] : v)
    if (k.rfind("CPS_", 0) == 0) f += k + ", " + val + "\n";
  f += "CPS_RAW_A, 1200.5\nTDCR Counters,[counts]\n";
  for (const auto& [k, val] : v)
    if (k.rfind("Counts_", 0) == 0) f += k + "," + val + "\n";
  f += "Counts_RAW_A,21609000\nTDCR Timers,[s]\nReal_Preset,18000\nReal_Time,18000\n";
  for (const auto& [k, val] : v)
    if (k.rfind("Live_", 0) == 0) f += k + "," + val + "\n";
  // A block heading may come without a comma, as here, although other lines without one are
  // refused. The two windows and the two pulse extensions all differ, so a mix-up shows in the
  // values read back.
  f += "Live_A1,16990.5\nTDCR Hardware\nCoinc_Window1_ns,40\nCoinc_Window2_ns,60\n"
       "Pulse_Extension1_ns,40000.000000\nPulse_Extension2_ns,110000.000000\n";
  return f;
}

// Takes AB through all four pairs of window and dead time.
TEST(CounterFile, RatesAreCountsOverTheLiveTimeOfTheirDeadTime) {
  const CounterFile f = parse_counter_file("run.csv", real_run());
  EXPECT_EQ(f.start_date, "15-MAR-17");
  EXPECT_EQ(f.start_time, "07:27:08");
  // The counts letter is the dead time, the digit the window.
  struct Case {
    int window, dead_time;
    double counts, live;
  };
  for (const Case c : {Case{1, 1, 7268792, 16998.787}, Case{2, 1, 7271352, 16998.787},
                       Case{1, 2, 6313527, 15421.641}, Case{2, 2, 6315000, 15421.641}}) {
    SCOPED_TRACE("window " + std::to_string(c.window) + ", dead time " + std::to_string(c.dead_time));
    // An event in all three tubes is counted in each of the three doubles, so two of its three
    // counts are taken off again for D.
    const CounterRates r = counter_rates(f, c.window, c.dead_time);
    // Exact equality, because the rate has to be the quotient itself: the printed 427.6065 is
    // rounded from 427.60651 and would fail here.
    EXPECT_EQ(r.rate[0], c.counts / c.live);
    EXPECT_EQ(r.live[0], c.live);
    EXPECT_EQ(r.real_time, 18000.0);
    EXPECT_EQ(r.window_ns, c.window == 1 ? 40.0 : 60.0);
    EXPECT_EQ(*r.dead_time_ns, c.dead_time == 1 ? 40000.0 : 110000.0);
    // D, the logical sum of the doubles, from the corrected rates.
    EXPECT_DOUBLE_EQ(r.rate[4], r.rate[0] + r.rate[1] + r.rate[2] - 2 * r.rate[3]);
  }
}

// The rates are asked for at the first window and first dead time, but the wrong key belongs to
// the second dead time: the rate block is checked beyond the pair asked for.
TEST(CounterFile, RateBlockReadTheOtherWayRoundIsRefused) {
  // CPS_AB_N2 printed as Counts_AB_N2 / Live_AB1 (427.757), as if the rate
  // block used the counts block's order: the check names the key.
  try {
    counter_rates(parse_counter_file("run.csv", real_run({{"CPS_AB_N2", "427.757"}})), 1, 1);
    FAIL() << "accepted";
  } catch (const Error& e) {
    const std::string text = real_run();
    const auto at = text.find("CPS_AB_N2");
    // One more than the number of line ends before the key. Counted from the text, it stays right
    // when keys are added to real_run.
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    EXPECT_NE(std::string(e.what()).find("run.csv, line " + std::to_string(line) +
                                         ": CPS_AB_N2: the rate block gives 427.757 1/s but Counts_AB_M1 / Live_AB2"),
              std::string::npos)
        << e.what();
    EXPECT_EQ(e.file(), "run.csv");
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.key(), "CPS_AB_N2");
  }
  // Within the printed digits it agrees: 409.394 for 409.39398.
  EXPECT_NO_THROW(counter_rates(parse_counter_file("run.csv", real_run({{"CPS_AB_N2", "409.394"}})), 1, 1));
  // One unit in the last printed digit is already too much: 409.395 is 0.00102 away from the
  // quotient, 409.394 only 0.00002.
  EXPECT_THROW(counter_rates(parse_counter_file("run.csv", real_run({{"CPS_AB_N2", "409.395"}})), 1, 1),
               Error);
}

// Found by fuzzing: a live time above zero but so short that counts / live
// time overflows gave an infinite rate, and "Inf" in the measurement file.
TEST(CounterFile, ALiveTimeThatOverflowsTheRateIsRefused) {
  try {
    // 7268792 / 1e-320 is about 7e326, beyond the largest double of about 1.8e308, though the live
    // time itself passes as above zero.
    counter_rates(parse_counter_file("run.csv", real_run({{"Live_AB1", "1e-320"}})), 1, 1);
    FAIL() << "accepted";
  } catch (const Error& e) {
    // This refusal has to come before the comparison with the rate block, which an infinite rate
    // would fail too, with a less helpful message.
    EXPECT_NE(std::string(e.what()).find(
                  ": Counts_AB_N1: expected a finite count rate, found 7268792 counts in a live time of 1e-320 s"),
              std::string::npos)
        << e.what();
  }
}

TEST(CounterFile, EveryKeyIsFoundWithItsValueAndLine) {
  const CounterFile f = parse_counter_file(
      "f.csv", "\xEF\xBB\xBF text 1 \r\n15-MAR-17,07:27:08\r\nTDCR Timers,[s]\r\n Real_Time , 18000 \r\n"
               "\r\nLive_AB1,16998.787\r\nCPS_AB_N1,");
  EXPECT_EQ(f.text, "text 1");
  // The last three must not be found: the beginning of a real key, a block heading that has a
  // comma like an entry, and the empty key. An empty value, as for CPS_AB_N1, is still an entry.
  const struct {
    const char* key;
    std::optional<std::string> value;
    int line;
  } keys[] = {{"Real_Time", "18000", 4}, {"Live_AB1", "16998.787", 6}, {"CPS_AB_N1", "", 7},
              {"Real_Tim", std::nullopt, 0}, {"TDCR Timers", std::nullopt, 0}, {"", std::nullopt, 0}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    const std::optional<CounterFile::Entry> e = f.find(k.key);
    ASSERT_EQ(e.has_value(), k.value.has_value());
    if (!e) continue;
    EXPECT_EQ(e->value, *k.value);
    EXPECT_EQ(e->line, k.line);
  }
  // A copy holds its own bytes.
  const CounterFile copy = f;
  EXPECT_EQ(copy.find("Live_AB1")->value, "16998.787");
  // Compares addresses, not characters: the same address would mean that the copy still points
  // into the text of f and dangles once f is gone.
  EXPECT_NE(copy.find("Live_AB1")->value.data(), f.find("Live_AB1")->value.data());
}

TEST(CounterFile, MalformedLinesAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "f.csv, line 1: expected the free text"},
      {"no date", "text\n", "f.csv, line 2: expected the start date"},
      {"date without time", "text\n15-MAR-17\n", "f.csv, line 2: expected the start date and time"},
      {"not KEY,VALUE", "text\n15-MAR-17 ,07:27:08\nReal_Time 100\n", "f.csv, line 3: expected KEY,VALUE"},
      {"key twice", "text\n15-MAR-17 ,07:27:08\nReal_Time,100\n\nReal_Time,100\n",
       "f.csv, line 5: Real_Time is given a second time (first on line 3)"},
      // The first fault in the file is the one named, whatever the order of
      // the keys.
      {"two keys twice", "text\n15-MAR-17,07:27:08\nZ,1\nA,1\nZ,2\nA,2\n",
       "f.csv, line 5: Z is given a second time (first on line 3)"},
      {"a key three times", "text\n15-MAR-17,07:27:08\nK,1\nK,2\nK,3\n",
       "f.csv, line 4: K is given a second time (first on line 3)"},
      {"a key twice before a bad line", "text\n15-MAR-17,07:27:08\nK,1\nK,2\nbad\n",
       "f.csv, line 4: K is given a second time (first on line 3)"},
      {"a bad line before a key twice", "text\n15-MAR-17,07:27:08\nK,1\nbad\nK,2\n",
       "f.csv, line 4: expected KEY,VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_counter_file("f.csv", c.text);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(GenericTable, CountsOverLiveTimeOrRealTimeOrRatesAsGiven) {
  struct Case {
    const char* name;
    std::string table;
    std::array<double, CHANNELS> rate;
    double real_time;
  };
  // Rates are in the order AB, BC, AC, T, D. With both times the counts are divided by the live
  // time, 800 / 80 = 10, and the real time is only passed on; with the real time alone it divides,
  // 800 / 50 = 16.
  const Case cases[] = {
      {"counts and both times",
       "# comment\nrole,source,point,repetition,live_time,real_time,AB,BC,AC,T,D\n"
       "source,1,2,3,80,100,800,400,160,80,1200\n",
       {10, 5, 2, 1, 15}, 100},
      {"a byte-order mark and CR LF line ends",
       "\xEF\xBB\xBFrole,source,point,repetition,live_time,real_time,AB,BC,AC,T,D\r\n\r\n"
       "source,1,2,3,80,100,800,400,160,80,1200\r\n",
       {10, 5, 2, 1, 15}, 100},
      {"real time only, columns in another order and case",
       "Point,Repetition,Source,Role,Real_Time,D,T,AC,BC,AB\n2,3,1,source,50,1200,80,160,400,800\n",
       {16, 8, 3.2, 1.6, 24}, 50},
      {"rates and live time: the common time is the live time",
       "role,source,point,repetition,live_time,AB_cps,BC_cps,AC_cps,T_cps,D_cps\n"
       "source,1,2,3,90,10,5,2,1,15\n",
       {10, 5, 2, 1, 15}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CountingRun> runs = parse_generic_table("t.csv", c.table);
    // Must stop the test on a mismatch, since runs[0] is read next.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].source, 1);
    EXPECT_EQ(runs[0].point, 2);
    EXPECT_EQ(runs[0].repetition, 3);
    EXPECT_EQ(runs[0].rate, c.rate);
    EXPECT_EQ(runs[0].real_time, c.real_time);
    EXPECT_EQ(runs[0].origin, c.name[0] == 'r' ? "t.csv, line 2" : "t.csv, line 3");
  }
}

TEST(GenericTable, RefusalsNameTheLineAndColumn) {
  const std::string head = "role,source,point,repetition,live_time,real_time,AB,BC,AC,T,D\n";
  struct Case {
    std::string table;
    const char* message;
  };
  // Messages give column names in lower case, whatever the heading has. A live time of 101 s is
  // refused because the real time is 100 s. In the last case the zero counts give a finite rate of
  // 0, so d is the first column at fault: 1e10 / 1e-310 is 1e320.
  const Case cases[] = {
      {"", "t.csv: expected a heading row"},
      {"role,source,point,repetition,live_time,AB,BC,AC,T\n", "t.csv, line 1: expected the five counts"},
      {"role,source,point,repetition,AB,BC,AC,T,D\n", "expected a live_time or a real_time column"},
      {"role,source,point,repetition,live_time,AB,BC,AC,T,D,AB_cps\n", "expected the five counts"},
      {"role,source,point,repetition,live,AB,BC,AC,T,D\n", "t.csv, line 1: unknown column \"live\""},
      {head + "source,1,1,1,80,100,800,400,160,80\n", "t.csv, line 2: expected 11 values, found 10"},
      {head + "sample,1,1,1,80,100,800,400,160,80,1200\n", "t.csv, line 2: role: expected source or background"},
      {head + "source,0,1,1,80,100,800,400,160,80,1200\n", "t.csv, line 2: source: expected a whole number"},
      {head + "source,1,1,1,80,100,-800,400,160,80,1200\n", "t.csv, line 2: ab: expected a number of counts"},
      {head + "source,1,1,1,80,100,inf,400,160,80,1200\n", "t.csv, line 2: ab: expected a number of counts"},
      {head + "source,1,1,1,0,100,800,400,160,80,1200\n", "t.csv, line 2: live_time: the live time must be above"},
      {head + "source,1,1,1,101,100,800,400,160,80,1200\n", "t.csv, line 2: live_time: the live time must be above"},
      // Found by fuzzing: a live time so short that counts / live time overflows.
      {head + "source,1,1,1,501e-320,100,800,400,160,80,1200\n",
       "t.csv, line 2: ab: expected a finite count rate, found 800 counts in 501e-320 s"},
      {"role,source,point,repetition,real_time,AB,BC,AC,T,D\nsource,1,1,1,1e-310,0,0,0,0,1e10\n",
       "t.csv, line 2: d: expected a finite count rate, found 1e10 counts in 1e-310 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    try {
      parse_generic_table("t.csv", c.table);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.file(), "t.csv");
    }
  }
}

}  // namespace
