// The atomic data of manganese (Fe-55's daughter) against tabulated values,
// and the vacancy cascade: probabilities that add up to 1, energies that
// add up to the first vacancy's binding energy on every pathway, and the
// K X-ray and Auger yields of Fe-55 per capture.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "decay/atomic_data.hpp"
#include "decay/pennuc.hpp"
#include "decay/relaxation.hpp"
#include "support/error.hpp"

namespace zeplix::decay {
namespace {

constexpr int MN = 25;

// Reference values for Mn: K and L edges (Deslattes et al. 2003 / Bearden
// and Burr 1967: K 6.539, L1 0.769, L2 0.6514, L3 0.6403 keV), Kalpha1
// 5.89875 keV, Kalpha2 5.88765 keV, Kbeta1,3 6.4904 keV, omega_K 0.321
// (Bambynek's fit; Krause 1979 gives 0.308), Coster-Kronig f13 0.58 (Krause).
TEST(AtomicData, ManganeseAgainstTabulatedValues) {
  AtomicData mn(MN);
  struct Case {
    const char* what;
    double value, reference, tolerance;
  };
  const Case cases[] = {
      {"K edge", mn.binding_energy_keV(AtomicShell::K), 6.539, 0.001},
      {"L1 edge", mn.binding_energy_keV(AtomicShell::L1), 0.769, 0.001},
      {"L2 edge", mn.binding_energy_keV(AtomicShell::L2), 0.6514, 0.001},
      {"L3 edge", mn.binding_energy_keV(AtomicShell::L3), 0.6403, 0.001},
      {"Kalpha1", mn.line_energy_keV(AtomicShell::K, AtomicShell::L3), 5.89875, 0.0002},
      {"Kalpha2", mn.line_energy_keV(AtomicShell::K, AtomicShell::L2), 5.88765, 0.0002},
      {"Kbeta1", mn.line_energy_keV(AtomicShell::K, AtomicShell::M3), 6.4904, 0.0005},
      {"omega_K", mn.fluorescence_yield(AtomicShell::K), 0.321, 0.015},
      {"f13", mn.coster_kronig(CosterKronig::f13), 0.58, 0.02},
      {"K Auger yield", mn.auger_yield(AtomicShell::K), 1.0 - mn.fluorescence_yield(AtomicShell::K), 1e-6},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.value, c.reference, c.tolerance) << c.what;
  // L1: fluorescence, Auger and Coster-Kronig add up to 1.
  EXPECT_NEAR(mn.fluorescence_yield(AtomicShell::L1) + mn.auger_yield(AtomicShell::L1) +
                  mn.coster_kronig(CosterKronig::f12) + mn.coster_kronig(CosterKronig::f13),
              1.0, 1e-4);
  // KL1 is forbidden; Kalpha2 : Kalpha1 about 1 : 2; Kbeta / Kalpha about 0.136.
  const KRadiative& r = mn.k_radiative();
  EXPECT_EQ(r.fraction[static_cast<int>(Destination::L1)], 0.0);
  double ka = r.fraction[1] + r.fraction[2], kb = r.fraction[3];
  EXPECT_NEAR(r.fraction[1] / r.fraction[2], 0.51, 0.02);
  EXPECT_NEAR(kb / ka, 0.136, 0.01);
  EXPECT_NEAR(ka + kb, 1.0, 1e-12);
  // K Auger: KLL dominates (about 0.8 for Mn: KLX / KLL near 0.24), then
  // KLM, then KMM.
  const KAuger& a = mn.k_auger();
  double kll = 0.0, klm = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) kll += a.fraction[i][j];
    klm += a.fraction[i][3];
  }
  EXPECT_NEAR(kll, 0.80, 0.03);
  EXPECT_GT(klm, a.fraction[3][3]);
  EXPECT_NEAR(kll + klm + a.fraction[3][3], 1.0, 1e-12);
  // The outer shell's mean binding energy lies among the M edges.
  EXPECT_GT(mn.outer_binding_energy_keV(), mn.binding_energy_keV(AtomicShell::M5));
  EXPECT_LT(mn.outer_binding_energy_keV(), mn.binding_energy_keV(AtomicShell::M1));
  EXPECT_THROW(AtomicData(0), Error);
  EXPECT_THROW(AtomicData(101), Error);
}

