// Birks quenching, the electron stopping power and the wall effect.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "detector/detector.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// References: the Bethe formula in its textbook form,
// ZAX/b2 [ln(t^2 (t+2) / (2 (I/m)^2)) + 1 - b2 + (t^2/8 - (2t+1) ln 2)/(t+1)^2],
// m = 511.003 keV, ZAX = 0.153536 Z/A rho, evaluated with mpmath 1.3 at 30
// digits for ZA = 0.5f, RO = 1, EJ = 0.065f (the floats widened).
TEST(StoppingPower, AgainstTheTextbookForm) {
  const struct {
    double E, S;
  } cases[] = {
      {0.1, 229.18732134395014}, {0.5, 172.30288875110894}, {1, 113.52019183288767},
      {10, 20.900249386239519},  {100, 3.7800179198785638}, {1000, 1.7114594481835994},
      {3000, 1.7862165832491083},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(stopping_power(c.E, 1.0f, 0.5f, 0.065f), c.S, 1e-12 * c.S) << c.E << " keV";
  }
}

// Steps Y, B = beta^2, Z and the bracket with its terms added from the left.
TEST(StoppingPower, GoldenEvaluationOrder) {
  const float RO = 0.98f, ZA = 0.54f, EJ = 0.065f;
  const double EL = 511.003;
  const double ZAX = static_cast<double>(ZA) * static_cast<double>(RO) * 0.153536;
  const double EJM = 0.5 / (static_cast<double>(EJ) * static_cast<double>(EJ) * EL);
  for (double E : {0.1, 0.77, 18.6, 2280.0}) {
    const double Y = (EL + E) * (EL + E);
    const double B = 1.0 - EL * EL / Y;
    const double Z = std::sqrt(1.0 - B) * 2.0 + B;
    const double S =
        (std::log(E * Y * B * EJM) - std::log(2.0) * (Z - 1.0) + (2.0 - Z) * 0.125 - B + 1.0) *
        ZAX / B;
    EXPECT_EQ(bits(stopping_power(E, RO, ZA, EJ)), bits(S)) << E;
  }
}

// Below E1 = 0.1 keV the stopping power is held at its value at E1, and a
// Simpson point at or below 0 contributes nothing.
TEST(Birks, LowEnergyPoints) {
  const double S_E1 = stopping_power(0.1, 1.0f, 0.5f, 0.065f);
  const struct {
    double EN, PAS, XKB;
    double weight;  // Simpson weight of the points above 0, out of 12
  } cases[] = {
      {0.05, 0.08, 0.01, 12},  // all five points in (0, 0.1]
      {0.05, 0.1, 0.0, 11},    // lowest point exactly 0
      {0.05, 0.1, 0.02, 11},
      {0.04, 0.1, 0.01, 11},  // lowest point below 0
  };
  for (const auto& c : cases) {
    const auto [S1, S2] = BIRKS(c.EN, c.PAS, c.XKB, 1.0f, 0.5f, 0.065f);
    const double q = 1.0 / (1.0 + c.XKB * S_E1);
    EXPECT_NEAR(S1, c.weight / 12.0 * c.PAS * q, 1e-15) << c.EN << " " << c.PAS;
    EXPECT_NEAR(S2, c.weight / 12.0 * c.PAS * 0.001 / S_E1, 1e-18) << c.EN << " " << c.PAS;
  }
}

// References over [400, 600] keV, from mpmath 1.3 at 30 digits with the
// textbook stopping power: the five-point Simpson sum (to 1e-13) and the exact
// integral by quad (to the 2e-6 truncation error of 50 keV panels).
TEST(Birks, SimpsonAgainstQuadrature) {
  const auto [S1, S2] = BIRKS(500.0, 200.0, 0.02, 1.0f, 0.5f, 0.065f);
  EXPECT_NEAR(S1, 192.794366064947, 1e-13 * 192.8);
  EXPECT_NEAR(S2, 0.10709133089898353, 1e-13 * 0.107);
  EXPECT_NEAR(S1, 192.79439540901417, 2e-6 * 192.8);
  EXPECT_NEAR(S2, 0.10709151453024561, 2e-6 * 0.107);
}

