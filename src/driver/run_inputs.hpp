// What an analysis reads besides the measurement set: the run's parameters
// (the radionuclide and scintillator entries of the library, the fixed
// search tolerance and grid size, the quenching physics and the trial kB
// values) and the spectrum grid tabulated once for the run.
#pragma once

#include <memory>

#include "detector/detector.hpp"
#include "types/capacities.hpp"

namespace zeplix {

struct NuclideEntry;
struct ScintillatorEntry;
struct SpectrumChoice;
struct MixtureMember;
class EfficiencyModel;

struct RunParameters {
  // The radionuclide: atomic and mass number, the sign of the emission and
  // the shape class (as emission_class gives them), the endpoint, keV.
  float NA = 0, NM = 0;
  int ISIGNE = 0, IFORBN = 0;
  float EMAX = 0;
  // The scintillator: the vial's size, its density, Z/A and the mean
  // excitation energy.
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
  double DEL = 0;  // admissible mismatch of the search's ratios
  int NCAN = 0;    // spectrum intervals
  // The stopping power and the wall effect of every quenching table of the
  // run, besides its kB: the model's own unless a batch run chose others.
  QuenchingChoice quenching;
  // The trial kB values in slots 1 to NKB - 1, cm/MeV; the analysis puts
  // the interpolated ones in slots NKB to NKB + 2.
  SlotD KB;
  int NKB = 0;
};

// The spectrum of the run on its grid: EB(i) the centre of bin i, keV, and
// SPEB(i) its share of the spectrum.
struct SpectrumGrid {
  Grid EB, SPEB;
};

// The parameters of a run without the dialog: the library's radionuclide
// and scintillator entries as the dialog stores them, the fixed DEL and
// NCAN, and the five trial kB values that the dialog offers.
RunParameters run_parameters(const NuclideEntry& nuclide, const ScintillatorEntry& scintillator,
                             QuenchingChoice quenching = {});

// A library entry as a member of a mixture (weight 1): its name, atomic
// and mass number, the sign of the emission and the shape class (as
// emission_class gives them) and the endpoint, as run_parameters reads them.
MixtureMember mixture_member(const NuclideEntry& nuclide);

// The spectrum of the parameters' radionuclide on NCAN bins: the analytic
// one of its library entry (SPECTB), or the one that `choice` names (an
// evaluated spectrum, a shape factor, a mixture).
SpectrumGrid spectrum_grid(const RunParameters& p, const SpectrumChoice* choice = nullptr);

// The efficiency model of a run: Birks' law and Poisson statistics on the
// grid g under the parameters' quenching (its stopping power, wall effect
// and rule, grid_model); for a mixture (`choice` with members), the
// weighted sum of the members' models, each on its own grid of NCAN bins up
// to its own endpoint (member_grid) with its weight per decay of the first
// member, so that no member is resolved by fewer bins than alone.
std::unique_ptr<const EfficiencyModel> run_model(const RunParameters& p, const SpectrumGrid& g,
                                                 const SpectrumChoice* choice = nullptr);

}  // namespace zeplix
