/*
 * Gathers what a run reports into one RunResults for the exports. The inputs are kept aside first,
 * because the later calls take masses, times, slots and the two-tube model from them. The first
 * result of whatever kind then copies the parameters over, and each source, solution or table row
 * adds its own part. Alongside the collector stand helpers that turn stored values into export
 * names, ratios and flagged conclusions.
 */
#include "export/results.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"
#include "output/io.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// The text of a record without its control character and trailing blanks.
std::string record_text(const std::string& record) {
  // The empty case is tested first because substr(1) on an empty string throws.
  return without_trailing_blanks(record.empty() ? record : record.substr(1));
}

}  // namespace

const char* emission_name(const Parameters& p) { return p.ISIGNE < 0 ? "beta-minus" : "beta-plus"; }

const char* slot_role(SourcePasses::Role role) {
  switch (role) {
    case SourcePasses::Role::trial: return "trial";
    case SourcePasses::Role::zero_slope: return "zero_slope";
    case SourcePasses::Role::band_plus: return "slope_plus_uncertainty";
    // The last role leaves the switch, so the final return serves it and every path yields a name.
    case SourcePasses::Role::band_minus: break;
  }
  return "slope_minus_uncertainty";
}

PointRatios point_ratios(const SourceData& src, const PassResult& pass, int IP) {
  PointRatios r;
  const MeasuredRatios m = measured_ratios(src, IP);
  r.t_ab = m.TDCR1;
  r.t_bc = m.TDCR2;
  r.t_ac = m.TDCR3;
  r.tdcr_theoretical = pass.EFFT(IP) / pass.EFFD(IP);
  r.t_ab_theoretical = pass.EFFT(IP) / pass.EFFAB(IP);
  r.t_bc_theoretical = pass.EFFT(IP) / pass.EFFBC(IP);
  r.t_ac_theoretical = pass.EFFT(IP) / pass.EFFAC(IP);
  return r;
}

std::vector<Conclusion> export_conclusions(const Conclusions& c) {
  using T = ConclusionThresholds;
  const auto sources = [](const SourceList& list) {
    // SourceList counts from 1 up to n, while the exported vector starts at 0; the order of the
    // sources is kept.
    std::vector<int> out;
    for (int i = 1; i <= list.n; ++i) out.push_back(list.IS(i));
    return out;
  };
  // The spreads are flagged by their magnitude: a negative largest activity
  // makes the report's spread negative (-36 %), and the report's test of the
  // signed value then says nothing of it.
  return {
      {"activity_spread", std::fabs(c.DISTA) > T::activity_spread, T::activity_spread, "%",
       "magnitude_greater", {c.J1, c.J2}},
      {"kb_spread", std::fabs(c.DISTKB) > T::kb_spread, T::kb_spread, "%", "magnitude_greater",
       {c.I1, c.I2}},
      {"kb_too_low", !c.kb_too_low.empty(), T::kb_too_low, "cm/MeV", "less_or_equal",
       sources(c.kb_too_low)},
      {"kb_too_high", !c.kb_too_high.empty(), T::kb_too_high, "cm/MeV", "greater_or_equal",
       sources(c.kb_too_high)},
      {"slope_too_inclined", !c.too_inclined.empty(), T::slope_too_inclined, "%",
       "magnitude_greater_or_equal", sources(c.too_inclined)},
  };
}

void ResultsCollector::inputs(const RunParameters& p, const SpectrumGrid& g, const MeasurementSet& set,
                              const std::shared_ptr<const EfficiencyModel>& model) {
  parameters_ = p;
  // The models held at one kB belong to the previous inputs, so they are dropped before a new
  // model is set.
  two_tube_at_.reset();
  decay_at_.reset();
  // A decay's pathways are the model's own, not a spectrum on the grid: its
  // two-tube coincidence is the model's double AB at the same two tubes.
  if (results_.info.spectrum.source == "decay_data") {
    decay_model_ = model;
    // efficiency_row asks for this model first, so it must be empty for the decay model to be
    // used.
    two_tube_.reset();
  } else {
    two_tube_ = std::make_shared<TwoTubeModel>(p.NCAN, g.EB, g.SPEB, Scintillator{p.R, p.H, p.RO, p.ZA, p.EJ},
                                               p.quenching);
  }
  points_ = set.NP;
  mass_ = set.MASS;
  time_ = set.T;
  repetitions_ = set.NR;
}

