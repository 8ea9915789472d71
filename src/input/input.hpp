// Input data: the nuclide and scintillator library with the run parameters,
// and the measurement files with the net count rates built from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/answers.hpp"
#include "support/corrections.hpp"
#include "input/reads.hpp"
#include "types/capacities.hpp"
#include "output/io.hpp"

namespace zeplix {

// The library file could not be opened: the driver shows
// " *** The DONNE.TAB file do not exist !!!" and the process ends (status 0).
struct LibraryMissing {};

// library.cpp. `LIBRARY` is the path of the library file, "DONNE.TAB" in
// the dialog; the file itself and every answer come from `answers`.
void PARAM(Io& io, AnswerSource& answers, const std::string& LIBRARY, int IEFF, int& IPRINT,
           float& NA, float& NM, int& ISIGNE, float& EMAX, int& IFORBN, float& R, float& H,
           float& RO, float& ZA, float& EJ, double& DEL, int& NCAN, SlotD& KB, int& NKB);

// measurements.cpp

// A measurement set: NS sources of NP counting points, with the net count
// rates COUNT (cps/mg) and their uncertainties ERRC by channel, point and
// source.
struct MeasurementSet {
  int NS = 0, NP = 0;
  SourceF MASS, T;   // mg, s
  SourceI NR;        // repetitions of each point
  Rates COUNT, ERRC;
};

// The five counts of one record of a counting file: AB, BC, AC, T, D.
using CountRecord = Vec<double, MAXCH>;

// The counts of a measurement record by record, as the files hold them,
// before any rate is formed: what the uncertainty budget redraws and
// propagates.
struct BackgroundCounts {
  bool present = false;
  ImportCorrections corrections;  // what the import corrected, from the file's line 3
  float TMP = 0;   // counting time of one repetition, s
  int NREPS = 0;   // repetitions per point
  int NP = 0;      // points in the file
  std::vector<std::vector<CountRecord>> record;  // [point][repetition]
};
struct SourceCounts {
  float MASS = 0;  // mg
  float T = 0;     // counting time of one repetition, s
  int NR = 0;
  std::vector<std::vector<CountRecord>> record;  // [point][repetition]
};
struct MeasurementCounts {
  int NP = 0;
  // What the import corrected in the source records, as the source file's
  // line 3 records it: a later step never makes such a correction again.
  ImportCorrections corrections;
  BackgroundCounts background;
  std::vector<SourceCounts> source;  // NS entries
};

// The mean background count rate SXMP of channel J at point L (1-based),
// cps: each count over NREPS x TMP, summed in record order; zero beyond the
// background's points and when there is none.
double background_rate(const BackgroundCounts& bg, int J, int L);

// The net count rates per unit mass COUNT and their uncertainties ERRC of
// the counts `m`, by the arithmetic of the dialog's reader (the same
// routine forms them there), with NS, NP, MASS, T and NR.
MeasurementSet net_rates(const MeasurementCounts& m);
// The same for a background and sources of NP points held apart.
MeasurementSet net_rates(const BackgroundCounts& background, const std::vector<SourceCounts>& sources, int NP);

// What the measurement files say beyond the net rates, kept for the
// traceability of a run, its diagnostics and its uncertainty budget; never
// used by the analysis.
struct MeasurementHead {
  std::string NOMFIC, NUCL, DATE, INFS;  // lines 1 to 3 of a file
};
struct MeasurementDetails {
  MeasurementHead source_head;
  bool background = false;       // a background file was read
  MeasurementHead background_head;
  int background_points = 0;     // NP of the background file
  int background_repetitions = 0;
  float background_time = 0;     // s, one repetition
  Mat<double, MAXCH, MAXP> background_rates{};  // SXMP: mean background rate by channel and point, cps
  // By point and source: the standard uncertainty of DIFF from counting
  // statistics, and whether it comes from the scatter of the repetitions
  // (true) or from Poisson statistics of one repetition's counts (false).
  Mat<double, MAXP, MAXS> diff_uncertainty{};
  Mat<bool, MAXP, MAXS> diff_from_scatter{};
  // Every record of both files as read.
  MeasurementCounts counts;
  // Points whose net rates no counter can register: a triple rate above a
  // double rate by more than counting allows, or a TDCR (T/D) above 1.
  struct PointWarning {
    int source = 0, point = 0;
    std::string code;  // "triple_above_double" or "tdcr_above_one"
    std::string text;
  };
  std::vector<PointWarning> point_warnings;
};

// Why a measurement file is refused: the file, where in it (a source, a
// point of that source, or the file as a whole when both are 0), what it
// holds there and the limit that this breaks.
struct MeasurementRefusal {
  std::string file;
  int source = 0;
  int point = 0;
  std::string problem;  // for example "13 sources", "a net rate of zero in channel D"
  std::string limit;    // for example "at most 12 are allowed"; may be empty
  // The reason as the dialog shows it after the file's name, for example
  // "source 2, point 3 has a net rate of zero in channel D (it must not be zero)".
  std::string reason() const;
};

// Reads the background file (none when `background` is empty) and the
// source file as the dialog does, without asking anything; returns the
// first refusal, or nothing with `set` filled.
std::optional<MeasurementRefusal> read_measurement_files(const std::string& background,
                                                         const std::string& sources,
                                                         MeasurementSet& set);
// The same for files that were read before (`background` null for none):
// each is read from its start, and is left as it was. The activity line
// needs MIN_POINTS counting points; an analysis at one given kB
// (`min_points` 1) takes fewer.
inline constexpr int MIN_POINTS = 3;
std::optional<MeasurementRefusal> read_measurement_files(const FileLines* background,
                                                         const FileLines& sources,
                                                         MeasurementSet& set,
                                                         MeasurementDetails* details = nullptr,
                                                         int min_points = MIN_POINTS);

// The background question, the files and the net rates; the files and the
// answers come from `answers`. Returns the refusal of a file when the
// answer source does not ask again after one (nothing is then written to
// the report or stored in the results).
std::optional<MeasurementRefusal> DATAEXP(Io& io, AnswerSource& answers, int& NS,
                                          SourceF& MASS, SourceF& T, int& NP, SourceI& NR,
                                          Rates& COUNT, Rates& ERRC);

}  // namespace zeplix
