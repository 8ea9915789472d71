// Ionization quenching: Birks' law integrated over the spectrum grid with the
// Bethe stopping power of electrons (or a tabulated one), and the wall-effect
// factor of electrons that leave the scintillator volume before they stop.
#include <cmath>

#include "detector/detector.hpp"
#include "spectrum/constants.hpp"

namespace zeplix {

namespace {

// Bethe collision stopping power of electrons with the Moller term, no
// density-effect or shell corrections, in MeV/cm, at kinetic energy E keV:
//   S = ZAX/beta^2 [ln(tau^2 (tau + 2) / (2 (I/m)^2)) + 1 - beta^2
//                   + (tau^2/8 - (2 tau + 1) ln 2) / (tau + 1)^2],
// tau = E/m, m = EL the rest energy in keV, I the mean excitation energy.
// With Y = (m + E)^2, B = beta^2 = 1 - m^2/Y and Z = 2 sqrt(1 - B) + B one
// has (2 tau + 1)/(tau + 1)^2 = Z - 1 and tau^2/(tau + 1)^2 = 2 - Z, and
// E Y B EJM with EJM = 0.5/(I^2 m) is the argument of the logarithm.
double dedx(double E, double ZAX, double EJM) {
  const double EL = phys::EL_KEV;
  const double Y = (EL + E) * (EL + E);
  const double B = 1.0 - EL * EL / Y;
  const double Z = std::sqrt(1.0 - B) * 2.0 + B;
  return (std::log(E * Y * B * EJM) - std::log(2.0) * (Z - 1.0) + (2.0 - Z) * 0.125 - B + 1.0) *
         ZAX / B;
}

// ZAX = 2 pi N_A r_e^2 m_e c^2 (Z/A) rho in MeV/cm.
double zax_of(float RO, float ZA) {
  return static_cast<double>(ZA) * static_cast<double>(RO) * phys::BETHE_K;
}

// EJM = 0.5 / (I^2 m) in keV^-3.
double ejm_of(float EJ) {
  return 0.5 / (static_cast<double>(EJ) * static_cast<double>(EJ) * phys::EL_KEV);
}

}  // namespace

double stopping_power(double E, float RO, float ZA, float EJ) {
  return dedx(E, zax_of(RO, ZA), ejm_of(EJ));
}

namespace {

// Electrons slower than this (keV) have their stopping power scaled by
// StoppingVariation::scale_below_10keV.
constexpr double E_SCALE_KEV = 10.0;

// Over the interval [EN - PAS/2, EN + PAS/2], by Simpson's rule on five
// points (four sub-intervals of width HH = PAS/4):
//   S1 = integral of dE / (1 + kB S(E))   (Birks' law, keV),
//   S2 = integral of 0.001 dE / S(E)      (path length, cm).
// At and below E1 = 0.1 keV the stopping power is held at its value at E1
// (or at V.held_below_0_1keV); below 10 keV it is multiplied by
// V.scale_below_10keV, which is exact for the default factor 1. A point at
// or below 0 contributes nothing to either integral.
//
// With a table (Q.stopping) the stopping power at every point is the
// table's, held below its first row as the table defines it, and V does
// not apply.
BirksIntegrals birks(double EN, double PAS, double XKB, float RO, float ZA, float EJ,
                     const StoppingVariation& V, const StoppingTable* table) {
  const double E1 = phys::E_LOW_KEV;
  const double ZAX = zax_of(RO, ZA);
  const double EJM = ejm_of(EJ);

  const double HH = PAS / 4.0;
  const double E[5] = {EN - 2.0 * HH, EN - HH, EN, EN + HH, EN + 2.0 * HH};
  double QE[5];
  double YD[5];
  for (int I = 0; I < 5; ++I) {
    const double EI = E[I];
    QE[I] = 0.0;
    YD[I] = 0.0;
    if (EI > 0.0 && table) {
      const double DEDX = table->at(EI);
      YD[I] = phys::PER_MEV_TO_PER_KEV / DEDX;  // cm/keV
      QE[I] = 1.0 / (1.0 + XKB * DEDX);
    } else if (EI > 0.0) {
      double DEDX;
      if (EI <= E1) {
        const double DEDX1 = V.held_below_0_1keV ? *V.held_below_0_1keV : dedx(E1, ZAX, EJM);
        DEDX = DEDX1;
      } else {
        DEDX = dedx(EI, ZAX, EJM);
      }
      if (EI < E_SCALE_KEV) DEDX = DEDX * V.scale_below_10keV;
      YD[I] = phys::PER_MEV_TO_PER_KEV / DEDX;  // cm/keV
      QE[I] = 1.0 / (1.0 + XKB * DEDX);
    }
  }
  // Simpson weights 1 4 2 4 1, summed in the order 4,2,4,1,1.
  BirksIntegrals r;
  r.S1 = ((4.0 * QE[1] + 2.0 * QE[2]) + 4.0 * QE[3] + QE[0] + QE[4]) * HH / 3.0;
  r.S2 = ((4.0 * YD[1] + 2.0 * YD[2]) + 4.0 * YD[3] + YD[0] + YD[4]) * HH / 3.0;
  return r;
}

}  // namespace

BirksIntegrals BIRKS(double EN, double PAS, double XKB, float RO, float ZA, float EJ) {
  return birks(EN, PAS, XKB, RO, ZA, EJ, StoppingVariation{}, nullptr);
}

namespace {

// Effective energy FE(N) in keV of an electron of bin N for Birks' parameter
// XKB: the quenched energy QE(N) = integral of dE/(1 + kB S) from 0 to the
// upper edge N*PAS of the bin, times the wall-effect factor
// WE(N) = max(0, 1 - RNG/<l>), RNG the continuous-slowing-down range from
// N*PAS and <l> = 2 R H/(R + H) the mean chord length of a cylinder of radius R
// and height H (WE(N) = 1 when the wall effect is not applied). The bin
// width is recovered from the uniform grid of bin centres,
// EB(N) = (N - 0.5) PAS. RNG is returned as it stands after the last bin.
void fjon(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          const StoppingVariation& V, const QuenchingChoice& Q, Grid& FE, Grid& QE, Grid& WE,
          double& RNG) {
  const double RH = (static_cast<double>(R) + static_cast<double>(H)) /
                    (static_cast<double>(R) * static_cast<double>(H) * 2.0);  // 1/cm
  // EB(NCAN) is only read when there is a bin: NCAN below 1 leaves every
  // output but RNG untouched instead of reading outside the grid.
  const double PAS = NCAN >= 1 ? EB(NCAN) / (NCAN - 0.5) : 0.0;
  double rng = 0.0;
  double SOM = 0.0;
  for (int N = 1; N <= NCAN; ++N) {
    const double EN = EB(N);
    const BirksIntegrals S = birks(EN, PAS, XKB, RO, ZA, EJ, V, Q.stopping);
    SOM = S.S1 + SOM;
    QE(N) = SOM;
    rng = S.S2 + rng;
    if (Q.wall_effect) {
      WE(N) = 1.0 - rng * RH;
      if (WE(N) < 0.0) WE(N) = 0.0;
    } else {
      WE(N) = 1.0;
    }
    FE(N) = QE(N) * WE(N);
  }
  RNG = rng;
}

}  // namespace

void FJON(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          const StoppingVariation& V, Grid& FE, Grid& QE, Grid& WE, double& RNG) {
  fjon(NCAN, EB, XKB, R, H, RO, ZA, EJ, V, QuenchingChoice{}, FE, QE, WE, RNG);
}

void FJON(int NCAN, const Grid& EB, double XKB, const QuenchingChoice& Q, float R, float H, float RO,
          float ZA, float EJ, Grid& FE, Grid& QE, Grid& WE, double& RNG) {
  fjon(NCAN, EB, XKB, R, H, RO, ZA, EJ, StoppingVariation{}, Q, FE, QE, WE, RNG);
}

void FJON(int NCAN, const Grid& EB, double XKB, const QuenchingChoice& Q, float R, float H, float RO,
          float ZA, float EJ, Grid& FE) {
  Grid QE;
  Grid WE;
  double RNG = 0.0;
  FJON(NCAN, EB, XKB, Q, R, H, RO, ZA, EJ, FE, QE, WE, RNG);
}

void FJON(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          Grid& FE, Grid& QE, Grid& WE, double& RNG) {
  FJON(NCAN, EB, XKB, QuenchingChoice{}, R, H, RO, ZA, EJ, FE, QE, WE, RNG);
}

void FJON(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          Grid& FE) {
  FJON(NCAN, EB, XKB, QuenchingChoice{}, R, H, RO, ZA, EJ, FE);
}

}  // namespace zeplix
