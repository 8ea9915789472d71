/*
 * Turns the bytes of a decay scheme file into what a run needs: an efficiency model, a library
 * entry and rows for the uncertainty budget. read_decay_data comes first, since the functions that
 * take a DecayData read the parsed scheme it holds. From there decay_efficiency_model builds the
 * model, while decay_data_entry makes an entry that library_with_entry can append to the library
 * text. An entry that the library already lists goes through check_entry_matches instead. Errors
 * raised by parsing or by building the model are rethrown with the option's name in front, so that
 * a message points at the option to change.
 */
#include "app/decay_data.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "support/error.hpp"
#include "support/formatted.hpp"

#ifndef ZEPLIX_DECAY_DATA_DIR
// Used only when the build defines no folder of its own; being relative, it is looked up from the
// working directory of the process.
#define ZEPLIX_DECAY_DATA_DIR "data/decay/pennuc"
#endif

namespace zeplix {

namespace {

constexpr const char* OPTION = "--decay-data";

}  // namespace

std::filesystem::path decay_data_folder() { return ZEPLIX_DECAY_DATA_DIR; }

// The match is case-sensitive. The size test comes first because the subtraction would wrap around
// for a value shorter than the suffix. "a.txt" is compared from position 1 and is a file; "Fe-55"
// compares "e-55" and is a nuclide.
bool names_a_file(const std::string& value) {
  const std::string suffix = ".txt";
  return value.find('/') != std::string::npos ||
         (value.size() >= suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::string nuclide_name(const decay::DecayScheme& scheme) {
  // FE55 -> Fe-55, AG108M -> Ag-108m: the element's letters, the mass
  // number, and an isomer's M.
  const std::string& par = scheme.parent;
  std::size_t i = 0;
  std::string symbol;
  // The casts to unsigned char are needed because the character functions are undefined for
  // negative char values. For AG108M the loop stops at i = 2 with "Ag", leaving "108M" as the
  // rest.
  while (i < par.size() && std::isalpha(static_cast<unsigned char>(par[i]))) {
    const char c = par[i++];
    symbol += static_cast<char>(symbol.empty() ? std::toupper(static_cast<unsigned char>(c))
                                               : std::tolower(static_cast<unsigned char>(c)));
  }
  std::string rest = par.substr(i);
  if (!rest.empty() && (rest.back() == 'M' || rest.back() == 'm')) rest.back() = 'm';
  return symbol + "-" + rest;
}

DecayData read_decay_data(const std::string& file, const std::string& bytes) {
  DecayData d;
  d.file = file;
  try {
    // The scheme is shared and const, so copies of a DecayData refer to one parsed scheme that
    // none of them can alter.
    d.scheme = std::make_shared<const decay::DecayScheme>(decay::parse_pennuc(bytes, file));
  } catch (const Error& e) {
    throw e.restated(std::string(OPTION) + ": " + e.what(), OPTION);
  }
  d.nuclide = nuclide_name(*d.scheme);
  return d;
}

decay::DecayModelOptions decay_model_options(const RunParameters& p,
                                             const decay::DecayDataPerturbation& perturbation) {
  decay::DecayModelOptions o;
  o.scintillator = Scintillator{p.R, p.H, p.RO, p.ZA, p.EJ};
  o.quenching = p.quenching;
  o.perturbation = perturbation;
  return o;
}

std::unique_ptr<const decay::DecayModel> decay_efficiency_model(const DecayData& d, const RunParameters& p,
                                                                const decay::DecayDataPerturbation& perturbation) {
  try {
    return decay::make_decay_model(*d.scheme, decay_model_options(p, perturbation));
  } catch (const Error& e) {
    throw Error(std::string(OPTION) + ": " + e.what(), OPTION);
  }
}

// With the three arguments at 1 their sum is 3, which the division takes out again: a mean energy
// of 5 keV gives PHEL 15 and returns 5.
double deposited_energy_keV(const EfficiencyModel& model) {
  // PHEL is the mean quenched energy times ETA1 + ETA2 + ETA3; at kB 0
  // nothing is quenched.
  return static_cast<double>(model.at_kb(0.0)->efficiencies(1.0, 1.0, 1.0).PHEL) / 3.0;
}

NuclideEntry decay_data_entry(const DecayData& d) {
  NuclideEntry e;
  // The name is cut to nine characters; Ag-108m, with seven, stays whole.
  e.name = d.nuclide.substr(0, 9);
  e.A = static_cast<float>(d.scheme->mass_number);
  e.Z = static_cast<float>(d.scheme->atomic_number);
  e.INTER = -1;
  // Starts at 0, so a scheme without daughters gives EMA 0.
  double q = 0;
  for (const decay::Daughter& daughter : d.scheme->daughters) q = std::max(q, daughter.q_keV.value);
  e.EMA = static_cast<float>(q);
  return e;
}

void check_entry_matches(const NuclideEntry& entry, const DecayData& d) {
  const int A = d.scheme->mass_number, Z = d.scheme->atomic_number;
  // Comparing floats exactly works here because whole numbers of this size have exact
  // single-precision values.
  if (entry.A != static_cast<float>(A) || entry.Z != static_cast<float>(Z))
    throw Error(std::string(OPTION) + ": the library entry " + entry.name + " is Z " + formatted("%g", entry.Z) +
                    ", A " + formatted("%g", entry.A) + ", the decay data " + d.file + " are of " + d.nuclide +
                    " (Z " + std::to_string(Z) + ", A " + std::to_string(A) +
                    "); name the entry of that nuclide with --nuclide, or leave --nuclide out",
                OPTION);
}

std::string library_with_entry(const LibraryEntries& lib, const NuclideEntry& entry) {
  // %.9g writes every single-precision value so that it reads back to the
  // same bits.
  const auto number = [](float v) { return formatted("%.9g", static_cast<double>(v)); };
  // The count covers the new entry and is taken from the caller's list, which stays unchanged: 12
  // entries write "13". Adding the entry last keeps the positions of the existing ones.
  std::string t = std::to_string(lib.nuclides.size() + 1) + "\n";
  std::vector<NuclideEntry> nuclides = lib.nuclides;
  nuclides.push_back(entry);
  for (const NuclideEntry& e : nuclides)
    t += e.name + "\n" + number(e.A) + " " + number(e.Z) + " " + std::to_string(e.INTER) + " " + number(e.EMA) + "\n";
  t += "---------- scintillators: radius, height (cm), density (g/cm3), Z/A, mean excitation energy (keV)\n";
  t += std::to_string(lib.scintillators.size()) + "\n";
  for (const ScintillatorEntry& s : lib.scintillators)
    t += s.description + "\n" + number(s.RX) + " " + number(s.HX) + " " + number(s.ROX) + " " + number(s.ZAX) + " " +
         number(s.EJX) + "\n";
  return t;
}

std::vector<DecayDataInput> decay_data_inputs(const decay::DecayScheme& scheme) {
  // Captures from different shells to the same level of a daughter fall into one group. K and L
  // capture to a single level therefore give no branch probability row, but do give one for the
  // capture ratios.
  std::set<std::tuple<std::string, int, int>> groups;  // daughter, kind, level
  bool several_shells = false, vacancies = false;
  for (const decay::Daughter& d : scheme.daughters) {
    // Collected afresh for each daughter, so two daughters with one capture shell each do not
    // count as several shells.
    std::set<decay::Shell> shells;
    for (const decay::Branch& b : d.branches) {
      // A branch of zero probability adds no group, shell or vacancy; written this way round, the
      // test also skips a NaN.
      if (!(b.probability.value > 0)) continue;
      groups.insert({d.name, static_cast<int>(b.kind), b.level});
      if (b.kind == decay::BranchKind::capture) shells.insert(b.shell), vacancies = true;
    }
    several_shells = several_shells || shells.size() > 1;
    for (const decay::Level& l : d.levels)
      for (const decay::Transition& t : l.transitions)
        if (t.kind == decay::TransitionKind::conversion) vacancies = true;
  }
  std::vector<DecayDataInput> out;
  if (groups.size() > 1) out.push_back({"decay data: branch probabilities", {.branch_probabilities = 1.0}});
  if (several_shells) out.push_back({"decay data: capture ratios", {.capture_ratios = 1.0}});
  if (vacancies) out.push_back({"decay data: fluorescence yields", {.fluorescence_yields = 1.0}});
  return out;
}

}  // namespace zeplix
