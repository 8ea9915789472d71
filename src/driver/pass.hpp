// One kB pass of one source: the quenching table of its kB, the
// figure-of-merit search of every counting point, the point activities and
// the activity line; and what a source's eight passes give the solution.
//
// Each routine reads the run's parameters, its spectrum grid and the
// source's rates and writes only the pass record it is given, so the
// searches can run in any order, on several threads.
#pragma once

#include <array>
#include <memory>

#include "driver/run_inputs.hpp"
#include "input/input.hpp"
#include "records/channel.hpp"
#include "types/pass_records.hpp"

namespace zeplix {

// Fills `src` for source IS from the measurement set.
void load_source(const MeasurementSet& set, int IS, SourceData& src);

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
// The tables of the trial kB values of a run (on the heap: 37 KB).
std::unique_ptr<const QuenchingTables> trial_quenching_tables(const RunParameters& p,
                                                              const SpectrumGrid& g);

// The quenching table of the pass's kB: copied from `tables` when it holds
// the table of that kB for these parameters and grid, else computed.
void prepare_pass(const RunParameters& p, const SpectrumGrid& g, double XKB, PassResult& out,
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

// The search and the point activity of counting point IP, from the fixed
// starting simplex of the dialog.
void compute_point(const RunParameters& p, const SpectrumGrid& g, const SourceData& src, int IP,
                   PassResult& out);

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
StartedSearch compute_point_from(const RunParameters& p, const SpectrumGrid& g, const SourceData& src,
                                 int IP, const std::array<double, 3>& ETA, NominalSearch search,
                                 PassResult& out);

// The activity line of the pass and its relative slope.
void finish_pass(int NP, const SourceData& src, PassResult& out);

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

}  // namespace zeplix
