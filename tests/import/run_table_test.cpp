// The run table read back as written (quoted texts, empty cells of what an
// input does not give, the decay head), and a table that is not of the
// layout refused with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/import.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

namespace {

using namespace zeplix::import;
using zeplix::Error;

// Each line gets its newline here, the last one too, because run_table_lines gives lines without
// endings while parse_run_table takes the whole table as one text.
std::string text_of(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\n";
  return t;
}

TEST(RunTable, ReadsBackWhatIsWritten) {
  RunTable t;
  t.measurement = "S.DAT";
  t.measurement_sha256 = std::string(64, 'a');
  // The quarter second is exact in binary and is written as .250, so the time can be compared for
  // equality after the round trip.
  t.decay = RunTable::Decay{zeplix::utc_seconds(2026, 12, 22, 8, 0, 0.25), 6000.0, 30.5};
  RunRecord a;
  a.source = 2, a.point = 3, a.repetition = 1;
  a.file = "/data/runs/a,b.txt";
  a.sha256 = std::string(64, 'b');
  a.start = zeplix::utc_seconds(2026, 12, 22, 9, 15, 7);
  a.real_time = 100.0;
  a.live = {95.927299, 95.9, 96.0, 97.125};
  // A count of 0 and a count that was not given must stay apart: the first comes back as 0, the
  // last as no value.
  a.counts = {12345, 0, 3, 4, std::nullopt};
  a.window = 1, a.window_ns = 40.0, a.dead_time = 2, a.dead_time_ns = 110000.0;
  // Seventeen significant digits, compared for equality below, so a writer that rounds to fewer
  // would fail the test.
  a.decay_factor = 1.0123456789012345;
  // The commas, the inner quotes and the blank at the end catch a plain split at commas, unescaped
  // quotes and trimming.
  a.text = "A=100,B=100,C=100,HV=850, \"vial 4\" ";
  // The last rate is negative on purpose: accidentals may be below zero, while a negative count or
  // uncertainty is refused in the next test.
  a.accidentals = std::array<double, 4>{0.125, 0.0625, 0.5, -1e-3};
  a.accidentals_u = 0.0500123;
  RunRecord b;  // a row of a table of rates: nothing but the times
  b.file = "/data/counts.csv";
  b.real_time = 0.1;
  t.runs = {a, b};
  // The second argument sets the folder, /data/out, that the files are written relative to.
  const std::vector<std::string> lines = run_table_lines(t, "/data/out/S.DAT.runs.csv");
  EXPECT_EQ(lines[0], "# zeplix7 run table, layout 3");
  EXPECT_EQ(lines[2], "# decay correction: to 2026-12-22T08:00:00.250Z, half-life 6000 s, standard uncertainty 30.5 s");
  // The three numbers with their commas take 6 characters, the quoted path with its comma 18, and
  // the first 8 of the sha256 make 32.
  EXPECT_EQ(lines[4].substr(0, 32), "2,3,1,\"../runs/a,b.txt\"," + std::string(8, 'b'));
  const RunTable back = parse_run_table("S.DAT.runs.csv", text_of(lines));
  EXPECT_EQ(back.measurement, t.measurement);
  EXPECT_EQ(back.measurement_sha256, t.measurement_sha256);
  // An ASSERT, since the lines after it read through the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(back.decay);
  EXPECT_EQ(back.decay->reference_time, t.decay->reference_time);
  EXPECT_EQ(back.decay->half_life, 6000.0);
  EXPECT_EQ(back.decay->half_life_uncertainty, 30.5);
  ASSERT_EQ(back.runs.size(), 2u);
  const RunRecord& r = back.runs[0];
  // The path comes back as it stands in the table; parsing does not join it to a folder again.
  EXPECT_EQ(r.file, "../runs/a,b.txt");
  EXPECT_EQ(r.start, a.start);
  EXPECT_EQ(r.live, a.live);
  EXPECT_EQ(r.counts, a.counts);
  EXPECT_EQ(r.window, 1);
  EXPECT_EQ(r.dead_time_ns, 110000.0);
  EXPECT_EQ(r.decay_factor, a.decay_factor);
  EXPECT_EQ(r.text, a.text);
  EXPECT_EQ(r.accidentals, a.accidentals);
  EXPECT_EQ(r.accidentals_u, a.accidentals_u);
  const RunRecord& s = back.runs[1];
  EXPECT_EQ(s.file, "../counts.csv");
  EXPECT_FALSE(s.start);
  EXPECT_FALSE(s.live[0]);
  EXPECT_FALSE(s.counts[4]);
  EXPECT_FALSE(s.window);
  EXPECT_EQ(s.decay_factor, 1.0);
  EXPECT_FALSE(s.accidentals);
  EXPECT_FALSE(s.accidentals_u);
  // A table of layout 2, without the accidentals' uncertainty, and one of
  // layout 1, without the columns of the accidentals, are read as they
  // were written.
  std::vector<std::string> two = lines;
  two[0] = "# zeplix7 run table, layout 2";
  // Index 3 is the heading, the rows follow. The last of the 27 cells is a number or empty, so the
  // last comma is a separator and not one inside quotes.
  for (std::size_t i = 3; i < two.size(); ++i) two[i] = two[i].substr(0, two[i].rfind(','));
  const RunTable back2 = parse_run_table("S.DAT.runs.csv", text_of(two));
  ASSERT_EQ(back2.runs.size(), 2u);
  EXPECT_EQ(back2.runs[0].accidentals, a.accidentals);
  EXPECT_FALSE(back2.runs[0].accidentals_u);
  std::vector<std::string> old = two;
  old[0] = "# zeplix7 run table, layout 1";
  old[3] = old[3].substr(0, old[3].find(",accidentals_AB_cps"));
  // Four cuts take a row from 26 cells to 22 and leave the text last. A fifth would cut inside the
  // first row's quoted text, at the comma after HV=850.
  for (std::size_t i = 4; i < old.size(); ++i)
    for (int k = 0; k < 4; ++k) old[i] = old[i].substr(0, old[i].rfind(','));
  const RunTable one = parse_run_table("S.DAT.runs.csv", text_of(old));
  ASSERT_EQ(one.runs.size(), 2u);
  EXPECT_EQ(one.runs[0].text, a.text);
  EXPECT_FALSE(one.runs[0].accidentals);
}

TEST(RunTable, WhatIsNotOfTheLayoutIsRefused) {
  RunTable t;
  t.measurement = "S.DAT";
  t.measurement_sha256 = std::string(64, 'a');
  RunRecord a;
  a.file = "f";
  a.real_time = 100;
  t.runs = {a};
  const std::vector<std::string> good = run_table_lines(t, "S.DAT.runs.csv");
  // The unchanged table must parse, or a refusal below could come from something other than the
  // replaced line.
  ASSERT_NO_THROW(parse_run_table("x", text_of(good)));
  // Each refusal names the table, the line and, for a cell, its column.
  struct Case {
    std::size_t line;
    // The message is only the start of the expected one; the column stays empty when the refusal
    // concerns a whole line.
    std::string text, message, column;
  };
  // In the full rows real_time_s is cell 7, counts_AB cell 12, decay_factor cell 21 and the
  // accidentals start at cell 23, so the number of commas decides which column is tested.
  const std::vector<Case> cases = {
      {0, "# zeplix7 run table, layout 4", "x, line 1: expected layout 1 to 3", ""},
      {1, "# measurement: S.DAT", "x, line 2: expected the measurement file and its sha256", ""},
      {2, "# decay correction: to yesterday", "x, line 3: expected \"none\" or", ""},
      {3, "source,point", "x, line 4: expected the heading row", ""},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,1,", "x, line 5: expected 27 cells", ""},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,1,,1,,,,", "x, line 5: accidentals_T_cps: expected the accidentals of all four",
       "accidentals_T_cps"},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,1,,x,,,,", "x, line 5: accidentals_AB_cps: expected a finite number",
       "accidentals_AB_cps"},
      {4, "0,0,0,f,,,-100,,,,,,,,,,,,,,1,,,,,,", "x, line 5: real_time_s: expected a finite number above zero",
       "real_time_s"},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,0,,,,,,", "x, line 5: decay_factor: expected a finite number above zero",
       "decay_factor"},
      {4, "0,0,0,f,,,100,,,,,-1,,,,,,,,,1,,,,,,", "x, line 5: counts_AB: expected a finite number not below zero",
       "counts_AB"},
      {4, "0,0,0,f,,08:00,100,,,,,,,,,,,,,,1,,,,,,", "x, line 5: start_time: expected a UTC time", "start_time"},
      {4, "0,0,0,\"f,,,100,,,,,,,,,,,,,,1,,,,,,", "x, line 5: expected 27 cells", ""},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,1,,1,1,1,1,", "x, line 5: accidentals_u_rel: expected the uncertainty of the",
       "accidentals_u_rel"},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,1,,,,,,0.05", "x, line 5: accidentals_u_rel: expected no uncertainty where",
       "accidentals_u_rel"},
      {4, "0,0,0,f,,,100,,,,,,,,,,,,,,1,,1,1,1,1,-0.05", "x, line 5: accidentals_u_rel: expected a finite number not",
       "accidentals_u_rel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh copy for each case, so that one fault at a time is in the table.
    std::vector<std::string> lines = good;
    lines[c.line] = c.text;
    try {
      parse_run_table("x", text_of(lines));
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_EQ(e.file(), "x");
      EXPECT_EQ(e.line(), static_cast<int>(c.line + 1));
      EXPECT_EQ(e.key(), c.column);
    }
  }
}

}  // namespace
