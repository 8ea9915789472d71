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
// caller's: its computation from the cocktail's photoelectric cross
// sections and the vial's geometry is not built yet (0 and 1 bound the
// efficiency). The electrons of a few keV range a few micrometres: no wall
// effect is applied.
#pragma once

#include <memory>
#include <vector>

#include "decay/relaxation.hpp"
#include "detector/efficiency_model.hpp"

namespace zeplix::decay {

// The Birks integral of an electron of E keV, from 0 to E of
// dE / (1 + kB S(E)) with S the scintillator's collision stopping power
// (MeV/cm) held below 0.1 keV at its value there, kB in cm/MeV: composite
// Simpson's rule on QUENCHING_STEPS intervals (within 1e-5, relative, of
// the quenching table's Gauss-Legendre integral from 0.125 to 20 keV: the
// kink of the held stopping power at 0.1 keV limits Simpson's rule).
inline constexpr int QUENCHING_STEPS = 400;
double quenched_energy_keV(double E_keV, double kB_cm_per_MeV, const Scintillator& scintillator);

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
