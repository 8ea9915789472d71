// zeplix-validation: writes the validation page (validation.md) and its
// plots (validation/*.svg) into a directory: every stage of the model beside
// independent reference values, computed with the program's own routines
// as they are (SPECTB, the stopping power of BIRKS, FJON, EFFIC2, and the
// whole activity analysis run through the console dialog in-process).
//
//   zeplix-validation --root SOURCE_TREE --out DIRECTORY
//
// The output depends on nothing but the source tree: fixed seeds, fixed
// formatting, no dates, one thread. `make validation` writes docs/; a test
// writes a temporary directory and compares it with docs/ byte for byte.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "detector/detector.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"
#include "driver/run_state.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"
#include "measurement_generator.hpp"
#include "spectrum/constants.hpp"
#include "spectrum/spectrum.hpp"
#include "svg_plot.hpp"
#include "validation_budget.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zeplix;

// ---------------------------------------------------------------------------
// Text of the page.

class Page {
 public:
  __attribute__((format(printf, 2, 3))) void f(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) throw std::runtime_error("page line too long");
    text_ += buf;
  }
  void s(const std::string& t) { text_ += t; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Percent deviation of a model value from its reference.
double percent(double model, double ref) { return (model / ref - 1.0) * 100.0; }

// ---------------------------------------------------------------------------
// Files and directories.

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

// A fresh private directory under the system's temporary directory,
// removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "zeplix-validation-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a scratch directory");
    path_ = templ;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The working directory changed for the life of the object: the program
// reads DONNE.TAB, the measurement files and writes CALC.RES there.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  ~InDirectory() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

// ---------------------------------------------------------------------------
// The bundled library: the vial fillings of examples/DONNE.TAB.

struct Scintillator {
  std::string name;
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
};

std::vector<Scintillator> read_scintillators(const fs::path& library) {
  const auto lib = read_library_entries(library.string());
  if (!lib) throw std::runtime_error("cannot open " + library.string());
  std::vector<Scintillator> out;
  for (const ScintillatorEntry& e : lib->scintillators)
    out.push_back({e.description, e.RX, e.HX, e.ROX, e.ZAX, e.EJX});
  if (out.empty()) throw std::runtime_error("no scintillator in " + library.string());
  return out;
}

// The library text with the five numbers of scintillator 1 replaced.
std::string library_with_scintillator(const std::string& text, const Scintillator& s) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Line 1 holds JB, then two lines per nuclide, a separator, JS, the
  // description of scintillator 1 and its numbers.
  const std::size_t jb = static_cast<std::size_t>(std::stoi(lines.at(0)));
  const std::size_t numbers = 2 * jb + 4;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.7g %.7g %.7g %.7g %.7g", static_cast<double>(s.R),
                static_cast<double>(s.H), static_cast<double>(s.RO), static_cast<double>(s.ZA),
                static_cast<double>(s.EJ));
  lines.at(numbers) = buf;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// Model helpers on the program's routines.

struct Spectrum {
  Grid EB, SPEB;
};

void tabulate(float Z, float A, int IFORBN, float EMAX, int NCAN, Spectrum& sp) {
  const int ISIGNE = -1;  // beta minus
  SPECTB(Z, A, ISIGNE, EMAX, IFORBN, NCAN, sp.EB, sp.SPEB);
}

double mean_energy(const Spectrum& sp, int NCAN) {
  double m = 0;
  for (int i = 1; i <= NCAN; ++i) m += sp.EB(i) * sp.SPEB(i);
  return m;
}

struct Efficiencies {
  double ETA0 = 0, TDCR = 0, CEAB = 0, CET = 0, CED = 0;
};

// The efficiencies of symmetric tubes at the detector figure of merit ETA0,
// ETA1 = ETA2 = ETA3 = ETA0/3, as in the program's efficiency table.
Efficiencies symmetric(double ETA0, const Grid& FE, const Grid& SPEB) {
  Efficiencies e;
  e.ETA0 = ETA0;
  const double ETA1 = ETA0 / 3.0;
  double CEBC = 0, CEAC = 0;
  float PHEL = 0;
  EFFIC2(ETA1, ETA1, ETA1, MAXCAN, FE, SPEB, e.CEAB, CEBC, CEAC, e.CET, e.CED, PHEL);
  e.TDCR = e.CET / e.CED;
  return e;
}

// The symmetric-tube efficiencies at a given TDCR: ETA0 by bisection on
// CET/CED, which rises with ETA0, halving the interval in the logarithm
// until it cannot shrink any more (at most 200 halvings).
Efficiencies at_tdcr(double target, const Grid& FE, const Grid& SPEB) {
  double lo = 1e-4, hi = 1e4;
  if (!(symmetric(lo, FE, SPEB).TDCR < target && symmetric(hi, FE, SPEB).TDCR > target))
    throw std::runtime_error("TDCR " + fmt("%.3f", target) + " out of reach");
  for (int it = 0; it < 200; ++it) {
    const double mid = std::sqrt(lo * hi);
    if (!(mid > lo && mid < hi)) break;
    if (symmetric(mid, FE, SPEB).TDCR < target) lo = mid;
    else hi = mid;
  }
  return symmetric(std::sqrt(lo * hi), FE, SPEB);
}

// ---------------------------------------------------------------------------
// The whole activity analysis, run through the dialog.

struct PassRecord {
  int IS = 0, K = 0;
  double XKB = 0, ACT = 0, SIGMA = 0, SLOPE = 0, SIGAX = 0;
};

struct Analysis {
  std::unique_ptr<RunState> st;  // the run state when the solution was printed
  std::vector<PassRecord> passes;
  double mean_kb() const {
    double m = 0;
    for (int IS = 1; IS <= st->NS; ++IS) m += st->SKB(IS);
    return m / st->NS;
  }
};

class Collect : public RunObserver {
 public:
  explicit Collect(Analysis& a) : a_(a) {}
  void pass(const RunState& st, const PassResult& p) override {
    a_.passes.push_back({st.IS, st.K, p.XKB, p.ACT, p.SIGMA, p.SLOPE, p.SIGAX});
  }
  void solution(const RunState& st) override { a_.st = std::make_unique<RunState>(st); }

 private:
  Analysis& a_;
};

// Report to CALC.RES, activity mode, a background file, the two files, the
// first nuclide (H-3) and the first scintillator of the library, the trial
// kB values, printing option 3, and no closing table.
constexpr const char* kAnswers = "2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n3\nN\n";

Analysis analyse(const fs::path& dir) {
  Analysis a;
  Collect seen(a);
  std::istringstream answers(kAnswers);
  std::ostringstream console, err;
  RunOptions options;
  options.threads = 1;
  options.observer = &seen;
  int status = 0;
  {
    InDirectory here(dir);
    status = run_dialog(answers, console, err, options);
  }
  if (status != 0 || !a.st)
    throw std::runtime_error("the analysis in " + dir.string() + " ended with status " +
                             std::to_string(status) + ": " + err.str());
  return a;
}

