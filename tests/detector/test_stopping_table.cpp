// A tabulated stopping power: the reader of its file, its interpolation,
// and the quenching table that FJON builds with it or without the wall
// effect.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "detector/detector.hpp"
#include "spectrum/spectrum.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(StoppingTable, ReadsGoodFiles) {
  const struct {
    const char* what;
    std::string text;
    std::vector<double> energy, power;
    std::vector<int> line;
  } cases[] = {
      {"blanks, comments, a blank line", "# E S\n0 5\n\n1.5  2.5 # a note\n  3\t1\n", {0, 1.5, 3}, {5, 2.5, 1}, {2, 4, 5}},
      {"commas, CR LF, no final line break", "0.1,200\r\n1e1,20.5\r\n100 , 3.5", {0.1, 10, 100}, {200, 20.5, 3.5},
       {1, 2, 3}},
      {"a comment right after a number", "1 2#x\n2 1#y\n", {1, 2}, {2, 1}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StoppingTable t = parse_stopping_table(c.text, "sp.txt");
    EXPECT_EQ(t.file, "sp.txt");
    EXPECT_EQ(t.energy, c.energy);
    EXPECT_EQ(t.power, c.power);
    EXPECT_EQ(t.line, c.line);
  }
}

TEST(StoppingTable, RefusesBadFilesByLine) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "sp.txt: at least two rows of energy (keV) and stopping power (MeV/cm) were expected, found 0"},
      {"# only a comment\n\n", "sp.txt: at least two rows of energy (keV) and stopping power (MeV/cm) were expected, "
                               "found 0"},
      {"\n1 2\n", "sp.txt, line 2: at least two rows of energy (keV) and stopping power (MeV/cm) were expected, found 1"},
      {"1 2\n2\n", "sp.txt, line 2: two values, an energy in keV and a stopping power in MeV/cm, were expected, found "
                   "1 value"},
      {"1 2 3\n", "sp.txt, line 1: two values, an energy in keV and a stopping power in MeV/cm, were expected, found 3 "
                  "values"},
      {"1 2\nx 3\n", "sp.txt, line 2: an energy in keV (a finite number) was expected, found \"x\""},
      {"1 2\n2 3MeV\n", "sp.txt, line 2: a stopping power in MeV/cm (a finite number) was expected, found \"3MeV\""},
      {"1 nan\n", "sp.txt, line 1: a stopping power in MeV/cm (a finite number) was expected, found \"nan\""},
      {"inf 2\n", "sp.txt, line 1: an energy in keV (a finite number) was expected, found \"inf\""},
      {"1e999 2\n", "sp.txt, line 1: an energy in keV (a finite number) was expected, found \"1e999\""},
      {"0x10 2\n", "sp.txt, line 1: an energy in keV (a finite number) was expected, found \"0x10\""},
      {"1 2\n2 0x1p4\n", "sp.txt, line 2: a stopping power in MeV/cm (a finite number) was expected, found \"0x1p4\""},
      {"-1 2\n", "sp.txt, line 1: an energy of 0 keV or more was expected, found \"-1\""},
      {"0 0\n1 2\n", "sp.txt, line 1: a stopping power above 0 MeV/cm was expected, found \"0\""},
      {"0 1\n1 -2\n", "sp.txt, line 2: a stopping power above 0 MeV/cm was expected, found \"-2\""},
      {"1 2\n# c\n1 3\n", "sp.txt, line 3: increasing energies were expected, found \"1\" after 1"},
      {"1 2\n0.5 3\n", "sp.txt, line 2: increasing energies were expected, found \"0.5\" after 1"},
      {std::string("1 2\n2 \x01\x7f\n", 9), "sp.txt, line 2: a stopping power in MeV/cm (a finite number) was expected, "
                                            "found \"??\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_stopping_table(c.text, "sp.txt");
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.file(), "sp.txt");
    }
  }
}

// Linear between rows, exact at the rows, held at the first and last rows
// outside them.
TEST(StoppingTable, Interpolates) {
  const StoppingTable t = parse_stopping_table("1 10\n2 20\n4 10\n", "sp.txt");
  const struct {
    double E, S;
  } cases[] = {{0.0, 10}, {0.5, 10}, {1, 10}, {1.5, 15}, {2, 20}, {3, 15}, {3.5, 12.5}, {4, 10}, {9, 10}};
  for (const auto& c : cases) EXPECT_EQ(t.at(c.E), c.S) << c.E;
}

// The H-3 grid of 500 bins to 18.6 keV and the Sr-90 grid to 546 keV, in the
// first vial filling of the bundled library.
struct Grids {
  Grid EB[2], SPEB[2];
  Grids() {
    SPECTB(1.0f, 3.0f, -1, 18.591f, 1, 500, EB[0], SPEB[0]);
    SPECTB(38.0f, 90.0f, -1, 545.9f, 2, 500, EB[1], SPEB[1]);
  }
};
constexpr float R = 1.30f, H = 1.88f, RO = 0.87f, ZA = 0.5435f, EJ = 0.0625f;

