// Ionization quenching: Birks' law integrated over the spectrum grid with the
// Bethe stopping power of electrons (or a tabulated one), and the wall-effect
// factor of electrons that leave the scintillator volume before they stop.
#include <bit>
#include <cmath>
#include <cstdint>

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

// The stopping power at the five Simpson points of the interval
// [EN - PAS/2, EN + PAS/2] (four sub-intervals of width HH = PAS/4), and
// the path length over it, S2 = integral of 0.001 dE / S(E) (cm), which
// does not depend on kB. At and below E1 = 0.1 keV the stopping power is
// held at its value at E1 (or at V.held_below_0_1keV); below 10 keV it is
// multiplied by V.scale_below_10keV, which is exact for the default
// factor of 1. A point at or below 0 contributes nothing to either
// integral.
//
// With a table (Q.stopping) the stopping power at every point is the
// table's, held below its first row as the table defines it, and V does
// not apply.
QuenchingKernel::Points simpson_points(double EN, double PAS, float RO, float ZA, float EJ,
                                       const StoppingVariation& V, const StoppingTable* table) {
  const double E1 = phys::E_LOW_KEV;
  const double ZAX = zax_of(RO, ZA);
  const double EJM = ejm_of(EJ);

  QuenchingKernel::Points p;
  p.HH = PAS / 4.0;
  const double HH = p.HH;
  const double E[5] = {EN - 2.0 * HH, EN - HH, EN, EN + HH, EN + 2.0 * HH};
  double YD[5];
  for (int I = 0; I < 5; ++I) {
    const double EI = E[I];
    p.inside[I] = EI > 0.0;
    p.DEDX[I] = 0.0;
    YD[I] = 0.0;
    if (EI > 0.0 && table) {
      p.DEDX[I] = table->at(EI);
      YD[I] = phys::PER_MEV_TO_PER_KEV / p.DEDX[I];  // cm/keV
    } else if (EI > 0.0) {
      double DEDX;
      if (EI <= E1) {
        const double DEDX1 = V.held_below_0_1keV ? *V.held_below_0_1keV : dedx(E1, ZAX, EJM);
        DEDX = DEDX1;
      } else {
        DEDX = dedx(EI, ZAX, EJM);
      }
      if (EI < E_SCALE_KEV) DEDX = DEDX * V.scale_below_10keV;
      p.DEDX[I] = DEDX;
      YD[I] = phys::PER_MEV_TO_PER_KEV / DEDX;  // cm/keV
    }
  }
  // Simpson weights 1 4 2 4 1, summed in the order 4,2,4,1,1.
  p.S2 = ((4.0 * YD[1] + 2.0 * YD[2]) + 4.0 * YD[3] + YD[0] + YD[4]) * HH / 3.0;
  return p;
}

// Birks' law over the interval of the points: S1 = integral of
// dE / (1 + kB S(E)) (keV), by Simpson's rule as S2.
double birks_S1(const QuenchingKernel::Points& p, double XKB) {
  double QE[5];
  for (int I = 0; I < 5; ++I) QE[I] = p.inside[I] ? 1.0 / (1.0 + XKB * p.DEDX[I]) : 0.0;
  return ((4.0 * QE[1] + 2.0 * QE[2]) + 4.0 * QE[3] + QE[0] + QE[4]) * p.HH / 3.0;
}

BirksIntegrals birks(double EN, double PAS, double XKB, float RO, float ZA, float EJ,
                     const StoppingVariation& V, const StoppingTable* table) {
  const QuenchingKernel::Points p = simpson_points(EN, PAS, RO, ZA, EJ, V, table);
  return {birks_S1(p, XKB), p.S2};
}

}  // namespace

BirksIntegrals BIRKS(double EN, double PAS, double XKB, float RO, float ZA, float EJ) {
  return birks(EN, PAS, XKB, RO, ZA, EJ, StoppingVariation{}, nullptr);
}

