/*
 * Builds the page section that sets tabulated beta spectra beside analytic ones, as one Markdown
 * string with two plots and three summary rows. The mean energies of the files are read and judged
 * first, then each comparison case gets a pair of models at one kB, and last a simulated
 * measurement is analysed twice. In each pair index 0 is analytic and index 1 evaluated. The
 * writers append to the same string, so the order of calls is the order of the page. Cases are
 * found by position, which ties tables, colours and prose to the order in which efficiency_cases
 * builds them.
 */
#include "validation/validation_spectra.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "detector/efficiency_model.hpp"
#include "detector/quenching_model.hpp"
#include "input/library_entries.hpp"
#include "generator/measurement_generator.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"
#include "validation/svg_plot.hpp"

namespace zeplix::validation {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Mean energies of the shipped files.

struct ShippedFile {
  const char* file;
  const char* nuclide;
};
// The order here is the order of the table rows. The prose and the summary row state the count of
// 11 as fixed text, so a file added or removed here needs those sentences changed too.
const ShippedFile kFiles[] = {{"H3.bs", "H-3"},     {"C14.bs", "C-14"},  {"S35.bs", "S-35"},  {"Ca45.bs", "Ca-45"},
                              {"Ni63.bs", "Ni-63"}, {"Pm147.bs", "Pm-147"}, {"Tc99.bs", "Tc-99"}, {"Cl36.bs", "Cl-36"},
                              {"P32.bs", "P-32"},   {"Sr90.bs", "Sr-90"}, {"Y90.bs", "Y-90"}};

// The stated mean's uncertainty "M (u)": u in units of the last digit of M;
// and half a unit of that digit, the rounding of the statement.
struct Statement {
  double mean = 0, u = 0, half_digit = 0;
};

// Takes the first line that holds both "Mean energy" and a colon. A file that cannot be opened
// gives no lines and so ends in the same exception as a file without the statement.
Statement statement_of(const fs::path& path) {
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    const std::size_t colon = l.find(':');
    if (l.find("Mean energy") == std::string::npos || colon == std::string::npos) continue;
    std::istringstream rest(l.substr(colon + 1));
    std::string mean, u;
    // The mean and its bracketed uncertainty must be two words with a space between them, and
    // "(3)" is the shortest form accepted. A malformed statement leaves the loop and reaches the
    // throw; later lines are not tried.
    if (!(rest >> mean >> u) || u.size() < 3 || u.front() != '(' || u.back() != ')') break;
    const std::size_t point = mean.find('.');
    // Counts the digits after the point, because the uncertainty is scaled by the last digit
    // written. For "18.60 (3)" the size is 5 and the point at 2, so decimals is 2, unit 0.01, u
    // 0.03 and half_digit 0.005. The trailing zero counts, so the text must be measured before it
    // becomes a number.
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(mean.size() - point - 1);
    const double unit = std::pow(10.0, -decimals);
    Statement s;
    // std::stod throws std::invalid_argument if the word does not start as a number, which is not
    // the runtime_error thrown below.
    s.mean = std::stod(mean);
    s.u = std::stod(u.substr(1, u.size() - 2)) * unit;
    s.half_digit = unit / 2;
    return s;
  }
  throw std::runtime_error(path.string() + ": no stated mean energy");
}

// The mean of the file's own piecewise-linear interpolant, exactly, and an
// estimate of what linear interpolation between the file's points costs:
// on a step of width h the trapezoid misses -h^3/12 g'' of the integral of
// g, so the zeroth and first moments move by -h^3/12 f'' and -h^3/12 (2 f' +
// E f''), with f'' from the second divided differences at the step's ends.
struct FileMoments {
  // All three are in keV. The interpolation term keeps its sign; mean_rows takes its magnitude
  // when it sums the errors.
  double mean = 0, interpolation = 0, widest_step = 0;
};

