// The light of one electron of the atomic relaxation or of internal
// conversion: its Birks integral, quenched energy in keV. The electrons of
// a few keV range a few micrometres: no wall effect is applied.
#pragma once

#include "detector/efficiency_model.hpp"

namespace zeplix::decay {

// The Birks integral of an electron of E keV, from 0 to E of
// dE / (1 + kB S(E)) with S the scintillator's collision stopping power
// (MeV/cm) held below 0.1 keV at its value there, kB in cm/MeV: composite
// Simpson's rule on QUENCHING_STEPS intervals (within 1e-5, relative, of
// the quenching table's Gauss-Legendre integral from 0.125 to 20 keV: the
// kink of the held stopping power at 0.1 keV limits Simpson's rule).
inline constexpr int QUENCHING_STEPS = 400;
double quenched_energy_keV(double E_keV, double kB_cm_per_MeV, const Scintillator& scintillator);

}  // namespace zeplix::decay