// The default choice is the model's own, bit for bit.
TEST(FjonChoice, DefaultIsTheModel) {
  const Grids g;
  for (int k = 0; k < 2; ++k)
    for (const double XKB : {0.0, 0.0105}) {
      Grid FE0, FE1, QE, WE;
      double RNG = 0;
      FJON(500, g.EB[k], XKB, R, H, RO, ZA, EJ, FE0);
      FJON(500, g.EB[k], XKB, QuenchingChoice{}, R, H, RO, ZA, EJ, FE1, QE, WE, RNG);
      for (int n = 1; n <= 500; ++n) ASSERT_EQ(bits(FE1(n)), bits(FE0(n))) << k << " " << n;
    }
}

// A table of the model's own formula, from 0.1 keV (below which both hold the
// value at 0.1 keV) to past the endpoint in steps of a factor 1.002, gives
// the model's quenching table to 1e-6 of each value (2e-7 for FE and 5e-7
// for the range found): linear interpolation on steps of 0.2 % of the energy
// errs by about h^2 S''/8, below 1e-6 of S, and the chord lies above the
// convex S, so the range comes out a little short.
TEST(FjonChoice, TableOfTheFormulaGivesTheModel) {
  const Grids g;
  std::string text;
  char row[80];
  for (double E = 0.1; E < 700.0; E *= 1.002) {
    std::snprintf(row, sizeof row, "%.17g %.17g\n", E, stopping_power(E, RO, ZA, EJ));
    text += row;
  }
  const auto t = std::make_shared<const StoppingTable>(parse_stopping_table(text, "formula.txt"));
  const QuenchingChoice table{t, true};
  for (int k = 0; k < 2; ++k)
    for (const double XKB : {0.0, 0.0105}) {
      Grid FE0, QE0, WE0, FE1, QE1, WE1;
      double RNG0 = 0, RNG1 = 0;
      FJON(500, g.EB[k], XKB, R, H, RO, ZA, EJ, FE0, QE0, WE0, RNG0);
      FJON(500, g.EB[k], XKB, table, R, H, RO, ZA, EJ, FE1, QE1, WE1, RNG1);
      double worst = 0;
      for (int n = 1; n <= 500; ++n) worst = std::fmax(worst, std::fabs(FE1(n) / FE0(n) - 1.0));
      EXPECT_LT(worst, 1e-6) << k << " " << XKB;
      EXPECT_NEAR(RNG1, RNG0, 1e-6 * RNG0);
    }
}

// Without the wall effect the effective energy is the quenched energy, and
// the quenched energy is that of the run with the wall effect.
TEST(FjonChoice, WallEffectOff) {
  const Grids g;
  for (int k = 0; k < 2; ++k) {
    Grid FE0, QE0, WE0, FE1, QE1, WE1;
    double RNG0 = 0, RNG1 = 0;
    FJON(500, g.EB[k], 0.0105, R, H, RO, ZA, EJ, FE0, QE0, WE0, RNG0);
    FJON(500, g.EB[k], 0.0105, QuenchingChoice{nullptr, false}, R, H, RO, ZA, EJ, FE1, QE1, WE1, RNG1);
    for (int n = 1; n <= 500; ++n) {
      ASSERT_EQ(bits(QE1(n)), bits(QE0(n))) << n;
      ASSERT_EQ(WE1(n), 1.0) << n;
      ASSERT_EQ(bits(FE1(n)), bits(QE1(n))) << n;
    }
    EXPECT_EQ(bits(RNG1), bits(RNG0));
    EXPECT_LT(FE0(500), FE1(500));  // the walls take energy from the fast electrons
  }
}

// A table that starts above the lowest points holds its first value there:
// a constant table of the formula's value at 0.1 keV, from 5 keV, gives the
// quenching of a constant stopping power, QE(N) = (N - 1/12) PAS / (1 + kB S).
TEST(FjonChoice, HeldBelowTheFirstRow) {
  const Grids g;
  const double S = 37.5;
  const auto t = std::make_shared<const StoppingTable>(parse_stopping_table("5 37.5\n600 37.5\n", "flat.txt"));
  Grid FE, QE, WE;
  double RNG = 0;
  FJON(500, g.EB[0], 0.01, QuenchingChoice{t, false}, R, H, RO, ZA, EJ, FE, QE, WE, RNG);
  const double PAS = g.EB[0](500) / 499.5;
  for (int n : {1, 2, 100, 500}) EXPECT_NEAR(QE(n), (n - 1.0 / 12.0) * PAS / (1.0 + 0.01 * S), 1e-12 * n) << n;
  EXPECT_NEAR(RNG, (500 - 1.0 / 12.0) * PAS * 0.001 / S, 1e-15);
}

}  // namespace
}  // namespace zeplix
