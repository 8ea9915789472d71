// The efficiency model of an electron-capture decay (capture_model.hpp).

#include "decay/capture_model.hpp"

#include <string>

#include "detector/detector.hpp"
#include "support/error.hpp"

namespace zeplix::decay {
CaptureDecayModel::CaptureDecayModel(const std::vector<Pathway>& pathways, const Scintillator& scintillator,
                                     double photon_absorbed)
    : scintillator_(scintillator) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(photon_absorbed >= 0.0 && photon_absorbed <= 1.0))
    throw Error("the probability that a photon is absorbed must be from 0 to 1");
  // The most photons one pathway may carry (2^k bins): a K and an L X-ray
  // is the most the cascade gives.
  constexpr int MAX_PHOTONS = 8;
  for (const Pathway& p : pathways) {
    std::vector<Emission> electrons, photons;
    for (const Emission& e : p.emissions) (e.photon() ? photons : electrons).push_back(e);
    if (photons.size() > static_cast<std::size_t>(MAX_PHOTONS))
      throw Error("a relaxation pathway of " + std::to_string(photons.size()) + " photons cannot be modelled");
    const unsigned combinations = 1u << photons.size();
    // Bit k of mask says whether photon k is absorbed, so the masks run through every combination.
    // With two photons and photon_absorbed 0.25, masks 0 to 3 weigh the pathway by 0.5625, 0.1875,
    // 0.1875 and 0.0625, which sum to 1 and so keep its probability.
    for (unsigned mask = 0; mask < combinations; ++mask) {
      Pathway b{p.probability, electrons};
      for (std::size_t k = 0; k < photons.size(); ++k) {
        bool absorbed = (mask >> k) & 1u;
        b.probability *= absorbed ? photon_absorbed : 1.0 - photon_absorbed;
        if (absorbed) b.emissions.push_back({EmissionKind::photoelectron, photons[k].energy_keV});
      }
      // At photon_absorbed 0 or 1 a single mask per pathway survives, and the impossible bins take
      // up no room in the grid.
      if (b.probability > 0.0) pathways_.push_back(std::move(b));
    }
  }
  // at_kb writes one grid entry per bin without checking again, so the limit has to be enforced
  // here.
  if (pathways_.empty() || pathways_.size() > static_cast<std::size_t>(MAXCAN))
    throw Error("an electron-capture decay of " + std::to_string(pathways_.size()) +
                " relaxation bins cannot be modelled (1 to " + std::to_string(MAXCAN) + ")");
}

std::unique_ptr<const ModelAtKb> CaptureDecayModel::at_kb(double XKB) const {
  Grid FE{}, SPEB{};
  int n = 0;
  for (const Pathway& p : pathways_) {
    // Raised before use because the grids are filled from index 1; after the loop it is the number
    // of bins.
    ++n;
    double q = 0.0;  // keV, the pathway's electrons each quenched on its own
    // Birks quenching is not linear in energy, so the sum must be taken after it: two electrons of
    // 5 keV give less light than one of 10 keV. A pathway without electrons keeps its bin at q =
    // 0, and its probability still counts as decays that give no light.
    for (const Emission& e : p.emissions) q += quenched_energy_keV(e.energy_keV, XKB, scintillator_);
    FE(n) = q;
    SPEB(n) = p.probability;
  }
  return std::make_unique<BirksPoissonAtKb>(n, FE, SPEB);
}

}  // namespace zeplix::decay
