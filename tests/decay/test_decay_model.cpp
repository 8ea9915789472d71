// The decay model: the escape of a photon from the vial against its limits
// and a direct simulation, the cocktail, Fe-55 against the stochastic peer
// and NUR, the refusal of what needs photon transport, conversion
// electrons and beta branches, and the changes of the decay data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decay/cocktail.hpp"
#include "decay/decay_model.hpp"
#include "decay/pennuc.hpp"
#include "decay/photon_escape.hpp"
#include "detector/detector.hpp"
#include "detector/efficiency_model.hpp"
#include "spectrum/spectrum.hpp"
#include "support/error.hpp"

namespace zeplix::decay {
namespace {

namespace fs = std::filesystem;

const fs::path ROOT(ZEPLIX_SOURCE_DIR);
// The peer tables' cocktail and vial: Ultima Gold in a glass vial of
// 1.30 x 1.88 cm.
const Scintillator ULTIMA_GOLD{1.30f, 1.88f, 0.98f, 0.5463f, 0.0632f};

DecayScheme scheme(const std::string& nuclide) {
  return read_pennuc(ROOT / "data/decay/pennuc" / (nuclide + ".PenNuc.txt"));
}

DecayModelOptions options() {
  DecayModelOptions o;
  o.scintillator = ULTIMA_GOLD;
  return o;
}

// A direct simulation of the escape: points uniform in the cylinder,
// isotropic directions, the path to the wall, exp(-mu l) averaged.
double simulated_escape(double R, double H, double mu, int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double r = R * std::sqrt(u01(rng)), a = 2 * std::numbers::pi * u01(rng), z = H * u01(rng);
    const double x = r * std::cos(a), y = r * std::sin(a);
    const double c = 2 * u01(rng) - 1, s = std::sqrt(1 - c * c), f = 2 * std::numbers::pi * u01(rng);
    const double dx = s * std::cos(f), dy = s * std::sin(f);
    double l = c > 0 ? (H - z) / c : c < 0 ? -z / c : 1e300;
    const double A = dx * dx + dy * dy;
    if (A > 0) {
      const double B = x * dx + y * dy, C = x * x + y * y - R * R;
      l = std::min(l, (-B + std::sqrt(B * B - A * C)) / A);
    }
    sum += std::exp(-mu * l);
  }
  return sum / n;
}

TEST(PhotonEscape, LimitsAndADirectSimulation) {
  const double R = 1.30, H = 1.88, V = std::numbers::pi * R * R * H, S = 2 * std::numbers::pi * R * (R + H);
  EXPECT_EQ(escape_probability(R, H, 0.0), 1.0);
  // Thin: 1 - mu <l>, with <l> the mean distance to the wall from inside
  // (a first-order check: the second-order term is below mu^2 R^2).
  const double mu_small = 1e-4;
  EXPECT_NEAR(escape_probability(R, H, mu_small), 1.0, 2 * mu_small * R);
  EXPECT_LT(escape_probability(R, H, mu_small), 1.0);
  // Thick: the surface term S / (4 mu V).
  for (double mu : {1e4, 1e5}) EXPECT_NEAR(escape_probability(R, H, mu) * 4 * mu * V / S, 1.0, 1e-3) << mu;
  // Against the simulation (4 standard deviations of 4e5 photons), from a
  // thin to a thick vial, in a tall and a flat cylinder too.
  struct Case {
    double R, H, mu;
  };
  for (const Case& c : {Case{R, H, 0.05}, Case{R, H, 1.0}, Case{R, H, 10.9}, Case{R, H, 200.0}, Case{0.5, 4.0, 2.0},
                        Case{2.0, 0.3, 2.0}}) {
    const int n = 400000;
    const double sim = simulated_escape(c.R, c.H, c.mu, n, 20270103u);
    const double sd = std::sqrt(sim * (1 - sim) / n);  // an upper bound: exp(-mu l) lies in [0, 1]
    EXPECT_NEAR(escape_probability(c.R, c.H, c.mu), sim, 4 * sd + 1e-12) << c.R << " " << c.H << " " << c.mu;
  }
  for (double bad : {-1.0, std::nan(""), HUGE_VAL}) EXPECT_THROW(escape_probability(R, H, bad), Error);
  EXPECT_THROW(escape_probability(0.0, H, 1.0), Error);
  EXPECT_THROW(escape_probability(R, -1.0, 1.0), Error);
}

TEST(Cocktail, DefaultCompositionMatchesTheLibraryEntry) {
  const Cocktail c = default_cocktail();
  EXPECT_NO_THROW(c.check());
  EXPECT_NEAR(c.z_over_a(), 0.5463, 0.0005);
  // At 5.9 keV the photoelectric effect is most of the attenuation; the
  // mean free path about 1 mm; the absorbers mostly carbon and oxygen.
  const PhotonCrossSections x = cross_sections(c, 5.9);
  EXPECT_GT(x.photoelectric, 20 * (x.coherent + x.incoherent));
  EXPECT_NEAR(1 / (x.photoelectric * 0.98), 0.09, 0.02);
  EXPECT_GT(x.absorber_binding_keV, 0.28);
  EXPECT_LT(x.absorber_binding_keV, 0.6);
  Cocktail bad = c;
  bad.elements.push_back({8, 0.1});
  EXPECT_THROW(bad.check(), Error);
  bad = c;
  bad.elements[0].Z = 0;
  EXPECT_THROW(bad.check(), Error);
}


// The D efficiency at a given TDCR, three equal tubes: bisection on log ETA
// (T/D rises with it over TDCR 0.1 to 0.98), 60 halvings.
double d_at_tdcr(const ModelAtKb& at, double tdcr) {
  double lo = std::log(1e-4), hi = std::log(20.0);
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi), eta = std::exp(mid) / 3;
    const Efficiencies e = at.efficiencies(eta, eta, eta);
    (e.CET / e.CED < tdcr ? lo : hi) = mid;
  }
  const double eta = std::exp(0.5 * (lo + hi)) / 3;
  return at.efficiencies(eta, eta, eta).CED;
}

