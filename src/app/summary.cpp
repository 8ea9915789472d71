#include "app/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "driver/driver.hpp"
#include "export/diagnostics.hpp"
#include "export/measured_value.hpp"
#include "export/text.hpp"

namespace zeplix {

namespace {

// Text from a file or the command line for a terminal: valid UTF-8, with
// control characters shown as '?', so that no name can move the cursor.
std::string printable(const std::string& s) {
  std::string t = valid_utf8(s);
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return t;
}

}  // namespace

void print_run_header(std::ostream& out, const RunTrace& t) {
  out << "zeplix7 " << t.program_version << ", analysis of "
      << t.analysis_time << '\n';
  for (const InputFileTrace& in : t.inputs) {
    char label[16];
    std::snprintf(label, sizeof label, "%-11s", in.role.c_str());
    out << "  " << label << printable(in.name) << ", " << in.size << " bytes, SHA-256 " << in.sha256
        << '\n';
    if (in.inputs) {
      int verified = 0;
      for (const ListedFile& e : in.inputs->entries) verified += e.status == "verified";
      out << "  " << std::string(11, ' ') << "made from the " << in.inputs->entries.size()
          << " files listed in " << printable(in.inputs->file) << " (" << verified
          << " checked against their digest)\n";
    }
  }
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

}  // namespace

void print_batch_summary(std::ostream& out, const RunResults& r, const OutputsWritten& w) {
  const RunInfo& in = r.info;
  out << '\n';
  if (in.mode == "activity") {
    out << printable(in.radionuclide) << " in " << printable(in.scintillator) << ": "
        << r.sources.size() << " source" << (r.sources.size() == 1 ? "" : "s") << " of "
        << r.points << " counting points\n";
    for (const SourceResult& s : r.sources) {
      char head[32];
      std::snprintf(head, sizeof head, "  source %2d  ", s.number);
      out << head << "activity " << with_uncertainty(s.activity, s.activity_uncertainty)
          << " kBq/g, kB " << with_uncertainty(s.kb, s.kb_uncertainty) << " cm/MeV\n";
      print_warnings(out, source_warnings(r, s), "             ");
    }
    // The failure of the run is the closing line's.
    std::vector<Warning> whole = run_warnings(r);
    std::erase_if(whole, [](const Warning& x) { return x.code == "analysis_failed"; });
    print_warnings(out, whole, "  ");
    if (r.solution) {
      const SolutionResult& sol = *r.solution;
      char rel[48];
      const double relative =
          sol.activity != 0 ? 100.0 * sol.activity_uncertainty / std::fabs(sol.activity) : 0.0;
      if (std::isfinite(relative))
        std::snprintf(rel, sizeof rel, "%.2g %%", relative);
      else
        std::snprintf(rel, sizeof rel, "not a number");
      out << "  solution   activity " << with_uncertainty(sol.activity, sol.activity_uncertainty)
          << " kBq/g (relative " << rel << "), mean of " << r.sources.size() << " source"
          << (r.sources.size() == 1 ? "" : "s") << '\n';
      for (const Conclusion& c : sol.conclusions)
        if (c.flag && (c.name == "activity_spread" || c.name == "kb_spread"))
          print_warnings(out, {c.name == "activity_spread"
                                   ? "the activities of the sources spread beyond the report's threshold"
                                   : "the kB values of the sources spread beyond the report's threshold"},
                         "             ");
    }
    if (analysis_failed(r))
      out << "  FAILED ANALYSIS: no finite activity above zero with a finite uncertainty (exit status "
          << EXIT_FAILED_ANALYSIS << ")\n";
    out << "  Every uncertainty is a standard uncertainty (k = 1).\n";
  } else {
    std::size_t tables = 0;
    int last = -1;
    for (const EfficiencyRow& e : r.efficiency)
      if (e.table != last) ++tables, last = e.table;
    out << printable(in.radionuclide) << " in " << printable(in.scintillator) << ": "
        << r.efficiency.size() << " efficiency rows in " << tables << " table"
        << (tables == 1 ? "" : "s") << '\n';
  }
  out << "  report     " << printable(w.report) << '\n';
  if (!w.transcript.empty()) out << "  transcript " << printable(w.transcript) << '\n';
  if (!w.json.empty()) out << "  JSON       " << printable(w.json) << '\n';
  if (!w.csv.empty()) out << "  CSV        " << printable(w.csv) << '\n';
  if (!w.plots.empty()) out << "  plots      " << printable(w.plots) << '\n';
  if (!w.html.empty()) out << "  HTML       " << printable(w.html) << '\n';
}

}  // namespace zeplix
