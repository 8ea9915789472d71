// The beta spectrum: gamma-function toolkit, Fermi function and shape
// factors, and the tabulation of the normalised spectrum.
#pragma once

#include "model/capacities.hpp"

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
void SPECTB(float NA, float NM, int ISIGNE, float EMAX, int IFORBN, int NCAN, Grid& EB,
            Grid& SPEB);

}  // namespace zeplix
