// The efficiency model of a decay scheme (decay_model.hpp): the pathways of
// every branch enumerated with their probabilities, the photons resolved
// into absorbed and escaped, equal pathways merged, and the result held as
// blocks of discrete bins and beta spectra.

#include "decay/decay_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "decay/atomic_data.hpp"
#include "decay/electron_quenching.hpp"
#include "decay/photon_escape.hpp"
#include "decay/relaxation.hpp"
#include "detector/detector.hpp"
#include "detector/quenching_model.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"
#include "support/error.hpp"

namespace zeplix::decay {

// A bin of the discrete spectrum: its probability per decay, the electrons
// that deposit (keV), and the beta bin it goes with, if any.
struct Bin {
  double probability = 0.0;
  std::vector<double> electrons;
  int spectrum = -1;  // index into the spectra, -1: no beta
  int bin = 0;        // 1..NCAN of that spectrum
};

struct BetaSpectrum {
  Grid EB{}, SPEB{};
};

struct DecayModel::Parts {
  WeightedModel sum;
  int bins = 0;
};

namespace {

// The most pathways one decay may have before the photons are resolved,
// and the most bins after: the cap stops a scheme of many levels and
// shells from running on.
constexpr std::size_t MAX_PATHS = 100000;
constexpr std::size_t MAX_BINS = 200000;
// The most photons one pathway may carry (2^k bins).
constexpr std::size_t MAX_PHOTONS = 10;
// The lightest atom whose vacancy cascade xraylib's rates give (carbon).
constexpr int LIGHTEST_CASCADE_Z = 6;

struct Photon {
  double energy_keV = 0.0;
};

// A block of at most MAXCAN bins: at a kB each bin's quenched energy is its
// beta bin's from the run's quenching table (FJON) plus each electron's
// Birks integral, and the block is BirksPoissonAtKb on those energies.
class BinsModel final : public EfficiencyModel {
 public:
  BinsModel(std::vector<Bin> bins, std::shared_ptr<const std::vector<BetaSpectrum>> spectra,
            const Scintillator& scintillator, const QuenchingChoice& quenching)
      : bins_(std::move(bins)), spectra_(std::move(spectra)), scintillator_(scintillator), quenching_(quenching) {}

  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override {
    const Scintillator& s = scintillator_;
    std::map<int, Grid> beta;  // spectrum -> FE of its grid at this kB
    std::map<double, double> quenched;  // electron energy -> its quenched energy, keV
    Grid FE{}, SPEB{};
    int n = 0;
    for (const Bin& b : bins_) {
      ++n;
      double q = 0.0;
      if (b.spectrum >= 0) {
        auto it = beta.find(b.spectrum);
        if (it == beta.end()) {
          Grid fe{};
          FJON(MAXCAN, (*spectra_)[static_cast<std::size_t>(b.spectrum)].EB, XKB, quenching_, s.R, s.H, s.RO, s.ZA,
               s.EJ, fe);
          it = beta.emplace(b.spectrum, fe).first;
        }
        q = it->second(b.bin);
      }
      for (double E : b.electrons) {
        auto it = quenched.find(E);
        if (it == quenched.end()) it = quenched.emplace(E, quenched_energy_keV(E, XKB, s)).first;
        q += it->second;
      }
      FE(n) = q;
      SPEB(n) = b.probability;
    }
    return std::make_unique<BirksPoissonAtKb>(n, FE, SPEB);
  }

