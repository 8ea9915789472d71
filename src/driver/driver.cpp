#include "driver/driver.hpp"

#include <cmath>
#include <iostream>
#include <memory>

#include "analysis/analysis.hpp"
#include "detector/detector.hpp"
#include "detector/search_line.hpp"
#include "driver/pass.hpp"
#include "driver/run_state.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/input_error.hpp"
#include "records/console.hpp"
#include "records/io.hpp"
#include "records/report.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

// Records written by the driver (C: console, R: report).
constexpr const char* C1 = R"~(/, " >>>>   PROGRAM ZEPLIX-7   <<<<")~";
constexpr const char* C2 =
    R"~(/, 1X, "==>  Print the results of calculation   (1)", /, 6X, "or save them in a file CALC.RES ?  (2) ", \)~";
constexpr const char* R1 = R"~(" >>>>   PROGRAM ZEPLIX-7   <<<<")~";
constexpr const char* C3 =
    R"~(/, 1X, "==>  Calculation of the solution radioactive", " concentration  (1)", /, 6X, "or the theoretical counting ", "efficiency only?", 11X, "(2) ", \)~";
constexpr const char* R2 =
    R"~(/, 1X, "THEORETICAL COUNTING EFFICIENCY FOR ", "A GIVEN kB AND ETA0 PARAMETER VALUES", /, /, 8X, "kB     ", "ETA0     TDCR     PHEL    effAB     effT     effD", /)~";
constexpr const char* R3 =
    R"~(/, " SOURCE No.", I2, 4X, "MASS=", F9.4, " mg", 3X, "COUNTING TIME=", F5.0, " s", 3X, "REPETITIONS=", I2)~";
constexpr const char* R4 = R"~(2X, F8.4, 1X, F8.3, 1X, F8.4, 1X, F8.2, 3F9.4)~";
constexpr const char* C4 =
    R"~(/, 1X, "       kB     ETA0     TDCR     PHEL", "    effAB     effT     effD", /, 4X, "[cm/MeV]", "  [el/keV]", 13X, "\__expected number of photoelec", "trons in total")~";
constexpr const char* C5 = R"~(/, 1X, "==>  Calculation for another ETA0 ", "value ? (Y/N) ", \)~";
constexpr const char* C6 = R"~(1X, "==>  Give a new value of ETA0 = ", \)~";
constexpr const char* R5 =
    R"~(/, 4X, "THEORETICAL COUNTING EFFICIENCY ", "FOR A GIVEN kB AND ETA0 PARAMETER VALUES", /, /, 8X, "kB     ETA0     TDCR     PHEL    effAB     effT", "     effD", /)~";
constexpr const char* C7 =
    R"~(/, 1X, "==>  Calculation of the theoretical ", "counting efficiency table", /, 6X, "for the mean value ", "of the interpolated kB parameter ? (Y/N) ", \)~";

const Formatted kEmptyRecord{{""}, false};

// Only "N" or "n" means no; every other answer, a blank line included, yes.
bool is_no(char answer) { return answer == 'N' || answer == 'n'; }

class Driver {
 public:
  Driver(Console& console, const RunOptions& options, std::ostream& err)
      : console_(console), options_(options), err_(err) {
    io_.console = &console_;
    io_.terminal = &console_;
  }

  void run();
  void flush_report() {
    if (io_.report) io_.report->flush();
  }
  void close_report() {
    if (printer_) printer_->close();
  }

 private:
  void open_report();
  void efficiency_entry();
  void kb_passes();
  void efficiency_rows();
  void activity();
  void activity_pass();
  void interpolate(int slot);
  void source_start();
  void source_end();

  Console& console_;
  RunOptions options_;
  std::ostream& err_;
  Io io_;
  std::unique_ptr<FileChannel> file_;
  std::unique_ptr<PrinterChannel> printer_;
  RunState st_;
  PassResult pass_;
};

// Report channel: 1 the printer (unit 7), 2 the file CALC.RES (unit 8);
// any other answer asks again.
void Driver::open_report() {
  for (;;) {
    ask_free(io_, C2, {}, {&st_.I});
    if (st_.I == 1) {
      printer_ = std::make_unique<PrinterChannel>();
      if (!printer_->fallback_reason().empty()) console_.line_of_its_own(printer_->fallback_reason());
      io_.report = printer_.get();
      st_.NOUT = 7;
      return;
    }
    if (st_.I == 2) {
      file_ = std::make_unique<FileChannel>(options_.report_file);
      if (!file_->ok()) throw InputError(options_.report_file, 0, "a report file that can be created", "");
      io_.report = file_.get();
      st_.NOUT = 8;
      return;
    }
  }
}

