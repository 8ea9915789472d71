#include "driver/driver.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "analysis/analysis.hpp"
#include "detector/efficiency_model.hpp"
#include "driver/search_line.hpp"
#include "driver/efficiency_table.hpp"
#include "driver/observer.hpp"
#include "driver/analyse.hpp"
#include "input/answers.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "records/console.hpp"
#include "output/io.hpp"
#include "output/report.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

// Records written by the driver: the console dialog and the report.
constexpr const char* BANNER = R"~(/, " >>>>   PROGRAM ZEPLIX-7   <<<<")~";
constexpr const char* REPORT_QUESTION =
    R"~(/, 1X, "==>  Print the results of calculation   (1)", /, 6X, "or save them in a file CALC.RES ?  (2) ", \)~";
constexpr const char* REPORT_BANNER = R"~(" >>>>   PROGRAM ZEPLIX-7   <<<<")~";
constexpr const char* MODE_QUESTION =
    R"~(/, 1X, "==>  Calculation of the solution radioactive", " concentration  (1)", /, 6X, "or the theoretical counting ", "efficiency only?", 11X, "(2) ", \)~";
constexpr const char* EFFICIENCY_TABLE_HEAD =
    R"~(/, 1X, "THEORETICAL COUNTING EFFICIENCY FOR ", "A GIVEN kB AND ETA0 PARAMETER VALUES", /, /, 8X, "kB     ", "ETA0     TDCR     PHEL    effAB     effT     effD", /)~";
constexpr const char* SOURCE_HEAD =
    R"~(/, " SOURCE No.", I2, 4X, "MASS=", F9.4, " mg", 3X, "COUNTING TIME=", F5.0, " s", 3X, "REPETITIONS=", I2)~";
constexpr const char* EFFICIENCY_ROW = R"~(2X, F8.4, 1X, F8.3, 1X, F8.4, 1X, F8.2, 3F9.4)~";
constexpr const char* EFFICIENCY_LEGEND =
    R"~(/, 1X, "       kB     ETA0     TDCR     PHEL", "    effAB     effT     effD", /, 4X, "[cm/MeV]", "  [el/keV]", 13X, "\__expected number of photoelec", "trons in total")~";
constexpr const char* ANOTHER_ETA0_QUESTION = R"~(/, 1X, "==>  Calculation for another ETA0 ", "value ? (Y/N) ", \)~";
constexpr const char* ETA0_PROMPT = R"~(1X, "==>  Give a new value of ETA0 = ", \)~";
constexpr const char* TYPED_ETA0_TABLE_HEAD =
    R"~(/, 4X, "THEORETICAL COUNTING EFFICIENCY ", "FOR A GIVEN kB AND ETA0 PARAMETER VALUES", /, /, 8X, "kB     ETA0     TDCR     PHEL    effAB     effT", "     effD", /)~";
constexpr const char* CLOSING_TABLE_QUESTION =
    R"~(/, 1X, "==>  Calculation of the theoretical ", "counting efficiency table", /, 6X, "for the mean value ", "of the interpolated kB parameter ? (Y/N) ", \)~";

const Formatted kEmptyRecord{{""}, false};

// Only "N" or "n" means no; every other answer, a blank line included, yes.
bool is_no(char answer) { return answer == 'N' || answer == 'n'; }

class Driver {
 public:
  Driver(Console& console, AnswerSource& answers, const RunOptions& options, std::ostream& err)
      : console_(console), answers_(answers), options_(options), err_(err) {
    io_.console = &console_;
    io_.terminal = &console_;
    threads_ = options.threads > 0 ? options.threads
                                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    observer_ = options.observer;
    parameters_.quenching = options.quenching;
  }

  void run();
  void flush_report() {
    if (io_.report) io_.report->flush();
  }
  // Empty, or why the printer did not take the report.
  std::string close_report() { return printer_ ? printer_->close() : std::string(); }
  // Writes what the report holds so far, unless the report is a file
  // named as an input; then it is never written.
  void commit_report();
  // The name given in the dialog for an input that is the report, when
  // the report was left unwritten for it (empty otherwise).
  const std::string& report_named_as_input() const { return named_input_; }

 private:
  void open_report();
  void check_report_identity();
  int choose_mode();
  void activity(int IPRINT);
  void print_source(int IPRINT, int IS);
  void print_pass(int IPRINT, const SourcePasses& sp, int K);
  [[noreturn]] void efficiency_tables(const SlotD& KB, int NKB);
  void efficiency_rows(double XKB, const ModelAtKb& M, int IX, double ETAI);

