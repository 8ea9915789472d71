// Diagnostics of a run, from the values that the analysis already has:
// they never change a number of the report. A counting point whose search
// stopped at its step limit, a point whose channels break
// D = AB + BC + AC - 2T by more than counting noise allows, a zero-slope kB
// outside the trial kB values (extrapolated, not interpolated), and source
// points that the background file does not cover.
#pragma once

#include <string>
#include <vector>

#include "export/results.hpp"

namespace zeplix {

// DIFF is flagged when |DIFF| exceeds this many standard uncertainties of
// counting, and is at least DIFF_RESOLUTION: the rates are held in single
// precision, so a DIFF below that is rounding, not counting.
inline constexpr double DIFF_COVERAGE = 3.0;
inline constexpr double DIFF_RESOLUTION = 1e-6;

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

// The diagnostics of one source in words, for the batch summary and the
// exports' warning lists (the report's own warnings first).
std::vector<std::string> source_warnings(const RunResults& r, const SourceResult& s);
// Warnings of the run as a whole (points without background, inputs that
// differ from their digest list).
std::vector<std::string> run_warnings(const RunResults& r);

}  // namespace zeplix
