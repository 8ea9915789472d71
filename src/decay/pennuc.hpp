// The decay scheme of a radionuclide as a PenNuc file gives it: the parent,
// each daughter with its share of the decays, the branches to the
// daughter's levels (beta minus, beta plus, electron capture from one
// shell, alpha, isomeric transition) with their probabilities, end-point
// energies and natures, and the daughter's excited levels with their gamma
// transitions and conversion electrons.
//
// The format is line-based, one record per line, a three-letter tag in the
// first columns and the fields after it separated by ';' (a blank field is
// a value the evaluation does not give, an uncertainty most often):
//   PAR name                      the parent (FE55)
//   AZP A ; Z                     its mass and atomic numbers
//   NDA n                         the number of daughters
//   DAU name                      a daughter; what follows is its own
//   DDE p ; u ; levels ; branches its share of the decays, how many LED and
//                                 branch records it has
//   Q   Q ; u                     the decay energy to it, keV
//   BEM, BEP, CK, CL, CL1..CL3, CM, CN, CO, ALP, MS
//       p ; u ; level ; E ; u ; nature
//                                 a branch: probability per decay of the
//                                 parent, the daughter level it feeds (0 the
//                                 ground state), its end-point (or transition)
//                                 energy in keV, the nature code
//   LED E ; u ; records ; T ; u ; index
//                                 an excited level: energy in keV, how many
//                                 GA and conversion records follow, half-life
//                                 in s, its index (the number a branch and a
//                                 transition name it by)
//   GA, EK, EL, EL1..EL3, EM, EN
//       p ; u ; E ; u ; final level
//                                 a gamma transition, or a conversion
//                                 electron from a shell: emission probability
//                                 per decay of the parent, energy in keV (of
//                                 the photon, or of the electron), the level
//                                 it goes to
//   COM text                      a comment (the evaluation date stands in
//                                 one)
//
// The reader checks every number (finite, in range: probabilities in
// [0, 1], energies and uncertainties not negative, levels that exist) and
// the counts that the DDE and LED records state, and names the file and the
// line of the first fault. It keeps the values as the file gives them; what
// a model makes of them (normalisation, spectra) is the model's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeplix::decay {

// A value of the evaluation with its standard uncertainty, when given.
struct Evaluated {
  double value = 0.0;
  std::optional<double> uncertainty;
};

enum class BranchKind { beta_minus, beta_plus, capture, alpha, isomeric };

// The atomic shell of an electron capture or of a conversion electron.
// The evaluation gives L (or M...) as one shell where it does not split it.
enum class Shell { none, K, L, L1, L2, L3, M, N, O };

// The nature of a beta or capture transition, as the file's integer code:
// 0 an allowed transition (first-forbidden non-unique transitions carry it
// too, their shape taken as allowed: Bi-210), -n the n-th forbidden unique
// (Sr-90 and Y-90 -1, Co-60's 1491 keV branch -2, K-40 -3), +n a forbidden
// non-unique one with a shape of its own (Cl-36, Tc-99 and Cs-137's ground
// state branch, all second forbidden non-unique, carry 1).
struct Nature {
  int code = 0;
  bool allowed() const { return code == 0; }
  bool unique() const { return code < 0; }
  int unique_order() const { return code < 0 ? -code : 0; }  // n of the n-th forbidden unique, 0 if not unique
};

struct Branch {
  BranchKind kind = BranchKind::beta_minus;
  Shell shell = Shell::none;  // the capture's shell; none for the other kinds
  Evaluated probability;      // per decay of the parent
  int level = 0;              // the daughter level fed (index of its LED; 0 the ground state)
  Evaluated energy_keV;       // end-point energy (beta), transition energy (capture, alpha)
  Nature nature;
  int line = 0;  // the line of the file that gives it
};

enum class TransitionKind { gamma, conversion };

struct Transition {
  TransitionKind kind = TransitionKind::gamma;
  Shell shell = Shell::none;  // the shell of a conversion electron
  // Emissions per decay of the parent; absent where the evaluation knows
  // the transition but gives no intensity (weak gammas of Ac-225, Am-241).
  std::optional<Evaluated> probability;
  // Of the photon, or of the conversion electron. Six conversion records
  // of the evaluations (Th-231, Th-233, U-232, U-237) give a negative
  // electron energy, a shell whose binding exceeds the transition's energy:
  // they are read as they stand, and a model leaves them out.
  Evaluated energy_keV;
  int final_level = 0;  // the level it goes to (0 the ground state)
  int line = 0;

  bool energetically_possible() const { return energy_keV.value >= 0.0; }
};

struct Level {
  int index = 0;  // the number the branches and transitions name it by (1, 2...)
  Evaluated energy_keV;
  std::optional<Evaluated> half_life_s;  // absent when the evaluation gives none
  std::vector<Transition> transitions;
  int line = 0;
};

struct Daughter {
  std::string name;         // as the file writes it (MN55)
  Evaluated share;          // the fraction of the parent's decays that give it
  Evaluated q_keV;          // decay energy
  std::vector<Branch> branches;
  std::vector<Level> levels;  // in the order of the file (the highest first)
  int line = 0;

  // The level of that index, or nullptr (the ground state, 0, has no record).
  const Level* level(int index) const;
};

struct DecayScheme {
  std::string file;     // the name the messages give
  std::string parent;   // as the file writes it (FE55)
  int mass_number = 0;  // A
  int atomic_number = 0;  // Z
  std::vector<Daughter> daughters;
  std::vector<std::string> comments;  // the COM texts that are not separators

  // The sum of the probabilities of the branches of `kind` (every daughter).
  double probability(BranchKind kind) const;
  // The capture probability from `shell` (every daughter; Shell::L is only
  // the capture the file does not split into L1, L2, L3).
  double capture_probability(Shell shell) const;
};

// The scheme that `text` holds; `file` is the name the messages give. Throws
// Error naming the file and the line of the first fault.
DecayScheme parse_pennuc(std::string_view text, const std::string& file);

// The scheme of a file. Throws Error when it cannot be read or is malformed.
DecayScheme read_pennuc(const std::filesystem::path& path);

// The PenNuc file of `nuclide` ("Fe-55", "Ag-108m") in `folder`: its name
// is checked to be a nuclide's (an element symbol, '-', a mass number, an
// optional 'm') before it becomes part of a path, so that it cannot name a
// file elsewhere. Throws Error when it is not, or when there is no file.
std::filesystem::path pennuc_file(const std::filesystem::path& folder, std::string_view nuclide);

// The names of the kinds and shells as messages and tables write them.
std::string_view name(BranchKind kind);
std::string_view name(Shell shell);

}  // namespace zeplix::decay
