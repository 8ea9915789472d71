#include "app/summary.hpp"

#include "support/strings.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "driver/driver.hpp"
#include "export/diagnostics.hpp"
#include "export/measured_value.hpp"
#include "export/text.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix {

namespace {

// Text from a file or the command line for a terminal: valid UTF-8, with
// control characters shown as '?', so that no name can move the cursor, and
// bidirectional formatting characters replaced, so that none reorders the line.
std::string printable(const std::string& s) {
  std::string t = without_bidi_controls(valid_utf8(s));
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return t;
}

std::string shown(double v) {
  return formatted("%g", v);
}

// What the run table beside a measurement file says of its runs as a
// whole: the counter's settings (once, when every run has the same) and the
// decay correction.
std::string counting_runs_line(const RunTableTrace& t) {
  if (t.status != "matches") return t.file + " is not used: " + t.problem;
  const import::RunTable& table = t.table;
  std::string line = std::to_string(table.runs.size()) + " counting runs in " + t.file;
  const auto setting = [](const import::RunRecord& r) {
    if (!r.window) return std::string();
    return "coincidence window " + std::to_string(*r.window) +
           (r.window_ns ? " (" + shown(*r.window_ns) + " ns)" : std::string()) + ", dead time " +
           (r.dead_time ? std::to_string(*r.dead_time) : std::string("?")) +
           (r.dead_time_ns ? " (" + shown(*r.dead_time_ns) + " ns)" : std::string());
  };
  if (!table.runs.empty()) {
    const std::string first = setting(table.runs.front());
    bool same = true;
    for (const import::RunRecord& r : table.runs) same = same && setting(r) == first;
    line += !same ? ", settings that differ between the runs"
            : first.empty() ? ", no counter settings (a generic table)"
                            : ", " + first;
  }
  if (table.decay)
    line += "; rates decay-corrected to " + iso_utc(table.decay->reference_time) + " (half-life " +
            shown(table.decay->half_life) + " s)";
  return line;
}

}  // namespace

void print_run_header(std::ostream& out, const RunTrace& t, const std::vector<std::string>& choices) {
  out << "zeplix7 " << t.program_version << ", analysis of "
      << t.analysis_time << '\n';
  for (const InputFileTrace& in : t.inputs) {
    // The role in 11 columns, or followed by one blank when it is longer.
    out << "  " << formatted("%-10.30s ", in.role.c_str()) << printable(in.name) << ", " << in.size
        << " bytes, SHA-256 " << in.sha256 << '\n';
    if (in.inputs) {
      int verified = 0;
      for (const ListedFile& e : in.inputs->entries) verified += e.status == "verified";
      out << "  " << std::string(11, ' ') << "made from the " << in.inputs->entries.size()
          << " files listed in " << printable(in.inputs->file) << " (" << verified
          << " checked against their digest)\n";
    }
    if (in.runs) out << "  " << std::string(11, ' ') << printable(counting_runs_line(*in.runs)) << '\n';
  }
  for (const std::string& c : choices) out << "  physics    " << printable(c) << '\n';
  // Shown at once, before the run: a long run says first what it analyses.
  out.flush();
}