  Console& console_;
  AnswerSource& answers_;
  RunOptions options_;
  std::ostream& err_;
  Io io_;
  std::unique_ptr<FileChannel> file_;
  std::unique_ptr<PrinterChannel> printer_;
  int threads_ = 1;
  RunObserver* observer_ = nullptr;
  // The inputs of the analysis, as the dialog fills them, and its outcome.
  RunParameters parameters_;
  SpectrumGrid grid_;
  MeasurementSet set_;
  std::shared_ptr<const EfficiencyModel> model_;
  std::unique_ptr<RunOutcome> outcome_ = std::make_unique<RunOutcome>();
  int table_ = 0;  // efficiency tables begun, for the observer
  bool committed_ = false;
  std::string named_input_;
};

// Whether `name`, refused as a measurement file because it is the report
// at `report`, is that report under its own name only: the same path, and
// a file that no other name (a link) reaches.
bool only_the_report(const std::string& name, const std::string& report) {
  namespace fs = std::filesystem;
  std::error_code e1, e2;
  const fs::path a = fs::absolute(name, e1).lexically_normal(), b = fs::absolute(report, e2).lexically_normal();
  if (e1 || e2 || a != b) return false;
  struct stat s {};
  return ::lstat(report.c_str(), &s) == 0 && S_ISREG(s.st_mode) && s.st_nlink == 1;
}

void Driver::commit_report() {
  if (committed_ || !io_.report) return;
  committed_ = true;
  const std::string report = printer_ ? std::string("PRN.txt") : options_.report_file;
  for (const std::string& name : io_.named_as_report)
    if (!only_the_report(name, report)) {
      named_input_ = name;
      if (printer_) printer_->abandon();
      if (file_) file_->abandon();
      return;
    }
  if (printer_) printer_->commit();
  if (file_) file_->commit();
}

// Report channel: 1 the printer, 2 the file CALC.RES;
// any other answer asks again.
void Driver::open_report() {
  for (;;) {
    int I = 0;
    answers_.numbers(io_, Question::report_channel, 0, REPORT_QUESTION, {}, {&I});
    try {
      if (I == 1) {
        printer_ = std::make_unique<PrinterChannel>(options_.printer_timeout, true);
        if (!printer_->fallback_reason().empty())
          console_.line_of_its_own(printer_->fallback_reason());
        io_.report = printer_.get();
        io_.outputs = {printer_->identity()};
        return;
      }
      if (I == 2) {
        file_ = std::make_unique<FileChannel>(options_.report_file, true);
        io_.report = file_.get();
        io_.outputs = {file_->identity()};
        return;
      }
    } catch (const Error& e) {
      throw e.restated("the report file " + std::string(e.what()));
    }
  }
}

// The report is opened but not yet truncated: it must not be the library.
void Driver::check_report_identity() {
  FileIdentity library;
  if (!io_.outputs.empty() && identity_of(options_.library, library) && library == io_.outputs.front()) {
    const std::string report = printer_ ? std::string("PRN.txt") : options_.report_file;
    if (printer_) printer_->abandon();
    if (file_) file_->abandon();
    committed_ = true;
    const Error e = Error::cannot_open(report, "it is the library " + options_.library + " of this run");
    throw e.restated("the report file " + std::string(e.what()));
  }
}

// The mode: 1 the activity of a solution, 2 the efficiency tables only; any
// other answer asks again.
int Driver::choose_mode() {
  for (;;) {
    int IEFF = 0;
    answers_.numbers(io_, Question::mode, 0, MODE_QUESTION, {}, {&IEFF});
    if (IEFF == 1 || IEFF == 2) return IEFF;
  }
}

