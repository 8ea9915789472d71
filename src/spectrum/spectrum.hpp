// The beta spectrum: gamma-function toolkit, Fermi function and shape
// factors, and the tabulation of the normalised spectrum.
#pragma once

#include "model/capacities.hpp"

namespace zeplix {

using Complex2 = Vec<double, 2>;  // (real part, imaginary part)

// gamma.cpp
double GAMMAR(const double& Y);
double MODGAR(const double& U);
double MODGAC(const double& A, const double& B);
void LOGACO(const Complex2& X, Complex2& Y);
void LSTIRL(const Complex2& X, Complex2& SOM);

// shape.cpp
double FERMI(const int& ISIGNE, const double& P, const double& PI, const double& R,
             const double& GAMMA, const double& DELTA);
void DNSDW(const double& Z, const int& NSIGNE, const double& WMA, const double& W, double& SPI,
           const double& ALPHA, const double& PI, const double& GAMMA, const double& R,
           const int& IFORBN);

// tabulation.cpp
void SPECTB(const float& NA, const float& NM, const int& ISIGNE, const float& EMAX,
            const int& IFORBN, const int& NCAN, Grid& EB, Grid& SPEB);

}  // namespace zeplix