 private:
  std::vector<Bin> bins_;
  std::shared_ptr<const std::vector<BetaSpectrum>> spectra_;
  Scintillator scintillator_;
  QuenchingChoice quenching_;
};

// A pathway while the scheme is walked: probability, electrons, photons
// still to be resolved, the beta spectrum, and the emissions outside the
// model it carries (indices into the outside list).
struct Path {
  double probability = 1.0;
  std::vector<double> electrons;
  std::vector<Photon> photons;
  int spectrum = -1;
  std::vector<int> outside;
  int delayed = -1;  // the metastable level it stops at (index into the delayed list), -1 none
};

// The pathways of two independent stages one after the other. A pair of
// probability below PRUNED_PAIR (times `scale`, the weight of the first
// stage) is not enumerated: it joins one pathway that emits nothing, and
// its probability is added to `pruned` (the cross terms of rare
// conversions and rare relaxation pathways would otherwise run into
// millions).
constexpr double PRUNED_PAIR = 1e-12;
// Thrown where the pathways run past MAX_PATHS; the branch names it.
struct TooManyPathways {};
std::vector<Path> product(const std::vector<Path>& a, const std::vector<Path>& b, double& pruned, double scale = 1.0) {
  std::vector<Path> out;
  double nothing = 0.0;
  for (const Path& x : a)
    for (const Path& y : b) {
      const double q = x.probability * y.probability;
      if (q * scale < PRUNED_PAIR) {
        nothing += q;
        continue;
      }
      if (out.size() == MAX_PATHS) throw TooManyPathways{};
      Path p = x;
      p.probability = q;
      p.electrons.insert(p.electrons.end(), y.electrons.begin(), y.electrons.end());
      p.photons.insert(p.photons.end(), y.photons.begin(), y.photons.end());
      if (y.spectrum >= 0) p.spectrum = y.spectrum;
      if (y.delayed >= 0) p.delayed = y.delayed;
      p.outside.insert(p.outside.end(), y.outside.begin(), y.outside.end());
      out.push_back(std::move(p));
    }
  if (nothing > 0.0) {
    Path p;
    p.probability = nothing;
    out.push_back(std::move(p));
    pruned += nothing * scale;
  }
  return out;
}

// Equal pathways (the same electrons, photons, spectrum and emissions
// outside the model) merged into one of their summed probability.
std::vector<Path> merged(std::vector<Path> paths) {
  std::map<std::tuple<int, std::vector<double>, std::vector<double>, std::vector<int>, int>, double> m;
  for (Path& p : paths) {
    std::vector<double> photons;
    for (const Photon& ph : p.photons) photons.push_back(ph.energy_keV);
    std::sort(p.electrons.begin(), p.electrons.end());
    std::sort(photons.begin(), photons.end());
    std::sort(p.outside.begin(), p.outside.end());
    p.outside.erase(std::unique(p.outside.begin(), p.outside.end()), p.outside.end());
    m[{p.spectrum, std::move(p.electrons), std::move(photons), std::move(p.outside), p.delayed}] += p.probability;
  }
  std::vector<Path> out;
  out.reserve(m.size());
  for (auto& [key, q] : m) {
    Path p;
    p.probability = q;
    p.spectrum = std::get<0>(key);
    p.electrons = std::get<1>(key);
    for (double E : std::get<2>(key)) p.photons.push_back({E});
    p.outside = std::get<3>(key);
    p.delayed = std::get<4>(key);
    out.push_back(std::move(p));
  }
  return out;
}

// A level that lives longer than METASTABLE_HALF_LIFE_S.
bool metastable(const Level& L) { return L.half_life_s && L.half_life_s->value > METASTABLE_HALF_LIFE_S; }

// "FE55" -> "Fe-55", "AG108M" -> "Ag-108m": the nuclide as messages write it.
std::string nuclide_name(const std::string& parent) {
  std::size_t i = 0;
  std::string out;
  while (i < parent.size() && std::isalpha(static_cast<unsigned char>(parent[i]))) {
    char c = parent[i];
    out += out.empty() ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                       : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ++i;
  }
  std::string rest = parent.substr(i);
  if (rest.empty()) return out;
  std::string digits, suffix;
  for (char c : rest) (std::isdigit(static_cast<unsigned char>(c)) ? digits : suffix) += c;
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out + "-" + digits + suffix;
}

std::string kev(double E) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", E);
  return b;
}

// The daughter's atomic number from the kind of its branches.
int daughter_z(int parent_z, BranchKind kind) {
  switch (kind) {
    case BranchKind::beta_minus: return parent_z + 1;
    case BranchKind::beta_plus:
    case BranchKind::capture: return parent_z - 1;
    case BranchKind::alpha: return parent_z - 2;
    case BranchKind::isomeric: return parent_z;
  }
  return parent_z;
}

// The shape class of the program's analytic spectra for a transition's
// nature: 1 allowed, 2 to 4 the first to third forbidden unique.
struct Shape {
  int IFORBN = 1;
  std::string name;
};
Shape shape_of(Nature n, const std::string& where) {
  if (n.unique()) {
    static const char* NAMES[] = {"", "first forbidden unique", "second forbidden unique", "third forbidden unique"};
    if (n.unique_order() > 3)
      throw Error(where + " is a forbidden unique transition of order " + std::to_string(n.unique_order()) +
                  ", beyond the analytic shapes (up to the third)");
    return {n.unique_order() + 1, NAMES[n.unique_order()]};
  }
  if (n.allowed()) return {1, "allowed"};
  return {1, "allowed (a forbidden non-unique transition, its shape factor taken as 1)"};
}

// The evaluated spectrum file of a nuclide in `folder`: "CL36" -> Cl36.bs.
std::filesystem::path evaluated_file(const std::filesystem::path& folder, const std::string& parent) {
  std::string n = nuclide_name(parent);
  n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
  return folder / (n + ".bs");
}

class Builder {
 public:
  Builder(const DecayScheme& scheme, const DecayModelOptions& options)
      : scheme_(scheme), options_(options), nuclide_(nuclide_name(scheme.parent)) {}

  struct Built {
    std::vector<BranchSummary> branches;
    std::vector<OutsideEmission> outside;
    std::vector<OutsideEmission> delayed;
    std::vector<PhotonAbsorption> photons;
    std::vector<WeightedModel::Member> members;
    int bins = 0;
    double folded = 0.0;
  };
  Built build();

 private:
  struct Group {
    int daughter;
    BranchKind kind;
    int level;
    std::vector<std::size_t> branches;  // indices into the daughter's branches
  };