// Needs at least two points, strictly rising energies and a density whose integral is not zero,
// since it divides by the step widths and by the integral.
FileMoments moments(const TabulatedSpectrum& s) {
  const std::vector<double>& x = s.energy;
  const std::vector<double>& y = s.density;
  const std::size_t n = x.size();
  // The two end points have no neighbour on one side and keep a second derivative of 0, so the
  // first and last steps use half the curvature of their inner point.
  std::vector<double> f2(n, 0.0);
  // The difference of the slopes on both sides over half the span of the two steps. For y = x^2 at
  // x = 0, 1, 3 the slopes are 1 and 4, which gives 2 * 3 / 3 = 2, the exact second derivative
  // even on unequal steps.
  for (std::size_t i = 1; i + 1 < n; ++i)
    f2[i] = 2 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) / (x[i + 1] - x[i - 1]);
  double N = 0, M = 0, dN = 0, dM = 0, widest = 0;
  // The test is written i + 1 < n because n is unsigned: n - 1 would wrap to a huge number for an
  // empty table.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double h = x[i + 1] - x[i];
    widest = std::fmax(widest, h);
    // The trapezoid is exact here, since the density is a straight line within the step.
    N += h * (y[i] + y[i + 1]) / 2;
    // The exact integral of energy times a linear density, a quadratic that the plain trapezoid
    // would miss. With x from 0 to 6 and y = 1 at both ends it gives 6 * (0 + 6 * 3) / 6 = 18, the
    // integral of E from 0 to 6.
    M += h * (x[i] * (2 * y[i] + y[i + 1]) + x[i + 1] * (y[i] + 2 * y[i + 1])) / 6;
    const double c = (f2[i] + f2[i + 1]) / 2, slope = (y[i + 1] - y[i]) / h, mid = (x[i] + x[i + 1]) / 2;
    dN += -h * h * h / 12 * c;
    dM += -h * h * h / 12 * (2 * slope + mid * c);
  }
  FileMoments r;
  r.mean = M / N;
  // The first-order change of the quotient M / N when both moments move. With N = 2, M = 20, dN =
  // 0.01 and dM = 0.2 the mean of 10 moves by (0.2 - 10 * 0.01) / 2 = 0.05.
  r.interpolation = (dM - r.mean * dN) / N;
  r.widest_step = widest;
  return r;
}

// One line of the table of means. Energies are in keV and steps_in_bins is a ratio; bin_rule and
// interpolation are signed, while grid_error is a sum of magnitudes. f points into kFiles, which
// lives as long as the program, so rows can be copied freely.
struct MeanRow {
  const ShippedFile* f = nullptr;
  Statement stated;
  std::size_t points = 0;
  double endpoint = 0, steps_in_bins = 0, file_mean = 0, bins_mean = 0, bin_rule = 0, interpolation = 0,
         grid_error = 0;
};

// ---------------------------------------------------------------------------
// Efficiencies.

struct Vial {
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
  std::string name;
};

// One spectrum of the comparison in both versions. An empty mixture marks a single nuclide, and
// efficiency_cases chooses the way to build the model by that. The unique_ptr members make a Case
// movable but not copyable.
struct Case {
  const char* name;
  Grid EB[2], SPEB[2];  // 0 analytic, 1 evaluated
  std::unique_ptr<const ModelAtKb> model[2];  // the program's model on each spectrum at the kB
  // The TDCR values of the table rows. Both models must be able to reach each of them, because
  // efficiency_table does not catch the exception for a value out of reach.
  std::vector<double> tdcr;
  const char* per;  // what the efficiency is counted per
  // A mixture: its members, each evaluated on its own grid as a run does.
  std::vector<MixtureMember> mixture[2];
};

// ---------------------------------------------------------------------------
// The simulated C-14 measurement.

struct Result {
  // Activity in kBq/g and kB in cm/MeV, as the table of c14_text prints them.
  double activity = 0, kb = 0;
};

// The C-14 measurement in `dir` (the second radionuclide of the bundled
// library), the first scintillator, the trial kB values.
Result analyse_c14(const fs::path& dir, const SpectrumChoice* spectrum) {
  // A null spectrum asks for the analytic one. Both calls in measure_c14 pass through here, so the
  // two results differ by the spectrum alone.
  const Analysis a = analyse(dir, 2, spectrum);
  return {a.solution().N0SOL1, a.mean_kb()};
}

// ---------------------------------------------------------------------------
// The parts of the section.