namespace {

void print_warnings(std::ostream& out, const std::vector<std::string>& warnings,
                    const char* indent) {
  for (const std::string& w : warnings) out << indent << "warning: " << printable(w) << '\n';
}

// The reasons of a failure on one line ("failed: ..."), then the other
// warnings one a line.
void print_warnings(std::ostream& out, const std::vector<Warning>& warnings, const char* indent) {
  std::string reasons;
  for (const Warning& w : warnings)
    if (w.failure) reasons += (reasons.empty() ? "" : "; ") + w.text;
  if (!reasons.empty()) out << indent << "failed: " << printable(reasons) << '\n';
  for (const Warning& w : warnings)
    if (!w.failure) out << indent << "warning: " << printable(w.text) << '\n';
}

// The solution's activity at the reference time with its combined and
// expanded uncertainties, as the budget gives them: the value and both
// uncertainties to the decimals that leave two significant digits of u_c.
void print_budget_headline(std::ostream& out, const BudgetHeadline& budget) {
  const double u = budget.standard_uncertainty;
  const int places =
      u > 0 && std::isfinite(u) ? std::clamp(1 - static_cast<int>(std::floor(std::log10(u))), 0, 12) : 6;
  // The effective degrees of freedom as the budget prints them.
  const std::string dof = !std::isfinite(budget.dof) ? "infinite"
                          : budget.dof > 1000        ? "more than 1000"
                                                     : formatted("%.1f", budget.dof);
  out << printable(formatted("  solution   activity %.*f kBq/g at %s", places, budget.activity,
                             budget.reference_time.c_str()))
      << '\n';
  out << printable(formatted(
             "             combined standard uncertainty u_c = %.*f kBq/g, expanded uncertainty U = %.*f "
             "kBq/g (k = %.3f, 95 %%, %s effective degrees of freedom; between sources: %s)",
             places, u, places, budget.expanded_uncertainty, budget.coverage_factor, dof.c_str(),
             budget.between_sources.c_str()))
      << '\n';
}

// The solution as the report gives it, and the spreads its conclusions flag.
void print_solution(std::ostream& out, const RunResults& r, const BudgetHeadline* budget) {
  const SolutionResult& sol = *r.solution;
  if (budget) print_budget_headline(out, *budget);
  const std::size_t NS = r.sources.size();
  const double relative = sol.activity != 0 ? 100.0 * sol.activity_uncertainty / std::fabs(sol.activity) : 0.0;
  const std::string rel = std::isfinite(relative) ? formatted("%.2g %%", relative) : "not a number";
  out << (budget ? "  report's   " : "  solution   ") << "activity "
      << with_uncertainty(sol.activity, sol.activity_uncertainty) << " kBq/g (relative " << rel << "), mean of "
      << NS << " source" << (NS == 1 ? " ± its own uncertainty" : "s")
      << (NS == 1 ? std::string()
                  : " ± the standard deviation of their mean, " + std::to_string(NS - 1) + " degree" +
                        (NS == 2 ? "" : "s") + " of freedom")
      << '\n';
  for (const Conclusion& c : sol.conclusions)
    if (c.flag && (c.name == "activity_spread" || c.name == "kb_spread"))
      print_warnings(out, {c.name == "activity_spread"
                               ? "the activities of the sources spread beyond the report's threshold"
                               : "the kB values of the sources spread beyond the report's threshold"},
                     "             ");
}

// An activity run: each source, the run's warnings, the solution, and
// whether the analysis failed.
void print_activity(std::ostream& out, const RunResults& r, const BudgetHeadline* budget) {
  const RunInfo& in = r.info;
  out << printable(in.radionuclide) << " in " << printable(in.scintillator) << ": " << r.sources.size()
      << " source" << (r.sources.size() == 1 ? "" : "s") << " of " << r.points << " counting points\n";
  for (const SourceResult& s : r.sources) {
    out << formatted("  source %2d  ", s.number) << "activity "
        << with_uncertainty(s.activity, s.activity_uncertainty) << " kBq/g, kB "
        << with_uncertainty(s.kb, s.kb_uncertainty) << " cm/MeV\n";
    print_warnings(out, source_warnings(r, s), "             ");
  }
  // The failure of the run is the closing line's.
  std::vector<Warning> whole = run_warnings(r);
  std::erase_if(whole, [](const Warning& x) { return x.code == "analysis_failed"; });
  print_warnings(out, whole, "  ");
  if (r.solution) print_solution(out, r, budget);
  if (analysis_failed(r))
    out << "  FAILED ANALYSIS: no result (the lines \"failed:\" say why; exit status "
        << EXIT_FAILED_ANALYSIS << ")\n";
  out << (budget ? "  Every other uncertainty is a standard uncertainty (k = 1).\n"
                 : "  Every uncertainty is a standard uncertainty (k = 1).\n");
}

// An efficiency run: its rows and tables, and the warnings on the library
// entries (against the ranges of real nuclides and cocktails).
void print_efficiency(std::ostream& out, const RunResults& r) {
  std::size_t tables = 0;
  int last = -1;
  for (const EfficiencyRow& e : r.efficiency)
    if (e.table != last) ++tables, last = e.table;
  out << printable(r.info.radionuclide) << " in " << printable(r.info.scintillator) << ": " << r.efficiency.size()
      << " efficiency rows in " << tables << " table" << (tables == 1 ? "" : "s") << '\n';
  print_warnings(out, run_warnings(r), "  ");
  if (analysis_failed(r))
    out << "  FAILED: rows without a number (the lines \"failed:\" name them; exit status " << EXIT_FAILED_ANALYSIS
        << ")\n";
}

void print_outputs(std::ostream& out, const OutputsWritten& w) {
  out << "  report     " << printable(w.report) << '\n';
  if (!w.transcript.empty()) out << "  transcript " << printable(w.transcript) << '\n';
  if (!w.json.empty()) out << "  JSON       " << printable(w.json) << '\n';
  if (!w.csv.empty()) out << "  CSV        " << printable(w.csv) << '\n';
  if (!w.plots.empty()) out << "  plots      " << printable(w.plots) << '\n';
  if (!w.html.empty()) out << "  HTML       " << printable(w.html) << '\n';
  if (!w.pdf.empty()) out << "  PDF        " << printable(w.pdf) << '\n';
}

}  // namespace

void print_batch_summary(std::ostream& out, const RunResults& r, const OutputsWritten& w,
                         const BudgetHeadline* budget) {
  out << '\n';
  if (r.info.mode == RunMode::activity)
    print_activity(out, r, budget);
  else
    print_efficiency(out, r);
  print_outputs(out, w);
}

}  // namespace zeplix
