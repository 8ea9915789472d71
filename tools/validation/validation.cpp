// zeplix-validation: writes the validation page (validation.md) and its
// plots (validation/*.svg) into a directory. Part A sets stages of the model
// beside independent references read from data/ (evaluated spectra, peer
// Monte Carlo efficiency curves) or cited beside their values (ESTAR); part
// B checks the whole analysis against the program's own model. Everything
// is computed with the program's own routines as they are (SPECTB, the
// stopping power of BIRKS, FJON, EFFIC2, and the program's one analysis of
// a measurement, `analyse`, called in-process as the dialog's activity run
// calls it).
//
//   zeplix-validation --root SOURCE_TREE --out DIRECTORY
//
// The output depends on nothing but the source tree: fixed seeds, fixed
// formatting, no dates, one thread. `make validation` writes docs/; a test
// writes a temporary directory and compares it with docs/ byte for byte.
//
// The page and the plots are written into a temporary directory inside
// DIRECTORY and put in place only when all of them are complete: an
// interrupted or failed run leaves what was there as it was, and no
// temporary directory.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/exit_status.hpp"
#include "validation/validation_budget.hpp"
#include "validation/validation_capture.hpp"
#include "validation/validation_common.hpp"
#include "validation/validation_spectra.hpp"
#include "validation/validation_tracing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zeplix::validation;

// Signals that end the run through the ordinary way out, removing the
// temporary directories.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop_signal(int sig) { request_stop(sig); }

void install_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
}

// Stop signals held back while the finished page replaces the old one, so
// that the plots and the page are replaced together.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t old_;
};

void rename_or_throw(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw std::runtime_error("cannot move " + from.string() + " to " + to.string() + ": " +
                             std::strerror(errno));
}

// Puts stage/validation and stage/validation.md in place of out/validation
// and out/validation.md; the old plots end up in the stage, which is then
// removed.
void commit(const fs::path& stage, const fs::path& out) {
  HoldSignals hold;
  const fs::path plots = out / "validation", fresh = stage / "validation";
  std::error_code ec;
  const auto st = fs::symlink_status(plots, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) throw std::runtime_error(plots.string() + " is not a directory");
    // Swapped in one step where the file system can; else moved aside first.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, plots.c_str(), RENAME_EXCHANGE) != 0) {
      rename_or_throw(plots, stage / "old");
      rename_or_throw(fresh, plots);
    }
  } else {
    rename_or_throw(fresh, plots);
  }
  rename_or_throw(stage / "validation.md", out / "validation.md");
}

std::string summary_table(const std::vector<Section>& sections) {
  std::string t = "| Stage | Kind | Reference | Result |\n|---|---|---|---|\n";
  for (const Section& s : sections)
    for (const SummaryRow& r : s.summary)
      t += "| " + r.stage + " | " + r.kind + " | " + r.reference + " | " + r.result + " |\n";
  return t;
}

// The section of the coverage study, from the figures that its last run
// wrote into the source tree, and its summary row.
Section coverage_of(const fs::path& root) {
  Section coverage;
  const CoverageSummary cov = read_coverage_summary(root / "docs/validation-coverage/summary.txt");
  coverage.markdown = coverage_section(cov);
  std::string coverage_line = "not run";
  if (cov.present) {
    int lo = cov.measurements, hi = 0;
    for (const CoverageRow& r : cov.rows)
      if (r.evaluation == "scatter-t" && r.interval == "GUM") lo = std::min(lo, r.holds), hi = std::max(hi, r.holds);
    coverage_line = "the default evaluation's GUM interval, H-3 and C-14, 2, 3 and 6 sources, with and without an "
                    "undeclared scatter between sources: " +
                    std::to_string(lo) + " to " + std::to_string(hi) + " of " + std::to_string(cov.measurements);
  }
  coverage.summary.push_back({"Coverage of the uncertainty budget, 95 % intervals", kSelf,
                              "simulated measurements, known activity", coverage_line});
  return coverage;
}

