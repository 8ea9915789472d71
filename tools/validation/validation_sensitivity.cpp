// Sensitivity of the activity to what kB cannot be relied on to absorb: the
// stopping power where no table checks it, the value held below 0.1 keV, and
// kB itself fixed at the ends of the range that the peer curves use.
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "analysis/analysis.hpp"
#include "detector/efficiency_model.hpp"
#include "driver/analyse.hpp"
#include "detector/detector.hpp"
#include "generator/measurement_generator.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

namespace {

// The analysis of a measurement redone with a part of the model changed:
// the program's own analysis (its passes, its interpolation of the kB of
// zero slope and its combination of the sources) on the legacy model with
// the quenching table of each kB made with a changed stopping power, or
// with one fixed kB for every source instead of the interpolated one.
struct Redone {
  double activity = 0;  // kBq/g, the solution
  double kb = 0;        // mean kB of the sources, cm/MeV
};

// The legacy model with the stopping power of the quenching changed by V.
class VariedModel final : public EfficiencyModel {
 public:
  VariedModel(const RunParameters& p, const SpectrumGrid& g, const StoppingVariation& V) : p_(p), g_(g), V_(V) {}
  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override {
    check_interrupt();
    auto FE = std::make_unique<Grid>(), QE = std::make_unique<Grid>(), WE = std::make_unique<Grid>();
    double RNG = 0;
    FJON(p_.NCAN, g_.EB, XKB, p_.R, p_.H, p_.RO, p_.ZA, p_.EJ, V_, *FE, *QE, *WE, RNG);
    return std::make_unique<BirksPoissonAtKb>(p_.NCAN, *FE, g_.SPEB);
  }