// The mean energies of every shipped file of `dir`: stated, of the file's
// own density and on the program's bins, with the grid's error.
std::vector<MeanRow> mean_rows(const fs::path& dir) {
  std::vector<MeanRow> rows;
  for (const ShippedFile& f : kFiles) {
    MeanRow r;
    // The loop variable is a reference, so this is the address of the entry in kFiles. A loop by
    // value would leave a dangling pointer in the row.
    r.f = &f;
    const TabulatedSpectrum s = read_spectrum_file((dir / f.file).string());
    // The file is read a second time, now for its header: the table and the stated mean are kept
    // apart so that they can be checked against each other.
    r.stated = statement_of(dir / f.file);
    Grid EB, SPEB;
    tabulate_table(s, MAXCAN, EB, SPEB);
    const FileMoments m = moments(s);
    r.points = s.energy.size();
    r.endpoint = s.endpoint();
    // EB(MAXCAN) is the centre of the last bin, MAXCAN - 0.5 widths above 0, so the inner quotient
    // is the bin width. With 500 bins up to 250 keV the last centre is 249.75 keV, and 249.75 /
    // 499.5 = 0.5 keV; a widest step of 1 keV then counts as 2 bins.
    r.steps_in_bins = m.widest_step / (EB(MAXCAN) / (MAXCAN - 0.5));
    r.file_mean = m.mean;
    r.bins_mean = bins_mean_energy(EB, SPEB, MAXCAN);
    r.bin_rule = r.bins_mean - r.file_mean;
    r.interpolation = m.interpolation;
    // Magnitudes are added so that terms of opposite sign cannot cancel. A bin rule of 0.001, an
    // interpolation of -0.002 and a half digit of 0.005 give 0.008 keV.
    r.grid_error = std::fabs(r.bin_rule) + std::fabs(r.interpolation) + r.stated.half_digit;
    rows.push_back(r);
  }
  return rows;
}

// What the rows of mean energies say together.
struct MeanVerdicts {
  // The classes do not overlap: a row counted in within_grid is not counted in within_u, and the
  // rest are named in outside.
  int within_grid = 0, within_u = 0;
  std::string outside;    // the nuclides outside, by name
  double worst_rule = 0;  // the largest bin-centre rule, keV
};

const char* verdict_of(const MeanRow& r) {
  const double d = r.bins_mean - r.stated.mean;
  if (std::fabs(d) <= r.grid_error) return "within the grid error";
  if (std::fabs(d) <= r.grid_error + r.stated.u) return "within grid error + stated u";
  return "outside";
}

MeanVerdicts verdicts(const std::vector<MeanRow>& rows) {
  MeanVerdicts v;
  for (const MeanRow& r : rows) {
    // The copy into std::string makes the comparisons below compare characters; on the returned
    // pointers == would compare addresses.
    const std::string verdict = verdict_of(r);
    // These strings must match those of verdict_of letter for letter. A wording changed in one
    // place only would send its rows to the last branch and list them as outside.
    if (verdict == "within the grid error") ++v.within_grid;
    else if (verdict == "within grid error + stated u") ++v.within_u;
    else v.outside += (v.outside.empty() ? "" : ", ") + std::string(r.f->nuclide);
    v.worst_rule = std::fmax(v.worst_rule, std::fabs(r.bin_rule));
  }
  return v;
}