void Driver::run() {
  write(io_.con(), C1);
  open_report();
  write(io_.unit(st_.NOUT), R1);
  for (;;) {
    ask_free(io_, C3, {}, {&st_.IEFF});
    if (st_.IEFF == 1 || st_.IEFF == 2) break;
  }
  if (st_.IEFF == 1) {
    DATAEXP(io_, st_.NOUT, st_.NS, st_.MASS, st_.T, st_.NP, st_.NR, st_.COUNT, st_.ERRC);
  }
  PARAM(io_, options_.library, st_.NOUT, st_.IEFF, st_.IPRINT, st_.NA, st_.NM, st_.ISIGNE,
        st_.EMAX, st_.IFORBN, st_.R, st_.H, st_.RO, st_.ZA, st_.EJ, st_.DEL, st_.NCAN, st_.KB,
        st_.NKB);
  SPECTB(st_.NA, st_.NM, st_.ISIGNE, st_.EMAX, st_.IFORBN, st_.NCAN, st_.EB, st_.SPEB);

  if (st_.IEFF == 1) {
    activity();
  }
  efficiency_entry();
}

// The activity branch: eight kB passes for every source, then the
// combination of the sources and the results.
void Driver::activity() {
  st_.IS = 0;
  st_.MKB = 0;
  do {  // the loop tests at its end, so source 1 is always analysed
    source_start();
    kb_passes();
    source_end();
  } while (st_.IS < st_.NS);

  SETSOUR(st_.NS, st_.SACT, st_.SSIGMA, st_.N0SOL1, st_.ER1);
  RESULT(io_, st_.NOUT, st_.NS, st_.NKB2, st_.MASS, st_.SKB, st_.AQ, st_.SIGAX, st_.KB,
         st_.SIGMAK, st_.ACT, st_.SIGMA, st_.SSIGMA, st_.N0SOL1, st_.ER1, st_.TDCRM);
  st_.REP = ask_name(io_, C7, {}, 1)[0];
  if (is_no(st_.REP)) throw StopRun{};
  // The closing table: one kB, the mean of the interpolated values.
  st_.IEFF = 2;
  st_.KB(1) = st_.MKB / st_.NS;
  st_.NKB = 2;
}

void Driver::source_start() {
  st_.IS = st_.IS + 1;
  const int IS = st_.IS;
  write(io_.unit(st_.NOUT), R3, {IS, st_.MASS(IS), st_.T(IS), st_.NR(IS)});
  st_.TDCRM(IS) = 0;
  for (int IP = 1; IP <= st_.NP; ++IP) {
    st_.TDCR(IP) = static_cast<double>(st_.COUNT(4, IP, IS)) / st_.COUNT(5, IP, IS);
    if (st_.TDCR(IP) > st_.TDCRM(IS)) st_.TDCRM(IS) = st_.TDCR(IP);
    st_.ERR(IP) = st_.ERRC(5, IP, IS);
    for (int J = 1; J <= MAXCH; ++J) st_.SCOUNT(J, IP) = st_.COUNT(J, IP, IS);
  }
  st_.JJ = -1;
}

// The source keeps its interpolated kB and its activity there, with the
// statistical uncertainty combined with half the activity spread over the
// kB uncertainty band.
void Driver::source_end() {
  const int IS = st_.IS;
  st_.SKB(IS) = st_.KB(6);
  st_.MKB = st_.MKB + st_.SKB(IS);
  st_.SACT(IS) = st_.ACT(6, IS);
  const double half = (st_.ACT(8, IS) - st_.ACT(7, IS)) / 2.0;
  st_.SSIGMA(IS) = std::sqrt(st_.SIGMA(6, IS) * st_.SIGMA(6, IS) + half * half);
  st_.SIGMAK(IS) = std::fabs(st_.KB(8) - st_.KB(7)) / 2.0;
}

// One activity pass at kB slot K: every counting point's search and point
// activity, the activity line, and the pass printed.
void Driver::activity_pass() {
  const int K = st_.K, IS = st_.IS;
  compute_pass(st_, st_.XKB, pass_);
  st_.FE = pass_.FE;
  for (int IP = 1; IP <= st_.NP; ++IP) write_search_line(io_.con(), pass_.ITER(IP), pass_.ETA1M(IP));
  st_.PHEL = pass_.PHEL;
  st_.ETA1M = pass_.ETA1M;
  st_.ETA2M = pass_.ETA2M;
  st_.ETA3M = pass_.ETA3M;
  st_.A = pass_.A;
  st_.ERRK = pass_.ERRK;
  st_.DIFF = pass_.DIFF;
  st_.EFFAB = pass_.EFFAB;
  st_.EFFBC = pass_.EFFBC;
  st_.EFFAC = pass_.EFFAC;
  st_.EFFT = pass_.EFFT;
  st_.EFFD = pass_.EFFD;
  st_.CEAB = pass_.EFFAB(st_.NP);
  st_.CEBC = pass_.EFFBC(st_.NP);
  st_.CEAC = pass_.EFFAC(st_.NP);
  st_.CET = pass_.EFFT(st_.NP);
  st_.CED = pass_.EFFD(st_.NP);
  st_.ACT(K, IS) = pass_.ACT;
  st_.SIGMA(K, IS) = pass_.SIGMA;
  st_.AX = pass_.AX;
  st_.SIGAXK = pass_.SIGAXK;

  // Relative slope in percent per unit of TDCR, and its standard uncertainty.
  st_.SLOPE(K) = st_.AX / st_.ACT(K, IS) * 100.0;
  const double t = st_.SIGMA(K, IS) * st_.AX / st_.ACT(K, IS);
  st_.SIGAX(K, IS) = std::sqrt(t * t + st_.SIGAXK * st_.SIGAXK) * 100.0 / st_.ACT(K, IS);
  st_.AQ(K, IS) = st_.AX;

  // With printing option 3 nothing of the trial passes goes to the report.
  st_.NOPRINT = (st_.IPRINT == 3 && K < st_.NKB) ? 0 : 1;
  DESSIN(io_, st_.NOUT, st_.IPRINT, st_.NOPRINT, st_.IS, st_.NP, st_.A, st_.ERRK, st_.TDCR,
         st_.ETA1M, st_.ETA2M, st_.ETA3M, st_.SCOUNT, st_.DIFF, st_.EFFAB, st_.EFFBC,
         st_.EFFAC, st_.EFFT, st_.EFFD, st_.PHEL, st_.XKB, st_.ACT(K, IS), st_.SIGMA(K, IS));
}