 private:
  const RunParameters& p_;
  const SpectrumGrid& g_;
  StoppingVariation V_;
};

// The analysis of `in` redone with the parameters `p` (the run's, or some
// of them changed) and the stopping power changed by V.
Redone redo(const RunParameters& p, const AnalysisInputs& in, const StoppingVariation& V,
            std::optional<double> fixed_kb = {}) {
  const VariedModel model(p, in.grid, V);
  const auto out = fixed_kb ? analyse_at_kb(p, model, in.set, *fixed_kb, 0.0, GivenKbActivity::activity_line)
                            : analyse(p, model, in.set);
  return {out->solution.N0SOL1, mean_kb(out->NS, out->summary.SKB)};
}

struct Change {
  std::string what;
  StoppingVariation V;
  std::optional<double> fixed_kb;
  float ZA_factor = 1, EJ_factor = 1, H_factor = 1;
};

struct Case {
  std::string title;
  const Analysis* a;
  Redone base;
  std::vector<Redone> changed;
};

// The two measurements of the section: the bundled H-3 example and a C-14
// measurement simulated like it, as the program analyses them.
struct Measurements {
  Analysis h3, c14;
  generator::Settings c14_settings;
  std::string description;  // the third line of the example's source file
};

Measurements measurements(const Inputs& in) {
  Measurements m;
  const fs::path h3dir = in.scratch / "example";
  fs::create_directories(h3dir);
  for (const char* f : {"BACKGR.DAT", "SOURCES.DAT", "DONNE.TAB"})
    fs::copy_file(in.root / "examples" / f, h3dir / f);
  m.h3 = analyse(h3dir);

  const fs::path c14dir = library_dir(in.root, in.scratch, "c14");
  generator::Settings& g = m.c14_settings;
  g = generated_in(c14dir);
  g.nuclide = "C-14";
  g.eta_high = 1.3;
  g.eta_low = 0.22;
  const int c14_position = in.library.position(g.nuclide);
  if (c14_position == 0) throw std::runtime_error("C-14 is not in the bundled library");
  generator::write_measurement(g);
  m.c14 = analyse(c14dir, c14_position);
  std::istringstream text(read_file(h3dir / "SOURCES.DAT"));
  for (int i = 0; i < 3; ++i) std::getline(text, m.description);
  return m;
}

// What the two measurements are and their results.
void measurements_text(Page& p, const Measurements& m) {
  const generator::Settings& g = m.c14_settings;
  const Analysis &a0 = m.h3, &c0 = m.c14;
  const std::string& description = m.description;
  p.s("## 6. Sensitivity\n\n");
  p.f("Two measurements analysed by the program's analysis (`analyse`) in vial filling 1: the bundled example "
      "of `examples/` (\"%s\", made with `zeplix-generate`, Poisson noise), and a C-14 "
      "measurement made the same way (activity %.1f kBq/g, kB %.4f cm/MeV, %d sources, %d "
      "points from ETA0 %.2f down to %.2f, generator seed %u). The H-3 result is %.3f +- %.3f "
      "kBq/g, the C-14 result %.3f +- %.3f kBq/g. Both are analyses of the program's own "
      "model: what changes below is how much the result depends on a part of the model, not "
      "whether the model is right.\n\n",
      description.c_str(), g.activity, g.kb, g.sources, g.points, g.eta_high, g.eta_low, g.seed,
      a0.solution().N0SOL1, a0.solution().ER1, c0.solution().N0SOL1, c0.solution().ER1);
}

// The relative slope of source IS's activity line at kB slot K.
double slope_of(const Analysis& a, int IS, int K) {
  double slope = 0;
  for (const auto& r : a.passes)
    if (r.IS == IS && r.K == K) slope = r.SLOPE;
  return slope;
}

// The table of the H-3 activity of each source at each trial kB.
void trial_kb_table(Page& p, const Analysis& a0) {
  const RunParameters& P = a0.in->parameters;
  const SourceSummary& st = a0.summary();
  const int NS = a0.outcome->NS;
  p.s("### Activity at each trial kB (H-3)\n\n| kB, cm/MeV |");
  for (int IS = 1; IS <= NS; ++IS) p.f(" Source %d, kBq/g | Slope, %%/TDCR |", IS);
  p.s(" Mean of the sources | Change from the result |\n|---:|");
  for (int IS = 1; IS <= NS; ++IS) p.s("---:|---:|");
  p.s("---:|---:|\n");
  for (int K = 1; K <= 5; ++K) {
    p.f("| %.3f |", P.KB(K));
    double m = 0;
    for (int IS = 1; IS <= NS; ++IS) {
      p.f(" %.3f | %+.2f |", st.ACT(K, IS), slope_of(a0, IS, K));
      m += st.ACT(K, IS);
    }
    m /= NS;
    p.f(" %.3f | %+.2f %% |\n", m, percent(m, a0.solution().N0SOL1));
  }
  p.f("\nThe activity rises with kB by about %.1f %% per 0.001 cm/MeV here, and the relative "
      "slope of the activity against TDCR changes sign between the trial values: the kB of "
      "zero slope, interpolated for each source, fixes the result.\n\n",
      (percent(st.ACT(5, 1), st.ACT(1, 1)) / ((P.KB(5) - P.KB(1)) * 1000.0)));
  p.s("![Activity against kB](validation/activity_kb.svg)\n\n");
}

// The activity of each source at each trial kB, and each source's result.
plot::Figure activity_kb_figure(const Analysis& a0) {
  const RunParameters& P = a0.in->parameters;
  const SourceSummary& st = a0.summary();
  const int NS = a0.outcome->NS;
  std::vector<plot::Series> lines;
  for (int IS = 1; IS <= NS; ++IS) {
    lines.push_back({"Source " + std::to_string(IS), kColours[IS - 1], true, false, true, {}});
    for (int K = 1; K <= 5; ++K) lines.back().points.push_back({P.KB(K), st.ACT(K, IS)});
  }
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
  for (int IS = 1; IS <= NS; ++IS) res.points.push_back({st.SKB(IS), st.SACT(IS), st.SSIGMA(IS)});
  fig.series.push_back(res);
  return fig;
}

// The stopping power that the quenching holds below 0.1 keV, and the
// formula's highest value, MeV/cm, in the scintillator of P.
struct HeldValues {
  double held = 0, peak = 0;
};

HeldValues held_values(const RunParameters& P) {
  // The stopping power's highest value, for the held value's change: the
  // formula peaks a little above 0.1 keV (section 2).
  double s_peak = 0;
  for (int i = 0; i <= 2000; ++i) {
    const double E = 0.1 * std::pow(100.0, i / 2000.0);  // 0.1 to 10 keV
    s_peak = std::fmax(s_peak, stopping_power(E, P.RO, P.ZA, P.EJ));
  }
  return {stopping_power(0.1, P.RO, P.ZA, P.EJ), s_peak};
}

// The changes of the model, in the order of the table.
std::vector<Change> changes_of(const HeldValues& v) {
  const double s_held = v.held, s_peak = v.peak;
  std::vector<Change> changes;
  for (double f : {0.90, 0.95, 1.05, 1.10})
    changes.push_back({"stopping power below 10 keV " + formatted("%+.0f", (f - 1.0) * 100.0) + " %",
                       {f, {}}, {}});
  changes.push_back({"value held below 0.1 keV halved (" + formatted("%.0f", s_held / 2.0) + " MeV/cm)",
                     {1.0, s_held / 2.0}, {}});
  changes.push_back({"value held below 0.1 keV raised to the formula's highest (" +
                         formatted("%.0f", s_peak) + " MeV/cm)",
                     {1.0, s_peak}, {}});
  changes.push_back({"whole stopping power + 1 % (Z/A + 1 %)", {}, {}, 1.01f});
  changes.push_back({"mean excitation energy + 5 %", {}, {}, 1.0f, 1.05f});
  changes.push_back({"mean excitation energy - 5 %", {}, {}, 1.0f, 0.95f});
  changes.push_back({"vial height + 5 % (wall effect)", {}, {}, 1.0f, 1.0f, 1.05f});
  changes.push_back({"kB fixed at 0.008 cm/MeV", {}, 0.008});
  changes.push_back({"kB fixed at 0.012 cm/MeV", {}, 0.012});
  return changes;
}

// Each measurement analysed again unchanged and with each change.
std::vector<Case> redo_cases(const Measurements& m, const std::vector<Change>& changes) {
  std::vector<Case> cases = {{"H-3", &m.h3, {}, {}}, {"C-14", &m.c14, {}, {}}};
  for (Case& c : cases) {
    const AnalysisInputs& in0 = *c.a->in;
    c.base = redo(in0.parameters, in0, StoppingVariation{});
    // The redone analysis is the program's: the same activity to the last bit.
    if (c.base.activity != c.a->solution().N0SOL1)
      throw std::runtime_error("the redone " + c.title + " analysis differs from the program's: " +
                               formatted("%.17g", c.base.activity) + " against " +
                               formatted("%.17g", c.a->solution().N0SOL1));
    for (const Change& ch : changes) {
      RunParameters s = in0.parameters;
      s.ZA = static_cast<float>(static_cast<double>(s.ZA) * static_cast<double>(ch.ZA_factor));
      s.EJ = static_cast<float>(static_cast<double>(s.EJ) * static_cast<double>(ch.EJ_factor));
      s.H = static_cast<float>(static_cast<double>(s.H) * static_cast<double>(ch.H_factor));
      c.changed.push_back(redo(s, in0, ch.V, ch.fixed_kb));
    }
  }
  return cases;
}

// How the changes are made, and their table.
void changes_table(Page& p, double s_held, const std::vector<Change>& changes, const std::vector<Case>& cases) {
  p.s("### What kB absorbs and what it cannot\n\n");
  p.s("Each measurement analysed again with one part of the model changed. The program's "
      "analysis (`analyse`, or `analyse_at_kb` for one kB fixed for every source) is run "
      "again on the same rates with its own passes, interpolation of the kB of zero slope "
      "and combination of the sources, on a model whose quenching table of each kB is made "
      "with the change; unchanged, it gives the program's result to the last bit. The stopping power below "
      "10 keV is scaled as a step at 10 keV, the held value below 0.1 keV is replaced "
      "(it is the formula's value at 0.1 keV, " +
      formatted("%.0f", s_held) + " MeV/cm in vial filling 1).\n\n");
  p.s("| Change | H-3: activity | Change | Mean kB, cm/MeV | C-14: activity | Change | Mean kB, "
      "cm/MeV |\n|---|---:|---:|---:|---:|---:|---:|\n");
  p.f("| none | %.4f | | %.5f | %.4f | | %.5f |\n", cases[0].base.activity, cases[0].base.kb,
      cases[1].base.activity, cases[1].base.kb);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    p.f("| %s |", changes[i].what.c_str());
    for (const Case& c : cases)
      p.f(" %.4f | %+.3f %% | %.5f |", c.changed[i].activity,
          percent(c.changed[i].activity, c.base.activity), c.changed[i].kb);
    p.s("\n");
  }
}