// The effective energy FE(N) in keV of an electron of bin N for Birks'
// parameter XKB: the quenched energy QE(N) = integral of dE/(1 + kB S) from
// 0 to the upper edge N*PAS of the bin (or to its centre EB(N) under the
// rules centre and exact), times the wall-effect factor
// WE(N) = max(0, 1 - RNG/<l>), RNG the continuous-slowing-down range from
// N*PAS and <l> = 2 R H/(R + H) the mean chord length of a cylinder of
// radius R and height H (WE(N) = 1 when the wall effect is not applied).
// The bin width is recovered from the uniform grid of bin centres,
// EB(N) = (N - 0.5) PAS. RNG is returned as it stands after the last bin.
//
// The stopping powers, the ranges and so the wall-effect factors do not
// depend on kB: they are made here once, and a table at a kB is then the
// Birks integrands at the points and their running sum.
QuenchingKernel::QuenchingKernel(int NCAN, const Grid& EB, const QuenchingChoice& Q, float R, float H, float RO,
                                 float ZA, float EJ, const StoppingVariation& V)
    : NCAN_(NCAN < 0 ? 0 : NCAN), at_edge_(Q.rule == QuenchingRule::edge) {
  const double RH = (static_cast<double>(R) + static_cast<double>(H)) /
                    (static_cast<double>(R) * static_cast<double>(H) * 2.0);  // 1/cm
  // EB(NCAN) is only read when there is a bin: NCAN below 1 leaves every
  // output but RNG untouched instead of reading outside the grid.
  const double PAS = NCAN >= 1 ? EB(NCAN) / (NCAN - 0.5) : 0.0;
  const StoppingTable* const table = Q.stopping.get();
  WE_.resize(static_cast<std::size_t>(NCAN_));
  double rng = 0.0;
  for (int N = 1; N <= NCAN; ++N) {
    const std::size_t i = static_cast<std::size_t>(N - 1);
    const double EN = EB(N);
    const Points full = simpson_points(EN, PAS, RO, ZA, EJ, V, table);
    full_.add(full);
    double range = 0.0;
    if (at_edge_) {
      rng = full.S2 + rng;
      range = rng;
    } else {
      // The lower half of the bin, [(N - 1) PAS, EB(N)], by Simpson's rule
      // on its own five points: the range of an electron that starts at
      // the bin's centre (and its quenched energy, at each kB).
      const Points lower = simpson_points(EN - PAS / 4.0, PAS / 2.0, RO, ZA, EJ, V, table);
      lower_.add(lower);
      range = lower.S2 + rng;
      rng = full.S2 + rng;
    }
    if (Q.wall_effect) {
      WE_[i] = 1.0 - range * RH;
      if (WE_[i] < 0.0) WE_[i] = 0.0;
    } else {
      WE_[i] = 1.0;
    }
  }
  RNG_ = rng;
}

void QuenchingKernel::Columns::add(const Points& p) {
  for (int I = 0; I < 5; ++I) {
    DEDX[I].push_back(p.DEDX[I]);
    keep[I].push_back(p.inside[I] ? ~std::uint64_t{0} : 0);
  }
  HH = p.HH;  // the same for every bin of a uniform grid
}

// birks_S1 of every bin, one bin after the other in the same operations,
// written so that the compiler takes several bins at a time.
void QuenchingKernel::Columns::S1(double XKB, int n, double* out) const {
  const double *d0 = DEDX[0].data(), *d1 = DEDX[1].data(), *d2 = DEDX[2].data(), *d3 = DEDX[3].data(),
               *d4 = DEDX[4].data();
  const std::uint64_t *k0 = keep[0].data(), *k1 = keep[1].data(), *k2 = keep[2].data(), *k3 = keep[3].data(),
                      *k4 = keep[4].data();
  const double h = HH;
  // Every point's integrand is computed (an outside point has the stopping
  // power 0) and the outside ones are then made +0 by their mask of bits.
  const auto q = [XKB](double d, std::uint64_t k) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0 / (1.0 + XKB * d)) & k);
  };
  for (int i = 0; i < n; ++i)
    out[i] = ((4.0 * q(d1[i], k1[i]) + 2.0 * q(d2[i], k2[i])) + 4.0 * q(d3[i], k3[i]) + q(d0[i], k0[i]) +
              q(d4[i], k4[i])) *
             h / 3.0;
}

void QuenchingKernel::table(double XKB, Grid& FE, Grid& QE, Grid& WE, double& RNG) const {
  Grid S1, L1;
  full_.S1(XKB, NCAN_, S1.data());
  if (!at_edge_) lower_.S1(XKB, NCAN_, L1.data());
  double SOM = 0.0;
  for (int N = 1; N <= NCAN_; ++N) {
    if (at_edge_) {
      SOM = S1(N) + SOM;
      QE(N) = SOM;
    } else {
      QE(N) = L1(N) + SOM;
      SOM = S1(N) + SOM;
    }
    WE(N) = WE_[static_cast<std::size_t>(N - 1)];
    FE(N) = QE(N) * WE(N);
  }
  RNG = RNG_;
}

