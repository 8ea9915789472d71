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
#include "detector/detector.hpp"
#include "driver/search_line.hpp"
#include "driver/efficiency_table.hpp"
#include "driver/observer.hpp"
#include "driver/pass.hpp"
#include "driver/run_state.hpp"
#include "input/answers.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "records/console.hpp"
#include "output/io.hpp"
#include "output/report.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"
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
    st_.quenching = options.quenching;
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
  void efficiency_entry();
  void kb_passes();
  void efficiency_rows();
  void activity();
  void source_passes(const SourcePasses& sp);
  void print_pass(const SourceData& src, const PassResult& pass);
  void source_start();
  void source_end();

  Console& console_;
  AnswerSource& answers_;
  RunOptions options_;
  std::ostream& err_;
  Io io_;
  std::unique_ptr<FileChannel> file_;
  std::unique_ptr<PrinterChannel> printer_;
  int threads_ = 1;
  RunObserver* observer_ = nullptr;
  RunState st_;
  Vec<SourcePasses, MAXS> sources_;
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
    answers_.numbers(io_, Question::report_channel, 0, REPORT_QUESTION, {}, {&st_.I});
    try {
      if (st_.I == 1) {
        printer_ = std::make_unique<PrinterChannel>(options_.printer_timeout, true);
        if (!printer_->fallback_reason().empty())
          console_.line_of_its_own(printer_->fallback_reason());
        io_.report = printer_.get();
        io_.outputs = {printer_->identity()};
        return;
      }
      if (st_.I == 2) {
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

void Driver::run() {
  write(io_.con(), BANNER);
  open_report();
  check_report_identity();
  write(io_.rep(), REPORT_BANNER);
  for (;;) {
    answers_.numbers(io_, Question::mode, 0, MODE_QUESTION, {}, {&st_.IEFF});
    if (st_.IEFF == 1 || st_.IEFF == 2) break;
  }
  // The report is truncated once the measurement files named in the dialog
  // are known not to be it (until then its records are held).
  if (st_.IEFF == 1) {
    std::optional<MeasurementRefusal> refused =
        DATAEXP(io_, answers_, st_.NS, st_.MASS, st_.T, st_.NP, st_.NR, st_.COUNT, st_.ERRC);
    commit_report();
    if (refused) throw Error::refused_file(refused->file, refused->reason());
  }
  commit_report();
  PARAM(io_, answers_, options_.library, st_.IEFF, st_.IPRINT, st_.NA, st_.NM, st_.ISIGNE,
        st_.EMAX, st_.IFORBN, st_.R, st_.H, st_.RO, st_.ZA, st_.EJ, st_.DEL, st_.NCAN, st_.KB,
        st_.NKB);
  if (options_.spectrum) {
    tabulate_choice(*options_.spectrum, st_.NA, st_.NM, st_.ISIGNE, st_.EMAX, st_.IFORBN, st_.NCAN,
                    st_.EB, st_.SPEB);
  } else {
    SPECTB(st_.NA, st_.NM, st_.ISIGNE, st_.EMAX, st_.IFORBN, st_.NCAN, st_.EB, st_.SPEB);
  }

  if (st_.IEFF == 1) {
    activity();
  }
  efficiency_entry();
}

// The activity branch: eight kB passes for every source, then the
// combination of the sources and the results. The passes are computed on
// several threads when asked, and printed in the order of the run: every
// record is the same as when each pass is printed as soon as it is computed.
void Driver::activity() {
  // Each source is printed as soon as its passes are computed, while the
  // later sources are still being computed. Every source is analysed,
  // source 1 always (NS is at least 1).
  st_.IS = 0;
  analyse_sources(st_, threads_, sources_, options_.progress, [this](int IS) {
    source_start();
    source_passes(sources_(IS));
    source_end();
  });

  const SolutionActivity solution = SETSOUR(st_.NS, st_.SACT, st_.SSIGMA);
  st_.N0SOL1 = solution.N0SOL1;
  st_.ER1 = solution.ER1;
  const Conclusions conclusions = draw_conclusions(st_.NS, st_.SKB, st_.ACT, st_.AQ);
  print_final_results(io_.rep(), st_.NS, st_.NKB2, st_.MASS, st_.SKB, st_.AQ, st_.SIGAX,
                      st_.KB, st_.SIGMAK, st_.ACT, st_.SIGMA, st_.SSIGMA, st_.N0SOL1, st_.ER1,
                      st_.TDCRM, conclusions);
  if (observer_) observer_->solution(st_, conclusions);
  st_.REP = answers_.letter(io_, Question::closing_table, 0, CLOSING_TABLE_QUESTION, {});
  if (is_no(st_.REP)) throw StopRun{true};
  // The closing table: one kB, the mean of the interpolated values.
  st_.IEFF = 2;
  st_.KB(1) = mean_kb(st_.NS, st_.SKB);
  st_.NKB = 2;
}

void Driver::source_start() {
  st_.IS = st_.IS + 1;
  const int IS = st_.IS;
  write(io_.rep(), SOURCE_HEAD, {IS, st_.MASS(IS), st_.T(IS), st_.NR(IS)});
  st_.TDCRM(IS) = sources_(IS).src.TDCRM;
}

// The eight passes of the current source, printed in order: slots 1 to 5
// at the trial kB values, slot 6 at the kB of zero relative slope, slots 7
// and 8 at the kB of relative slope +SIGAX(6) and -SIGAX(6).
void Driver::source_passes(const SourcePasses& sp) {
  st_.NKB2 = st_.NKB + 2;
  const int last = st_.NKB2;  // the bound is fixed when the loop starts
  for (st_.K = 1; st_.K <= last; ++st_.K) {
    const int K = st_.K;
    if (K >= st_.NKB) {
      // What the interpolation of this slot wrote to the report.
      sp.warnings(K).replay(io_.rep());
      st_.KB(K) = sp.KB(K);
    }
    print_pass(sp.src, sp.pass(K));
  }
}

// The source keeps its interpolated kB and its activity there, with the
// statistical uncertainty combined with half the activity spread over the
// kB uncertainty band.
void Driver::source_end() {
  const int IS = st_.IS;
  const SourceOutcome r = source_outcome(sources_(IS));
  st_.SKB(IS) = r.SKB;
  st_.SACT(IS) = r.SACT;
  st_.SSIGMA(IS) = r.SSIGMA;
  st_.SIGMAK(IS) = r.SIGMAK;
  if (observer_) observer_->source(st_, sources_(IS));
}

// One computed pass at slot K: the search line of every point, the point
// tables and the diagram; the line of the pass is kept for the final
// results.
void Driver::print_pass(const SourceData& src, const PassResult& pass) {
  const int K = st_.K, IS = st_.IS;
  for (int IP = 1; IP <= st_.NP; ++IP) write_search_line(io_.con(), pass.ITER(IP), pass.ETA1M(IP));
  st_.ACT(K, IS) = pass.ACT;
  st_.SIGMA(K, IS) = pass.SIGMA;
  st_.SIGAX(K, IS) = pass.SIGAX;
  st_.AQ(K, IS) = pass.AX;

  // With printing option 3 nothing of the trial passes goes to the report.
  st_.NOPRINT = pass_noprint(st_.IPRINT, K, st_.NKB);
  DESSIN(io_.con(), io_.rep(), st_.IPRINT, st_.NOPRINT, st_.NP, src, pass);
  if (observer_) observer_->pass(st_, pass);
}

// The first efficiency table starts from an ETA0 that scales with the
// endpoint energy, about 120 for 18.6 keV and 12.1 for 156 keV.
void Driver::efficiency_entry() {
  st_.IX = 22;
  st_.ETAI = first_eta0(st_.EMAX);
  write(io_.rep(), EFFICIENCY_TABLE_HEAD);
  for (;;) {
    kb_passes();
    write(io_.con(), EFFICIENCY_LEGEND);
    st_.REP = answers_.letter(io_, Question::another_eta0, 0, ANOTHER_ETA0_QUESTION, {});
    if (is_no(st_.REP)) throw StopRun{true};
    st_.IX = 1;
    answers_.numbers(io_, Question::eta0_value, 0, ETA0_PROMPT, {}, {&st_.ETAI});
    console_.put(kEmptyRecord);
    write(io_.rep(), TYPED_ETA0_TABLE_HEAD);
  }
}

// The efficiency table for every trial kB (slots 1 to NKB - 1); the slots
// of the interpolated kB are skipped in efficiency mode.
void Driver::kb_passes() {
  ++table_;
  st_.NKB2 = st_.NKB + 2;
  const int last = st_.NKB2;  // the bound is fixed when the loop starts
  for (st_.K = 1; st_.K <= last; ++st_.K) {
    if (st_.K >= st_.NKB) continue;
    st_.XKB = st_.KB(st_.K);
    FJON(st_.NCAN, st_.EB, st_.XKB, st_.quenching, st_.R, st_.H, st_.RO, st_.ZA, st_.EJ, st_.FE);
    efficiency_rows();
  }
}

// Rows of the efficiency table for the current kB: ETA0 falls by the
// factors 1.5, 1.333, 1.5, ... from ETAI, or one row at ETAI itself.
void Driver::efficiency_rows() {
  st_.X2 = st_.IX == 1 ? 1.0f : 1.5f;
  st_.X1 = 1.333f;
  st_.X0 = st_.X1;
  st_.ETAX = st_.ETAI;
  for (st_.I = 1; st_.I <= st_.IX; ++st_.I) {
    st_.X0 = st_.X0 == st_.X2 ? st_.X1 : st_.X2;
    st_.ETAX = st_.ETAX / static_cast<double>(st_.X0);
    st_.ETA1 = st_.ETAX / 3.0;
    st_.ETA2 = st_.ETA1;
    st_.ETA3 = st_.ETA1;
    const Efficiencies e = EFFIC2(st_.ETA1, st_.ETA2, st_.ETA3, st_.NCAN, st_.FE, st_.SPEB);
    st_.CEAB = e.CEAB;
    st_.CEBC = e.CEBC;
    st_.CEAC = e.CEAC;
    st_.CET = e.CET;
    st_.CED = e.CED;
    st_.PHELI = e.PHEL;
    st_.TDCRI = st_.CET / st_.CED;
    const std::initializer_list<Value> row = {st_.XKB, st_.ETAX, st_.TDCRI, st_.PHELI,
                                              st_.CEAB, st_.CET,  st_.CED};
    write(io_.rep(), EFFICIENCY_ROW, row);
    write(io_.con(), EFFICIENCY_ROW, row);
    if (observer_)
      observer_->efficiency_row(st_, {table_, st_.XKB, st_.ETAX, st_.TDCRI, st_.PHELI, st_.CEAB,
                                      st_.CEBC, st_.CEAC, st_.CET, st_.CED});
  }
  if (st_.IX != 1) io_.rep().put(kEmptyRecord);
}

}  // namespace

int run_dialog(Console& console, AnswerSource& answers, std::ostream& err,
               const RunOptions& options) {
  // The run state is far larger than a small stack: it lives on the heap.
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
