// The Birks integral of one electron against the quenching table's own
// Gauss-Legendre integral.

#include <gtest/gtest.h>

#include <vector>

#include "decay/electron_quenching.hpp"
#include "detector/detector.hpp"

namespace zeplix::decay {
namespace {

// The peer tables' cocktail (data/peer-two-tube/DONNE.TAB): Ultima Gold in
// a glass vial of 1.30 x 1.88 cm.
const Scintillator ULTIMA_GOLD{1.30f, 1.88f, 0.98f, 0.5463f, 0.0632f};

TEST(ElectronQuenching, BirksIntegralAgreesWithTheQuenchingTable) {
  // quenching_at_simpson_points integrates the same law by five-point
  // Gauss-Legendre on quarter bins: QE(k) at E_k = k PAS / 4.
  const int NCAN = 40;
  Grid EB{};
  const double PAS = 0.5;  // keV
  for (int n = 1; n <= NCAN; ++n) EB(n) = (n - 0.5) * PAS;
  for (double kB : {0.0, 0.010, 0.015}) {
    std::vector<double> QE, RNG;
    quenching_at_simpson_points(NCAN, EB, kB, QuenchingChoice{}, ULTIMA_GOLD.RO, ULTIMA_GOLD.ZA, ULTIMA_GOLD.EJ,
                                QE, RNG);
    for (int k : {1, 4, 13, 40, 80, 160}) {
      double E = k * PAS / 4;
      SCOPED_TRACE(E);
      EXPECT_NEAR(quenched_energy_keV(E, kB, ULTIMA_GOLD), QE[k], 1e-5 * QE[k]) << "kB " << kB;
    }
  }
  EXPECT_EQ(quenched_energy_keV(0.0, 0.01, ULTIMA_GOLD), 0.0);
  // Quenching takes more of a slow electron: 0.6 keV keeps a smaller share than 5.2 keV.
  EXPECT_LT(quenched_energy_keV(0.6, 0.01, ULTIMA_GOLD) / 0.6, quenched_energy_keV(5.2, 0.01, ULTIMA_GOLD) / 5.2);
}

}  // namespace
}  // namespace zeplix::decay
