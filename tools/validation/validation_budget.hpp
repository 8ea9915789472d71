// The coverage study of the uncertainty budget: simulated measurements with
// a known true activity, with and without a scatter between sources beyond
// the declared one, analysed with the budget (the three evaluations of the
// effects that vary between sources) and the Monte Carlo propagation of the
// default, and how often each interval holds the truth.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zeplix::validation {

struct CoverageStudy {
  int seeds = 200;   // simulated measurements per design
  int draws = 50;    // Monte Carlo draws of each measurement's default evaluation (0: none)
  // The first generator seed of the study's block (see seed_of): a block
  // no test uses, fixed before its figures are looked at.
  unsigned seed_base = 900000;
  int threads = 0;   // 0: all hardware threads (the result does not depend on it)
  bool progress = false;  // a progress line on standard error (a terminal)
};

// The study's page (markdown) for the measurements that the generator makes
// in `scratch` from the library of `root`; its plot goes to
// `plots_dir`/coverage.svg, linked as `plots_link`/coverage.svg, and its
// figures to `plots_dir`/summary.txt.
std::string coverage_study_page(const std::filesystem::path& root, const std::filesystem::path& scratch,
                                const std::filesystem::path& plots_dir, const std::string& plots_link,
                                const CoverageStudy& size);

// The same page and plot again from the figures that a run of the study
// wrote to `plots_dir`/summary.txt (after a change of the page's text).
std::string coverage_page_from_summary(const std::filesystem::path& plots_dir, const std::string& plots_link);

// One row of the study: a case (nuclide, undeclared scatter between
// sources, number of sources), an evaluation of the effects that vary
// between sources, an interval.
struct CoverageRow {
  std::string nuclide;
  double overdispersion = 0;  // relative standard deviation, undeclared
  int sources = 0;
  std::string evaluation;  // "scatter-t", "propagated", "scatter"
  std::string interval;    // "GUM", "Monte Carlo"
  int holds = 0, measurements = 0;
  double mean_u2 = 0;      // mean of u^2 over the measurements, (kBq/g)^2
  double variance = 0;     // observed variance of the results, (kBq/g)^2
  double mean_expanded = 0;  // mean half width of the interval, kBq/g
  bool u_defined = true;   // false: a Student t law without a variance
};

// What the study found of a case beside its intervals: the mean deviation
// of the results from the truth (%, with its standard error) beside the
// budget's own estimate of that bias, and how often
// the consistency test fired at 5 % (and the chi-squared law that takes the
// uncertainties as exact).
struct CoverageCase {
  std::string nuclide;
  double overdispersion = 0;
  int sources = 0;
  double deviation = 0, deviation_se = 0;
  int fired = 0, fired_exact = 0;
  double predicted = 0;  // the budget's mean second-order estimate of the bias, %
};

// The figures of a run of the study, as it wrote them beside its plot;
// present is false when the file is not there.
struct CoverageSummary {
  bool present = false;
  int measurements = 0, draws = 0, threads = 0;
  unsigned seed_base = 0;
  double wall_seconds = 0;
  std::vector<CoverageRow> rows;
  std::vector<CoverageCase> cases;
};
CoverageSummary read_coverage_summary(const std::filesystem::path& file);

// The section of the validation page that shows the study's figures (the
// study itself takes many minutes, too long for the page's own run inside
// the tests).
std::string coverage_section(const CoverageSummary& summary);

}  // namespace zeplix::validation