void Driver::run() {
  write(io_.con(), BANNER);
  open_report();
  check_report_identity();
  write(io_.rep(), REPORT_BANNER);
  const int IEFF = choose_mode();
  // The report is truncated once the measurement files named in the dialog
  // are known not to be it (until then its records are held).
  MeasurementSet& m = set_;
  if (IEFF == 1) {
    std::optional<MeasurementRefusal> refused =
        DATAEXP(io_, answers_, m.NS, m.MASS, m.T, m.NP, m.NR, m.COUNT, m.ERRC);
    commit_report();
    if (refused) throw Error::refused_file(refused->file, refused->reason());
  }
  commit_report();
  RunParameters& p = parameters_;
  int IPRINT = 0;
  PARAM(io_, answers_, options_.library, IEFF, IPRINT, p.NA, p.NM, p.ISIGNE, p.EMAX, p.IFORBN, p.R, p.H,
        p.RO, p.ZA, p.EJ, p.DEL, p.NCAN, p.KB, p.NKB);
  grid_ = spectrum_grid(p, options_.spectrum);
  model_ = options_.model ? options_.model(parameters_, grid_) : run_model(parameters_, grid_, options_.spectrum);
  if (observer_) observer_->inputs(parameters_, grid_, set_, model_);

  if (IEFF == 2) efficiency_tables(p.KB, p.NKB);
  activity(IPRINT);
  // The closing table: one kB, the mean of the interpolated values.
  SlotD KB;
  KB(1) = mean_kb(outcome_->NS, outcome_->summary.SKB);
  efficiency_tables(KB, 2);
}

// The activity branch: eight kB passes for every source, then the
// combination of the sources and the results. The passes are computed on
// several threads when asked, and printed in the order of the run: every
// record is the same as when each pass is printed as soon as it is computed.
// Ends with the closing question (a stop unless the closing table follows).
void Driver::activity(int IPRINT) {
  // Each source is printed as soon as its passes are computed, while the
  // later sources are still being computed. Every source is analysed,
  // source 1 always (NS is at least 1).
  AnalysisOptions o;
  o.threads = threads_;
  o.progress = options_.progress;
  o.ready = [this, IPRINT](int IS) { print_source(IPRINT, IS); };
  analyse(parameters_, *model_, set_, o, *outcome_);

  const RunOutcome& r = *outcome_;
  const SourceSummary& s = r.summary;
  SlotD KB = parameters_.KB;  // slot NKB shows each source's kB in turn
  print_final_results(io_.rep(), r.NS, r.NKB + 2, set_.MASS, s.SKB, s.AQ, s.SIGAX, KB, s.SIGMAK, s.ACT,
                      s.SIGMA, s.SSIGMA, r.solution.N0SOL1, r.solution.ER1, s.TDCRM, r.conclusions);
  if (observer_) observer_->solution(r);
  if (is_no(answers_.letter(io_, Question::closing_table, 0, CLOSING_TABLE_QUESTION, {})))
    throw StopRun{true};
}

// The eight passes of source IS, printed in order: slots 1 to 5 at the
// trial kB values, slot 6 at the kB of zero relative slope, slots 7 and 8
// at the kB of relative slope +SIGAX(6) and -SIGAX(6); each slot from NKB
// on after what its interpolation wrote to the report.
void Driver::print_source(int IPRINT, int IS) {
  write(io_.rep(), SOURCE_HEAD, {IS, set_.MASS(IS), set_.T(IS), set_.NR(IS)});
  const SourcePasses& sp = outcome_->sources(IS);
  for (int K = 1; K <= sp.last_slot(); ++K) {
    if (sp.role(K) != SourcePasses::Role::trial) sp.warnings(K).replay(io_.rep());
    print_pass(IPRINT, sp, K);
  }
  if (observer_) observer_->source(sp, outcome_->outcome(IS));
}

// One computed pass at slot K: the search line of every point, the point
// tables and the diagram.
void Driver::print_pass(int IPRINT, const SourcePasses& sp, int K) {
  const PassResult& pass = sp.pass(K);
  for (int IP = 1; IP <= set_.NP; ++IP) write_search_line(io_.con(), pass.ITER(IP), pass.ETA1M(IP));
  // With printing option 3 nothing of the trial passes goes to the report.
  const int NOPRINT = pass_noprint(IPRINT, K, parameters_.NKB);
  DESSIN(io_.con(), io_.rep(), IPRINT, NOPRINT, set_.NP, sp.src, pass);
  if (observer_) observer_->pass(sp, K);
}

// The efficiency tables over the kB values of slots 1 to NKB - 1: the
// first starts from an ETA0 that scales with the endpoint energy, about
// 120 for 18.6 keV and 12.1 for 156 keV, and falls over 22 rows; each later
// one is one row at a typed ETA0. Ends with a stop (it does not return).
void Driver::efficiency_tables(const SlotD& KB, int NKB) {
  int IX = 22;
  double ETAI = first_eta0(parameters_.EMAX);
  write(io_.rep(), EFFICIENCY_TABLE_HEAD);
  for (;;) {
    ++table_;
    for (int K = 1; K < NKB; ++K) efficiency_rows(KB(K), *model_->at_kb(KB(K)), IX, ETAI);
    write(io_.con(), EFFICIENCY_LEGEND);
    if (is_no(answers_.letter(io_, Question::another_eta0, 0, ANOTHER_ETA0_QUESTION, {})))
      throw StopRun{true};
    IX = 1;
    answers_.numbers(io_, Question::eta0_value, 0, ETA0_PROMPT, {}, {&ETAI});
    console_.put(kEmptyRecord);
    write(io_.rep(), TYPED_ETA0_TABLE_HEAD);
  }
}