// The largest changes of the activity of each case: by the scaled stopping
// power, by the held value, by a fixed kB, %.
struct Worst {
  double scale[2] = {0, 0}, held[2] = {0, 0}, kb[2] = {0, 0};
};

// The change of the activity and of the mean kB of case c by change i, %.
double activity_change(const std::vector<Case>& cases, std::size_t c, std::size_t i) {
  return percent(cases[c].changed[i].activity, cases[c].base.activity);
}
double kb_change(const std::vector<Case>& cases, std::size_t c, std::size_t i) {
  return percent(cases[c].changed[i].kb, cases[c].base.kb);
}

Worst worst_of(const std::vector<Case>& cases) {
  // Rows: 0..3 scale -10 -5 +5 +10, 4 held/2, 5 held peak, 6 Z/A, 7, 8 I, 9 vial, 10, 11 kB.
  Worst w;
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 4; ++i) w.scale[c] = std::fmax(w.scale[c], std::fabs(activity_change(cases, c, i)));
    for (std::size_t i = 4; i < 6; ++i) w.held[c] = std::fmax(w.held[c], std::fabs(activity_change(cases, c, i)));
    for (std::size_t i = 10; i < 12; ++i) w.kb[c] = std::fmax(w.kb[c], std::fabs(activity_change(cases, c, i)));
  }
  return w;
}