// The subsection of the mean energies on the program's bins.
void mean_energies(std::string& p, const std::vector<MeanRow>& rows, const MeanVerdicts& v) {
  // The number 4 is fixed in the heading, and the text of the beta spectrum section refers to it
  // by that number.
  p += "## 4. Evaluated spectra\n\n";
  p += "A batch run can replace the analytic spectrum by a tabulated one (`--spectrum`), by the allowed shape "
       "times a shape factor (`--shape-factor`) or by a mixture (`--mixture`); `docs/export.md` describes the "
       "options. The program keeps its 500 bins of equal width from 0 to the endpoint, and a tabulated "
       "spectrum gives each bin the exact integral of its piecewise-linear interpolant over the bin. The "
       "files are the eleven evaluated spectra in `data/betashape/` (see its README for their source and "
       "licence).\n\n";
  p += "### Mean energies on the program's bins\n\n";
  p += "For each file: the mean energy that the file states with its uncertainty; the mean of the file's own "
       "piecewise-linear density, computed exactly; the mean from the bins, the sum of `EB(i)` weighted by the "
       "bin weights. The grid's own error is the sum of three terms: the bin-centre rule (bins minus file, "
       "exact; the mean of each bin is taken at its centre), the cost of linear interpolation between the "
       "file's points (the trapezoid error -h^3/12 f'' of each step on the zeroth and first moments, with f'' "
       "from second differences of the file's points), and half a unit of the last digit of the stated mean. "
       "The widest step of each file is given in bins of the program's grid (a file whose step exceeds 4 bins "
       "is refused as too coarse).\n\n";
  p += "| File | Nuclide | Points | Endpoint, keV | Widest step, bins | Stated mean, keV | Mean of the file, keV "
       "| Mean from the bins, keV | Bin rule, keV | Interpolation, keV | Grid error, keV | Bins - stated, keV | "
       "Verdict |\n";
  p += "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  for (const MeanRow& r : rows) {
    const double d = r.bins_mean - r.stated.mean;
    // Fourteen values fill the thirteen columns of the header, since the stated mean and its
    // uncertainty share a cell. The format and the arguments must keep the same order and types,
    // %zu for the size_t among them.
    add(p, "| %s | %s | %zu | %.4f | %.2f | %.6g (%.2g) | %.4f | %.4f | %+.1e | %+.1e | %.1e | %+.4f | %s |\n",
        r.f->file, r.f->nuclide, r.points, r.endpoint, r.steps_in_bins, r.stated.mean, r.stated.u, r.file_mean,
        r.bins_mean, r.bin_rule, r.interpolation, r.grid_error, d, verdict_of(r));
  }
  p += "\n";
  // Only the three numbers and the list of names are computed. The explanation around them is
  // fixed text and has to be read again when the files or the verdicts change.
  add(p,
      "The bins reproduce the mean of every file's own density to within %.1e keV: the bin-centre rule is the "
      "only difference, of the order of DEM^2/12 times the density at 0 keV. %d of the 11 stated means agree "
      "with the file's density within the grid error, and %d more within the grid error and the stated "
      "uncertainty. For %s the stated mean is not the mean of the tabulated density: the difference is far "
      "larger than the grid error, and it is the same between the stated mean and the file's own "
      "interpolant, a number that the program's bins do not enter. The disagreement lies in the files (the "
      "header line and the table do not describe the same spectrum; the Tc-99 file, for example, tabulates a "
      "theoretical spectrum read from a figure of a publication), not in the integration. A run that uses "
      "such a file shows both means on standard error and in its exports.\n\n",
      v.worst_rule, v.within_grid, v.within_u, v.outside.empty() ? "none" : v.outside.c_str());
}

// The kB of the efficiencies and of the simulated measurement, cm/MeV.
constexpr double kKb = 0.010;

