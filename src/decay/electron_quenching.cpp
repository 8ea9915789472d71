// The Birks integral of one electron (electron_quenching.hpp).

#include "decay/electron_quenching.hpp"

#include <algorithm>

#include "detector/detector.hpp"

namespace zeplix::decay {
namespace {

// Below this energy (keV) the stopping power is held at its value here:
// the formula is not valid lower down.
constexpr double HELD_BELOW_KEV = 0.1;

}  // namespace

double quenched_energy_keV(double E_keV, double kB_cm_per_MeV, const Scintillator& s) {
  if (!(E_keV > 0.0)) return 0.0;
  auto integrand = [&](double E) {
    double S = stopping_power(std::max(E, HELD_BELOW_KEV), s.RO, s.ZA, s.EJ);  // MeV/cm
    return 1.0 / (1.0 + kB_cm_per_MeV * S);
  };
  // Composite Simpson's rule: h/3 (f0 + 4 f1 + 2 f2 + ... + 4 f(n-1) + fn).
  const double h = E_keV / QUENCHING_STEPS;
  double sum = integrand(0.0) + integrand(E_keV);
  for (int k = 1; k < QUENCHING_STEPS; ++k) sum += (k % 2 ? 4.0 : 2.0) * integrand(k * h);
  return sum * h / 3.0;
}

}  // namespace zeplix::decay
