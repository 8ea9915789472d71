// Collision stopping power of electrons in water: the program's formula
// against ESTAR, and what the quenching uses below 0.1 keV.
#include <cmath>

#include "detector/detector.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

namespace {

// Collision stopping powers of electrons in liquid water, MeV cm2/g, from
// ESTAR version 1.2.3 (M. J. Berger, J. S. Coursey, M. A. Zucker and J. Chang,
// NIST, 2005), material "Water, liquid", column "Collision", at 0.01, 0.1
// and 1 MeV.
struct StoppingReference {
  double E_keV, S;
};
const StoppingReference kEstar[] = {{10.0, 22.56}, {100.0, 4.115}, {1000.0, 1.849}};

const float EJ = 0.075f;  // the mean excitation energy of water, keV

// The program's stopping power of water (density 1, Z/A 0.5551), MeV/cm.
double S(double E) { return stopping_power(E, 1.0f, 0.5551f, EJ); }

// The model's formula against ESTAR, and what the density effect that it
// omits does to the quenching.
void estar_comparison(Page& p) {
  p.s("## 2. Stopping power of electrons in water\n\n");
  p.s("The collision stopping power is the program's own formula (the one that the quenching "
      "routine `BIRKS` integrates): Bethe's formula for electrons with the Møller term, "
      "without density-effect or shell corrections, here for water (Z/A 0.5551, density "
      "1 g/cm3, mean excitation energy 0.075 keV). With density 1 its MeV/cm are MeV cm2/g. "
      "The reference is ESTAR version 1.2.3 (M. J. Berger, J. S. Coursey, M. A. Zucker "
      "and J. Chang, National Institute of Standards and Technology, 2005), material \"Water, "
      "liquid\", collision stopping power; its three values are written in the tool beside "
      "this citation.\n\n");
  p.s("| Energy | Model, MeV cm2/g | ESTAR, MeV cm2/g | Deviation |\n|---:|---:|---:|---:|\n");
  for (const auto& r : kEstar) {
    p.f("| %s | %.4f | %.4g | %+.2f %% |\n",
        r.E_keV < 1000 ? (formatted("%.0f", r.E_keV) + " keV").c_str() : "1 MeV", S(r.E_keV), r.S,
        percent(S(r.E_keV), r.S));
  }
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
}

// Below 10 keV: the formula's maximum (s_max at e_max) and the energy where
// it changes sign, keV.
struct FormulaShape {
  double e_max = 0.1, s_max = 0, e_zero = 0;
};

FormulaShape formula_shape() {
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
  return {e_max, s_max, 0.5 * (lo + hi)};
}

// What the quenching uses below 10 keV, and how much of the H-3 spectrum
// starts there.
void below_10_kev(Page& p, const Inputs& in, const FormulaShape& shape) {
  const double e_max = shape.e_max, s_max = shape.s_max, e_zero = shape.e_zero;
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
  const Nuclide& n3 = in.library.nuclide("H-3");
  tabulate(n3, n3.EMA, MAXCAN, h3);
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
}

// The section's rows of the summary table.
void stopping_summary(Section& out) {
  const StoppingReference& at10 = kEstar[0];
  const StoppingReference& at100 = kEstar[1];
  const StoppingReference& at1000 = kEstar[2];
  out.summary.push_back({"Electron stopping power in water, 10 and 100 keV", kIndependent,
                         "ESTAR 1.2.3", formatted("%+.2f", percent(S(at10.E_keV), at10.S)) + " % and " +
                             formatted("%+.2f", percent(S(at100.E_keV), at100.S)) + " %"});
  out.summary.push_back({"Electron stopping power in water, 1 MeV", kIndependent, "ESTAR 1.2.3",
                         formatted("%+.2f", percent(S(at1000.E_keV), at1000.S)) +
                             " % (no density effect)"});
  out.summary.push_back({"Electron stopping power below 10 keV", kUnchecked,
                         "none (no reference below 10 keV)", "not checked; its effect on the activity in section 6"});
}

// The formula from 0.01 keV to 3 MeV, what the quenching holds below 0.1
// keV, and ESTAR.
plot::Figure stopping_figure(double e_zero) {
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
  plot::Series estar{"ESTAR 1.2.3", kColours[1], false, false, true, {}};
  for (const auto& r : kEstar) estar.points.push_back({r.E_keV, r.S});
  fig.series = {model, below, held, estar};
  return fig;
}

}  // namespace

Section section_stopping(const Inputs& in) {
  Section out;
  Page p;
  estar_comparison(p);
  const FormulaShape shape = formula_shape();
  below_10_kev(p, in, shape);
  stopping_summary(out);
  p.s("![Stopping power](validation/stopping_power.svg)\n\n");
  out.plot("stopping_power.svg", stopping_figure(shape.e_zero));
  out.markdown = p.text();
  return out;
}


}  // namespace zeplix::validation