// The Simpson sum in the order 4, 2, 4, 1, 1 of its weights. At EN = 2.37
// keV the natural order 1, 4, 2, 4, 1, the end points first and the reverse
// order each give other bits for both integrals, so a reordered sum fails.
TEST(Birks, GoldenSimpsonSum) {
  const double PAS = 0.4, XKB = 0.012;
  const float RO = 0.98f, ZA = 0.54f, EJ = 0.065f;
  for (const double EN : {3.7, 2.37}) {
    SCOPED_TRACE(EN);
    const double HH = PAS / 4.0;
    const double E[5] = {EN - 2.0 * HH, EN - HH, EN, EN + HH, EN + 2.0 * HH};
    double q[5], y[5];
    for (int i = 0; i < 5; ++i) {
      const double s = stopping_power(E[i], RO, ZA, EJ);
      q[i] = 1.0 / (1.0 + XKB * s);
      y[i] = 0.001 / s;
    }
    const auto [S1, S2] = BIRKS(EN, PAS, XKB, RO, ZA, EJ);
    const auto in_order = [&](const double* v) {
      return ((4.0 * v[1] + 2.0 * v[2]) + 4.0 * v[3] + v[0] + v[4]) * HH / 3.0;
    };
    EXPECT_EQ(bits(S1), bits(in_order(q)));
    EXPECT_EQ(bits(S2), bits(in_order(y)));
    if (EN == 2.37) {
      const auto natural = [&](const double* v) {
        return (v[0] + 4.0 * v[1] + 2.0 * v[2] + 4.0 * v[3] + v[4]) * HH / 3.0;
      };
      const auto ends_first = [&](const double* v) {
        return ((v[0] + v[4]) + 4.0 * v[1] + 2.0 * v[2] + 4.0 * v[3]) * HH / 3.0;
      };
      const auto reversed = [&](const double* v) {
        return (v[4] + v[0] + 4.0 * v[3] + (2.0 * v[2] + 4.0 * v[1])) * HH / 3.0;
      };
      for (const double* v : {q, y}) {
        EXPECT_NE(bits(in_order(v)), bits(natural(v)));
        EXPECT_NE(bits(in_order(v)), bits(ends_first(v)));
        EXPECT_NE(bits(in_order(v)), bits(reversed(v)));
      }
    }
  }
}

// The tritium grid of 500 bins up to 18.6 keV in a vial of R = 1.2 cm,
// H = 2.0 cm, ZA = 0.54, RO = 0.98, EJ = 0.065 keV.
struct Quench {
  Grid EB, SPEB, FE, QE, WE;
  double RNG = -1, PAS;
  explicit Quench(double XKB, float R = 1.2f, float H = 2.0f) {
    SPECTB(1.0f, 3.0f, -1, 18.6f, 1, 500, EB, SPEB);
    FJON(500, EB, XKB, R, H, 0.98f, 0.54f, 0.065f, FE, QE, WE, RNG);
    PAS = EB(500) / 499.5;
  }
};

// Without quenching every point above 0 has integrand 1; bin 1 loses its
// lowest point (at 0), so QE(N) = (N - 1/12) PAS.
TEST(Fjon, NoQuenchingGivesTheEnergy) {
  const Quench q(0.0);
  EXPECT_EQ(q.EB(1) - q.PAS / 2.0, 0.0);
  for (int n = 1; n <= 500; ++n) {
    EXPECT_NEAR(q.QE(n), (n - 1.0 / 12.0) * q.PAS, 1e-13 * n * q.PAS) << n;
  }
  EXPECT_NEAR(q.QE(500), 18.597, 1e-3);
  // Reference: mpmath quad of 0.001/S from 0 to 18.6 keV with S held below
  // 0.1 keV, 7.69780514840027e-4 cm; bin 1's lost point and the kink at
  // 0.1 keV leave 2e-5 relative.
  EXPECT_NEAR(q.RNG, 7.69780514840027e-4, 2e-5 * 7.7e-4);
  EXPECT_LT(q.FE(500), q.QE(500));
  EXPECT_GT(q.FE(500), 0.999 * q.QE(500));
  Grid FE;
  FJON(500, q.EB, 0.0, 1.2f, 2.0f, 0.98f, 0.54f, 0.065f, FE);
  for (int n = 1; n <= 500; ++n) EXPECT_EQ(bits(FE(n)), bits(q.FE(n))) << n;
}

