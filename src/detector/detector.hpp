// The detector model: Birks quenching with the wall effect, the counting
// efficiencies of the five channels, and the figure-of-merit search.
#pragma once

#include <optional>

#include "model/capacities.hpp"

namespace zeplix {

// quenching.cpp
void BIRKS(const double& EN, const double& PAS, const double& XKB, const float& RO,
           const float& ZA, const float& EJ, double& S1, double& S2);
void FJON(const int& NCAN, const Grid& EB, const double& XKB, const float& R, const float& H,
          const float& RO, const float& ZA, const float& EJ, Grid& FE);
// FJON that also returns the quenched energies QE, the wall-effect factors WE
// and the range RNG after the last bin, cm; the FJON above calls it.
void FJON(const int& NCAN, const Grid& EB, const double& XKB, const float& R, const float& H,
          const float& RO, const float& ZA, const float& EJ, Grid& FE, Grid& QE, Grid& WE,
          double& RNG);
// A change of the stopping power that the quenching integrates, to study how
// much a result depends on it: below 10 keV it is multiplied by
// scale_below_10keV (the value held below 0.1 keV too), and at and below
// 0.1 keV it is held at held_below_0_1keV MeV/cm instead of the formula's
// value at 0.1 keV. The default changes nothing, to the last bit.
struct StoppingVariation {
  double scale_below_10keV = 1.0;
  std::optional<double> held_below_0_1keV;
};
// FJON with the stopping power changed by V.
void FJON(const int& NCAN, const Grid& EB, const double& XKB, const float& R, const float& H,
          const float& RO, const float& ZA, const float& EJ, const StoppingVariation& V, Grid& FE,
          Grid& QE, Grid& WE, double& RNG);
// Collision stopping power of an electron of kinetic energy E keV, MeV/cm
// (the formula that BIRKS integrates).
double stopping_power(double E, const float& RO, const float& ZA, const float& EJ);

// efficiency.cpp
void EFFIC2(const double& ETA1, const double& ETA2, const double& ETA3, const int& NCAN,
            const Grid& FE, const Grid& SPEB, double& CEAB, double& CEBC, double& CEAC,
            double& CET, double& CED, float& PHEL);

// search.cpp
using Simplex = Mat<double, 4, 3>;  // P(vertex, parameter)
inline constexpr int ITMAX = 500;   // step limit of the simplex search
// Returns the number of steps done (ITER), ITMAX when the limit was reached.
int AMOEBA(Simplex& P, const double& DEL, const int& NCAN, const Grid& FE, const Grid& SPEB,
           const double& TDCR1, const double& TDCR2, const double& TDCR3, double& ETA1M,
           double& ETA2M, double& ETA3M);
// Returns ITER of its search; writes nothing.
int FIT(const int& NCAN, const Grid& FE, const Grid& SPEB, const double& TDCR1,
        const double& TDCR2, const double& TDCR3, const double& DEL, double& CEAB, double& CEBC,
        double& CEAC, double& CET, double& CED, float& PHEL, double& ETA1M, double& ETA2M,
        double& ETA3M);

}  // namespace zeplix
