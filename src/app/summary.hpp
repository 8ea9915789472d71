// What a batch run prints on standard output: a short run header (program,
// time of the analysis, the input files' identities) and the answer (per
// source the activity and kB with their standard uncertainties and the
// warnings; the solution's mean activity; where the report and the exports
// went). The dialog's console transcript is kept apart (--transcript).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "export/measured_value.hpp"
#include "export/results.hpp"

namespace zeplix {

// Where the outputs of the run went, in the order they are listed.
struct OutputsWritten {
  std::string report;      // the report file, or "the printer ..."
  std::string transcript;  // empty: none
  std::string json, csv, plots, html;
};

void print_run_header(std::ostream& out, const RunTrace& trace);
void print_batch_summary(std::ostream& out, const RunResults& results,
                         const OutputsWritten& outputs);

}  // namespace zeplix