// ---------------------------------------------------------------------------
// Plot helpers.

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};

void save_plot(const fs::path& out, const std::string& name, const plot::Figure& fig) {
  write_file(out / "validation" / name, plot::render(fig));
}

// ---------------------------------------------------------------------------
// 1. Mean beta energies.

// Mean beta energies (keV) of the evaluated decay data tables, with the
// endpoint (keV) that they go with; the shape class as the bundled library
// codes it (1 allowed, 2 unique first forbidden) and the transition's actual
// class.
struct DecayReference {
  const char* name;
  float Z, A;
  int IFORBN;
  float EMAX;
  double mean;
  const char* transition;  // the transition's actual class
};

const DecayReference kDecay[] = {
    {"H-3", 1, 3, 1, 18.591f, 5.68, "allowed"},
    {"C-14", 6, 14, 1, 156.476f, 49.16, "allowed (hindered)"},
    {"S-35", 16, 35, 1, 167.33f, 48.79, "allowed"},
    {"Ni-63", 28, 63, 1, 66.980f, 17.434, "allowed"},
    {"Pm-147", 61, 147, 1, 224.1f, 61.8, "first forbidden non-unique"},
    {"P-32", 15, 32, 1, 1710.66f, 695.5, "allowed"},
    {"Sr-90", 38, 90, 2, 545.9f, 195.7, "unique first forbidden"},
    {"Y-90", 39, 90, 2, 2278.7f, 926.7, "unique first forbidden"},
};

struct MeanRow {
  double m500 = 0, m250 = 0;
};

void section_spectrum(Page& p, Page& summary) {
  std::vector<MeanRow> rows;
  Spectrum sp;
  for (const auto& d : kDecay) {
    MeanRow r;
    tabulate(d.Z, d.A, d.IFORBN, d.EMAX, 500, sp);
    r.m500 = mean_energy(sp, 500);
    tabulate(d.Z, d.A, d.IFORBN, d.EMAX, 250, sp);
    r.m250 = mean_energy(sp, 250);
    rows.push_back(r);
  }

  p.s("## 1. Beta spectrum: mean energies\n\n");
  p.s("The spectrum is tabulated by `SPECTB` on 500 bins of equal width, as in every run, and "
      "the mean energy is the sum of `EB(i)` weighted by `SPEB(i)`. The reference is the mean "
      "beta energy of the evaluated decay data tables for the same endpoint. The grid effect is "
      "the midpoint rule's error estimated from a second tabulation on 250 bins, "
      "(mean(500) - mean(250))/3, since that error falls with the square of the bin width.\n\n");
  p.s("| Nuclide | Endpoint, keV | Transition | Shape used | Mean, model, keV | Grid effect, keV | "
      "Mean, evaluated, keV | Deviation |\n");
  p.s("|---|---:|---|---|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& d = kDecay[i];
    const auto& r = rows[i];
    p.f("| %s | %.3f | %s | %s | %.3f | %+.1e | %.3f | %+.2f %% |\n", d.name,
        static_cast<double>(d.EMAX), d.transition,
        d.IFORBN == 2 ? "p^2 + q^2" : "allowed (1)", r.m500, (r.m500 - r.m250) / 3.0, d.mean,
        percent(r.m500, d.mean));
  }
  // The nuclides whose spectrum the allowed shape describes (C-14 apart).
  double worst_allowed = 0, worst_grid = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    worst_grid = std::fmax(worst_grid, std::fabs(rows[i].m500 - rows[i].m250) / 3.0);
    if (kDecay[i].IFORBN == 1 && std::string(kDecay[i].name) != "C-14")
      worst_allowed = std::fmax(worst_allowed, std::fabs(percent(rows[i].m500, kDecay[i].mean)));
  }
  double worst_unique = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (kDecay[i].IFORBN == 2)
      worst_unique = std::fmax(worst_unique, std::fabs(percent(rows[i].m500, kDecay[i].mean)));
  // Coulomb energy at the nuclear surface of the Pm-147 daughter, alpha Z / 2R,
  // with the radius of SPECTB in units of hbar/(m_e c), against the total
  // endpoint energy W0.
  const double A147 = 147.0, Z147 = 62.0;
  const double R147 = phys::R13 * std::pow(A147, 1.0 / 3.0) - phys::RM13 * std::pow(A147, -1.0 / 3.0);
  const double coulomb147 = phys::ALPHA * Z147 / (2.0 * R147);
  const double W0_147 = 1.0 + 224.1 / (1000.0 * phys::EM_MEV);
  p.s("\n");
  p.f("Why the deviations are what they are. The model's density is p W (W0 - W)^2 F0(Z, W) "
      "S(p, q): the phase-space factor, the Fermi function F0 of a point charge taken at the "
      "nuclear radius, and a shape factor S that is 1 for allowed transitions and p^2 + q^2, "
      "p^4 + (10/3) p^2 q^2 + q^4 ... for the unique forbidden ones. It has no finite-size or "
      "atomic screening correction, no atomic exchange correction, no radiative correction and "
      "no experimental shape factor; the evaluated mean energies come from spectra that include "
      "them. The grid contributes nothing that shows: its effect is at most %.1e keV.\n\n",
      worst_grid);
  p.f("- H-3, S-35, Ni-63, Pm-147 and P-32 agree within %.2f %%. What remains, a few tenths "
      "of a percent either way, comes from the corrections that the model lacks: the atomic "
      "exchange effect, which adds electrons below about 1 keV (the beta electron created in "
      "a bound orbital of the daughter atom, an atomic electron set free instead); screening "
      "of the nuclear charge by the atomic electrons, which removes slow electrons in "
      "beta-minus decay; and, at the higher endpoints, the finite nuclear size and the "
      "radiative corrections. In H-3 and Ni-63 exchange outweighs screening, so the evaluated "
      "spectrum is softer and the model's mean is high.\n",
      worst_allowed);
  p.f("- Pm-147 decays by a first forbidden non-unique transition, which the library codes as "
      "allowed. That is the usual approximation for such transitions when the Coulomb energy "
      "at the nuclear surface, alpha Z / 2R, is far above the endpoint energy (%.1f against "
      "%.2f in units of the electron rest energy here): the spectrum then has the allowed "
      "shape, and the mean agrees.\n",
      coulomb147, W0_147);
  p.f("- C-14 is allowed in spin and parity, but its nuclear matrix element is strongly "
      "hindered, so the small terms that the allowed approximation drops show: the measured "
      "shape factor is not constant and favours low energies. With the allowed shape the "
      "model's mean is %.2f %% too high.\n",
      percent(rows[1].m500, kDecay[1].mean));
  p.f("- Sr-90 and Y-90 are unique first forbidden. The model's shape factor p^2 + q^2 gives "
      "the electron's p-wave the same Coulomb enhancement as its s-wave; the full shape factor "
      "is q^2 + lambda2 p^2, where lambda2, the ratio of the two Coulomb functions, is above 1 "
      "for electrons and grows towards low momentum at a charge of 39 or 40. Without it the "
      "model lacks slow electrons and its mean is up to %.1f %% high. In a TDCR analysis of these "
      "high-energy emitters the efficiency is close to 1 and depends little on the spectrum's "
      "low end; the deviation matters most for the quenched, low-TDCR counting points.\n\n",
      worst_unique);
  summary.f("| Mean beta energy, allowed shapes | evaluated decay data tables | within %.2f %% "
            "(C-14 %+.2f %%) |\n",
            worst_allowed, percent(rows[1].m500, kDecay[1].mean));
  summary.f("| Mean beta energy, unique first forbidden | evaluated decay data tables | up to "
            "%+.2f %% |\n", worst_unique);
}