// What the changes show.
void changes_text(Page& p, const std::vector<Case>& cases, const Worst& w) {
  const auto dA = [&](std::size_t c, std::size_t i) { return activity_change(cases, c, i); };
  const auto dK = [&](std::size_t c, std::size_t i) { return kb_change(cases, c, i); };
  const double *worst_scale = w.scale, *worst_held = w.held;
  p.f("\nA stopping power larger by the same factor everywhere (Z/A, or the density, + 1 %%) "
      "is absorbed by kB: the quenching depends on kB times the stopping power only, the "
      "kB found is %+.2f %% (H-3) and %+.2f %% (C-14) smaller, and the activity moves by "
      "%+.4f %% and %+.4f %%, what is left through the path lengths of the wall effect. A "
      "change confined to low energies is not a change of scale. Scaling the stopping power "
      "below 10 keV by -10 %% to +10 %% moves the H-3 activity by up to %.3f %% and the C-14 "
      "activity by up to %.3f %%, with the kB found moving by %+.1f %% to %+.1f %% (H-3) and "
      "%+.1f %% to %+.1f %% (C-14): kB takes up most of the change, but not all of it, because "
      "a kB that matches the light of the slow electrons no longer matches that of the fast "
      "ones. This is a part of the model that no reference checks (section 2), so these "
      "changes are a measure of what the model's stopping power below 10 keV may cost, not a "
      "bound on it. The value held below 0.1 keV moves the activity by up to %.3f %% "
      "(H-3) and %.3f %% (C-14) while the kB found hardly moves (%+.1f %% and %+.1f %% for the "
      "halved value): every electron, whatever its energy, spends its last 0.1 keV there, so "
      "the change adds or removes about the same light from each electron, an offset that "
      "kB, a factor on the stopping power, cannot absorb; it weighs most where the light of "
      "each electron is small (H-3). Nothing checks that value either. The mean excitation "
      "energy moves the stopping power of slow electrons more than that of fast ones, and kB "
      "absorbs it only in part (%+.3f %% and %+.3f %% for H-3 at +-5 %%).\n\n",
      dK(0, 6), dK(1, 6), dA(0, 6), dA(1, 6), worst_scale[0], worst_scale[1],
      std::fmin(dK(0, 0), dK(0, 3)), std::fmax(dK(0, 0), dK(0, 3)), std::fmin(dK(1, 0), dK(1, 3)),
      std::fmax(dK(1, 0), dK(1, 3)), worst_held[0], worst_held[1], dK(0, 4), dK(1, 4), dA(0, 7),
      dA(0, 8));
  p.f("With kB fixed at the ends of the range that the peer curves cover, 0.008 and 0.012 "
      "cm/MeV, instead of the kB of zero slope, the activity moves by %+.2f %% and %+.2f %% "
      "(H-3) and %+.2f %% and %+.2f %% (C-14): what a kB taken from elsewhere, or from "
      "another model's stopping power, would cost.\n\n",
      dA(0, 10), dA(0, 11), dA(1, 10), dA(1, 11));
  p.s("What this section cannot show is the effect of what the model leaves out of the "
      "spectrum: the atomic exchange and screening corrections change the number of slow "
      "electrons, which no kB can absorb, since it acts on the light of each electron and not "
      "on how many there are. Their size shows only against an evaluated spectrum (section "
      "1).\n\n");
}

