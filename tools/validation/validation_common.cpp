/*
 * Supports the validation page: it formats text, moves files, finds the efficiencies that belong
 * to a given TDCR and runs the analysis on a prepared directory. A directory filled by library_dir
 * and named by generated_in has the three files that analyse opens, so these functions must agree
 * on the file names. Failures leave as exceptions. A stop signal is only recorded when it arrives;
 * at_tdcr and analyse look for it on entry and throw Interrupted.
 */
#include "validation/validation_common.hpp"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "detector/detector.hpp"
#include "driver/analyse.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"
#include "numerics/brent.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix::validation {

// Formats into a fixed buffer and appends only on success, so text is unchanged after a throw. It
// uses up ap, which the caller may then only end.
void add_v(std::string& text, const char* fmt, va_list ap) {
  char buf[4096];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  // vsnprintf returns the length the whole text needs without its terminator, so 4095 characters
  // still fit and a result of 4096 means the text was cut.
  if (n < 0 || n >= static_cast<int>(sizeof buf)) throw std::runtime_error("page line too long");
  text += buf;
}

void add(std::string& text, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  add_v(text, fmt, ap);
  va_end(ap);
}

void Page::f(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  add_v(text_, fmt, ap);
  va_end(ap);
}

// ---------------------------------------------------------------------------

namespace {
// A signal handler may write this type; 0 stands for no signal received.
volatile std::sig_atomic_t g_signal = 0;
}

// Does nothing but store the number, because throwing or allocating is not allowed in a signal
// handler.
void request_stop(int signal_number) { g_signal = signal_number; }
int stop_signal() { return g_signal; }

void check_interrupt() {
  if (g_signal != 0) throw Interrupted();
}

// ---------------------------------------------------------------------------

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the single test after it catches a failed open, write or flush.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ScratchDir::ScratchDir(const fs::path& parent, const std::string& prefix) {
  // mkdtemp replaces the X characters in place, hence the writable string, which holds the real
  // name afterwards.
  std::string templ = (parent / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data()))
    throw std::runtime_error("cannot create a temporary directory in " + parent.string());
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, as a destructor must not throw here.
  fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------------------

const Nuclide& Library::nuclide(const std::string& name) const {
  for (const Nuclide& n : nuclides)
    if (n.name == name) return n;
  throw std::runtime_error("nuclide " + name + " is not in the bundled library");
}

// Counts from 1, the numbering analyse expects: the first nuclide gives 1, and an unknown name
// gives 0, which analyse refuses.
int Library::position(const std::string& name) const {
  for (std::size_t i = 0; i < nuclides.size(); ++i)
    if (nuclides[i].name == name) return static_cast<int>(i) + 1;
  return 0;
}

fs::path library_dir(const fs::path& root, const fs::path& scratch, const std::string& name) {
  const fs::path dir = scratch / name;
  fs::create_directories(dir);
  fs::copy_file(root / "examples/DONNE.TAB", dir / "DONNE.TAB", fs::copy_options::overwrite_existing);
  return dir;
}

generator::Settings generated_in(const fs::path& dir) {
  generator::Settings s;
  s.library = (dir / "DONNE.TAB").string();
  s.source_file = (dir / "SOURCES.DAT").string();
  s.background_file = (dir / "BACKGR.DAT").string();
  return s;
}

Library read_library(const fs::path& path) {
  const auto lib = read_library_entries(path.string());
  if (!lib) throw std::runtime_error("cannot open " + path.string());
  Library out;
  // Keeps the file's order, on which the numbers from position depend.
  for (const NuclideEntry& e : lib->nuclides) out.nuclides.push_back({e.name, e.Z, e.A, e.EMA, e.INTER});
  for (const ScintillatorEntry& e : lib->scintillators)
    out.scintillators.push_back({e.description, e.RX, e.HX, e.ROX, e.ZAX, e.EJX});
  if (out.scintillators.empty()) throw std::runtime_error("no scintillator in " + path.string());
  return out;
}

// ---------------------------------------------------------------------------

void tabulate(const Nuclide& n, float EMAX, int NCAN, Spectrum& sp) {
  SPECTB(n.Z, n.A, n.sign(), EMAX, n.forbiddenness(), NCAN, sp.EB, sp.SPEB);
}