// Reference: mpmath quad of 1/(1 + kB S) over [3 PAS, 500 PAS] (above the
// 0.1 keV kink) = 14.074142526591668 keV; Simpson on panels of 0.0093 keV
// is good to 2e-8 relative there.
TEST(Fjon, BirksQuenchedEnergy) {
  const Quench q(0.01);
  EXPECT_NEAR(q.QE(500) - q.QE(3), 14.074142526591668, 2e-8 * 14.07);
  EXPECT_NEAR(q.QE(500), 14.1, 0.01);
}

// Integrands lie in 0..1, so 0 <= QE(N) <= N PAS and QE never decreases; the
// wall factor is clamped at 0 and, the range only growing, stays 0 once it
// gets there.
TEST(Fjon, BoundsMonotonyAndWallClamp) {
  const Quench heavy(1e3);
  for (int n = 1; n <= 500; ++n) {
    EXPECT_GE(heavy.QE(n), 0.0);
    EXPECT_LE(heavy.QE(n), n * heavy.PAS);
    if (n > 1) {
      EXPECT_GE(heavy.QE(n), heavy.QE(n - 1));
    }
  }
  EXPECT_LT(heavy.QE(500), 0.05);

  // A vial of 5 um: the range passes 1/RH = 5e-4 cm inside the grid.
  const Quench tiny(0.01, 5e-4f, 5e-4f);
  int first_zero = 0;
  for (int n = 1; n <= 500; ++n) {
    EXPECT_GE(tiny.WE(n), 0.0);
    EXPECT_EQ(bits(tiny.FE(n)), bits(tiny.QE(n) * tiny.WE(n)));
    if (first_zero == 0 && tiny.WE(n) == 0.0) first_zero = n;
  }
  ASSERT_GT(first_zero, 1);
  ASSERT_LT(first_zero, 500);
  for (int n = first_zero; n <= 500; ++n) EXPECT_EQ(tiny.FE(n), 0.0) << n;
}

// The bin width recovered from the centres, the running sums and the wall
// factor 1 - RNG (R + H)/(2 R H), written out again.
TEST(Fjon, GoldenTable) {
  const Quench q(0.0075);
  const double RH = (1.2f + static_cast<double>(2.0f)) /
                    (static_cast<double>(1.2f) * static_cast<double>(2.0f) * 2.0);
  double som = 0, rng = 0;
  for (int n = 1; n <= 500; ++n) {
    const auto [S1, S2] = BIRKS(q.EB(n), q.PAS, 0.0075, 0.98f, 0.54f, 0.065f);
    som = S1 + som;
    rng = S2 + rng;
    const double we = std::fmax(1.0 - rng * RH, 0.0);
    ASSERT_EQ(bits(q.QE(n)), bits(som)) << n;
    ASSERT_EQ(bits(q.WE(n)), bits(we)) << n;
    ASSERT_EQ(bits(q.FE(n)), bits(som * we)) << n;
  }
  EXPECT_EQ(bits(q.RNG), bits(rng));
}