// The first efficiency table starts from an ETA0 that scales with the
// endpoint energy, about 120 for 18.6 keV and 12.1 for 156 keV.
void Driver::efficiency_entry() {
  st_.IX = 22;
  const double ten = static_cast<double>(10.0f);
  st_.ETAI = 102.1 * std::exp(std::log(ten) *
                              (static_cast<double>(1.335f) - std::log10(static_cast<double>(st_.EMAX))) /
                              static_cast<double>(0.925f));
  write(io_.unit(st_.NOUT), R2);
  for (;;) {
    kb_passes();
    write(io_.con(), C4);
    st_.REP = ask_name(io_, C5, {}, 1)[0];
    if (is_no(st_.REP)) throw StopRun{};
    st_.IX = 1;
    ask_free(io_, C6, {}, {&st_.ETAI});
    console_.put(kEmptyRecord);
    write(io_.unit(st_.NOUT), R5);
  }
}

void Driver::kb_passes() {
  st_.NKB2 = st_.NKB + 2;
  const int last = st_.NKB2;  // the bound is fixed when the loop starts
  for (st_.K = 1; st_.K <= last; ++st_.K) {
    const int K = st_.K;
    if (K == st_.NKB) {
      if (st_.IEFF == 2) continue;
      // The kB at which the activity line of the source is flat.
      st_.IK = st_.NKB - 1;
      st_.SLOPEX = 0;
      interpolate(st_.NKB);
    }
    if (K > st_.NKB) {
      if (st_.IEFF == 2) continue;
      // Slot 7 at relative slope +SIGAX(6), slot 8 at -SIGAX(6).
      st_.JJ = -st_.JJ;
      st_.SLOPEX = st_.SIGAX(st_.NKB, st_.IS) * st_.JJ;
      interpolate(K);
    }
    st_.XKB = st_.KB(K);
    if (st_.IEFF == 2) {
      FJON(st_.NCAN, st_.EB, st_.XKB, st_.R, st_.H, st_.RO, st_.ZA, st_.EJ, st_.FE);
      efficiency_rows();
    } else {
      activity_pass();
    }
  }
}

// KB(slot) from the relative slopes of the trial passes at SLOPEX; a
// negative kB is replaced by 0.
void Driver::interpolate(int slot) {
  double value = 0;
  INTRP(io_, st_.NOUT, st_.IK, st_.SLOPE, st_.KB, st_.SLOPEX, value);
  st_.KB(slot) = value < 0 ? 0.0 : value;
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
    EFFIC2(st_.ETA1, st_.ETA2, st_.ETA3, st_.NCAN, st_.FE, st_.SPEB, st_.CEAB, st_.CEBC,
           st_.CEAC, st_.CET, st_.CED, st_.PHELI);
    st_.TDCRI = st_.CET / st_.CED;
    const std::initializer_list<Value> row = {st_.XKB, st_.ETAX, st_.TDCRI, st_.PHELI,
                                              st_.CEAB, st_.CET,  st_.CED};
    write(io_.unit(st_.NOUT), R4, row);
    write(io_.con(), R4, row);
  }
  if (st_.IX != 1) io_.unit(st_.NOUT).put(kEmptyRecord);
}

}  // namespace

int run_dialog(std::istream& in, std::ostream& out, std::ostream& err, const RunOptions& options) {
  Console console(in, out);
  Driver driver(console, options, err);
  int status = 0;
  try {
    driver.run();
  } catch (const StopRun&) {
    console.stop_message();
  } catch (const LibraryMissing&) {
    console.line_of_its_own(" *** The DONNE.TAB file do not exist !!!");
  } catch (const InputError& e) {
    err << "zeplix7: " << e.what() << '\n';
    status = 2;
  } catch (const EndOfInput&) {
    err << "zeplix7: the console input ended while an answer was expected\n";
    status = 3;
  }
  driver.flush_report();
  driver.close_report();
  console.finish();
  return status;
}

}  // namespace zeplix
