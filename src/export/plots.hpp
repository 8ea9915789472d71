// SVG pictures of a run: for every source of an activity run the point
// activities against TDCR with the fitted lines, and the relative slope
// against kB with the interpolation curve; the efficiency table (D and T
// efficiencies against TDCR for each kB) of every run that printed one.
#pragma once

#include <string>
#include <vector>

#include "export/results.hpp"
#include "export/svg.hpp"

namespace zeplix {

// The name of what was measured: the radionuclide, or for a mixture its
// members ("mixture Sr-90 + Y-90").
std::string emitter_name(const RunResults& results);
// The date that the source file states (its second line), trimmed; empty
// in efficiency mode.
std::string stated_measurement_date(const RunResults& results);
// The run's identity in one line: what was measured, the measurement date
// and the program's version; the footer of every plot and printed page.
std::string run_identity(const RunResults& results);

// The charts of a run, each with the file name it is written under:
// source-NN-activity.svg, source-NN-slope.svg, efficiency.svg.
struct NamedChart {
  std::string file;
  Chart chart;
};
std::vector<NamedChart> run_charts(const RunResults& results);

// Whether `file` (a name without directory) is one that write_plots writes:
// a run's folder holds only its own charts, and only these are removed.
bool is_plot_file_name(const std::string& file);

// Creates `dir` if needed and writes every chart; returns an empty string,
// or why a file could not be written.
std::string write_plots(const RunResults& results, const std::string& dir);

}  // namespace zeplix
