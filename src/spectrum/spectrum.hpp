// The beta spectrum: gamma-function toolkit, Fermi function and shape
// factors, and the tabulation of the normalised spectrum.
#pragma once

#include <functional>

#include "types/capacities.hpp"

namespace zeplix {

using Complex2 = Vec<double, 2>;  // (real part, imaginary part)

// gamma.cpp
double GAMMAR(double Y);
double MODGAR(double U);
double MODGAC(double A, double B);
void LOGACO(const Complex2& X, Complex2& Y);
void LSTIRL(const Complex2& X, Complex2& SOM);

// shape.cpp
double FERMI(int ISIGNE, double P, double PI, double R, double GAMMA, double DELTA);
double DNSDW(double Z, int NSIGNE, double WMA, double W, double ALPHA, double PI, double GAMMA,
             double R, int IFORBN);

// tabulation.cpp
// The Coulomb and nuclear-size parameters of the Fermi function for a
// nuclide of atomic number NA and mass number NM emitting with sign ISIGNE
// (-1 electrons): the daughter's charge Z, the sign NSIGNE of the Coulomb
// term, GAMMA = sqrt(1 - (alpha Z)^2) and the nuclear radius R in units of
// hbar/(m_e c), formed as the tabulation forms them.
struct FermiParameters {
  double Z = 0;
  int NSIGNE = 0;
  double GAMMA = 0;
  double R = 0;
};
FermiParameters fermi_parameters(float NA, float NM, int ISIGNE);

// The grid of the tabulation and its normalisation, for any density: EB(i)
// the centre of bin i of NCAN equal bins from 0 to EMAX (keV), SPEB(i) the
// density at the bin centre divided by the sum over the bins (the midpoint
// rule). `density` is given the total energy W at the centre and the total
// endpoint energy WMA, both in units of m_e c^2.
using BinDensity = std::function<double(double W, double WMA)>;
void tabulate_at_bin_centres(float EMAX, int NCAN, const BinDensity& density, Grid& EB, Grid& SPEB);

// The analytic spectrum on that grid: DNSDW with the point-charge Fermi
// function and the shape class IFORBN.
void SPECTB(float NA, float NM, int ISIGNE, float EMAX, int IFORBN, int NCAN, Grid& EB,
            Grid& SPEB);

}  // namespace zeplix