struct PeerRow {
  double tdcr, D, uD;
};

// The stochastic peer's table: L, single-tube efficiency and u, D and u, T and u.
std::vector<PeerRow> read_stochastic(const fs::path& p) {
  std::ifstream in(p);
  std::vector<PeerRow> rows;
  double L, s, us, D, uD, T, uT;
  while (in >> L >> s >> us >> D >> uD >> T >> uT) rows.push_back({T / D, D, uD});
  return rows;
}

// NUR's table: FOM | two-tube | T D TDCR.
std::vector<PeerRow> read_nur(const fs::path& p) {
  std::ifstream in(p);
  std::vector<PeerRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    double fom, two, T, D, tdcr;
    char b1 = 0, b2 = 0;
    std::istringstream s(line);
    if (s >> fom >> b1 >> two >> b2 >> T >> D >> tdcr && b1 == '|' && b2 == '|') rows.push_back({tdcr, D, 0.0});
  }
  return rows;
}

// Fe-55 at kB 0.010 and 0.015 cm/MeV: D at the stochastic peer's TDCR
// (rows of TDCR 0.1 to 0.9) within 1 % of its D on the mean and within 1 %
// and 3 of its standard uncertainties on every row, and at NUR's TDCR (0.3
// to 0.9, where its T/D rises with the figure of merit) within 1 % of its D
// on every row. Both peers
// lie 0.5 to 0.8 % above the model: they absorb more of the K X-rays than
// the photoelectric attenuation of the default cocktail in the vial does
// (0.944 at Kalpha); the rows within 2 of the stochastic peer's standard
// uncertainties are counted and printed, a row in ten with them.
TEST(DecayModel, Fe55AgainstTheStochasticPeerAndNur) {
  const auto model = make_decay_model(scheme("Fe-55"), options());
  EXPECT_TRUE(model->outside().empty());
  const fs::path peer = ROOT / "data/peer-capture";
  struct Table {
    const char *stochastic, *nur;
    double kB;
  };
  for (const Table& t : {Table{"result_A_Fe-55_10.txt", "Fe-55_1_10.TAB", 0.010},
                         Table{"result_A_Fe-55_15.txt", "Fe-55_1_15.TAB", 0.015}}) {
    SCOPED_TRACE(t.kB);
    const auto at = model->at_kb(t.kB);
    int rows = 0, within = 0;
    double mean_deviation = 0.0;
    for (const PeerRow& r : read_stochastic(peer / t.stochastic)) {
      if (r.tdcr < 0.1 || r.tdcr > 0.9) continue;
      const double d = d_at_tdcr(*at, r.tdcr), z = (d - r.D) / r.uD;
      if (rows % 10 == 0)
        std::printf("kB %.3f  TDCR %.4f  peer D %.5f (%.5f)  model %.5f  (%+.2f u, %+.2f %%)\n", t.kB, r.tdcr, r.D,
                    r.uD, d, z, 100 * (d / r.D - 1));
      ++rows;
      within += std::abs(z) <= 2.0;
      mean_deviation += d / r.D - 1;
      EXPECT_LT(std::abs(d - r.D), 0.01 * r.D + 3 * r.uD) << "TDCR " << r.tdcr;
    }
    mean_deviation /= rows;
    std::printf("kB %.3f: %d of %d stochastic rows within 2 u, mean deviation %+.3f %%\n", t.kB, within, rows,
                100 * mean_deviation);
    EXPECT_GT(rows, 20);
    EXPECT_LT(std::abs(mean_deviation), 0.01);
    double worst = 0.0;
    int compared = 0;
    for (const PeerRow& r : read_nur(peer / t.nur)) {
      if (r.tdcr < 0.3 || r.tdcr > 0.9) continue;
      const double d = d_at_tdcr(*at, r.tdcr);
      worst = std::max(worst, std::abs(d / r.D - 1));
      ++compared;
    }
    std::printf("kB %.3f: %d NUR rows, the largest deviation %.3f %%\n", t.kB, compared, 100 * worst);
    EXPECT_GT(compared, 3);
    EXPECT_LT(worst, 0.01);
  }
}