// ---------------------------------------------------------------------------
// 2. Stopping power.

// ESTAR collision stopping powers of electrons in liquid water, MeV cm2/g.
struct StoppingReference {
  double E_keV, S;
};
const StoppingReference kEstar[] = {{10.0, 22.56}, {100.0, 4.115}, {1000.0, 1.849}};

void section_stopping(Page& p, Page& summary, const fs::path& out) {
  const float RO = 1.0f, ZA = 0.5551f, EJ = 0.075f;  // water
  auto S = [&](double E) { return stopping_power(E, RO, ZA, EJ); };

  p.s("## 2. Stopping power of electrons in water\n\n");
  p.s("The collision stopping power is the program's own formula (the one that the quenching "
      "routine `BIRKS` integrates): Bethe's formula for electrons with the Møller term, "
      "without density-effect or shell corrections, here for water (Z/A 0.5551, density "
      "1 g/cm3, mean excitation energy 0.075 keV). With density 1 its MeV/cm are MeV cm2/g. "
      "The reference is ESTAR, the electron stopping-power tables of a national standards "
      "laboratory.\n\n");
  p.s("| Energy | Model, MeV cm2/g | ESTAR, MeV cm2/g | Deviation |\n|---:|---:|---:|---:|\n");
  for (const auto& r : kEstar) {
    p.f("| %s | %.4f | %.4g | %+.2f %% |\n",
        r.E_keV < 1000 ? (fmt("%.0f", r.E_keV) + " keV").c_str() : "1 MeV", S(r.E_keV), r.S,
        percent(S(r.E_keV), r.S));
  }
  const StoppingReference& at10 = kEstar[0];
  const StoppingReference& at100 = kEstar[1];
  const StoppingReference& at1000 = kEstar[2];
  const double d1 = percent(S(at1000.E_keV), at1000.S) / 100.0;
  const double kb = 0.010;  // cm/MeV, a typical value of the trial range
  const double kbs = kb * S(at1000.E_keV);
  // d ln(1/(1 + x)) = -x/(1 + x) d ln x, with x = kB dE/dx.
  const double birks_change = kbs / (1.0 + kbs) * d1 * 100.0;
  p.f("\nAt 10 and 100 keV the two agree to 0.01 %%: the same theory with the same mean "
      "excitation energy. At 1 MeV the model is %.1f %% high because it omits the "
      "density-effect correction: the polarisation of the medium screens the electron's field "
      "from distant atoms and lowers the stopping power, more the faster the electron; ESTAR "
      "includes it, and in water it is negligible below about 100 keV. For the quenching this "
      "matters little. At 1 MeV kB dE/dx is only about %.3f (kB 0.010 cm/MeV, in water), so "
      "the %.1f %% excess changes the Birks factor 1/(1 + kB dE/dx) by "
      "%.2f %%; where quenching is strong, at a few keV, the density effect is absent.\n\n",
      d1 * 100.0, kbs, d1 * 100.0, birks_change);

  // Below 10 keV: the formula's maximum and the energy where it changes sign.
  double e_max = 0.1, s_max = 0;
  for (int i = 0; i <= 4000; ++i) {  // 0.05 to 1 keV on a logarithmic grid
    const double E = 0.05 * std::pow(20.0, i / 4000.0);
    if (S(E) > s_max) s_max = S(E), e_max = E;
  }
  double lo = 0.01, hi = 0.1;  // S(0.01) < 0 < S(0.1)
  for (int it = 0; it < 200 && hi - lo > 1e-12; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (S(mid) > 0) hi = mid;
    else lo = mid;
  }
  const double e_zero = 0.5 * (lo + hi);

  p.s("Below 10 keV there is no reference: Bethe's theory loses its footing as the electron's "
      "speed approaches that of the atomic electrons (the shell corrections grow and the Born "
      "approximation fails), and ESTAR itself holds its values reliable only from 10 keV up. "
      "The model's formula goes on rising as the energy falls, to a maximum at a few times the "
      "mean excitation energy, then drops and changes sign where its logarithm, negative "
      "there, outweighs the other terms. The quenching routine therefore holds the stopping "
      "power at its value at 0.1 keV for every point at or below 0.1 keV.\n\n");
  p.s("| Energy, keV | Formula, MeV cm2/g | Used by the quenching |\n|---:|---:|---:|\n");
  for (double E : {5.0, 2.0, 1.0, 0.5, 0.2, 0.1, 0.05}) {
    const double used = S(E > 0.1 ? E : 0.1);
    p.f("| %.2f | %.1f | %.1f |\n", E, S(E), used);
  }
  // Share of the H-3 spectrum that starts below 10 keV.
  Spectrum h3;
  tabulate(1, 3, 1, 18.591f, MAXCAN, h3);
  double below10 = 0;
  for (int i = 1; i <= MAXCAN; ++i)
    if (h3.EB(i) < 10.0) below10 += h3.SPEB(i);
  p.f("\nThe formula peaks at %.0f MeV cm2/g at %.2f keV (%.1f times the mean excitation "
      "energy) and is zero at %.3f keV; between 0.1 keV and the peak the value held below "
      "0.1 keV is thus lower than the formula's. %.0f %% of H-3 electrons start below 10 keV "
      "and all of their light is made there, so the kB that an H-3 analysis finds is an "
      "effective parameter of this stopping-power model, not a property of the cocktail "
      "alone: it is to be used with the same model.\n\n",
      s_max, e_max, e_max / static_cast<double>(EJ), e_zero, 100.0 * below10);
  summary.f("| Electron stopping power in water, 10 and 100 keV | ESTAR | %+.2f %% and %+.2f %% |\n",
            percent(S(at10.E_keV), at10.S), percent(S(at100.E_keV), at100.S));
  summary.f("| Electron stopping power in water, 1 MeV | ESTAR | %+.2f %% (no density effect) |\n",
            percent(S(at1000.E_keV), at1000.S));
  p.s("![Stopping power](validation/stopping_power.svg)\n\n");

  plot::Figure fig;
  fig.title = "Collision stopping power of electrons in water";
  fig.x = {"Electron kinetic energy [keV]", 0.01, 3000.0, true, plot::decade_ticks(-2, 3)};
  fig.y = {"Stopping power [MeV cm2/g]", 1.0, 1000.0, true, plot::decade_ticks(0, 3)};
  fig.legend = plot::Corner::TopRight;
  plot::Series model{"Model formula", kColours[0], true, false, false, {}};
  for (int i = 0; i <= 300; ++i) {
    const double E = 0.1 * std::pow(30000.0, i / 300.0);
    model.points.push_back({E, S(E)});
  }
  plot::Series below{"Formula below 0.1 keV (not used)", "#999999", true, true, false, {}};
  for (int i = 0; i <= 100; ++i) {
    const double E = 0.1 * std::pow((e_zero * 1.02) / 0.1, i / 100.0);
    if (S(E) > 1.0) below.points.push_back({E, S(E)});
  }
  plot::Series held{"Held value used below 0.1 keV", kColours[0], true, true, false,
                    {{0.01, S(0.1)}, {0.1, S(0.1)}}};
  plot::Series estar{"ESTAR", kColours[1], false, false, true, {}};
  for (const auto& r : kEstar) estar.points.push_back({r.E_keV, r.S});
  fig.series = {model, below, held, estar};
  save_plot(out, "stopping_power.svg", fig);
}