// The section's rows of the summary table.
void sensitivity_summary(Section& out, const Worst& w) {
  const double *worst_scale = w.scale, *worst_held = w.held, *worst_kb = w.kb;
  out.summary.push_back({"Activity, stopping power below 10 keV -10 % to +10 %", kSelf,
                         "the unchanged analysis (H-3, C-14)",
                         "up to " + formatted("%.3f", worst_scale[0]) + " % (H-3), " +
                             formatted("%.3f", worst_scale[1]) + " % (C-14)"});
  out.summary.push_back({"Activity, value held below 0.1 keV halved or raised", kSelf,
                         "the unchanged analysis (H-3, C-14)",
                         "up to " + formatted("%.3f", worst_held[0]) + " % (H-3), " +
                             formatted("%.3f", worst_held[1]) + " % (C-14)"});
  out.summary.push_back({"Activity, kB fixed at 0.008 or 0.012 cm/MeV", kSelf,
                         "the analysis at the kB of zero slope (H-3, C-14)",
                         "up to " + formatted("%.2f", worst_kb[0]) + " % (H-3), " +
                             formatted("%.2f", worst_kb[1]) + " % (C-14)"});
}

}  // namespace

Section section_sensitivity(const Inputs& in) {
  Section out;
  Page p;
  const Measurements m = measurements(in);
  measurements_text(p, m);
  trial_kb_table(p, m.h3);
  out.plot("activity_kb.svg", activity_kb_figure(m.h3));
  const HeldValues held = held_values(m.h3.in->parameters);
  const std::vector<Change> changes = changes_of(held);
  const std::vector<Case> cases = redo_cases(m, changes);
  changes_table(p, held.held, changes, cases);
  const Worst worst = worst_of(cases);
  changes_text(p, cases, worst);
  sensitivity_summary(out, worst);
  out.markdown = p.text();
  return out;
}

}  // namespace zeplix::validation
