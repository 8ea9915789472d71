// The vacancy cascade enumerated pathway by pathway (relaxation.hpp).

#include "decay/relaxation.hpp"

#include <algorithm>
#include <string>

#include "support/error.hpp"

namespace zeplix::decay {
namespace {

// The most pathways one cascade may have: a K vacancy of a light atom has a
// few hundred; the cap stops a fault in the data from running on.
constexpr std::size_t MAX_PATHWAYS = 200000;

// A vacancy waiting in a pathway: its shell (K, L1-L3, or outer) and the
// energy it holds, keV.
enum class Hole { K, L1, L2, L3, outer };
// The energy held can be less than the shell's tabulated binding energy: after a K X-ray it is
// what the photon left over, and share() lowers outer vacancies when the energy runs short.
struct Vacancy {
  Hole hole;
  double energy_keV;
};

// A partly followed pathway: the product of the probabilities of the steps taken so far, the
// vacancies still to be filled and what has been emitted.
struct State {
  double probability;
  std::vector<Vacancy> vacancies;
  std::vector<Emission> emissions;
};

// Expands a starting State into finished pathways. The L-shell constants are read once in the
// constructor, so one object can serve several runs, each appending to the caller's list. It keeps
// a reference to the atom, which must outlive it.
class Cascade {
 public:
  explicit Cascade(const AtomicData& atom) : atom_(atom), outer_keV_(atom.outer_binding_energy_keV()) {
    for (int i = 0; i < 3; ++i) {
      l_keV_[i] = atom.binding_energy_keV(L_SHELLS[i]);
      omega_l_[i] = atom.fluorescence_yield(L_SHELLS[i]);
    }
    // Indices 0 to 2 stand for L1 to L3. Entries not set here stay 0, so the remainder below is 1
    // - omega for L3 and loses only f23 besides omega for L2.
    f_[0][1] = atom.coster_kronig(CosterKronig::f12);
    f_[0][2] = atom.coster_kronig(CosterKronig::f13);
    f_[1][2] = atom.coster_kronig(CosterKronig::f23);
    omega_k_ = atom.fluorescence_yield(AtomicShell::K);
    for (int i = 0; i < 3; ++i) {
      double rest = 1.0 - omega_l_[i] - f_[i][1] - f_[i][2];
      // A sum above 1 by rounding alone passes, and the clamp below then makes the Auger share
      // exactly 0 instead of slightly negative.
      if (rest < -1e-12)
        throw Error("xraylib's L" + std::to_string(i + 1) + " yields of Z = " + std::to_string(atom.atomic_number()) +
                    " add up to more than 1");
      auger_l_[i] = std::max(rest, 0.0);
    }
  }

  // Depth first, with an explicit stack. It ends because every fill replaces an inner vacancy by
  // vacancies farther out, and outer ones are not filled again. The weight is applied only when a
  // pathway is finished.
  void run(State start, double weight, std::vector<Pathway>& out) {
    std::vector<State> stack{std::move(start)};
    while (!stack.empty()) {
      State s = std::move(stack.back());
      stack.pop_back();
      // One inner vacancy is filled per turn, so after a K Auger step that leaves two L vacancies
      // each combination of their fates is enumerated once.
      auto inner = std::find_if(s.vacancies.begin(), s.vacancies.end(),
                                [](const Vacancy& v) { return v.hole != Hole::outer; });
      if (inner == s.vacancies.end()) {
        // Only outer vacancies remain: each gives its energy to one electron.
        for (const Vacancy& v : s.vacancies)
          if (v.energy_keV > 0.0) s.emissions.push_back({EmissionKind::outer, v.energy_keV});
        if (out.size() == MAX_PATHWAYS)
          throw Error("the vacancy cascade of Z = " + std::to_string(atom_.atomic_number()) + " has more than " +
                      std::to_string(MAX_PATHWAYS) + " pathways");
        out.push_back({s.probability * weight, std::move(s.emissions)});
        continue;
      }
      // Copied before the erase, which invalidates the iterator.
      Vacancy v = *inner;
      s.vacancies.erase(inner);
      if (v.hole == Hole::K) fill_k(s, v.energy_keV, stack);
      else fill_l(s, static_cast<int>(v.hole) - 1, v.energy_keV, stack);
    }
  }

