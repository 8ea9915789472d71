// The efficiency model of a radionuclide from its decay scheme (a PenNuc
// file, pennuc.hpp): every branch of every daughter, each with what it
// emits, weighted by its probability.
//
// - A beta-minus branch: its own spectrum on the program's grid, the
//   analytic shape of the transition's nature (allowed, or the first to
//   third forbidden unique shape factor) or an evaluated spectrum file of
//   the nuclide where one is given, followed by the de-excitation of the
//   level it feeds.
// - An electron-capture branch from a shell: the vacancy cascade of the
//   daughter atom (relaxation.hpp), then the de-excitation of the level.
// - The de-excitation of a level: each transition out of it with its share
//   of the level's transition intensities, a gamma ray or a conversion
//   electron from one shell (the evaluation's energy) with the vacancy it
//   leaves relaxed like a capture's; then the level it goes to, down to the
//   ground state. The cascades of a decay's vacancies are taken as
//   independent.
// - A level that lives longer than METASTABLE_HALF_LIFE_S is not followed
//   (reported in delayed()): its de-excitation is a decay of its own, out
//   of coincidence with the branch that fed it (the 661.7 keV level of
//   Ba-137, 153 s, after Cs-137's beta), counted as a nuclide of its own
//   where it is in the source. An isomeric branch starts from its level,
//   metastable or not (that level is the decaying state). Shorter levels
//   are taken as prompt.
// - A photon (X-ray or gamma) of at most the photon limit: absorbed in the
//   cocktail with the probability 1 - escape_probability of the vial for
//   the cocktail's photoelectric attenuation at its energy; an absorbed
//   photon gives a photoelectron of its energy less the absorbing atom's K
//   binding and that atom's relaxation, one electron of the binding energy
//   (carbon and oxygen relax by Auger emission: fluorescence yields below
//   1 %); an escaped one deposits nothing. Coherent and incoherent
//   scattering are left out, the photon taken as going on unscattered: a
//   coherent scatter takes no energy, a Compton one at most
//   2E^2/(m_e c^2 + 2E) (0.13 keV at 5.9 keV, 1.45 keV at 20 keV), and
//   scattering is 3.5 % of the attenuation in the cocktail at 5.9 keV, 28 %
//   at 14.4 keV and 51 % at 20 keV. Above the limit scattering dominates
//   and where the photon goes, and what it leaves, is photon transport.
// - What needs photon transport is outside the model: a photon above the
//   limit, the annihilation photons of a positron branch, and an alpha
//   branch. Where the decays that emit one are more than
//   `outside_fraction_limit` of all decays the model is refused (Error
//   naming the nuclide and the emission); below it the emission is left
//   out (counted as escaping: the positron's own kinetic energy is
//   modelled, its annihilation photons and the alpha are not) and reported
//   in outside(), so that the efficiency is off by at most that fraction.
//
// Each emitted electron is quenched by Birks' law on its own (the betas by
// the run's quenching table, with its wall effect; the electrons of the
// atomic relaxation and conversion by quenched_energy_keV), the quenched
// energies of one pathway are summed and the Poisson photoelectron
// statistics act on the sum: every pathway (every beta bin with every
// de-excitation) is a bin of a discrete spectrum, and the efficiencies are
// BirksPoissonAtKb's on those bins, summed block by block. The searches
// treat such a nuclide exactly as a beta emitter.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decay/cocktail.hpp"
#include "decay/pennuc.hpp"
#include "detector/efficiency_model.hpp"

