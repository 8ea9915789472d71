// Atomic data of an element for the relaxation of its inner-shell
// vacancies: binding energies of the K, L1-L3 and M1-M5 shells, fluorescence
// and Auger yields, Coster-Kronig probabilities, X-ray line energies and
// radiative rates, and the K shell's Auger rates by the pair of shells the
// two new vacancies are in. All of it is xraylib's (Debian libxrl-dev):
// edges from Deslattes et al. and Bearden and Burr, yields from Krause (1979)
// and later compilations, radiative rates from Scofield, Auger rates from
// the EADL. This layer keeps the calls to it in one file and turns its
// error reports into Error.
#pragma once

#include <array>

namespace zeplix::decay {

// The inner shells the relaxation follows, in xraylib's numbering.
enum class AtomicShell { K = 0, L1 = 1, L2 = 2, L3 = 3, M1 = 4, M2 = 5, M3 = 6, M4 = 7, M5 = 8 };

inline constexpr std::array<AtomicShell, 3> L_SHELLS = {AtomicShell::L1, AtomicShell::L2, AtomicShell::L3};
inline constexpr std::array<AtomicShell, 5> M_SHELLS = {AtomicShell::M1, AtomicShell::M2, AtomicShell::M3,
                                                        AtomicShell::M4, AtomicShell::M5};

// Coster-Kronig transitions between L subshells: f12 (an L1 vacancy moves
// to L2), f13, f23.
enum class CosterKronig { f12, f13, f23 };

// Where a radiative or Auger transition of a K vacancy leaves its vacancies:
// an L subshell, or "outer" for M and every shell beyond it taken as one.
enum class Destination { L1 = 0, L2 = 1, L3 = 2, outer = 3 };
inline constexpr int DESTINATIONS = 4;

struct KRadiative {
  // The fraction of K X-rays that fill the K vacancy from each destination
  // (KL1 is forbidden: 0), summing to 1.
  std::array<double, DESTINATIONS> fraction{};
  // The rate-weighted mean line energy of each destination, keV (0 where
  // the fraction is 0).
  std::array<double, DESTINATIONS> energy_keV{};
};

struct KAuger {
  // The fraction of K Auger transitions that leave their two vacancies in
  // destinations (i, j), i <= j (the lower triangle is 0), summing to 1.
  std::array<std::array<double, DESTINATIONS>, DESTINATIONS> fraction{};
};

// The atomic data of one element.
class AtomicData {
 public:
  // Throws Error when xraylib has no data for Z (1 <= Z <= 100 is read).
  explicit AtomicData(int Z);

  int atomic_number() const { return Z_; }

  // The absorption edge of a shell of any element xraylib knows, keV, 0
  // where it has none: for the atoms too light for the cascade's data
  // (lithium to boron have no K radiative or Auger rates there).
  static double edge_keV(int Z, AtomicShell s);

  double binding_energy_keV(AtomicShell s) const;  // absorption edge
  double fluorescence_yield(AtomicShell s) const;
  // The Auger yield of a shell: for L1 and L2 without the Coster-Kronig
  // transitions, so that fluorescence + Auger + Coster-Kronig = 1.
  double auger_yield(AtomicShell s) const;
  double coster_kronig(CosterKronig t) const;
  // The energy of a line from the vacancy in `upper` filled from `lower`, keV
  // (KL3 is Kalpha1); 0 where xraylib has no such line for the element.
  double line_energy_keV(AtomicShell upper, AtomicShell lower) const;

  // The mean binding energy of the M shell taken as one, keV: the
  // subshells' edges weighted by their electrons in the ground state.
  double outer_binding_energy_keV() const { return outer_keV_; }

  const KRadiative& k_radiative() const { return k_radiative_; }
  const KAuger& k_auger() const { return k_auger_; }

  // The fluorescence yields taken as xraylib's times `k` (the K shell) and
  // `l` (L1 to L3), to vary them by their uncertainty; each capped so that
  // with the Coster-Kronig probabilities it does not exceed 1 (the Auger
  // yield of the cascade takes the rest). Throws Error for a factor that is
  // negative or not finite.
  void scale_fluorescence_yields(double k, double l);

 private:
  int Z_;
  double k_factor_ = 1.0, l_factor_ = 1.0;
  double outer_keV_ = 0.0;
  KRadiative k_radiative_;
  KAuger k_auger_;
};

}  // namespace zeplix::decay