// ---------------------------------------------------------------------------
// 3. Counting efficiencies.

// D efficiency of H-3 against TDCR for symmetric tubes, kB 0.011 cm/MeV, a
// 10 ml vial filling: a published efficiency curve of an independent TDCR
// Monte Carlo program read at five TDCR values, standard uncertainty about
// 0.003.
struct EfficiencyReference {
  double TDCR, D;
};
const EfficiencyReference kMonteCarlo[] = {
    {0.40, 0.441}, {0.50, 0.544}, {0.60, 0.641}, {0.70, 0.729}, {0.80, 0.819}};
constexpr double kMonteCarloU = 0.003;

void section_efficiency(Page& p, Page& summary, const fs::path& out,
                        const std::vector<Scintillator>& scint) {
  Spectrum h3, c14;
  tabulate(1, 3, 1, 18.591f, MAXCAN, h3);
  tabulate(6, 14, 1, 156.476f, MAXCAN, c14);
  const double kb_ref = 0.011;

  std::vector<Grid> fe(scint.size());
  for (std::size_t i = 0; i < scint.size(); ++i) {
    const auto& s = scint[i];
    FJON(MAXCAN, h3.EB, kb_ref, s.R, s.H, s.RO, s.ZA, s.EJ, fe[i]);
  }

  p.s("## 3. Counting efficiencies\n\n");
  p.s("The efficiencies are those of `EFFIC2` on the spectrum of `SPECTB` and the quenching "
      "table of `FJON`, for symmetric tubes: ETA1 = ETA2 = ETA3 = ETA0/3, the relation of the "
      "program's efficiency table. The figure of merit ETA0 that gives a chosen TDCR is found "
      "by bisection on CET/CED, which rises with ETA0.\n\n");
  p.f("### H-3 against an independent Monte Carlo calculation\n\n"
      "kB = %.3f cm/MeV. The reference is a published Monte Carlo efficiency curve of an "
      "independent TDCR Monte Carlo program for a 10 ml vial filling, with a standard "
      "uncertainty of about %.3f. The model is shown for the three vial fillings of the "
      "bundled library (10 ml in a 20 ml vial each): %s (1), %s (2), %s (3).\n\n",
      kb_ref, kMonteCarloU, scint[0].name.c_str(),
      scint.size() > 1 ? scint[1].name.c_str() : "-",
      scint.size() > 2 ? scint[2].name.c_str() : "-");
  p.s("| TDCR | ETA0 (1) | effD (1) | Monte Carlo | Deviation (1) | In Monte Carlo "
      "uncertainties |");
  for (std::size_t i = 1; i < scint.size(); ++i) p.f(" effD (%zu) |", i + 1);
  p.s("\n|---:|---:|---:|---:|---:|---:|");
  for (std::size_t i = 1; i < scint.size(); ++i) p.s("---:|");
  p.s("\n");
  double worst_sigma = 0, spread = 0;
  for (const auto& r : kMonteCarlo) {
    const Efficiencies e = at_tdcr(r.TDCR, fe[0], h3.SPEB);
    const double dev = e.CED - r.D;
    worst_sigma = std::fmax(worst_sigma, std::fabs(dev) / kMonteCarloU);
    p.f("| %.2f | %.3f | %.4f | %.3f | %+.4f | %+.1f |", r.TDCR, e.ETA0, e.CED, r.D, dev,
        dev / kMonteCarloU);
    for (std::size_t i = 1; i < scint.size(); ++i) {
      const double d = at_tdcr(r.TDCR, fe[i], h3.SPEB).CED;
      spread = std::fmax(spread, std::fabs(d - e.CED));
      p.f(" %.4f |", d);
    }
    p.s("\n");
  }
  p.f("\nThe model is within %.1f Monte Carlo standard uncertainties of the reference at every "
      "TDCR. Both calculations rest on the same physics (Birks' law for the light, Poisson "
      "statistics of the photoelectrons in each tube) and may differ in the spectrum, the "
      "stopping powers and the treatment of the electrons' paths in the vial. The three vial "
      "fillings of the library differ from one another by up to %.4f in efficiency at the "
      "same TDCR, about the Monte Carlo uncertainty: at a given TDCR the D efficiency depends "
      "only weakly on the cocktail, which is what makes the method work.\n\n",
      worst_sigma, spread);
  summary.f("| H-3 D efficiency at TDCR 0.4 to 0.8, kB 0.011 | a published Monte Carlo "
            "efficiency curve | within %.1f standard uncertainties |\n",
            worst_sigma);
  p.s("![H-3 efficiency against the Monte Carlo reference](validation/h3_monte_carlo.svg)\n\n"
      "![Model minus Monte Carlo](validation/h3_monte_carlo_deviation.svg)\n\n");

  {
    plot::Figure fig;
    fig.title = "H-3, kB 0.011 cm/MeV: D efficiency against TDCR";
    fig.x = {"TDCR", 0.3, 0.9, false, plot::linear_ticks(0.3, 0.9, 0.1, 1)};
    fig.y = {"Efficiency of the D channel", 0.3, 0.9, false, plot::linear_ticks(0.3, 0.9, 0.1, 1)};
    fig.legend = plot::Corner::TopLeft;
    plot::Series model{"Model, vial filling 1", kColours[0], true, false, false, {}};
    for (int i = 0; i <= 120; ++i) {
      const Efficiencies e = at_tdcr(0.30 + 0.6 * i / 120.0, fe[0], h3.SPEB);
      model.points.push_back({e.TDCR, e.CED});
    }
    plot::Series mc{"Monte Carlo reference (1 sigma)", kColours[1], false, false, true, {}};
    for (const auto& r : kMonteCarlo) mc.points.push_back({r.TDCR, r.D, kMonteCarloU});
    fig.series = {model, mc};
    save_plot(out, "h3_monte_carlo.svg", fig);
  }
  {
    plot::Figure fig;
    fig.title = "H-3, kB 0.011 cm/MeV: model minus Monte Carlo, D efficiency";
    fig.x = {"TDCR", 0.35, 0.85, false, plot::linear_ticks(0.35, 0.85, 0.05, 2)};
    fig.y = {"Model - Monte Carlo", -0.008, 0.008, false,
             plot::linear_ticks(-0.008, 0.008, 0.002, 3)};
    fig.legend = plot::Corner::TopRight;
    plot::Series mc{"Monte Carlo uncertainty (1 sigma)", "#000000", false, false, true, {}};
    for (const auto& r : kMonteCarlo) mc.points.push_back({r.TDCR, 0.0, kMonteCarloU});
    fig.series.push_back(mc);
    for (std::size_t i = 0; i < scint.size() && i < 3; ++i) {
      plot::Series d{"Model, vial filling " + std::to_string(i + 1), kColours[i], true, false, true, {}};
      for (const auto& r : kMonteCarlo) d.points.push_back({r.TDCR, at_tdcr(r.TDCR, fe[i], h3.SPEB).CED - r.D});
      fig.series.push_back(d);
    }
    save_plot(out, "h3_monte_carlo_deviation.svg", fig);
  }

  // Table and plots of effD and effT against TDCR for H-3 and C-14.
  const double kbs[] = {0.008, 0.010, 0.012};
  struct Case {
    const char* name;
    const char* file;
    const Spectrum* sp;
    std::vector<double> tdcr;
    double x_lo, x_hi;
  };
  const Case cases[] = {
      {"H-3", "efficiency_h3.svg", &h3, {0.30, 0.40, 0.50, 0.60, 0.70, 0.80, 0.90}, 0.2, 1.0},
      {"C-14", "efficiency_c14.svg", &c14,
       {0.50, 0.60, 0.70, 0.75, 0.80, 0.85, 0.90, 0.95}, 0.4, 1.0},
  };
  const Scintillator& s1 = scint[0];
  p.f("### Efficiency curves of H-3 and C-14\n\n"
      "Vial filling 1 (%s), symmetric tubes, at kB 0.008, 0.010 and 0.012 cm/MeV. The T "
      "efficiency is TDCR times the D efficiency by definition; ETA0 shows how much light each "
      "TDCR needs.\n\n",
      s1.name.c_str());
  for (const Case& c : cases) {
    Grid FE[3];
    for (int k = 0; k < 3; ++k) FJON(MAXCAN, c.sp->EB, kbs[k], s1.R, s1.H, s1.RO, s1.ZA, s1.EJ, FE[k]);
    p.f("%s:\n\n| TDCR |", c.name);
    for (double kb : kbs) p.f(" ETA0, kB %.3f | effD | effT |", kb);
    p.s("\n|---:|");
    for (int k = 0; k < 3; ++k) p.s("---:|---:|---:|");
    p.s("\n");
    for (double t : c.tdcr) {
      p.f("| %.2f |", t);
      for (int k = 0; k < 3; ++k) {
        const Efficiencies e = at_tdcr(t, FE[k], c.sp->SPEB);
        p.f(" %.3f | %.4f | %.4f |", e.ETA0, e.CED, e.CET);
      }
      p.s("\n");
    }
    p.f("\n![%s efficiencies](validation/%s)\n\n", c.name, c.file);

    plot::Figure fig;
    fig.title = std::string(c.name) + ": D (solid) and T (dashed) efficiencies against TDCR";
    fig.x = {"TDCR", c.x_lo, c.x_hi, false, plot::linear_ticks(c.x_lo, c.x_hi, 0.1, 1)};
    fig.y = {"Counting efficiency", 0.0, 1.0, false, plot::linear_ticks(0.0, 1.0, 0.1, 1)};
    fig.legend = plot::Corner::BottomRight;
    for (int k = 0; k < 3; ++k) {
      plot::Series d{"effD, kB " + fmt("%.3f", kbs[k]) + " cm/MeV", kColours[k], true, false, false, {}};
      plot::Series tt{"effT, kB " + fmt("%.3f", kbs[k]) + " cm/MeV", kColours[k], true, true, false, {}};
      for (int i = 0; i <= 160; ++i) {
        const Efficiencies e = symmetric(0.02 * std::pow(5000.0, i / 160.0), FE[k], c.sp->SPEB);
        if (e.TDCR < c.x_lo || e.TDCR > 0.995) continue;
        d.points.push_back({e.TDCR, e.CED});
        tt.points.push_back({e.TDCR, e.CET});
      }
      fig.series.push_back(d);
      fig.series.push_back(tt);
    }
    save_plot(out, c.file, fig);
  }
  p.s("At a given TDCR a larger kB means more quenching, so more light (a larger ETA0) is "
      "needed to reach that TDCR, and the D efficiency there is lower: the spread between the "
      "curves is the kB dependence that the analysis resolves by asking that the activity not "
      "depend on TDCR. It is larger for H-3, whose electrons lose most of their energy where "
      "the stopping power is high.\n\n");
}