void ResultsCollector::start() {
  // Only the first result copies the parameters; a second pass would append the trial kB values
  // again.
  if (results_.started) return;
  results_.started = true;
  const RunParameters& st = parameters_;
  Parameters& p = results_.parameters;
  p.Z = st.NA;
  p.A = st.NM;
  p.EMAX = st.EMAX;
  p.ISIGNE = st.ISIGNE;
  p.IFORBN = st.IFORBN;
  p.R = st.R;
  p.H = st.H;
  p.RO = st.RO;
  p.ZA = st.ZA;
  p.EJ = st.EJ;
  p.DEL = st.DEL;
  p.NCAN = st.NCAN;
  // The trial values fill the slots below NKB, which is the slot of the zero-slope kB: with NKB =
  // 6, slots 1 to 5 are copied.
  for (int K = 1; K < st.NKB; ++K) results_.trial_kb.push_back(st.KB(K));
  results_.points = points_;
}

void ResultsCollector::source(const SourcePasses& sp, const SourceOutcome& outcome) {
  start();
  const int IS = sp.src.IS;
  SourceResult s;
  s.number = IS;
  s.mass = mass_(IS);
  s.counting_time = time_(IS);
  s.repetitions = repetitions_(IS);
  s.passes = sp;
  s.NKB = parameters_.NKB;
  s.kb = outcome.SKB;
  s.kb_uncertainty = outcome.SIGMAK;
  s.activity = outcome.SACT;
  s.activity_uncertainty = outcome.SSIGMA;
  s.max_tdcr = sp.src.TDCRM;
  // All slots are searched, not just the trial ones, and records left blank without their control
  // character are skipped.
  for (int K = 1; K <= MAXKB; ++K)
    for (const Formatted& f : sp.warnings(K).items())
      for (const std::string& r : f.records)
        if (const std::string text = record_text(r); !text.empty()) s.warnings.push_back(text);
  results_.sources.push_back(std::move(s));
}

void ResultsCollector::solution(const RunOutcome& outcome) {
  start();
  SolutionResult s;
  s.activity = outcome.solution.N0SOL1;
  s.activity_uncertainty = outcome.solution.ER1;
  // The mean of the interpolated kB values, as the driver forms it for the
  // closing efficiency table.
  s.mean_kb = mean_kb(outcome.NS, outcome.summary.SKB);
  s.conclusions = export_conclusions(outcome.conclusions);
  results_.solution = std::move(s);
}

void ResultsCollector::efficiency_row(const TableRow& row) {
  start();
  EfficiencyRow r;
  r.table = row.table;
  r.kb = row.XKB;
  r.eta0 = row.ETAX;
  r.tdcr = row.TDCRI;
  r.phel = row.PHELI;
  r.eff_ab = row.CEAB;
  r.eff_bc = row.CEBC;
  r.eff_ac = row.CEAC;
  r.eff_t = row.CET;
  r.eff_d = row.CED;
  if (two_tube_) {
    // Building the model at a kB is done once for a run of rows with the same kB. The pointer is
    // tested as well, since the stored kB alone cannot tell whether a model was built after new
    // inputs.
    if (!two_tube_at_ || two_tube_kb_ != row.XKB) {
      two_tube_at_ = two_tube_->two_tube_at_kb(row.XKB);
      two_tube_kb_ = row.XKB;
    }
    r.eff_two_tube = two_tube_at_->symmetric(row.ETAX);
  } else if (decay_model_) {
    if (!decay_at_ || two_tube_kb_ != row.XKB) {
      decay_at_ = decay_model_->at_kb(row.XKB);
      two_tube_kb_ = row.XKB;
    }
    const double half = row.ETAX / 2.0;  // each of the two tubes
    // The three equal arguments make the tubes symmetric: a row with ETAX = 3 gives each 1.5. Only
    // the AB coincidence is kept, as the two-tube efficiency.
    r.eff_two_tube = decay_at_->efficiencies(half, half, half, EfficiencyParts::ratios).CEAB;
  }
  // With neither model set, the row is still stored and its two-tube efficiency stays 0.
  results_.efficiency.push_back(r);
}

}  // namespace zeplix
