// Real and complex gamma functions for the Fermi function.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "spectrum/constants.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The widened single-precision coefficients of Abramowitz and Stegun 6.1.36
// are the values that enter the arithmetic, and Stirling's coefficients are
// the doubles nearest to B_2k/(2k(2k-1)).
TEST(GammaTables, CoefficientsAreTheValuesUsed) {
  const double b_used[8] = {-0.5771916508674622,  0.9882059097290039,  -0.8970569372177124,
                            0.9182068705558777,   -0.7567040920257568, 0.48219940066337585,
                            -0.19352781772613525, 0.03586834296584129};
  const double coef[8] = {0.08333333333333333,   -0.002777777777777778, 0.0007936507936507937,
                          -0.0005952380952380953, 0.0008417508417508417, -0.0019175269175269176,
                          0.00641025641025641,    -0.029550653594771242};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bits(phys::GAMMA_B[i]), bits(b_used[i])) << "b" << i + 1;
    EXPECT_EQ(bits(phys::STIRLING_COEF[i]), bits(coef[i])) << "k=" << i + 1;
  }
}

TEST(Gammar, WholeArgumentsAreExact) {
  EXPECT_EQ(bits(GAMMAR(1.0)), bits(1.0));
  EXPECT_EQ(bits(GAMMAR(2.0)), bits(1.0));
  EXPECT_EQ(bits(GAMMAR(3.0)), bits(2.0));
  EXPECT_EQ(bits(MODGAR(3.0)), bits(4.0));
}

// Reference: std::tgamma (correct to a few ulp). Bound: 3e-7 absolute on the
// polynomial, times (X + 1) after one step of the recurrence on [2, 3).
TEST(Gammar, WithinThePolynomialBound) {
  EXPECT_NEAR(GAMMAR(1.5), std::sqrt(std::numbers::pi) / 2.0, 3e-7);
  for (double y = 1.0; y < 3.0; y += 1.0 / 64.0) {
    const double x = y - std::trunc(y);
    const double bound = y < 2.0 ? 3e-7 : 3e-7 * (x + 1.0);
    EXPECT_NEAR(GAMMAR(y), std::tgamma(y), bound) << "Y=" << y;
    EXPECT_NEAR(MODGAR(y), std::tgamma(y) * std::tgamma(y), 2.0 * bound * std::tgamma(y) + 1e-13)
        << "U=" << y;
  }
}

// The running power X^i and the upward recurrence, written out again.
TEST(Gammar, GoldenEvaluationOrder) {
  for (double y : {1.0625, 1.7320508, 2.2360679, 2.9999}) {
    const int n = static_cast<int>(y);
    const double x = y - n;
    double d = 1.0, xi = 1.0;
    for (int i = 0; i < 8; ++i) {
      xi = xi * x;
      d = d + phys::GAMMA_B[i] * xi;
    }
    double f = 1.0;
    for (int i = 1; i <= n - 1; ++i) f = f * (x + i);
    EXPECT_EQ(bits(GAMMAR(y)), bits(f * d)) << "Y=" << y;
  }
}

// References: mpmath 1.3 loggamma at 40 digits, principal branch. About 13
// significant digits are expected: ln sqrt(2 pi) enters with 14 digits and
// the recurrence adds up to ten logarithms.
TEST(Logaco, AgainstHighPrecisionReferences) {
  struct Case {
    double x, y, re, im;
  } cases[] = {
      {10.0, 0.0, 12.801827480081469611, 0.0},  // ln 9!, no shift
      {0.5, 0.0, 0.57236494292470008707, 0.0},  // ln sqrt(pi), shifted by 10
      {1.0, 1.0, -0.65092319930185633889, -0.30164032046753319789},
      {10.5, 3.0, 13.497486300315456517, 6.952734924756160332},  // Stirling only
      {0.9999786965, 0.0145969, -0.00016293871693379792711, -0.0084248247356516849727},
      {0.3, 2.5, -3.1901582064283988131, -0.5147052958740417364},
      {0.75, 0.05, 0.20010873388644561945, -0.054182839338338172647},
  };
  for (const Case& c : cases) {
    Complex2 X, Y;
    X(1) = c.x;
    X(2) = c.y;
    LOGACO(X, Y);
    const double tol = 1e-13 * std::fmax(1.0, std::fabs(c.re));
    EXPECT_NEAR(Y(1), c.re, tol) << c.x << "," << c.y;
    EXPECT_NEAR(Y(2), c.im, 1e-13 * std::fmax(1.0, std::fabs(c.im))) << c.x << "," << c.y;
  }
}

// 9.99999999 rounds to 10 in single precision, so the shift is 0: Stirling's
// series is evaluated at the argument itself and no recurrence step runs.
TEST(Logaco, ShiftFromTheSinglePrecisionRealPart) {
  Complex2 X, Y, S;
  X(1) = 9.99999999;
  X(2) = 0.0;
  LOGACO(X, Y);
  LSTIRL(X, S);
  EXPECT_EQ(bits(Y(1)), bits(S(1)));
  EXPECT_EQ(bits(Y(2)), bits(S(2)));
  EXPECT_NEAR(Y(1), 12.801827457563941863, 1e-12);  // mpmath loggamma
}

// Stirling's series at the shifted argument, then the recurrence steps in
// order with the one-argument arctangent, written out again.
TEST(Logaco, GoldenRecurrence) {
  for (double x : {0.75, 0.9999786965, 0.3}) {
    const double y = 0.37;
    Complex2 X, Y, X1, S;
    X(1) = x;
    X(2) = y;
    LOGACO(X, Y);
    const double decal = 10.0 - std::trunc(static_cast<float>(x));
    X1(1) = x + decal;
    X1(2) = y;
    LSTIRL(X1, S);
    double re = x;
    for (int k = 0; k < static_cast<int>(decal); ++k) {
      S(1) = S(1) - std::log(re * re + y * y) / 2.0;
      S(2) = S(2) - std::atan(y / re);
      re = re + 1.0;
    }
    EXPECT_EQ(bits(Y(1)), bits(S(1))) << "x=" << x;
    EXPECT_EQ(bits(Y(2)), bits(S(2))) << "x=" << x;
  }
}

TEST(Modgac, SquaredModulus) {
  const double pi = std::numbers::pi;
  EXPECT_NEAR(MODGAC(1.0, 1.0), pi / std::sinh(pi), 1e-13 * 0.272);
  EXPECT_NEAR(MODGAC(1.0, 0.0), 1.0, 1e-14);
  for (double a : {0.3, 0.5, 0.9, 0.99997}) {
    const double g = std::tgamma(a);
    EXPECT_NEAR(MODGAC(a, 0.0), g * g, 1e-13 * g * g) << "A=" << a;
  }
}

}  // namespace
}  // namespace zeplix
