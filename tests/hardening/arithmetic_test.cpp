// Arithmetic outside the comfortable range, through the whole program. Nothing is
// guarded in the model, so undefined values go on to the report; there they
// must print as asterisks, NaN or Inf in fields of the right width. Each
// hostile run is compared with a plain run of the same shape: the same
// records, line for line of the same length, in printable text only.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The hostile report has the records of the plain one: as many lines, each
// of the same length, none holding anything but printable text.
void expect_same_shape(const std::string& plain, const std::string& hostile) {
  const std::vector<std::string> a = lines_of(plain), b = lines_of(hostile);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].size(), b[i].size()) << "line " << i + 1 << ":\n" << a[i] << "\n" << b[i];
    for (const char c : b[i]) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "line " << i + 1 << ": " << b[i];
  }
}

// One source, three counting points, one repetition of 100 s.
std::string one_source(const char* p1, const char* p2, const char* p3) {
  return std::string("S.DAT\nH-3      22-DEC-2026\none source\n1 3\n20.0\n1 2 3\n100. 1\n") + p1 +
         "\n" + p2 + "\n" + p3 + "\n";
}

struct ActivityRun {
  Outcome outcome;
  std::string report;
};

ActivityRun analyse(const std::string& source) {
  WorkDir dir;
  dir.copy_example("DONNE.TAB");
  dir.write("S.DAT", source);
  // Tables and diagrams of every pass, the closing table, then a stop.
  ActivityRun r{run_program(dir, "2\n1\nN\nS.DAT\nY\nY\nY\n1\nY\nN\n"), ""};
  r.report = r.outcome.report.value_or("");
  return r;
}

const char* const kExceeds = " *** AMOEBA exceeds maximum iterations !";

TEST(OutsideTheRange, ActivityRunsPrintUndefinedValuesInTheirFields) {
  const ActivityRun plain = analyse(one_source("102091 101917 103791 86189 135421",
                                               "76171 76159 78294 58764 113096",
                                               "52214 52118 53924 35041 88174"));
  ASSERT_TRUE(plain.outcome.exited && plain.outcome.status == 0) << describe(plain.outcome);
  EXPECT_EQ(count_of(plain.outcome.console, kExceeds), 0u);

  // T above AB, BC and AC: no figure of merit reproduces T/AB = 2, so every
  // search of the eight passes runs its 500 steps and says so.
  const ActivityRun unreachable = analyse(one_source("100 100 100 200 100", "100 100 100 200 100",
                                                     "100 100 100 200 100"));
  ASSERT_TRUE(unreachable.outcome.exited && unreachable.outcome.status == 0)
      << describe(unreachable.outcome);
  EXPECT_EQ(count_of(unreachable.outcome.console, "ITER= 500" + std::string(kExceeds)), 8u * 3u);
  expect_same_shape(plain.report, unreachable.report);

  // Every point at the same TDCR: the regression divides 0 by 0, the slope
  // is NaN, so are the interpolated kB, the passes run at it, the diagram
  // scale, the summary and the closing table.
  const ActivityRun flat = analyse(one_source("100 100 100 80 130", "100 100 100 80 130",
                                              "100 100 100 80 130"));
  ASSERT_TRUE(flat.outcome.exited && flat.outcome.status == 0) << describe(flat.outcome);
  EXPECT_NE(flat.report.find(" *  kB=     NaN cm/MeV"), std::string::npos);
  EXPECT_NE(flat.report.find("MEAN SOLUTION ACTIVITY =       NaN +-   NaN kBq/g"), std::string::npos);
  EXPECT_NE(flat.outcome.console.find("\n    NaN-"), std::string::npos);  // the diagram's scale
  expect_same_shape(plain.report, flat.report);
}

// The efficiency tables of one radionuclide line and the typed ETA0 values.
std::string efficiency_report(const std::string& nuclide_numbers, const std::string& typed) {
  WorkDir dir;
  dir.write("DONNE.TAB", "1\nX\n" + nuclide_numbers +
                             "\nscintillators\n1\ncocktail\n1.30 1.88 0.87 0.5435 0.0625\n");
  std::string answers = "2\n2\nY\nY\nY\n";
  for (const std::string& eta : lines_of(typed)) answers += "Y\n" + eta + "\n";
  answers += "N\n";
  const Outcome o = run_program(dir, answers);
  EXPECT_TRUE(o.exited && o.status == 0) << nuclide_numbers << ": " << describe(o);
  EXPECT_EQ(o.errors, "");
  return o.report.value_or("");
}

TEST(OutsideTheRange, EfficiencyTablesPrintUndefinedValuesInTheirFields) {
  // ETA0 of 0 and below: zero and negative figures of merit, and at -1e6 an
  // exponential exp(FE ETA / 3) that overflows to +inf.
  const std::string typed = "2.5\n0\n-5\n-1e6\n";
  const std::string plain = efficiency_report("3. 1. -1 18.591", "2.5\n2.5\n2.5\n2.5\n");
  const std::string hostile = efficiency_report("3. 1. -1 18.591", typed);
  expect_same_shape(plain, hostile);
  EXPECT_NE(hostile.find("NaN"), std::string::npos);

  // Library values that break the spectrum: a charge beyond 1/alpha (the
  // Fermi function's gamma is NaN), a charge whose square overflows (gamma
  // is +inf), a zero and a negative endpoint, a zero mass number.
  for (const char* numbers : {"300. 200. -1 100.", "3. 1e30 -1 18.6", "3. 1. -1 0.",
                              "3. 1. -1 -18.6", "0. 1. -1 18.6"}) {
    SCOPED_TRACE(numbers);
    expect_same_shape(plain, efficiency_report(numbers, typed));
  }
}

}  // namespace
}  // namespace zeplix::hardening
