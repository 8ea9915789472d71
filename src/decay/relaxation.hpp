// The relaxation of an atom after an inner-shell vacancy (electron capture,
// internal conversion): every pathway of the vacancy cascade with its
// probability and what it emits, electrons and photons with their energies.
//
// The treatment is the classical analytical one, every pathway enumerated
// rather than sampled, so that a result is exact and reproducible and its
// probabilities add up to 1:
// - a K vacancy is filled radiatively with the fluorescence yield omega_K,
//   the K X-ray's line chosen by the radiative rates (to L2, L3 or the
//   outer shells; KL1 is forbidden), or by an Auger transition with
//   1 - omega_K, the pair of new vacancies chosen by the K Auger rates;
// - an Li vacancy is filled radiatively with omega_i, by a Coster-Kronig
//   transition f_ij to Lj (j > i, an outer vacancy with it), or by an
//   Auger transition with 1 - omega_i - sum f_ij, leaving two outer
//   vacancies;
// - the M shell and every shell beyond it are taken as one "outer" shell
//   with the occupancy-weighted mean M binding energy; an outer vacancy
//   gives its binding energy to one electron (its own cascade of very
//   low-energy Auger electrons, summed).
// Each emission's energy is the difference of the binding energies of the
// vacancies before and after it (an X-ray's energy is the rate-weighted
// line energy of xraylib, the new vacancy taking the rest), so that the
// energies of a pathway add up to the binding energy of the first vacancy.
// Where an Auger or Coster-Kronig energy would fall below 0 (the outer
// mean above what remains), the outer vacancies take less and the electron
// none.
#pragma once

#include <vector>

#include "decay/atomic_data.hpp"
#include "decay/pennuc.hpp"

namespace zeplix::decay {

enum class EmissionKind { k_xray, l_xray, k_auger, l_auger, coster_kronig, outer };

struct Emission {
  EmissionKind kind = EmissionKind::outer;
  double energy_keV = 0.0;
  bool photon() const { return kind == EmissionKind::k_xray || kind == EmissionKind::l_xray; }
};

struct Pathway {
  double probability = 0.0;  // per vacancy (or per capture)
  std::vector<Emission> emissions;

  double energy_keV() const;  // the sum of its emissions
};

// The pathways of a vacancy in `shell` (K, L1, L2, L3) of the atom of
// `atom`, or of an outer vacancy (any M subshell) of binding `energy_keV`.
// The probabilities sum to 1; pathways of probability 0 are left out.
std::vector<Pathway> vacancy_cascade(const AtomicData& atom, AtomicShell shell);

// The pathways after one electron capture of `daughter`'s branches, each
// shell weighted by its branch's share of the captures: K and L1 to L3 as
// those vacancies, an unsplit L as L1 (capture from s electrons dominates),
// M as a vacancy of the M1 binding energy, N and O as an outer vacancy of
// no energy (a few eV at most, not followed). Throws Error when the
// daughter has no capture branch. `atom` must be the daughter's.
std::vector<Pathway> capture_cascade(const AtomicData& atom, const Daughter& daughter);

}  // namespace zeplix::decay
