// The --decay-data option of the batch commands: the radionuclide of the
// run taken from its decay scheme (a PenNuc file of the project's
// data/decay/pennuc, found by a nuclide's name such as Fe-55, or a file
// path) instead of the analytic spectrum of a library entry. Every branch of
// the scheme is modelled (decay/decay_model.hpp); a decay that needs photon
// transport (positron annihilation, hard gammas) is refused by name.
//
// The dialog still chooses a library entry: the one that --nuclide names,
// or else the entry of the decay data's name; when the library lists none,
// the dialog reads a copy of the library with the nuclide added as its last
// entry (the file itself is not changed, and its digest is the file's). The
// atomic and mass numbers of the entry must be the decay data's.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decay/decay_model.hpp"
#include "decay/pennuc.hpp"
#include "driver/run_inputs.hpp"
#include "input/library_entries.hpp"

namespace zeplix {

class EfficiencyModel;

// The folder of the project's PenNuc files, where --decay-data NAME looks.
std::filesystem::path decay_data_folder();

// Whether the value of --decay-data names a file (it holds a '/' or ends in
// ".txt") rather than a nuclide of the project's folder.
bool names_a_file(const std::string& value);

// The nuclide's name as the messages and the library write it (Fe-55,
// Ag-108m), from the scheme's parent (FE55, AG108M).
std::string nuclide_name(const decay::DecayScheme& scheme);

// The decay data of a run, read once from the bytes the registry declared.
struct DecayData {
  std::string nuclide;  // Fe-55
  std::string file;     // the PenNuc file as read
  std::shared_ptr<const decay::DecayScheme> scheme;
};

// Parses `bytes` of `file` (the value of --decay-data resolved); throws an
// Error naming --decay-data, the file and the line of the first fault.
DecayData read_decay_data(const std::string& file, const std::string& bytes);

// The options of the decay model of a run: the library's scintillator, the
// run's quenching of the beta spectra, the decay data moved by
// `perturbation`.
decay::DecayModelOptions decay_model_options(const RunParameters& p,
                                             const decay::DecayDataPerturbation& perturbation = {});

// The decay model of the run. Throws an Error naming --decay-data and the
// nuclide when its decay is outside the model.
std::unique_ptr<const decay::DecayModel> decay_efficiency_model(
    const DecayData& d, const RunParameters& p, const decay::DecayDataPerturbation& perturbation = {});

// The mean energy that a decay deposits in the cocktail (keV, unquenched:
// the model at kB 0), for the exports' description of the run.
double deposited_energy_keV(const EfficiencyModel& model);

// The library entry of the decay data: the atomic and mass numbers of the
// parent, INTER -1 (the decay's light comes from electrons) and EMA the
// largest decay energy of its daughters (what the library's diagnostics
// and the analytic grid of the report take; the model does not use them).
NuclideEntry decay_data_entry(const DecayData& d);

// Refuses a library entry whose atomic or mass number is not the decay
// data's (an Error naming --decay-data, the entry and both).
void check_entry_matches(const NuclideEntry& entry, const DecayData& d);

// The text of a library with `entry` added after its last radionuclide, as
// the dialog reads it: every entry written again with its values to the
// precision they were read in, the scintillators as they are.
std::string library_with_entry(const LibraryEntries& lib, const NuclideEntry& entry);

// One input quantity of the decay data for the uncertainty budget: the
// name of its row and the perturbation that moves it by one standard
// uncertainty.
struct DecayDataInput {
  std::string name;
  decay::DecayDataPerturbation step;
};
// The inputs of a scheme that has them: the branch probabilities (when it
// has more than one branch group), the capture ratios (when it has
// capture from more than one shell) and the fluorescence yields (when it
// has capture or conversion).
std::vector<DecayDataInput> decay_data_inputs(const decay::DecayScheme& scheme);

}  // namespace zeplix