// A changed stopping power, for sensitivity studies. The default changes no
// bit; a held value equal to the formula's at 0.1 keV neither. Doubling the
// stopping power of a grid that ends below 10 keV is the same as doubling kB
// for the light (kB (2 S) = (2 kB) S exactly) and halves every path length,
// both exactly; a factor on a grid that reaches past 10 keV leaves the bins
// above 10 keV their unchanged increments.
TEST(Fjon, StoppingVariation) {
  const float R = 1.2f, H = 2.0f, RO = 0.98f, ZA = 0.54f, EJ = 0.065f;
  Grid EB, SPEB;
  SPECTB(1.0f, 3.0f, -1, 9.0f, 1, 500, EB, SPEB);  // every point below 10 keV
  struct Table {
    Grid FE, QE, WE;
    double RNG = 0;
  };
  auto run = [&](const Grid& eb, double XKB, const StoppingVariation* V) {
    Table t;
    if (V) FJON(500, eb, XKB, R, H, RO, ZA, EJ, *V, t.FE, t.QE, t.WE, t.RNG);
    else FJON(500, eb, XKB, R, H, RO, ZA, EJ, t.FE, t.QE, t.WE, t.RNG);
    return t;
  };
  const Table base = run(EB, 0.0075, nullptr);
  const StoppingVariation none{};
  const StoppingVariation same_held{1.0, stopping_power(0.1, RO, ZA, EJ)};
  for (const StoppingVariation* v : {&none, &same_held}) {
    const Table t = run(EB, 0.0075, v);
    for (int n = 1; n <= 500; ++n) ASSERT_EQ(bits(t.FE(n)), bits(base.FE(n))) << n;
    EXPECT_EQ(bits(t.RNG), bits(base.RNG));
  }

  const StoppingVariation doubled{2.0, {}};
  const Table d = run(EB, 0.0075, &doubled);
  const Table k2 = run(EB, 0.015, nullptr);
  for (int n = 1; n <= 500; ++n) ASSERT_EQ(bits(d.QE(n)), bits(k2.QE(n))) << n;
  EXPECT_EQ(bits(d.RNG), bits(k2.RNG / 2.0));

  // A different held value moves only the bins whose points reach 0.1 keV.
  const StoppingVariation held{1.0, 2.0 * stopping_power(0.1, RO, ZA, EJ)};
  const Table h = run(EB, 0.0075, &held);
  EXPECT_LT(h.QE(1), base.QE(1));  // more stopping, less light
  for (int n = 10; n <= 500; ++n)
    ASSERT_NEAR(h.QE(n) - h.QE(n - 1), base.QE(n) - base.QE(n - 1), 1e-12) << n;

  // Past 10 keV: the H-3 grid to 18.6 keV, bins of 0.037 keV.
  SPECTB(1.0f, 3.0f, -1, 18.6f, 1, 500, EB, SPEB);
  const Table b18 = run(EB, 0.0075, nullptr);
  const StoppingVariation up{1.1, {}};
  const Table u18 = run(EB, 0.0075, &up);
  const double PAS = EB(500) / 499.5;
  for (int n = 2; n <= 500; ++n) {
    const double inc = u18.QE(n) - u18.QE(n - 1), inc0 = b18.QE(n) - b18.QE(n - 1);
    if (EB(n) - PAS / 2.0 > 10.0) {
      ASSERT_NEAR(inc, inc0, 1e-12) << n;
    } else if (EB(n) + PAS / 2.0 < 10.0) {
      ASSERT_LT(inc, inc0) << n;  // more stopping, less light
    }
  }
}

// The table against references computed apart from BIRKS and FJON: mpmath
// 1.3 at 30 digits, the textbook stopping power held below 0.1 keV, the
// five-point Simpson rule on every bin of the grid (N - 0.5) PAS, the running
// sums and the wall factor. The grid of the reference differs from the
// program's in the last bits, so the values agree to 1e-12, not bit for bit.
TEST(Fjon, AgainstAnIndependentQuadrature) {
  const Quench q(0.0075);
  const struct {
    int n;
    double QE, WE, FE;
  } cases[] = {
      {1, 0.012095248673879803, 0.99999990628206881, 0.01209524754033812},
      {2, 0.025290065409021406, 0.9999998040443257, 0.025290060453289586},
      {50, 0.92152699749043903, 0.99999020350335308, 0.92151796975429807},
      {300, 8.3050062434377882, 0.99979216439530779, 8.3032801674432108},
      {500, 14.928614144674713, 0.99948682149107551, 14.92095310072764},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(q.QE(c.n), c.QE, 1e-12 * c.QE) << c.n;
    EXPECT_NEAR(q.WE(c.n), c.WE, 1e-12) << c.n;
    EXPECT_NEAR(q.FE(c.n), c.FE, 1e-12 * c.FE) << c.n;
  }
  EXPECT_NEAR(q.RNG, 0.00076976778250411873, 1e-12 * 7.7e-4);
}

}  // namespace
}  // namespace zeplix
