// The report of one analysis as a single self-contained HTML5 document: the
// result with the run's warnings first, the uncertainty budget when one was
// made, every source with its fits, points and plots, the efficiency tables,
// and the traceability of the run. Styles are inline, the plots are inline
// SVG, nothing is fetched and no script is needed; a print style sheet lays
// it out on A4 pages. It is drawn from the same result records as the JSON.
#pragma once

#include <optional>
#include <string>

#include "export/html.hpp"
#include "export/results.hpp"

namespace zeplix {

// What the uncertainty budget (which sits above the exports) gives the
// report: the figures that lead the result, and its own section, written
// with HtmlWriter from the budget's records.
struct ReportBudget {
  double value = 0;            // y, kBq/g at the reference time
  double uncertainty = 0;      // u_c
  double dof = 0;              // effective degrees of freedom (infinite: none)
  double coverage_factor = 0;  // k
  double expanded = 0;         // U = k u_c
  double probability = 0.95;
  std::string reference_time;  // UTC, ISO 8601; empty: none given
  bool fixed_kb = false;       // the one kB of --fixed-kb, not each source's interpolated kB
  HtmlWriter section;          // the budget table, the Monte Carlo result and their plots
};

// The document, UTF-8. The analysis time shown is the trace's (from
// SOURCE_DATE_EPOCH when it is set), so the same run gives the same bytes.
std::string html_report(const RunResults& results, const ReportBudget* budget);

// Writes html_report to `path` whole or not at all; returns an empty
// string, or why the file could not be written.
std::string write_html_report(const RunResults& results, const ReportBudget* budget,
                              const std::string& path);

}  // namespace zeplix