namespace zeplix::decay {

// The highest photon energy the model follows, keV (see above).
inline constexpr double PHOTON_LIMIT_KEV = 20.0;
// The largest fraction of decays that may emit what the model leaves out:
// the efficiency is then off by less than 0.1 % of a decay, below the
// uncertainty of the activity of a standardisation.
inline constexpr double OUTSIDE_FRACTION_LIMIT = 1e-3;
// The pathways of beta branches to excited levels that carry the fewest
// decays, this fraction of them in all, are counted as their beta alone
// (each such pathway is a spectrum of NCAN bins of its own; weak branches
// with their many conversion and relaxation pathways would make the model
// a hundred times slower): the efficiency is lowered by less than that.
inline constexpr double FOLDED_FRACTION = 1e-5;
// The half-life above which a level is metastable, s: well beyond the
// coincidence resolving time of a counter (tens of nanoseconds).
inline constexpr double METASTABLE_HALF_LIFE_S = 1e-6;

// The relative standard uncertainties taken for xraylib's fluorescence
// yields: K about 3 % in the range of the capture nuclides counted by
// liquid scintillation (Bambynek's fit and Krause's table differ by 4 %
// for manganese, 0.321 and 0.308), L 10 % (Krause's stated uncertainty for
// Z 20 to 40 is 10 to 25 %, taken at its lower end for the medium Z).
inline constexpr double FLUORESCENCE_YIELD_K_U = 0.03;
inline constexpr double FLUORESCENCE_YIELD_L_U = 0.10;

// A change of the decay data by their uncertainties, each in standard
// uncertainties of its own (0: the evaluated values), for the uncertainty
// budget.
struct DecayDataPerturbation {
  // Every branch group (the branches of one kind of one daughter to one
  // level) but the most probable moved by z times its uncertainty (the
  // quadratic sum of its records'); the most probable takes up the
  // difference so that the sum is kept.
  double branch_probabilities = 0.0;
  // Within each capture group, the K capture probability PK moved by z
  // times its uncertainty; the L, M and outer shells take up the
  // difference in proportion to theirs, the group's total kept.
  double capture_ratios = 0.0;
  // The K fluorescence yield of every daughter atom times
  // (1 + z FLUORESCENCE_YIELD_K_U) and the L yields times
  // (1 + z FLUORESCENCE_YIELD_L_U), the Auger yields taking the rest.
  double fluorescence_yields = 0.0;
};

struct DecayModelOptions {
  // The library's scintillator entry: the vial's radius R and height H
  // (cm), density RO (g/cm^3), Z/A and mean excitation energy EJ (keV).
  Scintillator scintillator;
  // The quenching of the beta spectra (the run's table rule, stopping
  // power and wall effect).
  QuenchingChoice quenching;
  Cocktail cocktail = default_cocktail();
  double photon_limit_keV = PHOTON_LIMIT_KEV;
  double outside_fraction_limit = OUTSIDE_FRACTION_LIMIT;
  DecayDataPerturbation perturbation;
  // A probability in [0, 1] that every photon the model follows is
  // absorbed, in place of the vial's: for the studies of what the
  // absorption does (0 and 1 bound the efficiency). None: the vial's.
  std::optional<double> fixed_photon_absorption;
  // A folder of evaluated beta spectra, one total spectrum per nuclide
  // named as Cl36.bs (spectrum files as --spectrum-file reads them): used
  // for a nuclide with one beta-minus branch where its file is there.
  std::optional<std::filesystem::path> evaluated_spectra;
};

// An emission the model leaves out, with the fraction of decays that emit it.
struct OutsideEmission {
  std::string what;  // "the 1173.2 keV gamma ray of NI60", "the annihilation photons of the beta plus branch"
  double fraction = 0.0;
};

// What the model made of one branch, for the tables of a report.
struct BranchSummary {
  std::string daughter;
  BranchKind kind = BranchKind::beta_minus;
  Shell shell = Shell::none;
  int level = 0;
  double probability = 0.0;   // per decay, after the perturbation and normalisation
  std::string spectrum;       // beta branches: "allowed", "first forbidden unique", ..., or the file
};

// A photon energy the model follows, with its absorption in the vial.
struct PhotonAbsorption {
  double energy_keV = 0.0;
  double absorbed = 0.0;  // probability
};

class DecayModel final : public EfficiencyModel {
 public:
  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override;

  const std::string& nuclide() const { return nuclide_; }
  const std::vector<BranchSummary>& branches() const { return branches_; }
  const std::vector<OutsideEmission>& outside() const { return outside_; }
  // The metastable levels the decay stops at, with the fraction of decays.
  const std::vector<OutsideEmission>& delayed() const { return delayed_; }
  const std::vector<PhotonAbsorption>& photons() const { return photons_; }
  int bins() const;  // the discrete bins, beta spectra to the ground state not counted
  // The fraction of decays whose de-excitation electrons were left out
  // beside a beta (at most FOLDED_FRACTION).
  double folded_fraction() const { return folded_; }

  struct Parts;  // what at_kb evaluates (decay_model.cpp)

 private:
  friend std::unique_ptr<DecayModel> make_decay_model(const DecayScheme&, const DecayModelOptions&);
  DecayModel() = default;

  std::string nuclide_;
  std::vector<BranchSummary> branches_;
  std::vector<OutsideEmission> outside_;
  std::vector<OutsideEmission> delayed_;
  std::vector<PhotonAbsorption> photons_;
  double folded_ = 0.0;
  std::shared_ptr<const Parts> parts_;
};

// The model of `scheme` under `options`. Throws Error naming the nuclide
// and the emission when the decay is outside the model (see above), when
// the options are out of range (a scintillator of non-positive size or
// density, a photon limit not in (0, 1000] keV, a bound not in [0, 1]), or
// when the scheme has no branch.
std::unique_ptr<DecayModel> make_decay_model(const DecayScheme& scheme, const DecayModelOptions& options);

}  // namespace zeplix::decay