// The three spectra of the efficiency comparison, each analytic and
// evaluated (from the files of `dir`), with the model at kKb in vial
// filling `sc`.
std::vector<std::unique_ptr<Case>> efficiency_cases(const fs::path& dir, const ScintillatorEntry& sc) {
  // Callers rely on this order: C-14, Tc-99, then Sr-90 + Y-90. The plot scale, the colours and
  // the arguments of efficiency_text and summary_rows all go by index.
  std::vector<std::unique_ptr<Case>> cases;
  // Fills in what an analytic member needs and leaves the other fields at their defaults. Reading
  // a file into table later turns the same member into an evaluated one.
  const auto member = [](const char* name, float Z, float A, float EMAX, int IFORBN) {
    MixtureMember m;
    m.name = name;
    m.NA = Z;
    m.NM = A;
    m.EMAX = EMAX;
    m.IFORBN = IFORBN;
    return m;
  };
  {
    auto c = std::make_unique<Case>();
    c->name = "C-14";
    c->per = "per decay";
    SPECTB(6.0f, 14.0f, -1, 156.476f, 1, MAXCAN, c->EB[0], c->SPEB[0]);
    // The evaluated spectrum is spread up to its own endpoint, so its bins need not match the
    // analytic ones. The two are compared by mean energy and efficiency, not bin by bin.
    tabulate_table(read_spectrum_file((dir / "C14.bs").string()), MAXCAN, c->EB[1], c->SPEB[1]);
    c->tdcr = {0.5, 0.6, 0.7, 0.8, 0.9};
    cases.push_back(std::move(c));
  }
  {
    auto c = std::make_unique<Case>();
    c->name = "Tc-99";
    c->per = "per decay";
    SPECTB(43.0f, 99.0f, -1, 293.8f, 1, MAXCAN, c->EB[0], c->SPEB[0]);
    tabulate_table(read_spectrum_file((dir / "Tc99.bs").string()), MAXCAN, c->EB[1], c->SPEB[1]);
    c->tdcr = {0.6, 0.7, 0.8, 0.9};
    cases.push_back(std::move(c));
  }
  {
    auto c = std::make_unique<Case>();
    c->name = "Sr-90 + Y-90";
    c->per = "per decay of Sr-90";
    MixtureMember sr = member("Sr-90", 38, 90, 545.9f, 2), y = member("Y-90", 39, 90, 2278.7f, 2);
    // This common grid of the mixture serves the mean energies in efficiency_text. The
    // efficiencies come from the members below, each on its own grid.
    tabulate_mixture({sr, y}, MAXCAN, c->EB[0], c->SPEB[0]);
    // The copies must be stored before the tables are read into sr and y. Stored after that, the
    // analytic mixture would hold the evaluated tables and both models would be the same.
    c->mixture[0] = {sr, y};
    sr.table = read_spectrum_file((dir / "Sr90.bs").string());
    y.table = read_spectrum_file((dir / "Y90.bs").string());
    tabulate_mixture({sr, y}, MAXCAN, c->EB[1], c->SPEB[1]);
    c->mixture[1] = {sr, y};
    c->tdcr = {0.8, 0.85, 0.9, 0.95};
    cases.push_back(std::move(c));
  }
  const zeplix::Scintillator scintillator{sc.RX, sc.HX, sc.ROX, sc.ZAX, sc.EJX};
  for (auto& c : cases)
    for (int k = 0; k < 2; ++k) {
      // A single nuclide is built straight from its bins, a mixture from its members. Either way
      // only the model at kKb is kept, so a comparison at another kB needs the cases built again.
      if (c->mixture[k].empty()) {
        c->model[k] = BirksPoissonModel(MAXCAN, c->EB[k], c->SPEB[k], scintillator).at_kb(kKb);
        continue;
      }
      // Each member on its own grid of MAXCAN bins, added with its weight.
      c->model[k] = mixture_model(c->mixture[k], MAXCAN, scintillator, {})->at_kb(kKb);
    }
  return cases;
}

// The table of the efficiencies with each spectrum at the cases' TDCR
// values; gives the largest difference of effD of each case, %.
std::vector<double> efficiency_table(std::string& p, const std::vector<std::unique_ptr<Case>>& cases,
                                     const ScintillatorEntry& sc) {
  const double kb = kKb;
  p += "### Counting efficiencies with the analytic and the evaluated spectra\n\n";
  add(p,
      "kB = %.3f cm/MeV, vial filling 1 of the bundled library (%s), symmetric tubes (ETA1 = ETA2 = ETA3 = "
      "ETA0/3); at each TDCR the figure of merit is found by Brent's method, separately for each spectrum. "
      "Analytic: C-14 and Tc-99 with the allowed shape of the library, Sr-90 + Y-90 as the mixture of the two "
      "analytic unique first forbidden spectra, each member on its own grid of 500 bins as a run evaluates it. Evaluated: C14.bs, Tc99.bs, and Sr90.bs + Y90.bs with weights "
      "1 and 1, so that the Sr-90 + Y-90 efficiencies are per decay of Sr-90 and go up to 2.\n\n",
      kb, sc.description.c_str());
  p += "| Spectrum | Counted | TDCR | effD, analytic | effD, evaluated | Difference | effT, analytic | effT, evaluated "
       "| Difference |\n";
  p += "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
  // One maximum for each case, in the order of cases. It covers the TDCR values of the table only,
  // not the extra points of difference_plot.
  std::vector<double> worst(cases.size(), 0.0);
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = *cases[ci];
    for (const double t : c.tdcr) {
      // Both are solved for the same TDCR, so their figures of merit differ in general. That is
      // the comparison a measurement allows, since it gives the TDCR and not the figure of merit.
      const Efficiencies a = at_tdcr(t, *c.model[0]), e = at_tdcr(t, *c.model[1]);
      // The magnitude of evaluated against analytic: 0.606 against 0.600 counts as 1 %. The sign
      // is left to the table rows.
      worst[ci] = std::fmax(worst[ci], std::fabs(percent(e.CED, a.CED)));
      add(p, "| %s | %s | %.2f | %.4f | %.4f | %+.2f %% | %.4f | %.4f | %+.2f %% |\n", c.name, c.per, t, a.CED, e.CED,
          percent(e.CED, a.CED), a.CET, e.CET, percent(e.CET, a.CET));
    }
  }
  p += "\n";
  return worst;
}