// The page: its head, the summary table of every section, then part A and
// part B.
std::string page_text(const std::vector<Section>& partA, const std::vector<Section>& partB,
                      const std::vector<Section>& partC, const std::vector<Section>& partD) {
  Page p;
  p.s("# Validation of the model\n\n");
  p.s("This page is generated: `make validation` runs the tool `tools/validation/validation.cpp` (with its "
      "sections in `tools/validation/validation_*.cpp`), which calls the program's own routines and its "
      "whole activity analysis, reads the reference data committed in `data/`, and writes "
      "this page and the plots in `docs/validation/`. Do not edit it by hand; the test "
      "`tools.validation_page` regenerates it and fails when it differs from this file.\n\n");
  p.s("The page has two parts. Part A (sections 1 to 4) sets stages of the model beside "
      "independent references. Part B (sections 5 to 8) checks the program against itself: "
      "measurements simulated with the program's own model are analysed by the "
      "program's analysis, and the result's dependence on parts of the model is measured. Part B shows "
      "that the analysis recovers what its model put in and how much the result leans on "
      "each part of the model; it cannot show that the model is right. Part C (section 9) sets the model of a "
      "two-tube counter beside the tables of two peer programs. Part D (section 10) sets the decay model of an "
      "electron-capture nuclide, Fe-55, beside a stochastic peer and NUR, and analyses a simulated Fe-55 "
      "measurement.\n\n");
  p.s("References:\n\n"
      "- Evaluated beta spectra: the files `data/betashape/*.bs`, taken unchanged from the "
      "decay data distributed with TDCRPy (BIPM), MIT licence (`data/betashape/README.md`). "
      "Each file states its own source in its header: BetaShape (X. Mougeot, LNHB) of the "
      "version it names, with the evaluation it names, or a measured or calculated shape from "
      "the publication it names; section 1 lists every file's statement as it stands.\n"
      "- Electron stopping powers: ESTAR version 1.2.3 (M. J. Berger, J. S. Coursey, M. A. "
      "Zucker and J. Chang, National Institute of Standards and Technology, 2005), liquid "
      "water; three values, written in `tools/validation/validation_stopping.cpp` beside this "
      "citation.\n"
      "- Counting efficiencies: the Monte Carlo T and D efficiency curves of TDCRPy (BIPM), "
      "public repository at commit f72daede02729178085e83ee5bf2ef5e1f311e4d, folder "
      "`Code/EfficiencyCurves/`, MIT licence: the files `data/tdcr-curves/EffD_*.txt` and "
      "`EffT_*.txt` (`data/tdcr-curves/README.md`).\n"
      "- Two-tube efficiencies: the tables of the peer programs NUR and EFFY stored in the public repository of "
      "TDCRPy (BIPM) at commit 71d9228886f162ca9e194deba1d33481ad73352b, folder `tdcrpy/validation/`, MIT "
      "licence: the files `data/peer-two-tube/*.TAB` (`data/peer-two-tube/README.md`).\n"
      "- Decay data: the evaluations of the Decay Data Evaluation Project in the PenNuc format, `data/decay/pennuc/` "
      "(`data/decay/README.md`); atomic data from xraylib.\n"
      "- Fe-55 efficiencies: the stochastic model of TDCRPy (BIPM) and the tables of NUR, stored in the public "
      "repository of TDCRPy at commit 71d9228886f162ca9e194deba1d33481ad73352b, folder `tdcrpy/validation/`, MIT "
      "licence: the files `data/peer-capture/*` (`data/peer-capture/README.md`).\n\n");
  std::vector<Section> all = partA;
  all.insert(all.end(), partB.begin(), partB.end());
  all.insert(all.end(), partC.begin(), partC.end());
  all.insert(all.end(), partD.begin(), partD.end());
  p.s(summary_table(all));
  p.s("\n# Part A. Comparisons with independent references\n\n");
  for (const Section& s : partA) p.s(s.markdown);
  p.s("# Part B. Self-consistency checks\n\n");
  p.s("The references of this part are the program's own model: the measurements are "
      "simulated with it, so agreement here shows that the analysis inverts the model "
      "faithfully and states uncertainties that describe its scatter, not that the model "
      "describes a real counter.\n\n");
  for (const Section& s : partB) p.s(s.markdown);
  p.s("# Part C. Two-tube counters\n\n");
  for (const Section& s : partC) p.s(s.markdown);
  p.s("# Part D. Decay data: electron capture\n\n");
  for (const Section& s : partD) p.s(s.markdown);
  return p.text();
}

void write_page(const fs::path& root, const fs::path& out) {
  fs::create_directories(out);
  ScratchDir stage(out, ".zeplix-validation-new");
  ScratchDir work(fs::temp_directory_path(), "zeplix-validation");
  fs::create_directory(stage.path() / "validation");

  Inputs in{root, work.path(), read_library(root / "examples/DONNE.TAB")};
  std::vector<Section> partA, partB, partC, partD;
  partA.push_back(section_spectrum(in));
  partA.push_back(section_stopping(in));
  partA.push_back(section_efficiency(in));
  partA.push_back(evaluated_spectra_section(root, work.path()));
  partB.push_back(section_recovery(in));
  partB.push_back(section_sensitivity(in));
  partB.push_back(coverage_of(root));
  partB.push_back(section_decay(in));
  partC.push_back(section_two_tube(in));
  partD.push_back(section_capture(in));

  check_interrupt();
  std::vector<Section> all = partA;
  all.insert(all.end(), partB.begin(), partB.end());
  all.insert(all.end(), partC.begin(), partC.end());
  all.insert(all.end(), partD.begin(), partD.end());
  write_file(stage.path() / "validation.md", page_text(partA, partB, partC, partD));
  for (const Section& s : all)
    for (const auto& [name, svg] : s.plots) write_file(stage.path() / "validation" / name, svg);
  check_interrupt();
  commit(stage.path(), out);
}

void usage(std::ostream& o) { o << "usage: zeplix-validation --root SOURCE_TREE --out DIRECTORY\n"; }

}  // namespace

int main(int argc, char** argv) {
  fs::path root, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(std::cout);
      return zeplix::EXIT_DONE;
    }
    if ((a == "--root" || a == "--out") && i + 1 < argc) {
      (a == "--root" ? root : out) = fs::absolute(argv[++i]);
    } else {
      usage(std::cerr);
      return zeplix::EXIT_INPUT;
    }
  }
  if (root.empty() || out.empty()) {
    usage(std::cerr);
    return zeplix::EXIT_INPUT;
  }
  install_handlers();
  try {
    write_page(root, out);
  } catch (const Interrupted&) {
    std::cerr << "zeplix-validation: interrupted; " << out.string() << " left as it was\n";
    // End by the signal, as the caller asked, now that the temporary
    // directories are gone.
    const int sig = stop_signal();
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  } catch (const std::exception& e) {
    std::cerr << "zeplix-validation: " << e.what() << '\n';
    return zeplix::EXIT_TOOL_FAILED;
  }
  return zeplix::EXIT_DONE;
}