  // The emissions outside the model of a stage of the decay: the
  // probability that it emits any, and the mean number of each (by its
  // index), found by recursion over the levels without enumerating the
  // pathways, so that a decay to be refused is refused before they are.
  struct Measure {
    double any = 0.0;
    std::map<int, double> mean;
  };
  static Measure measure(const std::vector<Path>& paths);
  // Two independent stages one after the other.
  static Measure then(const Measure& a, const Measure& b);
  const Measure& level_outside(std::size_t d, int level, bool fed = false);
  void refuse_outside(const std::vector<std::vector<double>>& prob, double total);

  std::vector<std::vector<double>> perturbed_probabilities() const;
  const AtomicData& atom(int Z);
  std::vector<Path> vacancy(int Z, const std::string& atom_name, Shell shell);
  // `fed`: the level an isomeric branch starts from, followed even when it
  // is metastable (it is the decaying state itself).
  const std::vector<Path>& deexcitation(std::size_t d, int level, bool fed = false);
  int delayed(const Daughter& D, const Level& L);
  // A level fed whose transitions have no intensities (Zr-90's 0+ level
  // of 1760.7 keV after Y-90, which decays by an E0 transition): its
  // de-excitation is outside the model.
  int unmodelled_level(const Daughter& D, const Level& L) {
    return outside("the de-excitation of the " + kev(L.energy_keV.value) + " keV level of " + D.name + " (" +
                       scheme_.file + ", line " + std::to_string(L.line) + ")",
                   "is not modelled: the evaluation gives its transitions no intensities");
  }
  int outside(const std::string& what, const std::string& reason);
  Photon photon(double E, const std::string& what, bool plural, std::vector<int>& outside_of_path);
  int spectrum(const Branch& b, std::size_t daughter, std::string& label);
  double absorbed(double E);