// A curve of effD against TDCR, ETA0 from 0.02 to 50 on a logarithmic sweep,
// effD divided by `scale`.
std::vector<plot::Point> curve(const ModelAtKb& M, double scale) {
  std::vector<plot::Point> pts;
  for (int k = 0; k <= 120; ++k) {
    // Equal ratios from step to step: k = 0 gives 0.02, k = 60 gives 0.02 * 50 = 1 and k = 120
    // gives 0.02 * 2500 = 50. TDCR comes out as a result here, so no root has to be searched and
    // no value can be out of reach.
    const Efficiencies e = symmetric(0.02 * std::pow(2500.0, k / 120.0), M);
    pts.push_back({e.TDCR, e.CED / scale, 0});
  }
  return pts;
}

// One colour for each case, by index, and shared by both figures so that a nuclide looks the same
// in each. A fourth case would need a fourth colour.
const char* const kCaseColours[] = {"#1f77b4", "#d62728", "#2ca02c"};

// effD against TDCR with each spectrum.
plot::Figure efficiency_plot(const std::vector<std::unique_ptr<Case>>& cases) {
  plot::Figure fig;
  // The kB in this title is plain text and must follow kKb when that changes; the same holds for
  // the title of difference_plot and a summary row.
  fig.title = "D efficiency against TDCR, kB 0.010: analytic (dashed), evaluated (solid)";
  fig.x = {"TDCR", 0.3, 1.0, false, plot::linear_ticks(0.3, 1.0, 0.1, 1)};
  fig.y = {"effD (Sr-90 + Y-90: per emission)", 0.4, 1.0, false,
           plot::linear_ticks(0.4, 1.0, 0.1, 1)};
  fig.legend = plot::Corner::BottomRight;
  const char* const* colours = kCaseColours;
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = *cases[ci];
    // Index 2 is Sr-90 + Y-90, whose efficiency is counted per decay of Sr-90 and can reach 2.
    // Halving it, for example 1.9 to 0.95, brings it onto the axis that ends at 1.
    const double scale = ci == 2 ? 2.0 : 1.0;
    plot::Series a{std::string(c.name) + ", analytic", colours[ci], true, true, false, curve(*c.model[0], scale)};
    plot::Series e{std::string(c.name) + ", evaluated", colours[ci], true, false, false, curve(*c.model[1], scale)};
    fig.series.push_back(a);
    fig.series.push_back(e);
  }
  return fig;
}

// The evaluated against the analytic effD at equal TDCR.
plot::Figure difference_plot(const std::vector<std::unique_ptr<Case>>& cases) {
  plot::Figure fig;
  fig.title = "D efficiency at equal TDCR, kB 0.010: evaluated against analytic";
  fig.x = {"TDCR", 0.4, 1.0, false, plot::linear_ticks(0.4, 1.0, 0.1, 1)};
  fig.y = {"effD(evaluated) / effD(analytic) - 1 [%]", -2.0, 6.0, false, plot::linear_ticks(-2.0, 6.0, 1.0, 0)};
  fig.legend = plot::Corner::TopRight;
  const char* const* colours = kCaseColours;
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = *cases[ci];
    plot::Series s{c.name, colours[ci], true, false, true, {}};
    for (int k = 0; k <= 24; ++k) {
      const double t = 0.40 + 0.025 * k;
      // Stops before TDCR 1, which needs a perfect efficiency. The last point is k = 23 at 0.975;
      // k = 24 would be 1.0.
      if (t > 0.985) break;
      // The try block stands inside the loop, so a TDCR out of reach costs one point and the curve
      // goes on. Nothing is added unless both spectra have been solved.
      try {
        const Efficiencies a = at_tdcr(t, *c.model[0]), e = at_tdcr(t, *c.model[1]);
        s.points.push_back({t, percent(e.CED, a.CED), 0});
      } catch (const std::runtime_error&) {
        // a TDCR that one of the spectra cannot reach: no point
      }
    }
    fig.series.push_back(s);
  }
  return fig;
}

