// The efficiency model of an electron-capture decay: the pathways of the
// atomic relaxation (relaxation.hpp) take the place of the bins of a beta
// spectrum. Each electron of a pathway is quenched by Birks' law on its
// own, the quenched energies of a pathway are summed, and the Poisson
// photoelectron statistics of the three-tube counter act on that sum,
// weighted by the pathway's probability; the efficiencies are then those
// of BirksPoissonAtKb on that discrete "spectrum", so that the searches
// treat such a nuclide exactly as a beta emitter.
//
// Photons (K and L X-rays) are absorbed in the cocktail with one given
// probability each, independently; an absorbed photon counts as one
// electron of its energy (the photoelectron and the light atom's Auger
// electron of a few hundred eV, quenched together), an escaped one not at
// all. A pathway with k photons becomes 2^k bins. The probability is the
// caller's (0 and 1 bound the efficiency); make_decay_model
// (decay_model.hpp) is the model of a whole decay scheme, with the vial's
// absorption of each photon.
#pragma once

#include <memory>
#include <vector>

#include "decay/electron_quenching.hpp"
#include "decay/relaxation.hpp"
#include "detector/efficiency_model.hpp"

namespace zeplix::decay {

class CaptureDecayModel final : public EfficiencyModel {
 public:
  // `photon_absorbed` in [0, 1]: the probability that a photon is absorbed
  // in the cocktail. Throws Error when it is not, or when the bins would be
  // more than a spectrum grid holds.
  CaptureDecayModel(const std::vector<Pathway>& pathways, const Scintillator& scintillator,
                    double photon_absorbed = 0.0);

  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override;

  int bins() const { return static_cast<int>(pathways_.size()); }

 private:
  std::vector<Pathway> pathways_;  // photons resolved: each emission an electron that deposits
  Scintillator scintillator_;
};

}  // namespace zeplix::decay