// Rows of the efficiency table at one kB: IX rows of ETA0 falling by the
// factors 1.5, 1.333, 1.5, ... from ETAI, or with IX = 1 one row at ETAI
// itself.
void Driver::efficiency_rows(double XKB, const ModelAtKb& M, int IX, double ETAI) {
  const float X2 = IX == 1 ? 1.0f : 1.5f;
  const float X1 = 1.333f;
  float X0 = X1;
  double ETAX = ETAI;
  for (int I = 1; I <= IX; ++I) {
    X0 = X0 == X2 ? X1 : X2;
    ETAX = ETAX / static_cast<double>(X0);
    const double ETA1 = ETAX / 3.0;
    const Efficiencies e = M.efficiencies(ETA1, ETA1, ETA1);
    const double TDCRI = e.CET / e.CED;
    const std::initializer_list<Value> row = {XKB, ETAX, TDCRI, e.PHEL, e.CEAB, e.CET, e.CED};
    write(io_.rep(), EFFICIENCY_ROW, row);
    write(io_.con(), EFFICIENCY_ROW, row);
    if (observer_)
      observer_->efficiency_row({table_, XKB, ETAX, TDCRI, e.PHEL, e.CEAB, e.CEBC, e.CEAC, e.CET, e.CED});
  }
  if (IX != 1) io_.rep().put(kEmptyRecord);
}

}  // namespace

int run_dialog(Console& console, AnswerSource& answers, std::ostream& err,
               const RunOptions& options) {
  // The driver holds the run's inputs and its outcome, far larger than a
  // small stack: it lives on the heap.
  auto driver_on_heap = std::make_unique<Driver>(console, answers, options, err);
  Driver& driver = *driver_on_heap;
  int status = EXIT_DONE;
  bool stopped = false;
  try {
    driver.run();
  } catch (const StopRun& stop) {
    stopped = !stop.normal;  // stopped at a question, not at the end
    console.stop_message();
    if (options.unattended && !stop.normal) {
      err << "zeplix7: the run stopped before its end: the dialog did not accept an input "
             "that was checked before the run (was a file changed in the meantime?)\n";
      status = EXIT_INPUT;
    }
  } catch (const LibraryMissing&) {
    console.line_of_its_own(" *** The DONNE.TAB file do not exist !!!");
  } catch (const EndOfInput&) {
    err << "zeplix7: the console input ended while an answer was expected\n";
    status = EXIT_END_OF_INPUT;
  } catch (const UnansweredQuestion& e) {
    err << "zeplix7: nothing answers " << e.question << '\n';
    status = EXIT_END_OF_INPUT;
  } catch (const Error& e) {
    // A write that failed stops the run; any other error refuses an input.
    err << "zeplix7: " << (e.exit_status() == EXIT_WRITE_FAILED ? "the run is stopped: " : "") << e.what()
        << '\n';
    status = e.exit_status();
  }
  try {
    // A run that ended before the report was committed (stopped, refused)
    // leaves the report as the dialog would, unless it is an input.
    driver.commit_report();
    if (!driver.report_named_as_input().empty() && status == EXIT_DONE && !stopped) {
      err << "zeplix7: the report file is not written: it is the file "
          << driver.report_named_as_input() << " named as a measurement file\n";
      status = EXIT_WRITE_FAILED;
    }
    driver.flush_report();
    if (const std::string problem = driver.close_report(); !problem.empty()) {
      err << "zeplix7: " << problem << '\n';
      if (status == EXIT_DONE) status = EXIT_NOT_PRINTED;
    }
  } catch (const Error& e) {
    err << "zeplix7: the run is stopped: " << e.what() << '\n';
    if (status == EXIT_DONE) status = EXIT_WRITE_FAILED;
  }
  console.finish();
  return status;
}

int run_dialog(std::istream& in, std::ostream& out, std::ostream& err, const RunOptions& options) {
  Console console(in, out);
  ConsoleAnswers answers;
  return run_dialog(console, answers, err, options);
}

}  // namespace zeplix