// What the efficiencies say: the largest differences and the mean energies
// of each spectrum.
void efficiency_text(std::string& p, const std::vector<std::unique_ptr<Case>>& cases,
                     const std::vector<double>& worst) {
  // The file names in these two links must match the names given to sec.plot in
  // evaluated_spectra_section.
  p += "![D efficiency against TDCR](validation/spectra_efficiency.svg)\n\n";
  p += "![Evaluated minus analytic D efficiency](validation/spectra_efficiency_difference.svg)\n\n";
  // Sized for exactly three cases, while the loop runs to cases.size(). A further case needs a
  // larger array and new text below.
  double mean[3][2];
  for (std::size_t ci = 0; ci < cases.size(); ++ci)
    for (int k = 0; k < 2; ++k) mean[ci][k] = bins_mean_energy(cases[ci]->EB[k], cases[ci]->SPEB[k], MAXCAN);
  add(p,
      "At the same TDCR the evaluated spectrum changes effD by up to %.2f %% for C-14, %.2f %% for Tc-99 and "
      "%.2f %% for Sr-90 + Y-90 in the rows above. The TDCR fixes the figure of merit, and what is left is how "
      "the spectrum shares its electrons between low energies, where the tubes often miss them, and high "
      "energies, where every channel counts them. In these three cases, at a given TDCR, the softer spectrum gives the lower D "
      "efficiency and the harder one the higher. The mean energies per emission on the bins are, analytic against "
      "evaluated: C-14 %.2f against %.2f keV (the evaluated spectrum, of experimental shape, is "
      "softer: effD lower), Tc-99 %.2f against %.2f keV (the allowed shape is too soft for this non-unique "
      "second forbidden transition: effD higher with the evaluated one), Sr-90 + Y-90 %.2f against %.2f keV "
      "(the analytic unique shapes lack slow electrons: effD lower with the evaluated ones; the Y-90 electrons "
      "are counted almost always and dilute the difference). The differences grow as the TDCR falls, that "
      "is as quenching or a weak light output brings more of the spectrum into the range where the tubes "
      "miss electrons.\n\n",
      worst[0], worst[1], worst[2], mean[0][0], mean[0][1], mean[1][0], mean[1][1], mean[2][0], mean[2][1]);
}

// The simulated C-14 measurement analysed with each spectrum.
struct C14Measurement {
  // The settings are kept with the results so that c14_text prints the values that were simulated
  // and compares with that activity.
  generator::Settings g;
  Result analytic, evaluated;
};

// A C-14 measurement simulated without noise from the analytic model in
// scratch/spectra, analysed with the analytic spectrum and with C14.bs of
// `dir`.
C14Measurement measure_c14(const fs::path& root, const fs::path& dir, const fs::path& scratch) {
  const double kb = kKb;
  const fs::path mdir = library_dir(root, scratch, "spectra");
  generator::Settings g = generated_in(mdir);
  g.nuclide = "C-14";
  g.kb = kb;
  g.activity = 100.0;
  g.sources = 2;
  g.points = 6;
  g.reps = 2;
  g.eta_high = 4.0;
  g.eta_low = 0.5;
  // Without counting noise, a deviation of the result comes from the spectrum or the analysis and
  // not from chance, and the page stays the same from run to run.
  g.noise = false;
  // The files must be written before the analyses at the end, which read them from mdir.
  generator::write_measurement(g);
  SpectrumChoice evaluated;
  evaluated.table = read_spectrum_file((dir / "C14.bs").string());
  return {g, analyse_c14(mdir, nullptr), analyse_c14(mdir, &evaluated)};
}