// ---------------------------------------------------------------------------
// 4. Recovery of a known activity and kB.

generator::Settings recovery_settings(const fs::path& dir) {
  generator::Settings s;
  s.library = (dir / "DONNE.TAB").string();
  s.source_file = (dir / "SOURCES.DAT").string();
  s.background_file = (dir / "BACKGR.DAT").string();
  return s;
}

// Probability that a Student t variable with 2 degrees of freedom lies
// within +-k: k / sqrt(2 + k^2).
double t2_coverage(double k) { return k / std::sqrt(2.0 + k * k); }

void section_recovery(Page& p, Page& summary, const fs::path& root, const fs::path& scratch) {
  const fs::path dir = scratch / "recovery";
  fs::create_directories(dir);
  fs::copy_file(root / "examples/DONNE.TAB", dir / "DONNE.TAB");
  generator::Settings s = recovery_settings(dir);
  const double A0 = s.activity, kb0 = s.kb;

  p.s("## 4. Recovery of a known activity and kB\n\n");
  p.f("Measurements are generated with the project's generator (`zeplix-generate`, called "
      "in-process) from the program's own model: H-3 in vial filling 1, activity %.1f kBq/g, "
      "kB %.4f cm/MeV, %d sources of about %.0f mg, %d counting points from ETA0 %.1f down to "
      "%.1f with tubes that differ by a few percent, %d repetitions of %.0f s, and a "
      "background. They are analysed by the whole program through its console dialog "
      "(printing option 3).\n\n",
      A0, kb0, s.sources, s.mass_mg, s.points, s.eta_high, s.eta_low, s.reps, s.time);

  // Without noise.
  s.noise = false;
  generator::write_measurement(s);
  const Analysis clean = analyse(dir);
  const RunState& c = *clean.st;
  p.s("### Without noise\n\nThe counts are the expected numbers themselves.\n\n");
  p.s("| Source | Activity, kBq/g | Deviation | kB, cm/MeV | Its uncertainty | kB - true kB |\n"
      "|---:|---:|---:|---:|---:|---:|\n");
  double worst_a = 0;
  bool kb_inside = true;
  for (int IS = 1; IS <= c.NS; ++IS) {
    worst_a = std::fmax(worst_a, std::fabs(percent(c.SACT(IS), A0)));
    kb_inside = kb_inside && std::fabs(c.SKB(IS) - kb0) <= c.SIGMAK(IS);
    p.f("| %d | %.4f | %+.4f %% | %.6f | %.1e | %+.1e |\n", IS, c.SACT(IS),
        percent(c.SACT(IS), A0), c.SKB(IS), c.SIGMAK(IS), c.SKB(IS) - kb0);
  }
  p.f("| solution | %.4f +- %.1e | %+.4f %% | | | |\n", c.N0SOL1, c.ER1, percent(c.N0SOL1, A0));
  const double recovered = std::fmax(worst_a, std::fabs(percent(c.N0SOL1, A0)));
  // The scatter of the point activities of source 1 at its interpolated kB:
  // the standard deviation of their mean, relative.
  const double scatter = 100.0 * c.SIGMA(6, 1) / c.ACT(6, 1);
  p.f("\nThe activity is recovered to %.4f %% (better than 0.05 %% is asked for) and the kB %s. "
      "The counts are the expected ones to six decimals, so what remains comes from the "
      "inversion: the figure-of-merit search of each point stops at its tolerance, which "
      "leaves the point activities of a source scattered by %.4f %% (standard deviation of "
      "their mean), and the kB of zero slope is interpolated by a polynomial through the "
      "five trial values, which the relation between slope and kB is not exactly.\n\n",
      recovered,
      kb_inside ? "of every source lies within its stated uncertainty"
                : "of at least one source lies OUTSIDE its stated uncertainty",
      scatter);
  summary.f("| Whole analysis, noise-free measurement | the known activity and kB | activity "
            "%+.4f %%, kB %s |\n",
            percent(c.N0SOL1, A0), kb_inside ? "within its uncertainty" : "OUTSIDE its uncertainty");

  // With Poisson noise, 20 seeds. The solution uncertainty of three sources
  // has two degrees of freedom (t2_coverage).
  if (s.sources != 3) throw std::runtime_error("the noise study needs three sources");
  s.noise = true;
  const int seeds = 20;
  struct Result {
    unsigned seed;
    double A, U, kb;
  };
  std::vector<Result> results;
  int a1 = 0, a2 = 0, s1 = 0, s2 = 0, k1 = 0, k2 = 0, n_src = 0;
  double sum = 0, sum2 = 0, sum_u2 = 0, kb_sum = 0;
  for (int i = 1; i <= seeds; ++i) {
    s.seed = static_cast<unsigned>(i);
    generator::write_measurement(s);
    const Analysis a = analyse(dir);
    const RunState& st = *a.st;
    results.push_back({s.seed, st.N0SOL1, st.ER1, a.mean_kb()});
    const double z = std::fabs(st.N0SOL1 - A0) / st.ER1;
    a1 += z <= 1.0;
    a2 += z <= 2.0;
    sum += st.N0SOL1;
    sum2 += st.N0SOL1 * st.N0SOL1;
    sum_u2 += st.ER1 * st.ER1;
    kb_sum += a.mean_kb();
    for (int IS = 1; IS <= st.NS; ++IS) {
      ++n_src;
      const double zs = std::fabs(st.SACT(IS) - A0) / st.SSIGMA(IS);
      s1 += zs <= 1.0;
      s2 += zs <= 2.0;
      const double zk = std::fabs(st.SKB(IS) - kb0) / st.SIGMAK(IS);
      k1 += zk <= 1.0;
      k2 += zk <= 2.0;
    }
  }
  const double mean = sum / seeds;
  const double sd = std::sqrt((sum2 - seeds * mean * mean) / (seeds - 1));
  const double rms_u = std::sqrt(sum_u2 / seeds);

  p.f("### With Poisson noise, %d seeds\n\n"
      "The same measurement with Poisson counts, generator seeds 1 to %d. For each run: the "
      "solution activity and its stated standard uncertainty (the standard deviation of the "
      "mean of the %d source activities), its distance from the truth in those uncertainties, "
      "and the mean of the sources' interpolated kB.\n\n",
      seeds, seeds, s.sources);
  p.s("| Seed | Activity, kBq/g | Uncertainty, kBq/g | (A - A0)/u | Mean kB, cm/MeV |\n"
      "|---:|---:|---:|---:|---:|\n");
  for (const auto& r : results)
    p.f("| %u | %.3f | %.3f | %+.2f | %.5f |\n", r.seed, r.A, r.U, (r.A - A0) / r.U, r.kb);
  p.s("\n| Quantity | Within 1 u | Within 2 u | Expected |\n|---|---:|---:|---|\n");
  p.f("| Solution activity, %d runs | %d (%.0f %%) | %d (%.0f %%) | %.0f %% and %.0f %% "
      "(Student t, 2 degrees of freedom) |\n",
      seeds, a1, 100.0 * a1 / seeds, a2, 100.0 * a2 / seeds, 100.0 * t2_coverage(1.0),
      100.0 * t2_coverage(2.0));
  p.f("| Source activity, %d results | %d (%.0f %%) | %d (%.0f %%) | 68 %% and 95 %% "
      "(normal) |\n",
      n_src, s1, 100.0 * s1 / n_src, s2, 100.0 * s2 / n_src);
  p.f("| Source kB, %d results | %d (%.0f %%) | %d (%.0f %%) | 68 %% and 95 %% (normal) |\n",
      n_src, k1, 100.0 * k1 / n_src, k2, 100.0 * k2 / n_src);
  // Binomial standard deviation of a fraction observed in `seeds` runs.
  auto binomial = [&](double q) { return 100.0 * std::sqrt(q * (1.0 - q) / seeds); };
  p.f("\nThe solution uncertainty is the standard deviation of the mean of three source "
      "activities, so it has two degrees of freedom and scatters from run to run: the "
      "fraction of results within one and two of their own uncertainties is that of a "
      "Student t variable, not of a normal one. With %d runs each observed fraction has a "
      "binomial standard deviation of about %.0f and %.0f percentage points; the observed "
      "fractions differ from the expected ones by %+.1f and %+.1f of these. The source "
      "activities and kB values rest on %d counting points each, and the activity "
      "uncertainties include half the activity spread over the kB band.\n\n",
      seeds, binomial(t2_coverage(1.0)), binomial(t2_coverage(2.0)),
      (100.0 * a1 / seeds - 100.0 * t2_coverage(1.0)) / binomial(t2_coverage(1.0)),
      (100.0 * a2 / seeds - 100.0 * t2_coverage(2.0)) / binomial(t2_coverage(2.0)), s.points);
  const double se = sd / std::sqrt(seeds);
  // The relative standard deviation of a standard deviation estimated from n
  // values is about 1/sqrt(2(n - 1)); the ratio of two such has sqrt(2) times that.
  const double rel = 1.0 / std::sqrt(2.0 * (seeds - 1));
  const bool unbiased = std::fabs(mean - A0) <= 2.0 * se;
  const bool consistent = std::fabs(rms_u / sd - 1.0) <= 2.0 * std::sqrt(2.0) * rel;
  p.f("Over the %d runs the solution activity has a mean of %.3f kBq/g (%+.3f %% from the "
      "truth, against a standard error of that mean of %.3f %%: %s) and a standard "
      "deviation of %.3f kBq/g, while the root mean square of the stated uncertainties is "
      "%.3f kBq/g. Each of the two is known to about %.0f %% from %d runs, so their ratio, "
      "%.2f, %s. The mean interpolated kB is %.5f cm/MeV (true %.4f).\n\n",
      seeds, mean, percent(mean, A0), 100.0 * se / A0,
      unbiased ? "no bias shows" : "a bias shows", sd, rms_u, 100.0 * rel, seeds, rms_u / sd,
      consistent ? "is 1 within its uncertainty: the stated uncertainty describes the scatter"
                 : "differs from 1 by more than twice its uncertainty",
      kb_sum / seeds, kb0);
  summary.f("| Whole analysis, Poisson noise, %d seeds | the known activity | %d and %d of %d "
            "within 1 and 2 stated uncertainties |\n",
            seeds, a1, a2, seeds);
}

