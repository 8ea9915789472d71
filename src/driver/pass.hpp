// The kB passes of the sources: the figure-of-merit search of every
// counting point, the point activities and the activity line.
//
// Computing reads the run state and writes only the results below, so the
// searches can run in any order, on several threads, and are printed
// afterwards in the order of the run, with the same bytes.
#pragma once

#include <functional>
#include <memory>

#include "driver/run_state.hpp"
#include "types/pass_records.hpp"
#include "records/channel.hpp"

namespace zeplix {

// Fills `src` for source IS from the measurement set.
void load_source(const RunState& st, int IS, SourceData& src);

// The quenching tables FE of the trial kB values of a run (slots 1 to
// NKB - 1), built once and read by every source of the run and, in the
// budget, by every draw, instead of being built again for each. With each
// table it keeps every input that FJON reads, so that a table is only
// taken for the same kB, stopping power, wall effect, grid and scintillator.
struct QuenchingTables {
  struct Key {
    double XKB = 0;
    QuenchingChoice quenching;  // the stopping power and the wall effect
    int NCAN = 0;
    float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
    bool operator==(const Key&) const = default;
  };
  int count = 0;  // tables held, in slots 1 .. count
  Grid EB;        // the grid of every table
  Vec<Key, MAXKB> key;
  Vec<Grid, MAXKB> FE;
};
// The tables of the trial kB values of `st` (on the heap: 37 KB).
std::unique_ptr<const QuenchingTables> trial_quenching_tables(const RunState& st);

// The quenching table of the pass's kB: copied from `tables` when it holds
// the table of that kB for this run state, else computed.
void prepare_pass(const RunState& st, double XKB, PassResult& out,
                  const QuenchingTables* tables = nullptr);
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

// The search and the point activity of counting point IP.
void compute_point(const RunState& st, const SourceData& src, int IP, PassResult& out);
// The activity line of the pass and its relative slope.
void finish_pass(const RunState& st, const SourceData& src, PassResult& out);

// All eight passes of one source, with the interpolated kB values and the
// warnings that their interpolations wrote (to be replayed before the pass
// of the same slot).
struct SourcePasses {
  SourceData src;
  Vec<PassResult, MAXKB> pass;   // by kB slot
  SlotD KB;                      // the slots as this source used them
  Vec<RecordBuffer, MAXKB> warnings;
};

// What a source gives the solution: the kB of zero relative slope (slot 6)
// with half the width of its uncertainty band (slots 7 and 8), and the
// activity there with its statistical uncertainty combined with half the
// activity spread over that band.
struct SourceOutcome {
  double SKB = 0, SIGMAK = 0;   // cm/MeV
  double SACT = 0, SSIGMA = 0;  // kBq/g
};
SourceOutcome source_outcome(const SourcePasses& sp);

// How far analyse_sources has got: kB passes finished and figure-of-merit
// searches done, over all sources.
struct PassProgress {
  int sources = 0;
  int passes_done = 0, passes_total = 0;
  int searches_done = 0, searches_total = 0;
};
using ProgressFn = std::function<void(const PassProgress&)>;

// Called with the number of a source whose passes are all computed.
using SourceReadyFn = std::function<void(int IS)>;

// Runs every pass of every source on `threads` threads (1: in the calling
// thread, in the order of a sequential run). `out` has NS entries.
// `ready`, when set, is called from the calling thread for source 1, 2, ...
// NS in this order, each as soon as that source is complete, while the
// later sources may still be computed; it may change `st` (the computation
// works on a copy of it). `progress`, when set, is called from the calling
// thread only: after each task it runs, or while it waits, and once at the
// end with everything done.
void analyse_sources(const RunState& st, int threads, Vec<SourcePasses, MAXS>& out,
                     const ProgressFn& progress = {}, const SourceReadyFn& ready = {});

}  // namespace zeplix
