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
  std::string json, csv, plots, html, pdf;
};

// What a batch run with an uncertainty budget leads its solution line with.
struct BudgetHeadline {
  double activity = 0;               // at the reference time, kBq/g
  double standard_uncertainty = 0;   // u_c
  double expanded_uncertainty = 0;   // U = k u_c
  double coverage_factor = 0;        // k (95 %, Student t)
  double dof = 0;                    // effective degrees of freedom
  std::string reference_time;        // ISO 8601, UTC
  std::string between_sources;       // "propagated" or "scatter"
};

// `choices` names the physics of the run that is not the model's own (one
// line each, after the input files); none for the model as it is.
void print_run_header(std::ostream& out, const RunTrace& trace,
                      const std::vector<std::string>& choices = {});
void print_batch_summary(std::ostream& out, const RunResults& results,
                         const OutputsWritten& outputs, const BudgetHeadline* budget = nullptr);

}  // namespace zeplix
