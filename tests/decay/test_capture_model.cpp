// The efficiency model of an electron-capture decay: the Birks integral of
// one electron against the quenching's own Gauss-Legendre integral, the
// model's efficiencies against the discrete spectrum they stand for, and
// Fe-55's double-coincidence efficiency at NUR's TDCR, bracketing NUR's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decay/atomic_data.hpp"
#include "decay/capture_model.hpp"
#include "decay/pennuc.hpp"
#include "decay/relaxation.hpp"
#include "detector/detector.hpp"
#include "support/error.hpp"

namespace zeplix::decay {
namespace {

// The peer tables' cocktail (data/peer-two-tube/DONNE.TAB): Ultima Gold in
// a glass vial of 1.30 x 1.88 cm.
const Scintillator ULTIMA_GOLD{1.30f, 1.88f, 0.98f, 0.5463f, 0.0632f};

TEST(CaptureModel, BirksIntegralAgreesWithTheQuenchingTable) {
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

// Two pathways by hand: one of two electrons, quenched apart and summed;
// one of an X-ray alone, which the model does not see.
TEST(CaptureModel, PathwaysAreTheBinsOfADiscreteSpectrum) {
  std::vector<Pathway> ps = {
      {0.75, {{EmissionKind::k_auger, 5.2}, {EmissionKind::outer, 0.04}}},
      {0.25, {{EmissionKind::k_xray, 5.9}}},
  };
  CaptureDecayModel model(ps, ULTIMA_GOLD);
  Grid FE{}, SPEB{};
  FE(1) = quenched_energy_keV(5.2, 0.01, ULTIMA_GOLD) + quenched_energy_keV(0.04, 0.01, ULTIMA_GOLD);
  FE(2) = 0.0;
  SPEB(1) = 0.75;
  SPEB(2) = 0.25;
  for (double eta : {0.1, 1.0, 100.0}) {
    Efficiencies got = model.at_kb(0.01)->efficiencies(eta, eta, eta);
    Efficiencies want = EFFIC2(eta, eta, eta, 2, FE, SPEB);
    EXPECT_EQ(got.CET, want.CET);
    EXPECT_EQ(got.CED, want.CED);
  }
  EXPECT_EQ(model.bins(), 2);
  // At a great light output every pathway with an electron counts, the X-ray alone never.
  EXPECT_NEAR(model.at_kb(0.01)->efficiencies(1e4, 1e4, 1e4).CED, 0.75, 1e-12);
  // Absorbed half the time, the X-ray counts as its photoelectron then.
  CaptureDecayModel half(ps, ULTIMA_GOLD, 0.5);
  EXPECT_EQ(half.bins(), 3);
  EXPECT_NEAR(half.at_kb(0.01)->efficiencies(1e4, 1e4, 1e4).CED, 0.875, 1e-12);
  CaptureDecayModel all(ps, ULTIMA_GOLD, 1.0);
  EXPECT_EQ(all.bins(), 2);
  FE(2) = quenched_energy_keV(5.9, 0.01, ULTIMA_GOLD);
  EXPECT_EQ(all.at_kb(0.01)->efficiencies(0.5, 0.5, 0.5).CED, EFFIC2(0.5, 0.5, 0.5, 2, FE, SPEB).CED);
  for (double bad : {-0.1, 1.1, std::nan("")}) EXPECT_THROW(CaptureDecayModel(ps, ULTIMA_GOLD, bad), Error);
  EXPECT_THROW(CaptureDecayModel({}, ULTIMA_GOLD), Error);
  EXPECT_THROW(CaptureDecayModel(std::vector<Pathway>(MAXCAN + 1, Pathway{1.0 / (MAXCAN + 1), {}}), ULTIMA_GOLD),
               Error);
}

struct NurRow {
  double fom, two_tube, triple, dbl, tdcr;
};

std::vector<NurRow> read_nur(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<NurRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    NurRow r{};
    char bar1 = 0, bar2 = 0;
    std::istringstream s(line);
    if (s >> r.fom >> bar1 >> r.two_tube >> bar2 >> r.triple >> r.dbl >> r.tdcr && bar1 == '|' && bar2 == '|')
      rows.push_back(r);
  }
  return rows;
}

// Fe-55 at kB 0.010 and 0.015 cm/MeV: D at NUR's TDCR, found by bisection
// on the figure of merit (T/D rises with it over TDCR 0.3 to 0.9), with the
// X-rays all escaping and all absorbed. NUR follows the X-rays in the vial:
// its D lies between the two bounds, near the upper one (a 5.9 keV photon's
// mean free path in the cocktail is about a millimetre). The table is
// printed; the per-row deviations belong to the validation.
double d_at_tdcr(const ModelAtKb& at, double tdcr) {
  // Bisection on log ETA over 1e-3 .. 10 photoelectrons per keV (60 halvings at most).
  double lo = std::log(1e-3), hi = std::log(10.0);
  for (int i = 0; i < 60; ++i) {
    double mid = 0.5 * (lo + hi), eta = std::exp(mid) / 3;
    Efficiencies e = at.efficiencies(eta, eta, eta);
    (e.CET / e.CED < tdcr ? lo : hi) = mid;
  }
  double eta = std::exp(0.5 * (lo + hi)) / 3;
  return at.efficiencies(eta, eta, eta).CED;
}

TEST(CaptureModel, Fe55DoubleCoincidenceBracketsNur) {
  const std::filesystem::path root(ZEPLIX_SOURCE_DIR);
  const std::filesystem::path nur_dir = root / "data/peer-capture";
  DecayScheme fe = read_pennuc(root / "data/decay/pennuc/Fe-55.PenNuc.txt");
  AtomicData mn(fe.atomic_number - 1);
  std::vector<Pathway> ps = capture_cascade(mn, fe.daughters.at(0));
  CaptureDecayModel escaped(ps, ULTIMA_GOLD, 0.0), absorbed(ps, ULTIMA_GOLD, 1.0);
  for (int kB : {10, 15}) {
    std::filesystem::path file = nur_dir / ("Fe-55_1_" + std::to_string(kB) + ".TAB");
    std::vector<NurRow> rows = read_nur(file);
    ASSERT_GT(rows.size(), 20u);
    auto lo = escaped.at_kb(kB * 0.001), hi = absorbed.at_kb(kB * 0.001);
    int compared = 0;
    double worst = 0.0;
    for (const NurRow& r : rows) {
      if (r.tdcr < 0.3 || r.tdcr > 0.9) continue;
      double d0 = d_at_tdcr(*lo, r.tdcr), d1 = d_at_tdcr(*hi, r.tdcr);
      if (compared % 10 == 0)
        std::printf("kB %.3f TDCR %.4f  NUR D %.5f  escaped %.5f (%+.2f %%)  absorbed %.5f (%+.2f %%)\n", kB * 0.001,
                  r.tdcr, r.dbl, d0, 100 * (d0 / r.dbl - 1), d1, 100 * (d1 / r.dbl - 1));
      worst = std::max(worst, std::abs(d1 / r.dbl - 1));
      EXPECT_LT(d0, r.dbl) << "TDCR " << r.tdcr;
      EXPECT_GT(d1 * 1.01, r.dbl) << "TDCR " << r.tdcr;
      ++compared;
    }
    std::printf("kB %.3f: %d rows, absorbed within %.2f %% of NUR\n", kB * 0.001, compared, 100 * worst);
    EXPECT_GT(compared, 3);
  }
}

}  // namespace
}  // namespace zeplix::decay