// The subsection of the simulated C-14 measurement.
void c14_text(std::string& p, const C14Measurement& m) {
  const generator::Settings& g = m.g;
  const Result &ra = m.analytic, &re = m.evaluated;
  p += "### A simulated C-14 measurement analysed with each spectrum\n\n";
  add(p,
      "The project's generator simulates, without counting noise, a C-14 measurement from the analytic model: "
      "activity %.1f kBq/g, kB %.3f cm/MeV, %d sources, %d counting points from ETA0 %.1f down to %.1f, vial "
      "filling 1. It is analysed in-process by the program's analysis (`analyse`), once with the analytic "
      "spectrum and once with C14.bs.\n\n",
      g.activity, g.kb, g.sources, g.points, g.eta_high, g.eta_low);
  p += "| Spectrum of the analysis | Activity, kBq/g | Against the simulated activity | Mean interpolated kB, "
       "cm/MeV |\n";
  p += "|---|---:|---:|---:|\n";
  // The reference is the simulated activity of 100 kBq/g, so a result of 99.5 shows as -0.500 %.
  add(p, "| analytic | %.4f | %+.3f %% | %.5f |\n", ra.activity, percent(ra.activity, g.activity), ra.kb);
  add(p, "| evaluated (C14.bs) | %.4f | %+.3f %% | %.5f |\n\n", re.activity, percent(re.activity, g.activity), re.kb);
  add(p,
      "The analytic analysis gives back the activity that the same model simulated (%+.3f %%). The evaluated "
      "spectrum is not the one that made the counts, so its analysis differs by %+.3f %%: that is what a "
      "laboratory would see by changing from the analytic to the evaluated C-14 spectrum on measurements that "
      "follow the analytic one. The analysis also moves the kB at which the activity stops depending on TDCR "
      "(%.5f against %.5f cm/MeV), since it absorbs part of the change of spectrum shape; on a real C-14 "
      "solution the evaluated spectrum, with the measured shape factor, is the one to trust.\n\n",
      percent(ra.activity, g.activity), percent(re.activity, g.activity), re.kb, ra.kb);
}

// The section's rows of the summary table.
void summary_rows(Section& sec, const MeanVerdicts& v, const std::vector<double>& worst, const C14Measurement& m) {
  const double worst_rule = v.worst_rule;
  const int within_grid = v.within_grid, within_u = v.within_u;
  const std::string& outside = v.outside;
  const Result &ra = m.analytic, &re = m.evaluated;
  std::string bins_row, stated_row, model_row;
  add(bins_row, "within %.1e keV", worst_rule);
  add(stated_row, "%d of 11 within the grid error, %d more within its stated uncertainty; outside: %s",
      within_grid, within_u, outside.empty() ? "none" : outside.c_str());
  // The activity here is evaluated against analytic analysis, unlike in c14_text, where both are
  // set against the simulated activity.
  add(model_row, "C-14 up to %.2f %%, Tc-99 %.2f %%, Sr-90 + Y-90 %.2f %%; C-14 activity %+.2f %%", worst[0],
      worst[1], worst[2], percent(re.activity, ra.activity));
  sec.summary.push_back({"Evaluated spectra: mean energy on the bins", kIndependent, "the files' own density",
                         bins_row});
  sec.summary.push_back({"Evaluated spectra: stated mean energies", kIndependent, "the files' headers", stated_row});
  // Marked kUnchecked because neither model is a reference for the other; the two rows above
  // compare with numbers from the files.
  sec.summary.push_back({"Evaluated against analytic spectrum, kB 0.010", kUnchecked,
                         "none (two models side by side): effD at equal TDCR", model_row});
}

}  // namespace

Section evaluated_spectra_section(const fs::path& root, const fs::path& scratch) {
  Section sec;
  const fs::path dir = root / "data/betashape";
  const std::vector<MeanRow> rows = mean_rows(dir);
  const MeanVerdicts v = verdicts(rows);
  mean_energies(sec.markdown, rows, v);

  const auto lib = read_library_entries((root / "examples/DONNE.TAB").string());
  // Tested before front() is called, which is undefined on an empty list. sc then refers into lib,
  // so lib has to stay alive until the cases and the table are done.
  if (!lib || lib->scintillators.empty()) throw std::runtime_error("cannot read examples/DONNE.TAB");
  const ScintillatorEntry& sc = lib->scintillators.front();
  const std::vector<std::unique_ptr<Case>> cases = efficiency_cases(dir, sc);
  // The maxima found while the table is written are used again by efficiency_text and
  // summary_rows, so the table comes first.
  const std::vector<double> worst = efficiency_table(sec.markdown, cases, sc);
  sec.plot("spectra_efficiency.svg", efficiency_plot(cases));
  sec.plot("spectra_efficiency_difference.svg", difference_plot(cases));
  efficiency_text(sec.markdown, cases, worst);

  const C14Measurement c14 = measure_c14(root, dir, scratch);
  c14_text(sec.markdown, c14);
  summary_rows(sec, v, worst, c14);
  return sec;
}

}  // namespace zeplix::validation
