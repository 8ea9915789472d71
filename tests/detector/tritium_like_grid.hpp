// A small synthetic tritium-like grid for the detector's tests: 500 bins up
// to 18.6 keV, an allowed shape p W (E0 - E)^2 without the Fermi function,
// and a quenched energy that falls below the kinetic energy at low
// energies. Independent of the spectrum and quenching code.
#pragma once

#include <cmath>

#include "detector/efficiency_model.hpp"
#include "types/capacities.hpp"

namespace zeplix {

struct Grid500 {
  int NCAN = 500;
  Grid FE, SPEB;
  Grid500() {
    const double E0 = 18.6, MC2 = 511.0;
    double sum = 0.0;
    for (int i = 1; i <= NCAN; ++i) {
      const double E = (i - 0.5) * E0 / NCAN;
      const double W = E + MC2;
      SPEB(i) = std::sqrt(W * W - MC2 * MC2) * W * (E0 - E) * (E0 - E);
      sum += SPEB(i);
      FE(i) = E * (1.0 - 0.6 * std::exp(-E / 3.0));
    }
    for (int i = 1; i <= NCAN; ++i) SPEB(i) /= sum;
  }
  // The legacy model at the kB of this table.
  BirksPoissonAtKb model() const { return {NCAN, FE, SPEB}; }
};

}  // namespace zeplix
