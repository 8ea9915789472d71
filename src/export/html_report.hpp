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
#include "export/html_report_info.hpp"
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
  // Who corrected the figure to the reference time, with the half-life used
  // ("corrected for decay by the budget, half-life 12.32 a (u 0.02 a)"), or
  // that nothing was.
  std::string reference_origin;
  bool fixed_kb = false;       // the one kB of --fixed-kb, not each source's interpolated kB
  // The measurement model of the budget, one line, and what it assumes.
  std::string model;
  // The Monte Carlo's verdict on the GUM interval (GUM Supplement 1, clause
  // 8), when one ran: the headline follows it.
  struct MonteCarlo {
    long long draws = 0;
    bool adaptive = false;       // --monte-carlo auto: draws until the tolerance was reached
    bool stabilised = true;      // the adaptive run reached its tolerance
    double tolerance = 0;        // delta of the comparison, kBq/g
    double seconds = 0;          // time taken
    bool validated = false;
    double low = 0, high = 0;    // the shortest coverage interval
    double symmetric_low = 0, symmetric_high = 0;  // the probabilistically symmetric one
    double mean = 0, uncertainty = 0;
  };
  std::optional<MonteCarlo> monte_carlo;
  HtmlWriter section;          // the budget table, the Monte Carlo result and their plots
};

// The document, UTF-8. The analysis time shown is the trace's (from
// SOURCE_DATE_EPOCH when it is set), so the same run gives the same bytes.
// `identity`, when given, is the report's identity (--report-info); a
// report without it says on page 1 that it is a draft.
std::string html_report(const RunResults& results, const ReportBudget* budget,
                        const ReportIdentity* identity = nullptr);

// Writes html_report to `path` whole or not at all; returns an empty
// string, or why the file could not be written.
std::string write_html_report(const RunResults& results, const ReportBudget* budget,
                              const std::string& path, const ReportIdentity* identity = nullptr);

}  // namespace zeplix
