// The results of a run as CSV files in one directory (layout in
// docs/export.md): run.csv, and for an activity run sources.csv,
// passes.csv, points.csv, solution.csv and conclusions.csv; efficiency.csv
// for every run; runs.csv for measurement files with their run table.
#pragma once

#include <string>

#include "export/results.hpp"

namespace zeplix {

// A number in full precision: the shortest text that reads back as the same
// double ("nan", "inf" or "-inf" when it is not finite).
std::string csv_number(double v);
// A single-precision value as stated: the shortest decimal that reads back
// to the same float (a mass read as 21.14 is written 21.14, not as the
// float's exact value 21.139999389648438).
std::string csv_stated(float v);
// A text field, quoted when it holds a comma, a quote or a line end.
std::string csv_text(const std::string& s);

// Whether `file` (a name without directory) is one that write_results_csv
// writes: a run's folder holds only its own files, and only these are
// removed.
bool is_csv_file_name(const std::string& file);

// Creates `dir` if needed and writes the files; returns an empty string, or
// why a file could not be written.
std::string write_results_csv(const RunResults& results, const std::string& dir);

}  // namespace zeplix