// What needs photon transport is refused by name: a positron emitter
// (F-18: 96.9 % positrons, whose annihilation photons leave the vial) and
// hard gammas (Co-60); Cl-36's positron branch (1.6e-5 of its decays) is
// below the bound and reported instead.
TEST(DecayModel, RefusesWhatNeedsPhotonTransport) {
  struct Case {
    const char* nuclide;
    const char* names;
  };
  for (const Case& c : {Case{"F-18", "annihilation photons"}, Case{"Co-60", "keV gamma ray of NI60"},
                        Case{"Cs-137", "661.7 keV gamma ray"}}) {
    SCOPED_TRACE(c.nuclide);
    try {
      make_decay_model(scheme(c.nuclide), options());
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(std::string(c.nuclide) + " is outside the decay model"), std::string::npos) << m;
      EXPECT_NE(m.find(c.names), std::string::npos) << m;
      EXPECT_NE(m.find("photon transport"), std::string::npos) << m;
    }
  }
  const auto cl = make_decay_model(scheme("Cl-36"), options());
  ASSERT_EQ(cl->outside().size(), 1u);
  EXPECT_NE(cl->outside()[0].what.find("annihilation"), std::string::npos);
  EXPECT_NEAR(cl->outside()[0].fraction, 0.0000157, 1e-9);
  // The bound is the caller's: at 0 Cl-36 is refused too; at 0.99 F-18 is
  // modelled (its positrons' kinetic energy, the photons escaping).
  DecayModelOptions strict = options();
  strict.outside_fraction_limit = 0.0;
  EXPECT_THROW(make_decay_model(scheme("Cl-36"), strict), Error);
  DecayModelOptions loose = options();
  loose.outside_fraction_limit = 0.99;
  EXPECT_NEAR(make_decay_model(scheme("F-18"), loose)->outside().at(0).fraction, 0.9686, 1e-4);
}

}  // namespace
}  // namespace zeplix::decay