// ---------------------------------------------------------------------------
// 5. Sensitivity of the bundled example.

struct Variant {
  const char* what;
  int field;  // 0 none, 1 ZA, 2 RO, 3 EJ, 4 H, 5 R
  double factor;
};

void section_sensitivity(Page& p, Page& summary, const fs::path& root, const fs::path& out,
                         const fs::path& scratch) {
  const fs::path dir = scratch / "example";
  fs::create_directories(dir);
  for (const char* f : {"BACKGR.DAT", "SOURCES.DAT"}) fs::copy_file(root / "examples" / f, dir / f);
  const std::string library = read_file(root / "examples/DONNE.TAB");
  write_file(dir / "DONNE.TAB", library);
  const Scintillator base = read_scintillators(dir / "DONNE.TAB")[0];

  const Analysis a0 = analyse(dir);
  const RunState& st = *a0.st;

  // The source file's third line describes the measurement.
  std::string description;
  {
    std::istringstream in(read_file(dir / "SOURCES.DAT"));
    for (int i = 0; i < 3; ++i) std::getline(in, description);
  }
  p.s("## 5. Sensitivity of the bundled example\n\n");
  p.f("The bundled example of `examples/` (\"%s\", made with `zeplix-generate`, Poisson "
      "noise) analysed by the whole program in vial filling 1. The result is %.3f +- %.3f "
      "kBq/g.\n\n",
      description.c_str(), st.N0SOL1, st.ER1);
  p.s("### Activity at each trial kB\n\n| kB, cm/MeV |");
  for (int IS = 1; IS <= st.NS; ++IS) p.f(" Source %d, kBq/g | Slope, %%/TDCR |", IS);
  p.s(" Mean of the sources | Change from the result |\n|---:|");
  for (int IS = 1; IS <= st.NS; ++IS) p.s("---:|---:|");
  p.s("---:|---:|\n");
  std::vector<plot::Series> lines;
  for (int IS = 1; IS <= st.NS; ++IS)
    lines.push_back({"Source " + std::to_string(IS), kColours[IS - 1], true, false, true, {}});
  for (int K = 1; K <= 5; ++K) {
    p.f("| %.3f |", st.KB(K));
    double m = 0;
    for (int IS = 1; IS <= st.NS; ++IS) {
      double slope = 0;
      for (const auto& r : a0.passes)
        if (r.IS == IS && r.K == K) slope = r.SLOPE;
      p.f(" %.3f | %+.2f |", st.ACT(K, IS), slope);
      m += st.ACT(K, IS);
      lines[static_cast<std::size_t>(IS - 1)].points.push_back({st.KB(K), st.ACT(K, IS)});
    }
    m /= st.NS;
    p.f(" %.3f | %+.2f %% |\n", m, percent(m, st.N0SOL1));
  }
  p.f("\nThe activity rises with kB by about %.1f %% per 0.001 cm/MeV here, and the relative "
      "slope of the activity against TDCR changes sign between the trial values: the kB of "
      "zero slope, interpolated for each source, fixes the result. A kB taken from elsewhere "
      "and wrong by 0.001 cm/MeV would move this H-3 activity by that much.\n\n",
      (percent(st.ACT(5, 1), st.ACT(1, 1)) / ((st.KB(5) - st.KB(1)) * 1000.0)));
  p.s("![Activity against kB](validation/activity_kb.svg)\n\n");
  {
    plot::Figure fig;
    fig.title = "Bundled example: source activity at each trial kB";
    fig.x = {"kB [cm/MeV]", 0.004, 0.020, false, plot::linear_ticks(0.004, 0.020, 0.002, 3)};
    double lo = 1e300, hi = -1e300;
    for (const auto& l : lines)
      for (const auto& q : l.points) lo = std::fmin(lo, q.y), hi = std::fmax(hi, q.y);
    lo = std::floor(lo) - 1;
    hi = std::ceil(hi) + 1;
    fig.y = {"Activity [kBq/g]", lo, hi, false, plot::linear_ticks(lo, hi, 1.0, 0)};
    fig.legend = plot::Corner::TopLeft;
    fig.series = lines;
    plot::Series res{"Result at the interpolated kB", "#000000", false, false, true, {}};
    for (int IS = 1; IS <= st.NS; ++IS) res.points.push_back({st.SKB(IS), st.SACT(IS), st.SSIGMA(IS)});
    fig.series.push_back(res);
    save_plot(out, "activity_kb.svg", fig);
  }

  const Variant variants[] = {
      {"Z/A + 1 %", 1, 1.01},   {"Z/A - 1 %", 1, 0.99},
      {"density + 1 %", 2, 1.01}, {"density - 1 %", 2, 0.99},
      {"mean excitation energy + 1 %", 3, 1.01}, {"mean excitation energy - 1 %", 3, 0.99},
      {"vial height + 5 %", 4, 1.05}, {"vial height - 5 %", 4, 0.95},
      {"vial radius + 5 %", 5, 1.05}, {"vial radius - 5 %", 5, 0.95},
  };
  const double kb_base = a0.mean_kb();
  p.s("### Scintillator data and vial size\n\n"
      "The example analysed again with one value of vial filling 1 changed in the library, "
      "everything else as it is.\n\n");
  p.s("| Change | Activity, kBq/g | Change of activity | Mean kB, cm/MeV | Change of kB |\n"
      "|---|---:|---:|---:|---:|\n");
  p.f("| none | %.4f | | %.5f | |\n", st.N0SOL1, kb_base);
  double worst_scint = 0, worst_vial = 0, kb_za = 0, worst_ej = 0;
  for (const Variant& v : variants) {
    Scintillator m = base;
    float* field = v.field == 1 ? &m.ZA : v.field == 2 ? &m.RO : v.field == 3 ? &m.EJ
                 : v.field == 4 ? &m.H : &m.R;
    *field = static_cast<float>(static_cast<double>(*field) * v.factor);
    write_file(dir / "DONNE.TAB", library_with_scintillator(library, m));
    const Analysis a = analyse(dir);
    const double dA = percent(a.st->N0SOL1, st.N0SOL1);
    const double dk = percent(a.mean_kb(), kb_base);
    if (v.field <= 3) worst_scint = std::fmax(worst_scint, std::fabs(dA));
    else worst_vial = std::fmax(worst_vial, std::fabs(dA));
    if (v.field == 3) worst_ej = std::fmax(worst_ej, std::fabs(dA));
    if (v.field == 1 && v.factor > 1) kb_za = dk;
    p.f("| %s | %.4f | %+.4f %% | %.5f | %+.2f %% |\n", v.what, a.st->N0SOL1, dA, a.mean_kb(), dk);
  }
  write_file(dir / "DONNE.TAB", library);

  // Range of an electron at the H-3 endpoint and the mean chord length of
  // the vial, 2RH/(R + H).
  Spectrum h3;
  tabulate(1, 3, 1, 18.591f, MAXCAN, h3);
  Grid FE, QE, WE;
  double RNG = 0;
  FJON(MAXCAN, h3.EB, kb_base, base.R, base.H, base.RO, base.ZA, base.EJ, FE, QE, WE, RNG);
  const double chord = 2.0 * static_cast<double>(base.R) * static_cast<double>(base.H) /
                       (static_cast<double>(base.R) + static_cast<double>(base.H));
  p.f("\nThe scintillator's Z/A and density enter the model only through the product in front "
      "of the stopping-power formula, and the quenching only through kB times the stopping "
      "power. A 1 %% larger stopping power is therefore absorbed by a kB about 1 %% smaller "
      "(%+.2f %% for Z/A + 1 %%), and the activity, which the analysis takes at the kB of zero "
      "slope, changes by at most %.3f %% for any of the six changes. The mean excitation "
      "energy enters through the logarithm and moves the stopping power of slow electrons "
      "more than that of fast ones, so kB cannot absorb it wholly: it gives the largest of "
      "these changes, %.3f %%. The vial's height and radius enter only through the "
      "wall-effect factor 1 - range/(mean chord length): an electron at the H-3 endpoint has "
      "a range of %.1f micrometres against a mean chord of %.2f cm, so the activity changes "
      "by at most %.4f %%.\n\n",
      kb_za, worst_scint, worst_ej, RNG * 1e4, chord, worst_vial);
  summary.f("| Activity of the example, scintillator Z/A, density, mean excitation energy +-1 %% "
            "| the unchanged analysis | at most %.3f %% |\n",
            worst_scint);
  summary.f("| Activity of the example, vial height and radius +-5 %% | the unchanged analysis | "
            "at most %.4f %% |\n",
            worst_vial);
}

