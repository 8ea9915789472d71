/*
 * Turns the inputs of one budget run into activities and figures of merit by calling the driver's
 * analysis, and flattens each outcome into plain per-source vectors. A run state is filled in
 * order: parameters, then the spectrum grid computed from them, then the measurement set. Full
 * analyses differ only in the model, starting point and kB they hand to the driver, and all return
 * through figures_of. PointModel skips the passes and searches a single point at one kB.
 */
#include "budget/analysis_run.hpp"

#include "support/error.hpp"
#include "input/library_entries.hpp"
#include "types/precision.hpp"

namespace zeplix {

AnalysisFigures figures_of(std::shared_ptr<const RunOutcome> outcome) {
  const RunOutcome& o = *outcome;
  AnalysisFigures a;
  const int NKB = o.NKB;
  for (int IS = 1; IS <= o.NS; ++IS) {
    const SourcePasses& sp = o.sources(IS);
    const PassResult& zero = sp.pass(NKB);
    SourceFigures f;
    // Pass NKB holds the kB of zero slope; the two after it hold the upper and lower ends of its
    // band.
    f.kb = sp.KB(NKB);
    f.kb_plus = sp.KB(NKB + 1);
    f.kb_minus = sp.KB(NKB + 2);
    f.activity = zero.ACT;
    f.sigma = zero.SIGMA;
    f.activity_plus = sp.pass(NKB + 1).ACT;
    f.activity_minus = sp.pass(NKB + 2).ACT;
    f.NP = o.NP;
    for (int IP = 1; IP <= o.NP; ++IP) {
      f.point_activity.push_back(zero.A(IP));
      f.point_efficiency_d.push_back(zero.EFFD(IP));
      f.eta1.push_back(zero.ETA1M(IP));
      f.eta2.push_back(zero.ETA2M(IP));
      f.eta3.push_back(zero.ETA3M(IP));
    }
    a.source.push_back(std::move(f));
  }
  a.newton_searches = o.newton_searches;
  a.newton_fallbacks = o.newton_fallbacks;
  a.solution = o.solution.N0SOL1;
  a.report_uncertainty = o.solution.ER1;
  // Shared, not copied: analyse_run_from can start later searches from it, and propagate_counts
  // reads the nominal rates out of it.
  a.outcome = std::move(outcome);
  return a;
}

namespace {

// Whether the legacy model `m` is the model of the inputs `st`.
bool model_of(const BirksPoissonModel& m, const RunState& st) {
  // Compares exactly, without tolerance: one differing value makes analyse_run_from build a fresh
  // model rather than use tables made for other inputs.
  const Scintillator& s = m.scintillator();
  if (m.NCAN() != st.NCAN || !(m.quenching() == st.quenching) || s.R != st.R || s.H != st.H ||
      s.RO != st.RO || s.ZA != st.ZA || s.EJ != st.EJ)
    return false;
  for (int i = 1; i <= st.NCAN; ++i)
    if (m.EB()(i) != st.EB(i) || m.SPEB()(i) != st.SPEB(i)) return false;
  return true;
}

}  // namespace

AnalysisFigures analyse_run(const RunState& st, int threads) {
  AnalysisOptions o;
  o.threads = threads;
  return figures_of(analyse(st, legacy_model(st, st), st, o));
}

AnalysisFigures analyse_run_from(const RunState& st, const AnalysisFigures* nominal, DrawSearch search,
                                 const QuenchingTables* tables) {
  AnalysisOptions o;
  o.nominal = nominal ? nominal->outcome.get() : nullptr;
  o.search = search;
  if (tables && model_of(*tables->model, st)) {
    // The trial models are taken only together with the model they were made from.
    o.trial = tables->trial.get();
    return figures_of(analyse(st, *tables->model, st, o));
  }
  return figures_of(analyse(st, legacy_model(st, st), st, o));
}

AnalysisFigures analyse_fixed_kb(const RunState& st, double kb, double kb_uncertainty) {
  return figures_of(analyse_at_kb(st, legacy_model(st, st), st, kb, kb_uncertainty));
}

std::unique_ptr<const QuenchingTables> trial_quenching_tables(const RunState& st) {
  auto t = std::make_unique<QuenchingTables>();
  t->model = std::make_unique<const BirksPoissonModel>(legacy_model(st, st));
  t->trial = trial_models(st, *t->model);
  return t;
}

// Keeps the address of st, which must outlive this object because activity reads DEL through it.
// The legacy model is a temporary; only its form at kb is kept.
PointModel::PointModel(const RunState& st, double kb)
    : st_(&st), at_(legacy_model(st, st).at_kb(kb)), pass_(std::make_unique<PassResult>()),
      src_(std::make_unique<SourceData>()) {
  pass_->XKB = kb;
}
PointModel::~PointModel() = default;
PointModel::PointModel(PointModel&&) noexcept = default;

// Every call overwrites the same one-point workspace, so one object cannot serve two threads at
// once.
double PointModel::activity(const std::array<double, MAXCH>& rates, const std::array<double, 3>& eta) {
  // The rates as the measurement set holds them, in single precision.
  for (int J = 1; J <= MAXCH; ++J) src_->SCOUNT(J, 1) = single(rates[static_cast<std::size_t>(J - 1)]);
  src_->ERR(1) = 0;
  // The simplex about eta (no Newton search here).
  compute_point_from(*at_, st_->DEL, *src_, 1, eta, NominalSearch::simplex, *pass_);
  return pass_->A(1);
}

void prepare_state(const std::string& library, int nuclide, int scintillator, RunState& st) {
  const auto entries = read_library_entries(library);
  if (!entries) throw Error::unexpected(library, 0, "a library that can be read", "no such file");
  prepare_state(*entries, nuclide, scintillator, st);
}

void prepare_state(const LibraryEntries& entries, int nuclide, int scintillator, RunState& st) {
  // Indices are 1-based: 1 reads entry 0, while 0 wraps to a huge size_t that at() rejects by
  // throwing.
  static_cast<RunParameters&>(st) =
      run_parameters(entries.nuclides.at(static_cast<std::size_t>(nuclide - 1)),
                     entries.scintillators.at(static_cast<std::size_t>(scintillator - 1)));
  // Must follow the parameters, since the grid is computed from them.
  static_cast<SpectrumGrid&>(st) = spectrum_grid(st);
}

// Replaces the measurement part alone, so a prepared state can take another set without
// recomputing its grid.
void load_rates(const MeasurementSet& r, RunState& st) { static_cast<MeasurementSet&>(st) = r; }

}  // namespace zeplix