  const DecayScheme& scheme_;
  const DecayModelOptions& options_;
  std::string nuclide_;
  std::map<int, AtomicData> atoms_;
  std::map<std::pair<int, int>, std::vector<Path>> cascades_;  // (Z, shell) -> pathways
  std::map<std::pair<std::size_t, int>, std::vector<Path>> levels_;  // (daughter, level) -> pathways
  std::map<std::pair<std::size_t, int>, Measure> level_outside_;
  std::vector<OutsideEmission> outside_;
  std::vector<OutsideEmission> delayed_;
  std::vector<std::string> outside_reason_;
  double pruned_ = 0.0;  // an upper bound of the probability per decay of the pairs not enumerated
  std::vector<BetaSpectrum> spectra_;
  std::map<double, double> absorbed_;
};

int Builder::outside(const std::string& what, const std::string& reason) {
  for (std::size_t i = 0; i < outside_.size(); ++i)
    if (outside_[i].what == what) return static_cast<int>(i);
  outside_.push_back({what, 0.0});
  outside_reason_.push_back(reason);
  return static_cast<int>(outside_.size() - 1);
}

const AtomicData& Builder::atom(int Z) {
  auto it = atoms_.find(Z);
  if (it == atoms_.end()) {
    AtomicData a(Z);
    const double z = options_.perturbation.fluorescence_yields;
    a.scale_fluorescence_yields(std::max(0.0, 1.0 + z * FLUORESCENCE_YIELD_K_U),
                                std::max(0.0, 1.0 + z * FLUORESCENCE_YIELD_L_U));
    it = atoms_.emplace(Z, a).first;
  }
  return it->second;
}

Photon Builder::photon(double E, const std::string& what, bool plural, std::vector<int>& outside_of_path) {
  if (E > options_.photon_limit_keV) {
    outside_of_path.push_back(outside(what, std::string(plural ? "need" : "needs") +
                                                " photon transport, which the decay model does not do"));
    return {-1.0};  // not followed: escapes
  }
  return {E};
}

// The pathways of a vacancy in `shell` of the atom Z: K and L1-L3 as
// themselves, an unsplit L as L1 (the s electrons' share dominates), M as
// an outer vacancy of the M1 binding, N and O not followed (a few eV).
std::vector<Path> Builder::vacancy(int Z, const std::string& atom_name, Shell shell) {
  AtomicShell s;
  switch (shell) {
    case Shell::K: s = AtomicShell::K; break;
    case Shell::L:
    case Shell::L1: s = AtomicShell::L1; break;
    case Shell::L2: s = AtomicShell::L2; break;
    case Shell::L3: s = AtomicShell::L3; break;
    case Shell::M: s = AtomicShell::M1; break;
    default: return {Path{}};
  }
  auto key = std::make_pair(Z, static_cast<int>(s));
  auto it = cascades_.find(key);
  if (it != cascades_.end()) return it->second;
  if (Z < LIGHTEST_CASCADE_Z) {
    // Lithium to boron: a K vacancy is filled by an Auger transition
    // (fluorescence yields below 1e-3), one electron of its binding energy;
    // the L shell is the valence shell.
    Path p;
    const double E = s == AtomicShell::K ? AtomicData::edge_keV(Z, s) : 0.0;
    if (E > 0.0) p.electrons.push_back(E);
    return cascades_.emplace(key, std::vector<Path>{p}).first->second;
  }
  const AtomicData& a = atom(Z);
  std::vector<Path> out;
  for (const Pathway& p : vacancy_cascade(a, s)) {
    Path q;
    q.probability = p.probability;
    for (const Emission& e : p.emissions) {
      if (!e.photon()) {
        if (e.energy_keV > 0.0) q.electrons.push_back(e.energy_keV);
        continue;
      }
      const char* line = e.kind == EmissionKind::k_xray ? "K" : "L";
      Photon ph = photon(e.energy_keV, std::string("the ") + line + " X-rays of " + atom_name + " (" +
                                           kev(e.energy_keV) + " keV)",
                         true, q.outside);
      if (ph.energy_keV > 0.0) q.photons.push_back(ph);
    }
    out.push_back(std::move(q));
  }
  return cascades_.emplace(key, merged(std::move(out))).first->second;
}

// The pathways from `level` of daughter d to its ground state.
int Builder::delayed(const Daughter& D, const Level& L) {
  char t[32];
  std::snprintf(t, sizeof t, "%.4g", L.half_life_s->value);
  const std::string what = "the de-excitation of the " + kev(L.energy_keV.value) + " keV level of " + D.name +
                           " (half-life " + t + " s)";
  for (std::size_t i = 0; i < delayed_.size(); ++i)
    if (delayed_[i].what == what) return static_cast<int>(i);
  delayed_.push_back({what, 0.0});
  return static_cast<int>(delayed_.size() - 1);
}

const std::vector<Path>& Builder::deexcitation(std::size_t d, int level, bool fed) {
  static const std::vector<Path> GROUND{Path{}};
  if (level == 0) return GROUND;
  auto key = std::make_pair(d, fed ? -level : level);
  auto it = levels_.find(key);
  if (it != levels_.end()) return it->second;
  const Daughter& D = scheme_.daughters[d];
  const Level* L = D.level(level);
  if (!fed && metastable(*L)) {
    Path stop;
    stop.delayed = delayed(D, *L);
    return levels_.emplace(key, std::vector<Path>{stop}).first->second;
  }
  const int Z = daughter_z(scheme_.atomic_number, D.branches.empty() ? BranchKind::isomeric : D.branches[0].kind);
  // The transitions by the record: a gamma ray starts a transition, the
  // conversion records after it to the same final level belong to it.
  double total = 0.0;
  for (const Transition& t : L->transitions)
    if (t.probability && (t.kind == TransitionKind::gamma || t.energetically_possible()))
      total += t.probability->value;
  if (!(total > 0.0)) {
    Path stop;
    stop.outside.push_back(unmodelled_level(D, *L));
    return levels_.emplace(key, std::vector<Path>{stop}).first->second;
  }
  std::vector<Path> out;
  for (const Transition& t : L->transitions) {
    if (!t.probability || !(t.probability->value > 0.0)) continue;
    if (t.kind == TransitionKind::conversion && !t.energetically_possible()) continue;
    Path first;
    first.probability = t.probability->value / total;
    std::vector<Path> step;
    if (t.kind == TransitionKind::gamma) {
      Photon ph = photon(t.energy_keV.value,
                         "the " + kev(t.energy_keV.value) + " keV gamma ray of " + D.name, false, first.outside);
      if (ph.energy_keV > 0.0) first.photons.push_back(ph);
      step = {first};
    } else {
      if (t.energy_keV.value > 0.0) first.electrons.push_back(t.energy_keV.value);
      step = product({first}, vacancy(Z, D.name, t.shell), pruned_);
    }
    std::vector<Path> down = product(step, deexcitation(d, t.final_level), pruned_);
    out.insert(out.end(), std::make_move_iterator(down.begin()), std::make_move_iterator(down.end()));
    if (out.size() > MAX_PATHS) throw TooManyPathways{};
  }
  return levels_.emplace(key, merged(std::move(out))).first->second;
}

// The spectrum of a beta branch on the program's grid; its index.
int Builder::spectrum(const Branch& b, std::size_t d, std::string& label) {
  BetaSpectrum s;
  const int ISIGNE = b.kind == BranchKind::beta_minus ? -1 : +1;
  const std::string where = nuclide_ + "'s " + std::string(name(b.kind)) + " branch of " +
                            kev(b.energy_keV.value) + " keV to " + scheme_.daughters[d].name;
  if (b.kind == BranchKind::beta_minus && options_.evaluated_spectra) {
    int beta_minus = 0;
    for (const Daughter& D : scheme_.daughters)
      for (const Branch& x : D.branches)
        if (x.kind == BranchKind::beta_minus && x.probability.value > 0.0) ++beta_minus;
    const std::filesystem::path file = evaluated_file(*options_.evaluated_spectra, scheme_.parent);
    std::error_code ec;
    if (beta_minus == 1 && std::filesystem::is_regular_file(file, ec)) {
      const TabulatedSpectrum t = read_spectrum_file(file.string(), MAXCAN);
      tabulate_table(t, MAXCAN, s.EB, s.SPEB);
      label = "evaluated (" + file.filename().string() + ")";
      spectra_.push_back(s);
      return static_cast<int>(spectra_.size() - 1);
    }
  }
  if (!(b.energy_keV.value > 0.0)) throw Error(where + " has no end-point energy");
  const Shape shape = shape_of(b.nature, where);
  SPECTB(static_cast<float>(scheme_.atomic_number), static_cast<float>(scheme_.mass_number), ISIGNE,
         static_cast<float>(b.energy_keV.value), shape.IFORBN, MAXCAN, s.EB, s.SPEB);
  label = shape.name;
  spectra_.push_back(s);
  return static_cast<int>(spectra_.size() - 1);
}

double Builder::absorbed(double E) {
  auto it = absorbed_.find(E);
  if (it != absorbed_.end()) return it->second;
  const Scintillator& s = options_.scintillator;
  const double mu = cross_sections(options_.cocktail, E).photoelectric * static_cast<double>(s.RO);  // 1/cm
  const double p = options_.fixed_photon_absorption ? *options_.fixed_photon_absorption
                                                    : 1.0 - escape_probability(s.R, s.H, mu);
  absorbed_.emplace(E, p);
  return p;
}

Builder::Measure Builder::measure(const std::vector<Path>& paths) {
  Measure m;
  for (const Path& p : paths) {
    if (p.outside.empty()) continue;
    m.any += p.probability;
    for (int k : p.outside) m.mean[k] += p.probability;
  }
  return m;
}

Builder::Measure Builder::then(const Measure& a, const Measure& b) {
  Measure m;
  m.any = 1.0 - (1.0 - a.any) * (1.0 - b.any);
  m.mean = a.mean;
  for (const auto& [k, x] : b.mean) m.mean[k] += x;
  return m;
}

const Builder::Measure& Builder::level_outside(std::size_t d, int level, bool fed) {
  static const Measure NONE{};
  if (level == 0) return NONE;
  auto key = std::make_pair(d, fed ? -level : level);
  auto it = level_outside_.find(key);
  if (it != level_outside_.end()) return it->second;
  const Daughter& D = scheme_.daughters[d];
  const Level* L = D.level(level);
  if (!fed && metastable(*L)) return NONE;
  const int Z = daughter_z(scheme_.atomic_number, D.branches.empty() ? BranchKind::isomeric : D.branches[0].kind);
  double total = 0.0;
  for (const Transition& t : L->transitions)
    if (t.probability && (t.kind == TransitionKind::gamma || t.energetically_possible()))
      total += t.probability->value;
  Measure m;
  if (!(total > 0.0)) {
    Path stop;
    stop.outside.push_back(unmodelled_level(D, *L));
    m = measure({stop});
  }
  for (const Transition& t : L->transitions) {
    if (!(total > 0.0) || !t.probability || !(t.probability->value > 0.0)) continue;
    if (t.kind == TransitionKind::conversion && !t.energetically_possible()) continue;
    Measure own;
    if (t.kind == TransitionKind::gamma) {
      Path p;
      photon(t.energy_keV.value, "the " + kev(t.energy_keV.value) + " keV gamma ray of " + D.name, false, p.outside);
      own = measure({p});
    } else {
      own = measure(vacancy(Z, D.name, t.shell));
    }
    const Measure step = then(own, level_outside(d, t.final_level));
    const double share = t.probability->value / total;
    m.any += share * step.any;
    for (const auto& [k, x] : step.mean) m.mean[k] += share * x;
  }
  return level_outside_.emplace(key, std::move(m)).first->second;
}

// Refuses the decay when more of its decays than the bound emit what the
// model leaves out, naming the emission most of them emit.
void Builder::refuse_outside(const std::vector<std::vector<double>>& prob, double total) {
  Measure all;
  for (std::size_t d = 0; d < scheme_.daughters.size(); ++d) {
    const Daughter& D = scheme_.daughters[d];
    for (std::size_t i = 0; i < D.branches.size(); ++i) {
      const Branch& b = D.branches[i];
      const double w = prob[d][i] / total;
      if (!(w > 0.0)) continue;
      Path p;
      Measure own;
      if (b.kind == BranchKind::capture) own = measure(vacancy(daughter_z(scheme_.atomic_number, b.kind), D.name, b.shell));
      else if (b.kind == BranchKind::beta_plus)
        p.outside.push_back(outside("the annihilation photons of the beta plus branch to " + D.name,
                                    "need photon transport, which the decay model does not do"));
      else if (b.kind == BranchKind::alpha)
        p.outside.push_back(outside("the alpha branch to " + D.name,
                                    "needs the quenching of alpha particles, which the decay model does not have"));
      if (!p.outside.empty()) own = measure({p});
      const Measure m = then(own, level_outside(d, b.level, b.kind == BranchKind::isomeric));
      all.any += w * m.any;
      for (const auto& [k, x] : m.mean) all.mean[k] += w * x;
    }
  }
  for (const Daughter& D : scheme_.daughters)
    if (D.branches.empty() && D.share.value > 0.0) {
      const int k = outside("the decays to " + D.name + ", whose branches the evaluation does not give",
                            "are not modelled");
      all.any += D.share.value / total;
      all.mean[k] += D.share.value / total;
    }
  if (!(all.any > options_.outside_fraction_limit)) return;
  int worst = all.mean.begin()->first;
  for (const auto& [k, x] : all.mean)
    if (x > all.mean[worst]) worst = k;
  char pct[32];
  std::snprintf(pct, sizeof pct, "%.4g", 100.0 * std::min(1.0, all.mean[worst]));
  throw Error(nuclide_ + " is outside the decay model: " + outside_[static_cast<std::size_t>(worst)].what + " (in " +
              pct + " % of decays) " + outside_reason_[static_cast<std::size_t>(worst)]);
}

std::vector<std::vector<double>> Builder::perturbed_probabilities() const {
  std::vector<std::vector<double>> p(scheme_.daughters.size());
  std::vector<Group> groups;
  for (std::size_t d = 0; d < scheme_.daughters.size(); ++d) {
    const Daughter& D = scheme_.daughters[d];
    for (std::size_t i = 0; i < D.branches.size(); ++i) {
      const Branch& b = D.branches[i];
      // An isomeric transition's record gives 0, its probability being the
      // daughter's share (Tc-99m, Ba-137m): a daughter's only branch of no
      // probability takes the share.
      const bool share_is_branch = D.branches.size() == 1 && b.probability.value == 0.0;
      p[d].push_back(share_is_branch ? D.share.value : b.probability.value);
      auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
        return x.daughter == static_cast<int>(d) && x.kind == b.kind && x.level == b.level;
      });
      if (g == groups.end()) groups.push_back({static_cast<int>(d), b.kind, b.level, {i}});
      else g->branches.push_back(i);
    }
  }
  auto u = [&](const Group& g, std::size_t i) {
    const auto& e = scheme_.daughters[static_cast<std::size_t>(g.daughter)].branches[i].probability.uncertainty;
    return e ? *e : 0.0;
  };
  auto total = [&](const Group& g) {
    double s = 0.0;
    for (std::size_t i : g.branches) s += p[static_cast<std::size_t>(g.daughter)][i];
    return s;
  };
  auto scale = [&](const Group& g, double to) {
    const double from = total(g);
    for (std::size_t i : g.branches) {
      double& x = p[static_cast<std::size_t>(g.daughter)][i];
      x = from > 0.0 ? x * to / from : 0.0;
    }
  };
  // Capture ratios: PK moved, the other shells of the group in proportion.
  const double zc = options_.perturbation.capture_ratios;
  if (zc != 0.0)
    for (const Group& g : groups) {
      if (g.kind != BranchKind::capture) continue;
      auto& q = p[static_cast<std::size_t>(g.daughter)];
      const auto& br = scheme_.daughters[static_cast<std::size_t>(g.daughter)].branches;
      double sum = total(g), k = 0.0, uk = 0.0;
      for (std::size_t i : g.branches)
        if (br[i].shell == Shell::K) k += q[i], uk = std::hypot(uk, u(g, i));
      if (!(k > 0.0) || !(sum > k)) continue;
      const double k2 = std::clamp(k + zc * uk, 0.0, sum);
      for (std::size_t i : g.branches)
        q[i] = br[i].shell == Shell::K ? q[i] * k2 / k : q[i] * (sum - k2) / (sum - k);
    }
  // Branch probabilities: every group but the most probable moved.
  const double zb = options_.perturbation.branch_probabilities;
  if (zb != 0.0 && groups.size() > 1) {
    std::size_t largest = 0;
    for (std::size_t g = 1; g < groups.size(); ++g)
      if (total(groups[g]) > total(groups[largest])) largest = g;
    double moved = 0.0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (g == largest) continue;
      double ug = 0.0;
      for (std::size_t i : groups[g].branches) ug = std::hypot(ug, u(groups[g], i));
      const double from = total(groups[g]), to = std::max(0.0, from + zb * ug);
      moved += to - from;
      scale(groups[g], to);
    }
    scale(groups[largest], std::max(0.0, total(groups[largest]) - moved));
  }
  return p;
}

