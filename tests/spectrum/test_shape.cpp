// Fermi function and beta spectrum density.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "spectrum/constants.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

const double PI = phys::PI_SINGLE;
const double ALPHA = phys::ALPHA;

double gamma_of(double Z) { return std::pow(1.0 - (Z * ALPHA) * (Z * ALPHA), 0.5); }
double radius_of(double A) {
  return phys::R13 * std::pow(A, 1.0 / 3.0) - phys::RM13 * std::pow(A, -1.0 / 3.0);
}

// Momentum (units of m_e c) and Coulomb parameter |eta| at kinetic energy T keV.
struct Kin {
  double W, p, delta;
};
Kin kin(double Z, double T) {
  const double W = 1.0 + T / (1000.0 * phys::EM_MEV);
  const double p = std::sqrt(W * W - 1.0);
  return {W, p, ALPHA * Z * W / p};
}

TEST(Fermi, NoChargeGivesOne) {
  for (double p : {0.01, 0.2, 1.0, 5.0}) {
    for (double R : {0.003, 0.01}) {
      EXPECT_NEAR(FERMI(1, p, PI, R, 1.0, 0.0), 1.0, 1e-14) << p << " " << R;
      EXPECT_NEAR(FERMI(-1, p, PI, R, 1.0, 0.0), 1.0, 1e-14) << p << " " << R;
    }
  }
}

// The electron and positron values differ only in the sign of the exponent.
TEST(Fermi, ElectronOverPositronIsExpTwoPiDelta) {
  const struct {
    double Z, A, T;
  } cases[] = {{2, 3, 10.0}, {2, 3, 0.1}, {8, 18, 100.0}, {40, 90, 500.0}};
  for (const auto& c : cases) {
    const Kin k = kin(c.Z, c.T);
    const double g = gamma_of(c.Z), R = radius_of(c.A);
    const double ratio = FERMI(1, k.p, PI, R, g, k.delta) / FERMI(-1, k.p, PI, R, g, k.delta);
    EXPECT_NEAR(ratio / std::exp(2.0 * PI * k.delta), 1.0, 1e-13) << c.Z << " " << c.T;
  }
}

// References: the same formula evaluated with mpmath 1.3 at 40 digits with
// exact gamma functions, for the same inputs (single-precision pi, the
// radius fit, alpha = 1/137.0359895). Tolerance 1.5e-6 relative: the
// polynomial gamma function is good to 3e-7 and enters squared.
TEST(Fermi, AgainstHighPrecisionReferences) {
  const struct {
    double Z, A, T, electron, positron;
  } cases[] = {
      {2, 3, 10.0, 1.2559392148355, 0.784731321110221},
      {2, 3, 0.1, 4.69221755813225, 0.0455022128448626},
      {8, 18, 100.0, 1.40421363418718, 0.719207694573696},
      {40, 90, 500.0, 3.79448679654363, 0.452954046105087},
  };
  for (const auto& c : cases) {
    const Kin k = kin(c.Z, c.T);
    const double g = gamma_of(c.Z), R = radius_of(c.A);
    EXPECT_NEAR(FERMI(1, k.p, PI, R, g, k.delta), c.electron, 1.5e-6 * c.electron)
        << c.Z << " " << c.T;
    EXPECT_NEAR(FERMI(-1, k.p, PI, R, g, k.delta), c.positron, 1.5e-6 * c.positron)
        << c.Z << " " << c.T;
  }
}