 private:
  double hole_keV(int destination) const { return destination < 3 ? l_keV_[destination] : outer_keV_; }
  // Relies on the order of Hole: destination 0 becomes L1 (value 1) and 2 becomes L3 (value 3).
  // run() does the reverse when it subtracts 1 for fill_l.
  static Hole hole_of(int destination) { return destination < 3 ? static_cast<Hole>(destination + 1) : Hole::outer; }

  // Copies the state, so that sibling branches start from the same point. A zero probability ends
  // the branch here; an emission of zero energy is left out but its pathway goes on.
  static void push(const State& s, double p, std::vector<Vacancy> add, Emission e, std::vector<State>& stack) {
    if (!(p > 0.0)) return;
    State n{s.probability * p, s.vacancies, s.emissions};
    n.vacancies.insert(n.vacancies.end(), add.begin(), add.end());
    if (e.energy_keV > 0.0) n.emissions.push_back(e);
    stack.push_back(std::move(n));
  }

  // An electron taking E less the two new vacancies' energies; where that
  // would be negative the outer vacancies take less (the L ones keep theirs).
  static void share(double E, Vacancy& a, Vacancy& b, double& electron) {
    electron = E - a.energy_keV - b.energy_keV;
    if (electron >= 0.0) return;
    double inner = (a.hole != Hole::outer ? a.energy_keV : 0.0) + (b.hole != Hole::outer ? b.energy_keV : 0.0);
    int outers = (a.hole == Hole::outer) + (b.hole == Hole::outer);
    // With E = 1.0, an L vacancy of 0.7 and an outer one of 0.5, the electron would get -0.2; the
    // outer vacancy is cut to 0.3 and the electron gets 0. Two outer vacancies split what remains
    // equally.
    double each = outers ? std::max(E - inner, 0.0) / outers : 0.0;
    if (a.hole == Hole::outer) a.energy_keV = each;
    if (b.hole == Hole::outer) b.energy_keV = each;
    electron = E - a.energy_keV - b.energy_keV;
    if (electron < 0.0) electron = 0.0;  // an L pair above E: not reached by the data (the energies are ordered)
  }

  void fill_k(const State& s, double E, std::vector<State>& stack) const {
    const KRadiative& r = atom_.k_radiative();
    for (int d = 0; d < DESTINATIONS; ++d) {
      // The cap keeps the energy left to the new vacancy from going negative.
      double photon = std::min(r.energy_keV[d], E);
      push(s, omega_k_ * r.fraction[d], {{hole_of(d), E - photon}}, {EmissionKind::k_xray, photon}, stack);
    }
    const KAuger& a = atom_.k_auger();
    // Pairs are unordered: only entries with j >= i are read, so fraction[0][1] must hold the
    // whole share of L1 with L2.
    for (int i = 0; i < DESTINATIONS; ++i)
      for (int j = i; j < DESTINATIONS; ++j) {
        Vacancy x{hole_of(i), hole_keV(i)}, y{hole_of(j), hole_keV(j)};
        double electron = 0.0;
        share(E, x, y, electron);
        push(s, (1.0 - omega_k_) * a.fraction[i][j], {x, y}, {EmissionKind::k_auger, electron}, stack);
      }
  }

