#include "validation/validation_common.hpp"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "detector/detector.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"
#include "input/library_entries.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix::validation {

void add_v(std::string& text, const char* fmt, va_list ap) {
  char buf[4096];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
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
volatile std::sig_atomic_t g_signal = 0;
}

void request_stop(int signal_number) { g_signal = signal_number; }
int stop_signal() { return g_signal; }

void check_interrupt() {
  if (g_signal != 0) throw Interrupted();
}

// ---------------------------------------------------------------------------

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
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
  std::string templ = (parent / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data()))
    throw std::runtime_error("cannot create a temporary directory in " + parent.string());
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

InDirectory::InDirectory(const fs::path& dir) : old_(fs::current_path()) {
  fs::current_path(dir);
}

InDirectory::~InDirectory() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

// ---------------------------------------------------------------------------

const Nuclide& Library::nuclide(const std::string& name) const {
  for (const Nuclide& n : nuclides)
    if (n.name == name) return n;
  throw std::runtime_error("nuclide " + name + " is not in the bundled library");
}

Library read_library(const fs::path& path) {
  const auto lib = read_library_entries(path.string());
  if (!lib) throw std::runtime_error("cannot open " + path.string());
  Library out;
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

double mean_energy(const Spectrum& sp, int NCAN) {
  double m = 0;
  for (int i = 1; i <= NCAN; ++i) m += sp.EB(i) * sp.SPEB(i);
  return m;
}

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

Efficiencies symmetric(double ETA0, const Grid& FE, const Grid& SPEB) {
  return symmetric(ETA0, BirksPoissonAtKb(MAXCAN, FE, SPEB));
}

namespace {
constexpr double kEtaLow = 1e-4, kEtaHigh = 1e4;  // the bisection's range of ETA0
}

// Halves the interval in the logarithm of ETA0 until the two ends are
// within 1e-12 of each other, relative.
Efficiencies at_tdcr(double target, const ModelAtKb& M) {
  check_interrupt();
  double lo = kEtaLow, hi = kEtaHigh;
  if (!(symmetric(lo, M).TDCR < target && symmetric(hi, M).TDCR > target))
    throw std::runtime_error("TDCR " + formatted("%.3f", target) + " out of reach");
  for (int it = 0; it < 200 && hi / lo - 1.0 > 1e-12; ++it) {
    const double mid = std::sqrt(lo * hi);
    if (symmetric(mid, M).TDCR < target) lo = mid;
    else hi = mid;
  }
  return symmetric(std::sqrt(lo * hi), M);
}

Efficiencies at_tdcr(double target, const Grid& FE, const Grid& SPEB) {
  return at_tdcr(target, BirksPoissonAtKb(MAXCAN, FE, SPEB));
}

double highest_tdcr(const ModelAtKb& M) { return symmetric(kEtaHigh, M).TDCR; }

// ---------------------------------------------------------------------------

double Analysis::mean_kb() const {
  double m = 0;
  for (int IS = 1; IS <= st->NS; ++IS) m += st->SKB(IS);
  return m / st->NS;
}

namespace {

class Collect : public RunObserver {
 public:
  explicit Collect(Analysis& a) : a_(a) {}
  void pass(const RunState& st, const PassResult& p) override {
    a_.passes.push_back({st.IS, st.K, p.XKB, p.ACT, p.SIGMA, p.SLOPE, p.SIGAX});
  }
  void solution(const RunState& st, const Conclusions&) override { a_.st = std::make_unique<RunState>(st); }

 private:
  Analysis& a_;
};

}  // namespace

Analysis analyse(const fs::path& dir, int nuclide, const SpectrumChoice* spectrum, QuenchingChoice quenching) {
  check_interrupt();
  // Report to CALC.RES, activity mode, a background file and the two files.
  std::string answers = "2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\n";
  // The nuclides are offered one by one: N until the one wanted.
  for (int i = 1; i < nuclide; ++i) answers += "N\n";
  // That nuclide, the first scintillator, the trial kB values, printing
  // option 3, no closing table.
  answers += "Y\nY\nY\n3\nN\n";
  Analysis a;
  Collect seen(a);
  std::istringstream in(answers);
  std::ostringstream console, err;
  RunOptions options;
  options.threads = 1;
  options.observer = &seen;
  options.spectrum = spectrum;
  options.quenching = quenching;
  int status = 0;
  {
    InDirectory here(dir);
    status = run_dialog(in, console, err, options);
  }
  if (status != 0 || !a.st)
    throw std::runtime_error("the analysis in " + dir.string() + " ended with status " +
                             std::to_string(status) + ": " + err.str());
  return a;
}

}  // namespace zeplix::validation
