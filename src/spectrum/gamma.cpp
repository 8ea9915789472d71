// Gamma-function toolkit for the Fermi function: the real gamma function by
// the polynomial of Abramowitz and Stegun 6.1.36 with the upward recurrence,
// and the logarithm of the complex gamma function by Stirling's series after
// a shift of the argument to a real part of at least 10.
#include <cmath>
#include <limits>

#include "types/precision.hpp"
#include "spectrum/constants.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

// Gamma(Y) for Y >= 1: Gamma(1 + X) from the polynomial, X = Y - trunc(Y) in
// [0, 1), then Gamma(X + N) = (X + 1)(X + 2)...(X + N - 1) Gamma(1 + X).
// Accuracy: 3e-7 absolute on [1, 2), (X + 1) times that on [2, 3). Arguments
// below 1 are outside the recurrence and not covered.
//
// A NaN argument (the Fermi function of a charge Z above 1/alpha, where
// gamma = sqrt(1 - (alpha Z)^2) is NaN) returns NaN, and an argument of 172
// or more returns +inf, which the recurrence gives anyway since 171! exceeds
// the largest double; both are kept away from the conversion to int, which
// is undefined for NaN, infinity and values beyond the range of int.
double GAMMAR(double Y) {
  if (std::isnan(Y)) return Y;
  if (Y >= 172.0) return std::numeric_limits<double>::infinity();
  const int N = static_cast<int>(Y);  // truncation toward zero
  const double X = Y - N;
  double D = 1.0;
  double XI = 1.0;  // X^i as the running product X^(i-1) * X
  for (int i = 1; i <= 8; ++i) {
    XI = XI * X;
    D = D + phys::GAMMA_B[i - 1] * XI;
  }
  double F = 1.0;
  for (int i = 1; i <= N - 1; ++i) {
    F = F * (X + i);
  }
  return F * D;
}

// Gamma(U)^2.
double MODGAR(double U) { return GAMMAR(U) * GAMMAR(U); }

// |Gamma(A + iB)|^2 = exp(2 Re ln Gamma(A + iB)), formed as the squared
// modulus of exp(ln Gamma); the imaginary part of the logarithm cancels.
double MODGAC(double A, double B) {
  Complex2 X;
  X(1) = A;
  X(2) = B;
  Complex2 Y;
  LOGACO(X, Y);
  const double E = std::exp(Y(1));
  const double Z1 = E * std::fabs(std::cos(Y(2)));
  const double Z2 = E * std::fabs(std::sin(Y(2)));
  return Z1 * Z1 + Z2 * Z2;
}

// ln Gamma(X) for Re X > 0 (principal branch): Stirling's series at
// z + N with Re(z + N) >= 10, then ln Gamma(z) = ln Gamma(z + N) -
// sum_{k=0}^{N-1} ln(z + k). The shift comes from the real part rounded to
// single precision, so a real part just below a whole number can round up
// to it: 9.99999999 gives no shift at all.
void LOGACO(const Complex2& X, Complex2& Y) {
  // A NaN real part has no shift (its conversion to int would be undefined):
  // the logarithm is NaN.
  if (std::isnan(X(1))) {
    Y(1) = X(1);
    Y(2) = X(1);
    return;
  }
  if (X(1) >= 10.0) {
    LSTIRL(X, Y);
    return;
  }
  const float A = single(X(1));
  const double DECAL = static_cast<double>(10 - static_cast<int>(A));
  Complex2 X1;
  X1(1) = X(1) + DECAL;  // from the full double X(1)
  X1(2) = X(2);
  LSTIRL(X1, Y);
  const int N = static_cast<int>(DECAL);
  X1(1) = X(1);
  for (int k = 1; k <= N; ++k) {
    // ln(z + k - 1); the one-argument arctangent is the right argument
    // because every real part here is positive.
    const double Z1 = std::log(X1(1) * X1(1) + X1(2) * X1(2)) / 2.0;
    const double Z2 = std::atan(X1(2) / X1(1));
    Y(1) = Y(1) - Z1;
    Y(2) = Y(2) - Z2;
    X1(1) = X1(1) + 1.0;
  }
}

// Stirling's asymptotic series for ln Gamma(z), z = x + iy, x > 0:
// (z - 1/2) ln z - z + ln sqrt(2 pi) + sum_{k=1}^{8} COEF(k) z^-(2k-1).
// Meant for x >= 10, where the truncation error of the series is far below
// double rounding; ln sqrt(2 pi) enters with 14 significant digits.
void LSTIRL(const Complex2& X, Complex2& SOM) {
  const double x = X(1);
  const double y = X(2);

  const double X1r = x - 0.5;
  const double X1i = y;
  const double X2r = std::log(x * x + y * y) / 2.0;  // ln z
  const double X2i = std::atan(y / x);
  const double X3r = X1r * X2r - X1i * X2i;
  const double X3i = X1r * X2i + X1i * X2r;

  double Sr = X3r - x;
  double Si = X3i - y;
  Sr = Sr + phys::LN_SQRT_2PI_14;

  const double XINVr = x / (x * x + y * y);  // 1/z
  const double XINVi = -y / (x * x + y * y);
  const double XINV2r = XINVr * XINVr - XINVi * XINVi;  // 1/z^2
  const double XINV2i = 2.0 * XINVr * XINVi;

  Sr = Sr + phys::STIRLING_COEF[0] * XINVr;
  Si = Si + phys::STIRLING_COEF[0] * XINVi;

  double Pr = XINVr;  // running odd power z^-(2k-1)
  double Pi = XINVi;
  for (int k = 2; k <= 8; ++k) {
    const double nr = Pr * XINV2r - Pi * XINV2i;
    const double ni = Pr * XINV2i + Pi * XINV2r;
    Pr = nr;
    Pi = ni;
    Sr = Sr + phys::STIRLING_COEF[k - 1] * Pr;
    Si = Si + phys::STIRLING_COEF[k - 1] * Pi;
  }
  SOM(1) = Sr;
  SOM(2) = Si;
}

}  // namespace zeplix