Builder::Built Builder::build() {
  Built model;
  const Scintillator& sc = options_.scintillator;
  for (float v : {sc.R, sc.H, sc.RO, sc.ZA, sc.EJ})
    if (!(std::isfinite(v) && v > 0.0f))
      throw Error("the scintillator's radius, height, density, Z/A and mean excitation energy must be positive");
  if (!(options_.photon_limit_keV > 0.0 && options_.photon_limit_keV <= 1000.0))
    throw Error("the photon limit of the decay model must be above 0 and at most 1000 keV");
  if (!(options_.outside_fraction_limit >= 0.0 && options_.outside_fraction_limit <= 1.0))
    throw Error("the bound on the decays outside the model must be from 0 to 1");
  if (options_.fixed_photon_absorption &&
      !(*options_.fixed_photon_absorption >= 0.0 && *options_.fixed_photon_absorption <= 1.0))
    throw Error("the probability that a photon is absorbed must be from 0 to 1");
  for (double z : {options_.perturbation.branch_probabilities, options_.perturbation.capture_ratios,
                   options_.perturbation.fluorescence_yields})
    if (!std::isfinite(z)) throw Error("a change of the decay data must be finite");
  options_.cocktail.check();

  const std::vector<std::vector<double>> prob = perturbed_probabilities();
  double total = 0.0;
  for (const auto& d : prob)
    for (double x : d) total += x;
  // A daughter the evaluation gives a share of the decays but no branch
  // (Ac-228's 5.5e-8 to Fr-224): those decays are outside the model.
  for (const Daughter& D : scheme_.daughters)
    if (D.branches.empty()) total += D.share.value;
  if (!(total > 0.0)) throw Error(nuclide_ + " has no decay branch of a positive probability (" + scheme_.file + ")");
  refuse_outside(prob, total);

  std::vector<Path> paths;
  for (std::size_t d = 0; d < scheme_.daughters.size(); ++d) {
    const Daughter& D = scheme_.daughters[d];
    for (std::size_t i = 0; i < D.branches.size(); ++i) {
      const Branch& b = D.branches[i];
      const double w = prob[d][i] / total;
      if (!(w > 0.0)) continue;
      BranchSummary summary{D.name, b.kind, b.shell, b.level, w, {}};
      const int Z = daughter_z(scheme_.atomic_number, b.kind);
      std::vector<Path> primary;
      switch (b.kind) {
        case BranchKind::capture: primary = vacancy(Z, D.name, b.shell); break;
        case BranchKind::beta_minus: {
          Path p;
          p.spectrum = spectrum(b, d, summary.spectrum);
          primary = {p};
          break;
        }
        case BranchKind::beta_plus: {
          Path p;
          p.spectrum = spectrum(b, d, summary.spectrum);
          p.outside.push_back(outside("the annihilation photons of the beta plus branch to " + D.name,
                                      "need photon transport, which the decay model does not do"));
          primary = {p};
          break;
        }
        case BranchKind::alpha: {
          Path p;
          p.outside.push_back(outside("the alpha branch to " + D.name,
                                      "needs the quenching of alpha particles, which the decay model does not have"));
          primary = {p};
          break;
        }
        case BranchKind::isomeric: primary = {Path{}}; break;
      }
      std::vector<Path> branch;
      try {
        branch = merged(product(primary, deexcitation(d, b.level, b.kind == BranchKind::isomeric), pruned_, w));
      } catch (const TooManyPathways&) {
        throw Error(nuclide_ + ": the " + std::string(name(b.kind)) + " branch to " + D.name + " has more than " +
                    std::to_string(MAX_PATHS) + " pathways, more than the model follows");
      }
      for (Path& p : branch) {
        p.probability *= w;
        if (paths.size() == MAX_PATHS)
          throw Error(nuclide_ + " has more than " + std::to_string(MAX_PATHS) + " pathways, more than the model follows");
        paths.push_back(std::move(p));
      }
      model.branches.push_back(summary);
    }
  }

  for (const Daughter& D : scheme_.daughters)
    if (D.branches.empty() && D.share.value > 0.0) {
      Path p;
      p.probability = D.share.value / total;
      p.outside.push_back(outside("the decays to " + D.name + ", whose branches the evaluation does not give",
                                  "are not modelled"));
      paths.push_back(std::move(p));
    }

  // The emissions outside the model, by the fraction of decays that emit them.
  double outside_total = 0.0;
  for (const Path& p : paths)
    if (p.delayed >= 0) delayed_[static_cast<std::size_t>(p.delayed)].fraction += p.probability;
  for (const Path& p : paths) {
    if (p.outside.empty()) continue;
    outside_total += p.probability;
    std::set<int> distinct(p.outside.begin(), p.outside.end());
    for (int k : distinct) outside_[static_cast<std::size_t>(k)].fraction += p.probability;
  }
  if (outside_total > options_.outside_fraction_limit) {
    std::size_t worst = 0;
    for (std::size_t k = 1; k < outside_.size(); ++k)
      if (outside_[k].fraction > outside_[worst].fraction) worst = k;
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.4g", 100.0 * outside_[worst].fraction);
    throw Error(nuclide_ + " is outside the decay model: " + outside_[worst].what + " (in " + pct +
                " % of decays) " + outside_reason_[worst]);
  }

  // Photons resolved into absorbed (a photoelectron and the absorbing
  // atom's relaxation) and escaped; equal pathways merged.
  std::map<std::pair<int, std::vector<double>>, double> by_key;
  for (const Path& p : paths) {
    if (p.photons.size() > MAX_PHOTONS)
      throw Error(nuclide_ + " has a pathway of " + std::to_string(p.photons.size()) +
                  " photons, more than the model follows");
    const unsigned combinations = 1u << p.photons.size();
    for (unsigned mask = 0; mask < combinations; ++mask) {
      double q = p.probability;
      std::vector<double> e = p.electrons;
      for (std::size_t k = 0; k < p.photons.size(); ++k) {
        const double E = p.photons[k].energy_keV, a = absorbed(E);
        if ((mask >> k) & 1u) {
          q *= a;
          const double B = cross_sections(options_.cocktail, E).absorber_binding_keV;
          e.push_back(E - B);
          if (B > 0.0) e.push_back(B);
        } else {
          q *= 1.0 - a;
        }
      }
      if (!(q > 0.0)) continue;
      std::sort(e.begin(), e.end());
      by_key[{p.spectrum, std::move(e)}] += q;
      if (by_key.size() > MAX_BINS)
        throw Error(nuclide_ + " has more than " + std::to_string(MAX_BINS) + " bins, more than the model follows");
    }
  }
  // The pathways of beta branches to excited levels that carry the fewest
  // decays, FOLDED_FRACTION of them in all, counted as their beta alone:
  // each is NCAN bins of its own, and leaving out their electrons lowers
  // the efficiency by less than the decays they carry.
  std::vector<std::pair<double, std::pair<int, std::vector<double>>>> small;
  for (const auto& [key, q] : by_key)
    if (key.first >= 0 && !key.second.empty()) small.push_back({q, key});
  std::sort(small.begin(), small.end());
  for (const auto& [q, key] : small) {
    if (model.folded + q > FOLDED_FRACTION) break;
    model.folded += q;
    by_key[{key.first, {}}] += q;
    by_key.erase(key);
  }
  model.folded += pruned_;
  for (const auto& [E, a] : absorbed_) model.photons.push_back({E, a});
  for (const OutsideEmission& o : outside_)
    if (o.fraction > 0.0) model.outside.push_back(o);
  for (const OutsideEmission& o : delayed_)
    if (o.fraction > 0.0) model.delayed.push_back(o);

  // The members: a beta spectrum alone as the run's grid model, the rest
  // as blocks of discrete bins.
  std::vector<WeightedModel::Member> members;
  std::vector<Bin> bins;
  for (const auto& [key, q] : by_key) {
    const auto& [spectrum, electrons] = key;
    if (spectrum >= 0 && electrons.empty()) {
      const BetaSpectrum& s = spectra_[static_cast<std::size_t>(spectrum)];
      members.push_back({q, std::shared_ptr<const EfficiencyModel>(
                                grid_model(MAXCAN, s.EB, s.SPEB, options_.scintillator, options_.quenching))});
      continue;
    }
    if (spectrum < 0) {
      bins.push_back({q, electrons, -1, 0});
      continue;
    }
    const BetaSpectrum& s = spectra_[static_cast<std::size_t>(spectrum)];
    for (int n = 1; n <= MAXCAN; ++n)
      if (s.SPEB(n) > 0.0) bins.push_back({q * s.SPEB(n), electrons, spectrum, n});
    if (bins.size() > MAX_BINS)
      throw Error(nuclide_ + " has more than " + std::to_string(MAX_BINS) + " bins, more than the model follows");
  }
  auto spectra = std::make_shared<const std::vector<BetaSpectrum>>(spectra_);
  const int nbins = static_cast<int>(bins.size());
  for (std::size_t first = 0; first < bins.size(); first += MAXCAN) {
    std::vector<Bin> block(bins.begin() + static_cast<std::ptrdiff_t>(first),
                           bins.begin() + static_cast<std::ptrdiff_t>(std::min(bins.size(), first + MAXCAN)));
    members.push_back({1.0, std::make_shared<const BinsModel>(std::move(block), spectra, options_.scintillator,
                                                              options_.quenching)});
  }
  model.members = std::move(members);
  model.bins = nbins;
  return model;
}

}  // namespace

std::unique_ptr<const ModelAtKb> DecayModel::at_kb(double XKB) const { return parts_->sum.at_kb(XKB); }

int DecayModel::bins() const { return parts_->bins; }

std::unique_ptr<DecayModel> make_decay_model(const DecayScheme& scheme, const DecayModelOptions& options) {
  Builder::Built b = Builder(scheme, options).build();
  std::unique_ptr<DecayModel> m(new DecayModel());
  m->nuclide_ = nuclide_name(scheme.parent);
  m->branches_ = std::move(b.branches);
  m->outside_ = std::move(b.outside);
  m->photons_ = std::move(b.photons);
  m->delayed_ = std::move(b.delayed);
  m->folded_ = b.folded;
  m->parts_ = std::make_shared<const DecayModel::Parts>(DecayModel::Parts{WeightedModel(std::move(b.members)), b.bins});
  return m;
}

}  // namespace zeplix::decay