void QuenchingKernel::table(double XKB, Grid& FE) const {
  Grid QE, WE;
  double RNG = 0;
  table(XKB, FE, QE, WE, RNG);
}

namespace {

void fjon(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          const StoppingVariation& V, const QuenchingChoice& Q, Grid& FE, Grid& QE, Grid& WE,
          double& RNG) {
  QuenchingKernel(NCAN, EB, Q, R, H, RO, ZA, EJ, V).table(XKB, FE, QE, WE, RNG);
}

}  // namespace

namespace {

// The Birks integrand 1/(1 + kB S) and the path length per keV 0.001/S at a
// point E > 0, with the stopping power as BIRKS takes it: the table's, or
// the formula's, held at its value at E1 at and below E1.
struct PointIntegrands {
  double q = 0, y = 0;
};
PointIntegrands integrands_at(double E, double XKB, double ZAX, double EJM, const StoppingTable* table) {
  const double DEDX = table ? table->at(E) : dedx(E <= phys::E_LOW_KEV ? phys::E_LOW_KEV : E, ZAX, EJM);
  return {1.0 / (1.0 + XKB * DEDX), phys::PER_MEV_TO_PER_KEV / DEDX};
}

// Both integrals over [a, b] by the five-point Gauss-Legendre rule (exact
// for polynomials of degree 9; no point at the ends, so the lowest interval
// needs no value at 0), the interval split at E1, where the formula's
// stopping power has its kink.
BirksIntegrals gauss_integrals(double a, double b, double XKB, double ZAX, double EJM, const StoppingTable* table) {
  static constexpr double X[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                  0.9061798459386640};
  static constexpr double G[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                  0.4786286704993665, 0.2369268850561891};
  const auto piece = [&](double u, double v, BirksIntegrals& r) {
    const double c = 0.5 * (u + v), h = 0.5 * (v - u);
    for (int i = 0; i < 5; ++i) {
      const PointIntegrands p = integrands_at(c + h * X[i], XKB, ZAX, EJM, table);
      r.S1 += G[i] * h * p.q;
      r.S2 += G[i] * h * p.y;
    }
  };
  BirksIntegrals r;
  const double E1 = phys::E_LOW_KEV;
  if (!table && a < E1 && E1 < b) {
    piece(a, E1, r);
    piece(E1, b, r);
  } else {
    piece(a, b, r);
  }
  return r;
}

}  // namespace

void quenching_at_simpson_points(int NCAN, const Grid& EB, double XKB, const QuenchingChoice& Q, float RO,
                                 float ZA, float EJ, std::vector<double>& QE, std::vector<double>& RNG) {
  const int NP = NCAN >= 1 ? 4 * NCAN + 1 : 0;
  QE.assign(static_cast<std::size_t>(NP), 0.0);
  RNG.assign(static_cast<std::size_t>(NP), 0.0);
  if (NCAN < 1) return;
  const double ZAX = zax_of(RO, ZA);
  const double EJM = ejm_of(EJ);
  const double PAS = EB(NCAN) / (NCAN - 0.5);
  const double HH = PAS / 4.0;
  // The integrals from 0, quarter bin after quarter bin, each by
  // Gauss-Legendre: the sum is exact to the rounding of its terms for the
  // smooth integrands of Birks' law (the quenching rules differ by 1e-3 and
  // more). The point j = 0..4 of bin N is E_k = EB(N) + (j - 2) HH, as BIRKS
  // places them, k = 4 (N - 1) + j; E_0 is 0.
  double q = 0.0, r = 0.0, lower = 0.0;
  for (int N = 1; N <= NCAN; ++N)
    for (int j = 1; j <= 4; ++j) {
      const std::size_t k = static_cast<std::size_t>(4 * (N - 1) + j);
      const double upper = EB(N) + (j - 2) * HH;
      const BirksIntegrals S = gauss_integrals(lower, upper, XKB, ZAX, EJM, Q.stopping.get());
      q = S.S1 + q;
      r = S.S2 + r;
      QE[k] = q;
      RNG[k] = r;
      lower = upper;
    }
}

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
