// Diagnostics of a run, from the values that the analysis already has:
// they never change a number of the report. A counting point whose search
// stopped at its step limit, a point whose channels break
// D = AB + BC + AC - 2T by more than counting noise allows, a zero-slope kB
// outside the trial kB values (extrapolated, not interpolated), net rates
// at or below zero, source points that the background file does not cover,
// library entries outside the ranges of real nuclides and cocktails; and a
// failed analysis with the reasons that made it one, from the one verdict
// on results (driver/verdict.hpp).
#pragma once

#include <string>
#include <vector>

#include "driver/verdict.hpp"
#include "export/results.hpp"

namespace zeplix {

// DIFF is flagged when |DIFF| exceeds this many standard uncertainties of
// counting, and is at least DIFF_RESOLUTION: the rates are held in single
// precision, so a DIFF below that is rounding, not counting.
inline constexpr double DIFF_COVERAGE = 3.0;
inline constexpr double DIFF_RESOLUTION = 1e-6;


// The ranges of real beta emitters and liquid scintillation cocktails; a
// library entry outside them is warned (it is most often a value typed in
// another unit). Z and A: whole numbers, 1 <= Z <= 100, Z <= A <= 300. The
// endpoint: 1 keV (the lowest endpoint known is 2.5 keV) to 15 MeV. The
// mean excitation energy of an organic or aqueous cocktail: 0.04 to
// 0.1 keV (toluene 0.0625, water 0.075).
struct PlausibleRange {
  double low, high;
};
inline constexpr PlausibleRange PLAUSIBLE_Z{1, 100};
inline constexpr PlausibleRange PLAUSIBLE_A{1, 300};  // and at least Z
inline constexpr PlausibleRange PLAUSIBLE_ENDPOINT{1, 15000};             // keV
inline constexpr PlausibleRange PLAUSIBLE_EXCITATION_ENERGY{0.04, 0.1};   // keV

// One warning: a code for programs (the exports) and its text in words
// (the summary and the exports). `failure`: one of the reasons why the
// result of its source is no result.
struct Warning {
  std::string code;
  std::string text;
  bool failure = false;
};

struct PointDiagnostics {
  bool converged = true;          // the search ended before its step limit
  double diff_uncertainty = 0;    // standard uncertainty of DIFF from counting
  const char* diff_uncertainty_from = "";  // "repetitions" or "poisson"
  bool diff_inconsistent = false; // |DIFF| beyond DIFF_COVERAGE uncertainties
  bool background = false;        // a background point was subtracted
};

PointDiagnostics point_diagnostics(const RunResults& r, const SourceResult& s,
                                   const PassResult& pass, int IP);

// The zero-slope kB of the source lies outside the range of the trial kB
// values, so it was extrapolated.
bool kb_extrapolated(const RunResults& r, const SourceResult& s);

// Source points without a background point (the background file has fewer
// points); empty when no background file was read.
std::vector<int> points_without_background(const RunResults& r);

// The verdict on a source of the run (driver/verdict.hpp), and whether its
// result is none.
SourceVerdict source_verdict(const RunResults& r, const SourceResult& s);
bool source_failed(const RunResults& r, const SourceResult& s);
// The rows of the efficiency tables whose TDCR or an efficiency is no
// finite number, named by table and row: the failure of such a table.
std::vector<Warning> efficiency_failures(const RunResults& r);
// A run is a failed analysis when an efficiency row is no number, and an
// activity run also when a source failed, or the solution's activity is
// not a finite number above zero or its uncertainty is not finite (or
// there is no solution).
bool analysis_failed(const RunResults& r);

// The warnings of one source, for the batch summary and the exports'
// warning lists: when the source failed, the reasons first (failure set);
// then the report's own warnings and the diagnostics.
std::vector<Warning> source_warnings(const RunResults& r, const SourceResult& s);
// Warnings of the run as a whole (a failed analysis, points without
// background, implausible library entries, a measurement of another
// radionuclide, inputs that differ from their digest list).
std::vector<Warning> run_warnings(const RunResults& r);

}  // namespace zeplix
