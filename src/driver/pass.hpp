// One kB pass of one source: the efficiency model at its kB, the
// figure-of-merit search of every counting point, the point activities and
// the activity line; and what a source's eight passes give the solution.
//
// Each routine reads the model at the pass's kB and the source's rates and
// writes only the pass record it is given, so the searches can run in any
// order, on several threads.
#pragma once

#include <array>
#include <memory>

#include "detector/efficiency_model.hpp"
#include "driver/run_inputs.hpp"
#include "input/fixed_parameters.hpp"
#include "input/input.hpp"
#include "records/channel.hpp"
#include "types/pass_records.hpp"

namespace zeplix {

// Fills `src` for source IS from the measurement set.
void load_source(const MeasurementSet& set, int IS, SourceData& src);

// The models at the trial kB values of a run (slots 1 to NKB - 1), made
// once from the run's model and read by every source of the run and, in the
// budget, by every draw, instead of being made again for each (for the
// legacy model, FJON's quenching tables). They are taken only for the kB
// they were made for, and only with the model object they were made from,
// which must outlive them.
struct TrialModels {
  const EfficiencyModel* model = nullptr;  // the model they were made from
  int count = 0;                           // models held, in slots 1 .. count
  SlotD XKB;
  Vec<std::shared_ptr<const ModelAtKb>, MAXKB> at;
};
std::unique_ptr<const TrialModels> trial_models(const RunParameters& p, const EfficiencyModel& model);

// The model at kB XKB: taken from `trial` when it holds that kB of the same
// model, else made.
std::shared_ptr<const ModelAtKb> model_at(const EfficiencyModel& model, double XKB,
                                          const TrialModels* trial = nullptr);

// The point activity A of counting point IP at the D efficiency CED, its
// uncertainty ERRK, and DIFF, the relative excess of AB + BC + AC over
// 2T + D (zero when the counts obey D = AB + BC + AC - 2T).
struct PointActivity {
  double A = 0, ERRK = 0, DIFF = 0;
};
PointActivity point_activity(const SourceData& src, int IP, double CED);

// 1 when the tables and the diagram of pass K go to the report, 0 when only
// the diagram goes to the console: with printing option 3 the trial passes
// (K < NKB) stay out of the report.
int pass_noprint(int IPRINT, int K, int NKB);

// The measured ratios of counting point IP that its search matches:
// quotients of the single-precision rates, kept in double precision.
struct MeasuredRatios {
  double TDCR1 = 0, TDCR2 = 0, TDCR3 = 0;  // T/AB, T/BC, T/AC
};
MeasuredRatios measured_ratios(const SourceData& src, int IP);

// The search and the point activity of counting point IP on the model at
// the pass's kB, from the fixed starting simplex of the dialog, to the
// admissible mismatch DEL.
void compute_point(const ModelAtKb& M, double DEL, const SourceData& src, int IP, PassResult& out);

// How a search that starts from the figures of merit of a nearby analysis
// goes on: a small simplex about them, or Newton's method from them (with
// that simplex when Newton does not converge).
enum class NominalSearch { simplex, newton };
// What such a search did: a Newton search, and whether it fell back to the
// simplex.
struct StartedSearch {
  bool newton = false, fallback = false;
};
// The search and the point activity of counting point IP started from the
// figures of merit ETA.
StartedSearch compute_point_from(const ModelAtKb& M, double DEL, const SourceData& src, int IP,
                                 const std::array<double, 3>& ETA, NominalSearch search, PassResult& out);

// The activity line of the pass and its relative slope.
void finish_pass(int NP, const SourceData& src, PassResult& out);

// All eight passes of one source, with the interpolated kB values and the
// warnings that their interpolations wrote (to be replayed before the pass
// of the same slot).
struct SourcePasses {
  SourceData src;
  Vec<PassResult, MAXKB> pass;   // by kB slot
  SlotD KB;                      // the slots as this source used them
  // The slot of the kB of zero slope, after the trial values; NKB + 1 and
  // NKB + 2 hold the ends of its uncertainty band.
  int NKB = TRIAL_NKB;
  Vec<RecordBuffer, MAXKB> warnings;

  // The slots by their role, so that no reader counts slots: the trial kB
  // values (slots 1 to trials()), the kB of zero slope, and the two ends of
  // its band (the kB values at relative slope + and - its uncertainty).
  enum class Role { trial, zero_slope, band_plus, band_minus };
  Role role(int K) const {
    return K < NKB ? Role::trial : K == NKB ? Role::zero_slope : K == NKB + 1 ? Role::band_plus : Role::band_minus;
  }
  int trials() const { return NKB - 1; }
  int zero_slope_slot() const { return NKB; }
  int last_slot() const { return NKB + 2; }  // the slot of the band's lower end
  const PassResult& trial(int K) const { return pass(K); }
  const PassResult& zero_slope() const { return pass(NKB); }
  const PassResult& band_plus() const { return pass(NKB + 1); }
  const PassResult& band_minus() const { return pass(NKB + 2); }
  PassResult& zero_slope() { return pass(NKB); }
  double kb_zero_slope() const { return KB(NKB); }
  double kb_band_plus() const { return KB(NKB + 1); }
  double kb_band_minus() const { return KB(NKB + 2); }
};

// What a source gives the solution: the kB of zero relative slope (slot
// NKB) with half the width of its uncertainty band (slots NKB + 1 and
// NKB + 2), and the
// activity there with its statistical uncertainty combined with half the
// activity spread over that band.
struct SourceOutcome {
  double SKB = 0, SIGMAK = 0;   // cm/MeV
  double SACT = 0, SSIGMA = 0;  // kBq/g
};
SourceOutcome source_outcome(const SourcePasses& sp);

}  // namespace zeplix