// Each cascade's probabilities add up to 1, each pathway's energies to the
// binding energy of its first vacancy; for several atoms.
TEST(Relaxation, ProbabilitiesSumToOneAndEnergyIsConserved) {
  for (int Z : {8, 19, 25, 26, 53, 82}) {
    SCOPED_TRACE(Z);
    AtomicData atom(Z);
    for (AtomicShell shell : {AtomicShell::K, AtomicShell::L1, AtomicShell::L2, AtomicShell::L3}) {
      if (Z == 8 && shell != AtomicShell::K) continue;  // oxygen's L shell is the valence shell
      SCOPED_TRACE(static_cast<int>(shell));
      std::vector<Pathway> ps = vacancy_cascade(atom, shell);
      ASSERT_FALSE(ps.empty());
      double sum = 0.0, E = atom.binding_energy_keV(shell);
      for (const Pathway& p : ps) {
        sum += p.probability;
        EXPECT_GT(p.probability, 0.0);
        EXPECT_NEAR(p.energy_keV(), E, 1e-9 * E);
        for (const Emission& e : p.emissions) EXPECT_GT(e.energy_keV, 0.0);
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
  }
}

// Fe-55 per capture: K X-rays omega_K P_K (0.321 x 0.885 = 0.284 for the
// evaluation's 0.28 per decay), a KLL Auger electron near 5.2 keV as the
// most probable pathway, the mean energy released as the weighted binding
// energies of the capture shells.
TEST(Relaxation, Fe55CapturePerDecay) {
  DecayScheme fe = read_pennuc(std::filesystem::path(ZEPLIX_SOURCE_DIR) / "data/decay/pennuc/Fe-55.PenNuc.txt");
  AtomicData mn(fe.atomic_number - 1);
  std::vector<Pathway> ps = capture_cascade(mn, fe.daughters.at(0));
  double sum = 0.0, kx = 0.0, mean = 0.0;
  const Pathway* top = &ps.at(0);
  for (const Pathway& p : ps) {
    sum += p.probability;
    mean += p.probability * p.energy_keV();
    for (const Emission& e : p.emissions)
      if (e.kind == EmissionKind::k_xray) kx += p.probability;
    if (p.probability > top->probability) top = &p;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  double pk = 0.8853 / 0.9999;
  EXPECT_NEAR(kx, mn.fluorescence_yield(AtomicShell::K) * pk, 1e-12);
  EXPECT_NEAR(kx, 0.28, 0.01);
  double expected = (0.8853 * mn.binding_energy_keV(AtomicShell::K) + 0.0978 * mn.binding_energy_keV(AtomicShell::L1) +
                     0.0005 * mn.binding_energy_keV(AtomicShell::L2) + 0.0163 * mn.binding_energy_keV(AtomicShell::M1)) /
                    0.9999;
  EXPECT_NEAR(mean, expected, 1e-9);
  // The most probable pathway: a K-L2L3 (or K-L3L3) Auger electron of about 5.2 keV.
  bool kll = false;
  for (const Emission& e : top->emissions)
    if (e.kind == EmissionKind::k_auger && std::abs(e.energy_keV - 5.2) < 0.1) kll = true;
  EXPECT_TRUE(kll);

  DecayScheme p32 = read_pennuc(std::filesystem::path(ZEPLIX_SOURCE_DIR) / "data/decay/pennuc/P-32.PenNuc.txt");
  EXPECT_THROW(capture_cascade(AtomicData(16), p32.daughters.at(0)), Error);
}

}  // namespace
}  // namespace zeplix::decay