// Splits ETA0 equally over three tubes: ETA0 = 3 gives each tube 1.
Efficiencies symmetric(double ETA0, const ModelAtKb& M) {
  Efficiencies e;
  e.ETA0 = ETA0;
  const double ETA1 = ETA0 / 3.0;
  const zeplix::Efficiencies r = M.efficiencies(ETA1, ETA1, ETA1);
  e.CEAB = r.CEAB;
  e.CET = r.CET;
  e.CED = r.CED;
  e.TDCR = e.CET / e.CED;
  return e;
}

namespace {
constexpr double kEtaLow = 1e-4, kEtaHigh = 1e4;  // the range of ETA0 searched
}

// ln ETA0 where symmetric tubes give TDCR t, by Brent's method on the
// bracket [a, b] (TDCR rises with ETA0), to 1e-11 in ln ETA0.
double solve_log_eta(double t, const ModelAtKb& M, double a, double b) {
  const auto f = [&](double x) { return symmetric(std::exp(x), M).TDCR - t; };
  // Written as a negation so that a NaN is refused too. The root is dereferenced unchecked below,
  // so the sign change must be established first.
  if (!(f(a) < 0 && f(b) > 0)) throw std::runtime_error("TDCR " + formatted("%.4f", t) + " not bracketed");
  return *brent_root(f, a, b, 1e-11, 100);
}

Efficiencies at_tdcr(double target, const ModelAtKb& M) {
  check_interrupt();
  const double lo = kEtaLow, hi = kEtaHigh;
  // Both comparisons are strict, so a target equal to the TDCR at either end of the range is
  // refused.
  if (!(symmetric(lo, M).TDCR < target && symmetric(hi, M).TDCR > target))
    throw std::runtime_error("TDCR " + formatted("%.3f", target) + " out of reach");
  // Searches in ln ETA0, from about -9.2 to 9.2, because the range spans eight decades. The model
  // is then evaluated again at the root, so the returned TDCR is the computed one, not a copy of
  // target.
  return symmetric(std::exp(solve_log_eta(target, M, std::log(lo), std::log(hi))), M);
}

double highest_tdcr(const ModelAtKb& M) { return symmetric(kEtaHigh, M).TDCR; }

// ---------------------------------------------------------------------------

double Analysis::mean_kb() const { return zeplix::mean_kb(outcome->NS, outcome->summary.SKB); }

Analysis analyse(const fs::path& dir, int nuclide, const SpectrumChoice* spectrum, QuenchingChoice quenching,
                 bool common_grid) {
  check_interrupt();
  const std::string library = (dir / "DONNE.TAB").string();
  const auto entries = read_library_entries(library);
  // The order matters: entries is tested before it is dereferenced, and a nuclide of 0 would pass
  // the size comparison alone.
  if (!entries || nuclide < 1 || static_cast<std::size_t>(nuclide) > entries->nuclides.size() ||
      entries->scintillators.empty())
    throw std::runtime_error("the analysis in " + dir.string() + ": no radionuclide " + std::to_string(nuclide) +
                             " and scintillator 1 in " + library);
  Analysis a;
  // Held on the heap, so the reference taken next stays valid if the Analysis is moved.
  a.in = std::make_unique<AnalysisInputs>();
  AnalysisInputs& in = *a.in;
  in.parameters = run_parameters(entries->nuclides[static_cast<std::size_t>(nuclide - 1)],
                                 entries->scintillators.front(), quenching);
  const RunParameters& p = in.parameters;
  in.grid = spectrum_grid(p, spectrum);
  // A returned value means refusal; otherwise in.set has been filled for the analysis below.
  if (const auto refused = read_measurement_files((dir / "BACKGR.DAT").string(),
                                                  (dir / "SOURCES.DAT").string(), in.set))
    throw std::runtime_error("the analysis in " + dir.string() + ": " + refused->file + " is refused: " +
                             refused->reason());
  // With common_grid the model runs without the spectrum argument, though the grid itself was
  // still built from that choice.
  a.outcome = zeplix::analyse(p, common_grid ? *run_model(p, in.grid) : *run_model(p, in.grid, spectrum), in.set);
  for (int IS = 1; IS <= a.outcome->NS; ++IS)
    for (int K = 1; K <= a.outcome->NKB + 2; ++K) {
      // Sources and passes count from 1, with NKB + 2 passes per source: NS = 2 and NKB = 3 give
      // 10 rows, source by source.
      const PassResult& r = a.outcome->sources(IS).pass(K);
      a.passes.push_back({IS, K, r.XKB, r.ACT, r.SIGMA, r.SLOPE, r.SIGAX});
    }
  return a;
}

}  // namespace zeplix::validation
