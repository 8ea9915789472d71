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
#include "decay/electron_quenching.hpp"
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
  // The quadrature against itself with twice the nodes, from a thin to a
  // thick vial, in the three shapes.
  for (double muR = 1e-4; muR <= 1e5; muR *= 2.0)
    for (const Case& c : {Case{R, H, 0.0}, Case{0.5, 4.0, 0.0}, Case{2.0, 0.3, 0.0}})
      EXPECT_NEAR(escape_probability(c.R, c.H, muR / c.R), escape_probability_finer(c.R, c.H, muR / c.R), 2e-7)
          << muR << " " << c.R;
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

// The two peers' Fe-55 tables at each kB (cm/MeV), in data/peer-capture.
struct Fe55Tables {
  const char *stochastic, *nur;
  double kB;
};
constexpr Fe55Tables FE55_TABLES[] = {{"result_A_Fe-55_10.txt", "Fe-55_1_10.TAB", 0.010},
                                      {"result_A_Fe-55_15.txt", "Fe-55_1_15.TAB", 0.015}};

// Fe-55 at kB 0.010 and 0.015 cm/MeV: D at the stochastic peer's TDCR
// (rows of TDCR 0.1 to 0.9) within 1 % of its D on the mean and within 1 %
// and 3 of its standard uncertainties on every row, and at NUR's TDCR (0.3
// to 0.9, where its T/D rises with the figure of merit) within 1 % of its D
// on every row. Both peers
// lie 0.5 to 0.8 % above the model: they absorb more of the K X-rays than
// the photoelectric attenuation of the default cocktail in the vial does
// (0.944 at Kalpha), as if the X-rays left through the side wall alone
// (the next test); the rows within 2 of the stochastic peer's standard
// uncertainties are counted and printed, a row in ten with them.
TEST(DecayModel, Fe55AgainstTheStochasticPeerAndNur) {
  const auto model = make_decay_model(scheme("Fe-55"), options());
  EXPECT_TRUE(model->outside().empty());
  const fs::path peer = ROOT / "data/peer-capture";
  for (const Fe55Tables& t : FE55_TABLES) {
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

// The cause of the offset from both peers: they behave as if the X-rays
// left the cocktail through the vial's side wall alone. The same vial made
// endless (1000 cm tall, the radius kept, so that the top and the bottom
// take no part in the escape) brings the model onto the stochastic peer's
// D on at least nine rows in ten at both kB values, within 0.2 % on the
// mean, and onto NUR's within 0.4 % on every row; the vial as it is stays
// 0.5 to 0.8 % below both. The model keeps the real vial: a photon that
// crosses the liquid's surface or the vial's bottom leaves the scintillator.
TEST(DecayModel, Fe55PeersLetTheXraysOutThroughTheSideWallAlone) {
  DecayModelOptions endless = options();
  endless.scintillator.H = 1000.0f;
  const auto vial = make_decay_model(scheme("Fe-55"), options());
  const auto side_only = make_decay_model(scheme("Fe-55"), endless);
  const fs::path peer = ROOT / "data/peer-capture";
  for (const Fe55Tables& t : FE55_TABLES) {
    SCOPED_TRACE(t.kB);
    const auto at_vial = vial->at_kb(t.kB), at_side = side_only->at_kb(t.kB);
    int rows = 0, within = 0;
    double mean_vial = 0.0, mean_side = 0.0;
    for (const PeerRow& r : read_stochastic(peer / t.stochastic)) {
      if (r.tdcr < 0.1 || r.tdcr > 0.9) continue;
      const double d = d_at_tdcr(*at_side, r.tdcr);
      ++rows;
      within += std::abs(d - r.D) <= 2 * r.uD;
      mean_side += d / r.D - 1;
      mean_vial += d_at_tdcr(*at_vial, r.tdcr) / r.D - 1;
    }
    mean_side /= rows;
    mean_vial /= rows;
    EXPECT_GE(10 * within, 9 * rows) << within << " of " << rows;
    EXPECT_LT(std::abs(mean_side), 0.002);
    EXPECT_LT(mean_vial, -0.005);
    EXPECT_GT(mean_vial, -0.008);
    for (const PeerRow& r : read_nur(peer / t.nur)) {
      if (r.tdcr < 0.3 || r.tdcr > 0.9) continue;
      EXPECT_LT(std::abs(d_at_tdcr(*at_side, r.tdcr) / r.D - 1), 0.004) << "NUR, TDCR " << r.tdcr;
    }
  }
}

// What needs photon transport is refused by name: a positron emitter
// (F-18: 96.9 % positrons, whose annihilation photons leave the vial), hard
// gammas (Co-60; Tc-99m's isomeric transition, whose probability is its
// daughter's share), X-rays above the limit (I-125's of tellurium, 27 to
// 31 keV); Cl-36's positron branch (1.6e-5 of its decays) is below the
// bound and reported instead.
TEST(DecayModel, RefusesWhatNeedsPhotonTransport) {
  struct Case {
    const char* nuclide;
    const char* names;
  };
  for (const Case& c : {Case{"F-18", "annihilation photons"}, Case{"Co-60", "keV gamma ray of NI60"},
                        Case{"I-125", "K X-rays of TE125"}, Case{"Tc-99m", "140.5 keV gamma ray of TC99"}}) {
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

// A metastable level is a stop: Cs-137's beta branch to the 661.7 keV
// level of Ba-137 (153 s) is its beta alone, the level's de-excitation
// reported as delayed; an isomeric transition starts from its own
// metastable level (Nb-93m: the 30.8 keV level, its conversion electrons
// and niobium's K X-rays of 16.6 keV, below the limit).
TEST(DecayModel, MetastableLevelsAreStops) {
  const auto cs = make_decay_model(scheme("Cs-137"), options());
  ASSERT_EQ(cs->delayed().size(), 1u);
  EXPECT_NE(cs->delayed()[0].what.find("661.7 keV level of BA137"), std::string::npos) << cs->delayed()[0].what;
  EXPECT_NEAR(cs->delayed()[0].fraction, 0.947, 0.002);
  double outside = 0;
  for (const OutsideEmission& o : cs->outside()) outside += o.fraction;
  EXPECT_LT(outside, OUTSIDE_FRACTION_LIMIT);  // the 283.5 keV level's gamma rays, fed in 5.8e-6 of decays
  const auto nb = make_decay_model(scheme("Nb-93m"), options());
  EXPECT_TRUE(nb->delayed().empty());
  ASSERT_EQ(nb->branches().size(), 1u);
  EXPECT_EQ(nb->branches()[0].kind, BranchKind::isomeric);
  EXPECT_EQ(nb->branches()[0].probability, 1.0);
  EXPECT_GT(nb->bins(), 10);
  bool k_xray = false;
  for (const PhotonAbsorption& p : nb->photons()) k_xray |= p.energy_keV > 16.0 && p.energy_keV < 19.0;
  EXPECT_TRUE(k_xray);
}

// Fe-55 with every X-ray escaping and with every X-ray absorbed bounds
// NUR's D at its TDCR, the vial's absorption lies between, nearer the
// upper bound (a 5.9 keV photon's mean free path in the cocktail is about
// a millimetre).
TEST(DecayModel, Fe55AbsorptionBoundsNur) {
  const DecayScheme fe = scheme("Fe-55");
  DecayModelOptions none = options(), all = options();
  none.fixed_photon_absorption = 0.0;
  all.fixed_photon_absorption = 1.0;
  const auto escaped = make_decay_model(fe, none), absorbed = make_decay_model(fe, all),
             vial = make_decay_model(fe, options());
  for (const PhotonAbsorption& p : vial->photons()) {
    if (p.energy_keV < 5.0) continue;  // the K X-rays
    EXPECT_GT(p.absorbed, 0.9) << p.energy_keV;
    EXPECT_LT(p.absorbed, 0.96) << p.energy_keV;
  }
  for (int kB : {10, 15}) {
    const auto lo = escaped->at_kb(kB * 0.001), hi = absorbed->at_kb(kB * 0.001), mid = vial->at_kb(kB * 0.001);
    for (const PeerRow& r : read_nur(ROOT / "data/peer-capture" / ("Fe-55_1_" + std::to_string(kB) + ".TAB"))) {
      if (r.tdcr < 0.3 || r.tdcr > 0.9) continue;
      const double d0 = d_at_tdcr(*lo, r.tdcr), d1 = d_at_tdcr(*hi, r.tdcr), d = d_at_tdcr(*mid, r.tdcr);
      EXPECT_LT(d0, r.D) << "TDCR " << r.tdcr;
      EXPECT_GT(d1, r.D) << "TDCR " << r.tdcr;
      EXPECT_GT(d, d0 + 0.8 * (d1 - d0)) << "TDCR " << r.tdcr;
      EXPECT_LT(d, d1) << "TDCR " << r.tdcr;
    }
  }
}

// A scheme of one nuclide written out, as a PenNuc file gives it.
DecayScheme fixture(const std::string& text) { return parse_pennuc(text, "fixture.PenNuc.txt"); }

// An isomeric level of 10 keV: a gamma ray in 25 % of decays, an N-shell
// conversion electron of 9.99 keV in 75 % (no vacancy followed). The bins
// are those of a discrete spectrum, and their efficiencies EFFIC2's on it
// to the bit: the photon escaping (nothing), absorbed (a photoelectron and
// the absorbing atom's relaxation), the electron.
TEST(DecayModel, ConversionAndGammaLinesAreTheBinsOfADiscreteSpectrum) {
  const DecayScheme s = fixture(
      "PAR FE100\nAZP 100 ; 26\nNDA 1\nDAU FE100\nDDE 1 ; ; 1 ; 1\nQ 10 ; 0.1\nMS 1 ; ; 1 ; 10 ; ; 0\n"
      "LED 10 ; ; 2 ; ; ; 1\nGA 0.25 ; ; 10 ; ; 0\nEN 0.75 ; ; 9.99 ; ; 0\n");
  const double kB = 0.01;
  struct Case {
    double absorbed;
    int bins;
    double all_detected;  // D at a very great light output
  };
  for (const Case& c : {Case{0.0, 2, 0.75}, Case{0.5, 3, 0.875}, Case{1.0, 2, 1.0}}) {
    SCOPED_TRACE(c.absorbed);
    DecayModelOptions o = options();
    o.fixed_photon_absorption = c.absorbed;
    const auto m = make_decay_model(s, o);
    EXPECT_EQ(m->bins(), c.bins);
    ASSERT_EQ(m->photons().size(), 1u);
    EXPECT_EQ(m->photons()[0].energy_keV, 10.0);
    EXPECT_NEAR(m->at_kb(kB)->efficiencies(1e4, 1e4, 1e4).CED, c.all_detected, 1e-12);
  }
  // Escaping: the bins are "nothing" (0.25) and the electron (0.75).
  DecayModelOptions o = options();
  o.fixed_photon_absorption = 0.0;
  Grid FE{}, SPEB{};
  FE(1) = 0.0;
  SPEB(1) = 0.25;
  FE(2) = quenched_energy_keV(9.99, kB, ULTIMA_GOLD);
  SPEB(2) = 0.75;
  const auto at = make_decay_model(s, o)->at_kb(kB);
  for (double eta : {0.1, 1.0, 100.0}) {
    const Efficiencies got = at->efficiencies(eta, eta, eta), want = EFFIC2(eta, eta, eta, 2, FE, SPEB);
    EXPECT_EQ(got.CET, want.CET);
    EXPECT_EQ(got.CED, want.CED);
    EXPECT_EQ(got.PHEL, want.PHEL);
  }
}

// A cascade of two levels after an isomeric branch: 15 keV to 10 keV by a
// 5 keV gamma ray, then 10 keV to the ground state by a gamma ray (40 %)
// or a K conversion electron (60 %, with the K vacancy's cascade of iron).
// At a great light output a decay escapes only when both photons do.
TEST(DecayModel, LevelsCascadeToTheGroundState) {
  const DecayScheme s = fixture(
      "PAR FE99\nAZP 99 ; 26\nNDA 1\nDAU FE99\nDDE 1 ; ; 2 ; 1\nQ 15 ; 0.1\nMS 1 ; ; 2 ; 15 ; ; 0\n"
      "LED 15 ; ; 1 ; ; ; 2\nGA 1 ; ; 5 ; ; 1\n"
      "LED 10 ; ; 2 ; ; ; 1\nGA 0.4 ; ; 10 ; ; 0\nEK 0.6 ; ; 2.89 ; ; 0\n");
  const auto m = make_decay_model(s, options());
  double a5 = -1, a10 = -1;
  for (const PhotonAbsorption& p : m->photons()) {
    if (p.energy_keV == 5.0) a5 = p.absorbed;
    if (p.energy_keV == 10.0) a10 = p.absorbed;
  }
  ASSERT_GT(a5, 0.0);
  ASSERT_GT(a10, 0.0);
  EXPECT_GT(a5, a10);  // the softer photon is absorbed more often
  EXPECT_GE(m->photons().size(), 4u);  // and the K X-rays of iron
  EXPECT_NEAR(m->at_kb(0.01)->efficiencies(1e4, 1e4, 1e4).CED, 1 - (1 - a5) * 0.4 * (1 - a10), 1e-12);
  // A level fed but without intensities is outside the model: refused by
  // name when it is fed in more decays than the bound (here all), reported
  // when in fewer (Y-90: Zr-90's E0 level of 1760.7 keV, fed in 1.7e-4 of
  // its decays; the 2186.3 keV gamma ray, 1.4e-8).
  try {
    make_decay_model(fixture("PAR FE99\nAZP 99 ; 26\nNDA 1\nDAU FE99\nDDE 1 ; ; 1 ; 1\nQ 15 ; 0.1\n"
                             "MS 1 ; ; 1 ; 15 ; ; 0\nLED 15 ; ; 1 ; ; ; 1\nGA ; ; 15 ; ; 0\n"),
                     options());
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("15.0 keV level of FE99 (fixture.PenNuc.txt, line 8) (in 100 % of decays) "
                                         "is not modelled"),
              std::string::npos)
        << e.what();
  }
  const auto y90 = make_decay_model(scheme("Y-90"), options());
  ASSERT_EQ(y90->outside().size(), 2u);
  EXPECT_NE(y90->outside()[1].what.find("1760.7 keV level of ZR90"), std::string::npos);
  EXPECT_NEAR(y90->outside()[1].fraction, 0.00017, 1e-10);
}

// A pure beta emitter of the decay data is the run's own beta model on the
// analytic spectrum of its branch, to the bit; the shape follows the
// transition's nature.
TEST(DecayModel, BetaBranchesHaveTheirOwnSpectra) {
  struct Case {
    const char* nuclide;
    float Z, A, EMAX;
    int IFORBN;
    const char* shape;
  };
  for (const Case& c : {Case{"C-14", 6, 14, 156.476f, 1, "allowed"}, Case{"H-3", 1, 3, 18.564f, 1, "allowed"},
                        Case{"Sr-90", 38, 90, 545.9f, 2, "first forbidden unique"}}) {
    SCOPED_TRACE(c.nuclide);
    const auto m = make_decay_model(scheme(c.nuclide), options());
    ASSERT_EQ(m->branches().size(), 1u);
    EXPECT_EQ(m->branches()[0].spectrum, c.shape);
    EXPECT_EQ(m->bins(), 0);
    Grid EB{}, SPEB{};
    SPECTB(c.Z, c.A, -1, c.EMAX, c.IFORBN, MAXCAN, EB, SPEB);
    const BirksPoissonModel legacy(MAXCAN, EB, SPEB, ULTIMA_GOLD);
    for (double eta : {0.05, 0.5, 2.0}) {
      const Efficiencies got = m->at_kb(0.012)->efficiencies(eta, eta, eta),
                         want = legacy.at_kb(0.012)->efficiencies(eta, eta, eta);
      EXPECT_EQ(got.CET, want.CET);
      EXPECT_EQ(got.CED, want.CED);
      EXPECT_EQ(got.CEAB, want.CEAB);
    }
  }
  // Cl-36's beta branch (second forbidden non-unique) takes the evaluated
  // spectrum where the folder has one, the allowed shape otherwise.
  DecayModelOptions o = options();
  o.evaluated_spectra = ROOT / "data/betashape";
  for (const auto& [opts, shape] : {std::pair{options(), std::string("allowed (")}, std::pair{o, std::string("Cl36.bs")}}) {
    const auto cl = make_decay_model(scheme("Cl-36"), opts);
    bool found = false;
    for (const BranchSummary& b : cl->branches())
      if (b.kind == BranchKind::beta_minus) found = b.spectrum.find(shape) != std::string::npos;
    EXPECT_TRUE(found) << shape;
  }
}

// A beta branch to an excited level: every beta bin with the level's
// conversion electron (N shell, 9.99 keV, no vacancy followed), its
// quenched energy the beta bin's from the quenching table plus the
// electron's own; the efficiencies BirksPoissonAtKb's on that table.
TEST(DecayModel, BetaToAnExcitedLevelAddsItsDeexcitationToEveryBin) {
  const DecayScheme s = fixture(
      "PAR C14\nAZP 14 ; 6\nNDA 1\nDAU N14\nDDE 1 ; ; 1 ; 1\nQ 166 ; 0.1\nBEM 1 ; ; 1 ; 156.476 ; ; 0\n"
      "LED 10 ; ; 1 ; ; ; 1\nEN 1 ; ; 9.99 ; ; 0\n");
  const auto m = make_decay_model(s, options());
  EXPECT_EQ(m->bins(), MAXCAN);
  Grid EB{}, SPEB{}, FE{};
  SPECTB(6.0f, 14.0f, -1, 156.476f, 1, MAXCAN, EB, SPEB);
  const double kB = 0.012;
  const Scintillator& u = ULTIMA_GOLD;
  FJON(MAXCAN, EB, kB, QuenchingChoice{}, u.R, u.H, u.RO, u.ZA, u.EJ, FE);
  const double q = quenched_energy_keV(9.99, kB, u);
  for (int n = 1; n <= MAXCAN; ++n) FE(n) += q;
  const BirksPoissonAtKb want(MAXCAN, FE, SPEB);
  const auto at = m->at_kb(kB);
  for (double eta : {0.01, 0.1, 1.0}) {
    const Efficiencies g = at->efficiencies(eta, eta, eta), w = want.efficiencies(eta, eta, eta);
    EXPECT_NEAR(g.CED, w.CED, 1e-14);
    EXPECT_NEAR(g.CET, w.CET, 1e-14);
  }
  // The electron adds light: the decay is counted more often than the beta alone.
  const auto beta = make_decay_model(scheme("C-14"), options())->at_kb(kB);
  EXPECT_GT(at->efficiencies(0.05, 0.05, 0.05).CED, beta->efficiencies(0.05, 0.05, 0.05).CED);
}

// Cl-36 whole: its efficiency is the sum over its parts (the beta-minus
// branch to Ar-36, the captures and the positron branch to S-36), each
// modelled alone, weighted by their shares of the decays.
TEST(DecayModel, MixedCaptureAndBetaIsTheWeightedSumOfItsBranches) {
  const DecayScheme cl = scheme("Cl-36");
  double total = 0, capture = 0, positron = 0;
  for (const Daughter& d : cl.daughters)
    for (const Branch& b : d.branches) {
      total += b.probability.value;
      (b.kind == BranchKind::beta_plus ? positron : b.kind == BranchKind::capture ? capture : total) +=
          b.kind == BranchKind::beta_minus ? 0.0 : b.probability.value;
    }
  // The positron branch alone is all outside the model: the bound lifted.
  DecayModelOptions any = options();
  any.outside_fraction_limit = 1.0;
  auto only = [&](BranchKind kind) {
    DecayScheme s = cl;
    for (Daughter& d : s.daughters)
      std::erase_if(d.branches, [&](const Branch& b) { return b.kind != kind; });
    std::erase_if(s.daughters, [](const Daughter& d) { return d.branches.empty(); });
    return make_decay_model(s, any);
  };
  const auto whole = make_decay_model(cl, options());
  const auto beta = only(BranchKind::beta_minus), ec = only(BranchKind::capture), bp = only(BranchKind::beta_plus);
  const double w_ec = capture / total, w_bp = positron / total, w_beta = 1 - w_ec - w_bp;
  EXPECT_NEAR(w_ec, 0.019, 0.0002);
  for (double eta : {0.02, 0.2, 2.0}) {
    auto D = [&](const DecayModel& m) { return m.at_kb(0.01)->efficiencies(eta, eta, eta).CED; };
    EXPECT_NEAR(D(*whole), w_beta * D(*beta) + w_ec * D(*ec) + w_bp * D(*bp), 1e-12) << eta;
    EXPECT_LT(D(*ec), D(*beta));  // a capture gives at most its binding energy, 2.5 keV for sulphur
  }
}

// The changes of the decay data for the budget: zero changes nothing, to
// the bit; each field moves what it names, the sum of the branches kept.
TEST(DecayModel, DecayDataPerturbations) {
  const DecayScheme fe = scheme("Fe-55"), cl = scheme("Cl-36");
  auto D = [](const DecayModel& m) { return m.at_kb(0.01)->efficiencies(0.3, 0.3, 0.3).CED; };
  auto share = [](const DecayModel& m, BranchKind kind, Shell shell) {
    double p = 0;
    for (const BranchSummary& b : m.branches())
      if (b.kind == kind && (shell == Shell::none || b.shell == shell)) p += b.probability;
    return p;
  };
  const auto fe0 = make_decay_model(fe, options());
  DecayModelOptions o = options();
  o.perturbation = {0.0, 0.0, 0.0};
  EXPECT_EQ(D(*make_decay_model(fe, o)), D(*fe0));
  // Capture ratios: PK up by its 0.0016, the L and M shells down, the sum kept.
  o.perturbation = {0.0, 1.0, 0.0};
  const auto k_up = make_decay_model(fe, o);
  EXPECT_NEAR(share(*k_up, BranchKind::capture, Shell::K), (0.8853 + 0.0016) / 0.9999, 1e-12);
  EXPECT_NEAR(share(*k_up, BranchKind::capture, Shell::none), 1.0, 1e-12);
  EXPECT_GT(D(*k_up), D(*fe0));  // a K capture gives more energy than an L or M one
  // Fluorescence yields: more K X-rays, of which some escape, fewer Auger electrons.
  o.perturbation = {0.0, 0.0, 1.0};
  EXPECT_LT(D(*make_decay_model(fe, o)), D(*fe0));
  o.perturbation = {0.0, 0.0, -1.0};
  EXPECT_GT(D(*make_decay_model(fe, o)), D(*fe0));
  // Branch probabilities: Fe-55 has one group, nothing moves; Cl-36's
  // capture (the quadratic sum of its shells' uncertainties, 0.00091) and
  // positron branches move, the beta-minus branch takes up the difference.
  o.perturbation = {1.0, 0.0, 0.0};
  EXPECT_EQ(D(*make_decay_model(fe, o)), D(*fe0));
  const auto cl0 = make_decay_model(cl, options()), cl1 = make_decay_model(cl, o);
  const double u_ec = std::sqrt(0.0009 * 0.0009 + 0.00011 * 0.00011 + 0.000021 * 0.000021);
  EXPECT_NEAR(share(*cl1, BranchKind::capture, Shell::none) - share(*cl0, BranchKind::capture, Shell::none),
              u_ec / 1.0000357, 1e-12);
  EXPECT_NEAR(share(*cl1, BranchKind::beta_plus, Shell::none) - share(*cl0, BranchKind::beta_plus, Shell::none),
              0.000003 / 1.0000357, 1e-12);
  EXPECT_NEAR(share(*cl1, BranchKind::beta_minus, Shell::none) + share(*cl1, BranchKind::capture, Shell::none) +
                  share(*cl1, BranchKind::beta_plus, Shell::none),
              1.0, 1e-12);
}

// Options out of range are refused before anything is built.
TEST(DecayModel, OptionsOutOfRangeAreRefused) {
  const DecayScheme fe = scheme("Fe-55");
  std::vector<DecayModelOptions> bad(7, options());
  bad[0].scintillator.R = 0.0f;
  bad[1].scintillator.RO = std::nanf("");
  bad[2].photon_limit_keV = 0.0;
  bad[3].outside_fraction_limit = 1.5;
  bad[4].fixed_photon_absorption = 1.5;
  bad[5].perturbation.capture_ratios = HUGE_VAL;
  bad[6].cocktail.elements.clear();
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(make_decay_model(fe, bad[i]), Error) << i;
  DecayScheme empty = fe;
  for (Branch& b : empty.daughters[0].branches) b.probability.value = 0.0;
  EXPECT_THROW(make_decay_model(empty, options()), Error);
}

}  // namespace
}  // namespace zeplix::decay
