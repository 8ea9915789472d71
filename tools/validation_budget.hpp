// The coverage study of the uncertainty budget: simulated measurements with
// a known true activity, analysed with the budget and its Monte Carlo
// propagation, and how often each kind of interval holds the truth.
#pragma once

#include <filesystem>
#include <string>

namespace zeplix::validation {

struct CoverageStudy {
  int seeds = 50;    // simulated measurements
  int draws = 200;   // Monte Carlo draws of each
  int threads = 0;   // 0: all hardware threads (the result does not depend on it)
  bool progress = false;  // a progress line on standard error (a terminal)
};

// The study's page (markdown) for the measurements that the generator makes
// in `scratch` from the library of `root`; its histogram goes to
// `plots_dir`/coverage.svg, linked as `plots_link`/coverage.svg.
std::string coverage_study_page(const std::filesystem::path& root, const std::filesystem::path& scratch,
                                const std::filesystem::path& plots_dir, const std::string& plots_link,
                                const CoverageStudy& size);

// The figures of a run of the study, as it wrote them beside its plot;
// present is false when the file is not there.
struct CoverageSummary {
  bool present = false;
  int measurements = 0, draws = 0, monte_carlo_95 = 0, gum_95 = 0, report_1u = 0, report_2u = 0;
  double mean_u_monte_carlo = 0, mean_u_gum = 0, mean_u_report = 0, scatter = 0;
};
CoverageSummary read_coverage_summary(const std::filesystem::path& file);

// The section of the validation page that shows the study's figures (the
// study itself takes minutes, too long for the page's own run inside the
// tests).
std::string coverage_section(const CoverageSummary& summary);

}  // namespace zeplix::validation