// Power, |Gamma|^2, (gamma + 1), exponential, 2, / Gamma^2, from the left.
// At 2 keV the products grouped in pairs, (gamma + 1) taken before |Gamma|^2,
// the exponential before (gamma + 1) and 2 / Gamma^2 formed first each give
// other bits for one sign or the other, so those reorderings fail. (The
// factor 2 is exact: moving it alone changes no bit.)
TEST(Fermi, GoldenEvaluationOrder) {
  const double Z = 8, g = gamma_of(Z), R = radius_of(18);
  for (const double T : {37.5, 2.0}) {
    const Kin k = kin(Z, T);
    const double P = std::pow((k.p * R) * 2.0, (g - 1.0) * 2.0), M = MODGAC(g, k.delta),
                 G = g + 1.0, D = MODGAR(2.0 * g + 1.0);
    bool paired = false, g_first = false, exp_first = false, quotient_first = false;
    for (int sign : {1, -1}) {
      const double E = std::exp((PI * k.delta) * static_cast<double>(sign));
      const double f = P * M * G * E * 2.0 / D;
      EXPECT_EQ(bits(FERMI(sign, k.p, PI, R, g, k.delta)), bits(f)) << T << " keV, " << sign;
      paired |= (P * M) * (G * E) * 2.0 / D != f;
      g_first |= P * G * M * E * 2.0 / D != f;
      exp_first |= P * M * E * G * 2.0 / D != f;
      quotient_first |= P * M * G * E * (2.0 / D) != f;
    }
    if (T == 2.0) {
      EXPECT_TRUE(paired && g_first && exp_first && quotient_first);
    }
  }
}

struct Density {
  double Z = 2, W0 = 1.0 + 0.0186 / phys::EM_MEV;
  double g = gamma_of(2), R = radius_of(3);
  double operator()(double W, int IFORBN) const {
    return DNSDW(Z, 1, W0, W, ALPHA, PI, g, R, IFORBN);
  }
};

TEST(Dnsdw, UnknownClassesAreAllowed) {
  const Density dens;
  for (double W : {1.001, 1.02, 1.0363}) {
    for (int c : {0, 5, -1, 99}) EXPECT_EQ(bits(dens(W, c)), bits(dens(W, 1))) << W << " " << c;
  }
}

// The statistical factor and the shape factors are rounded to single
// precision; class 4 rounds p^2 and q^2 first. Written out again.
TEST(Dnsdw, GoldenShapeFactors) {
  Density dens;
  dens.Z = 39;
  dens.g = gamma_of(39);
  dens.R = radius_of(90);
  dens.W0 = 1.0 + 2.2801 / phys::EM_MEV;
  for (double W : {1.07, 2.3, 4.1}) {
    const double p = std::sqrt(W * W - 1.0), q = dens.W0 - W;
    const float stat = static_cast<float>(q * q * p * W);
    const double coul = FERMI(1, p, PI, dens.R, dens.g, ALPHA * dens.Z * W / p);
    const float P2 = static_cast<float>(p * p), Q2 = static_cast<float>(q * q);
    const double p2 = P2, q2 = Q2;
    const float form[5] = {
        0.0f,
        1.0f,
        static_cast<float>(p * p + q * q),
        static_cast<float>(p * p * q * q * 10.0 / 3.0 + p * p * p * p + q * q * q * q),
        static_cast<float>((p2 + q2) * p2 * q2 * 7.0 + p2 * p2 * p2 + q2 * q2 * q2),
    };
    for (int c = 1; c <= 4; ++c) {
      const double expected = static_cast<double>(stat) * static_cast<double>(form[c]) * coul;
      EXPECT_EQ(bits(dens(W, c)), bits(expected)) << "W=" << W << " class " << c;
    }
  }
}

// Without charge the Fermi function is 1 and the density is p W q^2 S(p, q).
TEST(Dnsdw, NoChargeIsPhaseSpaceTimesShape) {
  Density dens;
  dens.Z = 0;
  dens.g = 1.0;
  const double W = 1.0123, p = std::sqrt(W * W - 1.0), q = dens.W0 - W;
  const double S[5] = {0, 1, p * p + q * q,
                       p * p * p * p + 10.0 / 3.0 * p * p * q * q + q * q * q * q,
                       std::pow(p, 6) + 7 * std::pow(p, 4) * q * q + 7 * p * p * std::pow(q, 4) +
                           std::pow(q, 6)};
  for (int c = 1; c <= 4; ++c) {
    const double expected = p * W * q * q * S[c];
    EXPECT_NEAR(dens(W, c), expected, 3e-7 * expected) << "class " << c;  // single-precision factors
  }
}

}  // namespace
}  // namespace zeplix
