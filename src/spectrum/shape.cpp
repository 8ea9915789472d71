// Beta spectrum shape: the statistical factor, the Fermi function of a point
// nucleus evaluated at the nuclear radius, and the shape factors of the
// unique forbidden transitions.
#include <cmath>

#include "types/precision.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

// Relativistic Fermi function F0(Z, W) of a point charge at radius R,
//   F = 2 (1 + gamma) (2 p R)^(2 gamma - 2) exp(+-pi Delta)
//       |Gamma(gamma + i Delta)|^2 / Gamma(2 gamma + 1)^2,
// with gamma = sqrt(1 - (alpha Z)^2), Delta = alpha Z W / p, the upper sign
// (ISIGNE = +1) for electrons and the lower (-1) for positrons. p in units
// of m_e c, R in units of hbar/(m_e c). The factors are taken in the order
// power, |Gamma|^2, (gamma + 1), exponential, 2, / Gamma^2.
double FERMI(int ISIGNE, double P, double PI, double R, double GAMMA, double DELTA) {
  const double PSIG = static_cast<double>(ISIGNE);
  const double BASE = (P * R) * 2.0;
  const double EXPO = (GAMMA - 1.0) * 2.0;
  const double U = 2.0 * GAMMA + 1.0;
  return std::pow(BASE, EXPO) * MODGAC(GAMMA, DELTA) * (GAMMA + 1.0) *
         std::exp((PI * DELTA) * PSIG) * 2.0 / MODGAR(U);
}

// dN/dW at total energy W (units of m_e c^2), up to a constant factor:
// p W q^2 (statistical factor) times the Fermi function times the shape
// factor S(p, q) of the transition class, q = W0 - W the neutrino momentum
// (massless neutrino). The statistical and shape factors are stored in
// single precision.
double DNSDW(double Z, int NSIGNE, double WMA, double W, double ALPHA, double PI, double GAMMA,
             double R, int IFORBN) {
  const double ETAEL = std::sqrt(W * W - 1.0);  // electron momentum p
  const double WNU = WMA - W;                   // neutrino energy q
  const double ETANU = WNU;
  const float STAT = single(ETANU * ETANU * ETAEL * W);
  const double DELTA = ALPHA * Z * W / ETAEL;
  const double COUL = FERMI(NSIGNE, ETAEL, PI, R, GAMMA, DELTA);

  const double p = ETAEL;
  const double q = ETANU;
  float FORM = 1.0f;  // allowed, and every class not listed below
  switch (IFORBN) {
    case 2:  // first forbidden unique: p^2 + q^2
      FORM = single(p * p + q * q);
      break;
    case 3:  // second forbidden unique: p^4 + (10/3) p^2 q^2 + q^4
      FORM = single(p * p * q * q * 10.0 / 3.0 + p * p * p * p + q * q * q * q);
      break;
    case 4: {  // third forbidden unique: p^6 + 7 p^4 q^2 + 7 p^2 q^4 + q^6
      const float P2 = single(p * p);
      const float Q2 = single(q * q);
      const double p2 = static_cast<double>(P2);
      const double q2 = static_cast<double>(Q2);
      FORM = single((p2 + q2) * p2 * q2 * 7.0 + p2 * p2 * p2 + q2 * q2 * q2);
      break;
    }
    default:
      break;
  }

  return static_cast<double>(STAT) * static_cast<double>(FORM) * COUL;
}

}  // namespace zeplix
