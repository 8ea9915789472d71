/*
 * Answers what the counting efficiencies are at a given kB, from three separate figures of merit,
 * from one shared equally by the tubes, or from a measured TDCR. The free functions evaluate a
 * model already fixed at one kB and pack the result into an EfficiencyAnswer. EfficiencyCalculator
 * prepares the models from the library, the spectrum and the quenching choice, each step of its
 * constructor using what the earlier ones stored.
 */
#include "app/efficiency_query.hpp"

#include "detector/symmetric_tubes.hpp"
#include "driver/analyse.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace zeplix {

namespace {

EfficiencyAnswer answer(const Efficiencies& e, double kb, double eta0, double eta1, double eta2, double eta3) {
  EfficiencyAnswer a;
  a.kb = kb;
  a.eta0 = eta0;
  a.eta1 = eta1;
  a.eta2 = eta2;
  a.eta3 = eta3;
  // The ratio comes from the model's own triple and double efficiencies: 0.6 over 0.8 gives 0.75.
  a.tdcr = e.CET / e.CED;
  a.phel = e.PHEL;
  a.ab = e.CEAB;
  a.bc = e.CEBC;
  a.ac = e.CEAC;
  a.t = e.CET;
  a.d = e.CED;
  return a;
}

// A file named by an option, read whole once.
FileLines read_named(const std::string& option, const std::string& path) {
  FileLines f = FileLines::held(path);
  if (!f.ok()) throw Error(option + ": \"" + path + "\" cannot be read: " + f.why(), option);
  return f;
}

}  // namespace

EfficiencyAnswer efficiency_at(const ModelAtKb& M, double kb, double eta1, double eta2, double eta3) {
  return answer(M.efficiencies(eta1, eta2, eta3), kb, eta1 + eta2 + eta3, eta1, eta2, eta3);
}

// The total goes to the model as it is, and the thirds are only reported: eta0 = 3 gives 1 for
// each tube.
EfficiencyAnswer efficiency_symmetric(const ModelAtKb& M, double kb, double eta0) {
  const double eta1 = eta0 / 3.0;
  return answer(symmetric_efficiencies(M, eta0), kb, eta0, eta1, eta1, eta1);
}

// Solves for eta0 first, then evaluates the model there, so the tdcr in the answer is computed
// again rather than copied from the request. Without a solution the result is empty.
std::optional<EfficiencyAnswer> efficiency_at_tdcr(const ModelAtKb& M, double kb, double tdcr) {
  const std::optional<double> eta0 = symmetric_figure_of_merit(M, tdcr);
  if (!eta0) return std::nullopt;
  return efficiency_symmetric(M, kb, *eta0);
}

EfficiencyCalculator::EfficiencyCalculator(const EfficiencyRequest& rq) {
  library_ = read_library(read_named("--library", rq.library));
  nuclide_ = find_nuclide(library_, rq.library, rq.nuclide);
  scintillator_ = find_scintillator(library_, rq.library, rq.scintillator);
  spectrum_ = plan_spectrum(rq.spectrum, library_.entries, rq.library, nuclide_);
  // Declared outside the block because plan_quenching takes a pointer to it. Without a
  // stopping-power file that pointer is null and the digest stays empty.
  std::optional<FileLines> stopping;
  std::string sha256;
  if (!rq.quenching.stopping_power.empty()) {
    stopping = read_named("--stopping-power", rq.quenching.stopping_power);
    // The digest is taken from the bytes already held, so it describes the same content that the
    // plan receives.
    sha256 = sha256_hex(*stopping->held_bytes());
  }
  // Needs the endpoint of the planned spectrum, so plan_spectrum has to run before this.
  quenching_ = std::make_unique<QuenchingPlan>(
      plan_quenching(rq.quenching, stopping ? &*stopping : nullptr, sha256, spectrum_.used.endpoint));
  // The stored numbers count from 1, so number 1 is element 0; the same holds for the
  // scintillator.
  const NuclideEntry& n = library_.entries.nuclides[static_cast<std::size_t>(nuclide_ - 1)];
  const ScintillatorEntry& s = library_.entries.scintillators[static_cast<std::size_t>(scintillator_ - 1)];
  parameters_ = run_parameters(n, s, quenching_->choice());
  grid_ = spectrum_grid(parameters_, spectrum_.choice ? &*spectrum_.choice : nullptr);
  model_ = run_model(parameters_, grid_, spectrum_.choice ? &*spectrum_.choice : nullptr);
  // Built from the same grid, scintillator and quenching parameters as the run, which keeps the
  // two models consistent.
  two_tube_ = std::make_unique<const TwoTubeModel>(parameters_.NCAN, grid_.EB, grid_.SPEB,
                                                   Scintillator{parameters_.R, parameters_.H, parameters_.RO,
                                                                parameters_.ZA, parameters_.EJ},
                                                   parameters_.quenching);
}

EfficiencyCalculator::~EfficiencyCalculator() = default;

const std::string& EfficiencyCalculator::radionuclide() const {
  return library_.nuclides[static_cast<std::size_t>(nuclide_ - 1)];
}

const std::string& EfficiencyCalculator::scintillator() const {
  return library_.scintillators[static_cast<std::size_t>(scintillator_ - 1)];
}

// Returns a new list, with the spectrum's lines ahead of the quenching's.
std::vector<std::string> EfficiencyCalculator::lines() const {
  std::vector<std::string> out = spectrum_.lines;
  out.insert(out.end(), quenching_->lines.begin(), quenching_->lines.end());
  return out;
}

}  // namespace zeplix