  // E is the energy this vacancy holds, which may differ from l_keV_[i], so the energy balance
  // follows the pathway and not the table.
  void fill_l(const State& s, int i, double E, std::vector<State>& stack) const {
    double to_outer = std::min(outer_keV_, E);
    push(s, omega_l_[i], {{Hole::outer, to_outer}}, {EmissionKind::l_xray, E - to_outer}, stack);
    for (int j = i + 1; j < 3; ++j) {
      Vacancy x{hole_of(j), l_keV_[j]}, y{Hole::outer, outer_keV_};
      double electron = 0.0;
      share(E, x, y, electron);
      push(s, f_[i][j], {x, y}, {EmissionKind::coster_kronig, electron}, stack);
    }
    Vacancy x{Hole::outer, outer_keV_}, y{Hole::outer, outer_keV_};
    double electron = 0.0;
    share(E, x, y, electron);
    push(s, auger_l_[i], {x, y}, {EmissionKind::l_auger, electron}, stack);
  }

  const AtomicData& atom_;
  double outer_keV_;
  double omega_k_ = 0.0;
  double l_keV_[3] = {}, omega_l_[3] = {}, auger_l_[3] = {};
  double f_[3][3] = {};
};

State first_vacancy(const AtomicData& atom, AtomicShell shell) {
  switch (shell) {
    case AtomicShell::K: return {1.0, {{Hole::K, atom.binding_energy_keV(shell)}}, {}};
    case AtomicShell::L1: return {1.0, {{Hole::L1, atom.binding_energy_keV(shell)}}, {}};
    case AtomicShell::L2: return {1.0, {{Hole::L2, atom.binding_energy_keV(shell)}}, {}};
    case AtomicShell::L3: return {1.0, {{Hole::L3, atom.binding_energy_keV(shell)}}, {}};
    // Any other shell keeps its own binding energy, not the outer mean, and run() turns it
    // straight into a single pathway with one electron.
    default: return {1.0, {{Hole::outer, atom.binding_energy_keV(shell)}}, {}};
  }
}

}  // namespace

double Pathway::energy_keV() const {
  double sum = 0.0;
  for (const Emission& e : emissions) sum += e.energy_keV;
  return sum;
}

std::vector<Pathway> vacancy_cascade(const AtomicData& atom, AtomicShell shell) {
  std::vector<Pathway> out;
  Cascade(atom).run(first_vacancy(atom, shell), 1.0, out);
  return out;
}

std::vector<Pathway> capture_cascade(const AtomicData& atom, const Daughter& daughter) {
  double total = 0.0;
  for (const Branch& b : daughter.branches)
    if (b.kind == BranchKind::capture) total += b.probability.value;
  // Also protects the division by total below, so capture branches that all have probability 0 are
  // refused too.
  if (!(total > 0.0)) throw Error("daughter " + daughter.name + " has no electron-capture branch");
  Cascade cascade(atom);
  std::vector<Pathway> out;
  for (const Branch& b : daughter.branches) {
    if (b.kind != BranchKind::capture || !(b.probability.value > 0.0)) continue;
    // Captures of 0.6 and 0.2 per decay get weights 0.75 and 0.25. Branches from the same shell to
    // different levels each run their own cascade, so equal pathways can appear more than once in
    // the result.
    double weight = b.probability.value / total;
    switch (b.shell) {
      case Shell::K: cascade.run(first_vacancy(atom, AtomicShell::K), weight, out); break;
      case Shell::L:
      case Shell::L1: cascade.run(first_vacancy(atom, AtomicShell::L1), weight, out); break;
      case Shell::L2: cascade.run(first_vacancy(atom, AtomicShell::L2), weight, out); break;
      case Shell::L3: cascade.run(first_vacancy(atom, AtomicShell::L3), weight, out); break;
      case Shell::M: cascade.run(first_vacancy(atom, AtomicShell::M1), weight, out); break;
      // The empty pathway keeps this share of the captures in the list, so the probabilities still
      // add up to 1.
      default: out.push_back({weight, {}}); break;  // N, O: nothing followed
    }
  }
  return out;
}

}  // namespace zeplix::decay