// ---------------------------------------------------------------------------

void write_page(const fs::path& root, const fs::path& out) {
  fs::create_directories(out / "validation");
  // A plot that this version no longer draws is not left behind.
  for (const auto& e : fs::directory_iterator(out / "validation"))
    if (e.path().extension() == ".svg") fs::remove(e.path());
  ScratchDir scratch;
  const std::vector<Scintillator> scint = read_scintillators(root / "examples/DONNE.TAB");

  Page p, body, summary;
  p.s("# Validation of the model\n\n");
  p.s("This page is generated: `make validation` runs `tools/validation.cpp`, which calls the "
      "program's own routines and its whole activity analysis and writes this page and the "
      "plots in `docs/validation/`. Do not edit it by hand; the test `tools.validation_page` "
      "regenerates it and fails when it differs from this file. Each section sets a stage "
      "of the model beside an independent reference, with the deviation and its reason.\n\n");
  p.s("References: mean beta energies from the evaluated decay data tables; stopping powers "
      "from ESTAR, the electron stopping-power tables of a national standards laboratory; H-3 "
      "counting efficiencies from a published Monte Carlo efficiency curve of an independent "
      "TDCR Monte Carlo program. Sections 4 and 5 check the analysis against itself: known "
      "inputs recovered, and the effect of each input on the result.\n\n");
  section_spectrum(body, summary);
  section_stopping(body, summary, out);
  section_efficiency(body, summary, out, scint);
  section_recovery(body, summary, root, scratch.path());
  section_sensitivity(body, summary, root, out, scratch.path());
  body.s(validation::coverage_section());
  p.s("| Stage | Reference | Deviation |\n|---|---|---|\n");
  p.s(summary.text());
  p.s("\n");
  p.s(body.text());
  write_file(out / "validation.md", p.text());
}

void usage() { std::cerr << "usage: zeplix-validation --root SOURCE_TREE --out DIRECTORY\n"; }

}  // namespace

int main(int argc, char** argv) {
  fs::path root, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--root" || a == "--out") && i + 1 < argc) {
      (a == "--root" ? root : out) = fs::absolute(argv[++i]);
    } else {
      usage();
      return 2;
    }
  }
  if (root.empty() || out.empty()) {
    usage();
    return 2;
  }
  try {
    write_page(root, out);
  } catch (const std::exception& e) {
    std::cerr << "zeplix-validation: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
