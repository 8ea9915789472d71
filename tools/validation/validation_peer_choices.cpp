// The difference between the program's D efficiency and the peer Monte Carlo
// curves taken apart by physics choice: the model as it is, then with the
// evaluated spectrum, then also the peer's stopping power, then also without
// the wall-effect correction, each at the peer's kB and at the model's own
// best-fitting kB; and what each choice does to the activity of a simulated
// measurement.
#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "detector/efficiency_model.hpp"
#include "detector/quenching_model.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"
#include "generator/measurement_generator.hpp"
#include "validation/reference_data.hpp"
#include "spectrum/evaluated.hpp"
#include "validation/validation_common.hpp"
#include "validation/validation_peer_choices.hpp"

namespace zeplix::validation {

namespace {

// The peer's rows that the goal is judged on: TDCR 0.2 to 0.97, the range
// of real counting points. Below it D changes so fast with TDCR that the
// Monte Carlo noise of the peer's own TDCR, which its u leaves out, moves D
// by more than u; the rows above it lie where D is close to its limit and
// its u is a few 1e-4.
constexpr double kTdcrLow = 0.2, kTdcrHigh = 0.97;

// A set of physics choices: the evaluated spectrum or the analytic one, the
// peer's stopping power or the model's formula, the wall effect or not.
struct Choices {
  const char* name;
  bool evaluated, peer_stopping, wall_effect;
};

// The choices of the decomposition, each added to those before it.
const Choices kVariants[] = {
    {"the model as it is", false, false, true},
    {"+ evaluated spectrum", true, false, true},
    {"+ peer's stopping power", true, true, true},
    {"+ no wall-effect correction", true, true, false},
};
constexpr std::size_t NV = sizeof kVariants / sizeof kVariants[0];

// One peer row, and whether it lies in the range of the goal.
struct Row {
  double tdcr = 0, D = 0, uD = 0;
  bool in_range = false;
};

// The deviations of the model at one kB from the rows of one peer curve:
// (model - peer)/u at each row in the goal's range, in row order.
// `x` keeps ln ETA0 of each row from the last call, as the start of the next.
std::vector<double> deviations(const std::vector<Row>& rows, const ModelAtKb& M, std::vector<double>& x) {
  check_interrupt();
  const double top = symmetric(1e4, M).TDCR;
  std::vector<double> dev(rows.size(), NAN);
  double lo = std::log(1e-4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (!r.in_range || !(r.tdcr < top)) continue;
    // A bracket around the previous solution of this row, widened until it
    // holds the root; the rows rise in TDCR, so the last row's root bounds
    // this one's from below when it is known.
    double a = std::isnan(x[i]) ? lo : x[i] - 0.05, b = std::isnan(x[i]) ? std::log(1e4) : x[i] + 0.05;
    while (symmetric(std::exp(a), M).TDCR >= r.tdcr) a -= 1.0;
    while (symmetric(std::exp(b), M).TDCR <= r.tdcr) b += 1.0;
    x[i] = solve_log_eta(r.tdcr, M, a, b);
    lo = x[i];
    dev[i] = (symmetric(std::exp(x[i]), M).CED - r.D) / r.uD;
  }
  return dev;
}

// The sum of the squared deviations of the rows i that use(i) keeps.
template <class Use>
double chi2(const std::vector<double>& dev, const Use& use) {
  double s = 0;
  for (std::size_t i = 0; i < dev.size(); ++i)
    if (!std::isnan(dev[i]) && use(i)) s += dev[i] * dev[i];
  return s;
}

// The kB of the least sum of squared deviations at_kb(kB) over the rows that
// use keeps: a grid of factors 2^(j/2) of kb0 (j = -2 ... 2, widened while
// the least is at an end, at most to 2^(+-3)), then up to three parabolas in
// ln kB through the least point and its neighbours.
template <class AtKb, class Use>
double best_kb(double kb0, const AtKb& at_kb, const Use& use) {
  std::vector<std::pair<double, double>> pts;  // ln kB, sum of squares
  const auto add = [&](double l) { pts.push_back({l, chi2(at_kb(std::exp(l)), use)}); };
  const auto least = [&] {
    std::sort(pts.begin(), pts.end());
    return static_cast<std::size_t>(
        std::min_element(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.second < b.second; }) -
        pts.begin());
  };
  const double l0 = std::log(kb0), h = 0.5 * std::log(2.0);
  for (int j = -2; j <= 2; ++j) add(l0 + j * h);
  for (int grow = 0; grow < 4; ++grow) {
    const std::size_t b = least();
    if (b == 0) add(pts.front().first - h);
    else if (b + 1 == pts.size()) add(pts.back().first + h);
    else break;
  }
  for (int refine = 0; refine < 3; ++refine) {
    const std::size_t b = least();
    if (b == 0 || b + 1 == pts.size()) break;
    const double x0 = pts[b - 1].first, x1 = pts[b].first, x2 = pts[b + 1].first;
    const double y0 = pts[b - 1].second, y1 = pts[b].second, y2 = pts[b + 1].second;
    const double den = (x0 - x1) * (y0 - y2) - (x0 - x2) * (y0 - y1);
    if (den == 0) break;
    const double xv = x0 - 0.5 * ((x0 - x1) * (x0 - x1) * (y0 - y2) - (x0 - x2) * (x0 - x2) * (y0 - y1)) / den;
    if (!(xv > x0 && xv < x2) || std::fabs(xv - x1) < 1e-4) break;
    add(xv);
  }
  return std::exp(pts[least()].first);
}

// One peer curve's rows, and the deviations of the model from them at the
// peer's kB (NaN where a row is out of range or out of reach).
struct CurveDeviations {
  std::vector<Row> rows;
  std::vector<double> at_peer_kb;
};

// The deviations of `model` from the rows of `curve` at the peer's kB and at
// the model's own best kB, added to `cell` with that kB.
CurveDeviations compare_curve(const PeerCurve& curve, const EfficiencyModel& model, PeerCell& cell) {
  CurveDeviations out;
  std::vector<Row>& rows = out.rows;
  for (const PeerPoint& p : curve.points)
    rows.push_back({p.TDCR, p.D, p.uD, p.TDCR >= kTdcrLow && p.TDCR <= kTdcrHigh});
  std::vector<double> x(rows.size(), NAN);
  auto at_kb = [&](double kb) { return deviations(rows, *model.at_kb(kb), x); };
  // At the peer's kB.
  const std::vector<double> d0 = at_kb(curve.kb);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!std::isnan(d0[i])) cell.equal.add(d0[i], rows[i].tdcr);
    else if (rows[i].in_range) ++cell.unreached;
  // The model's own best kB over every other row, so that each row's
  // deviation at the best kB comes from a kB fitted on the other rows only;
  // the geometric mean of the two is shown.
  const double kb_even = best_kb(curve.kb, at_kb, [](std::size_t i) { return i % 2 == 0; });
  const double kb_odd = best_kb(curve.kb, at_kb, [](std::size_t i) { return i % 2 == 1; });
  cell.best_kb.push_back(std::sqrt(kb_even * kb_odd));
  const std::vector<double> d_even = at_kb(kb_even), d_odd = at_kb(kb_odd);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double d = i % 2 == 0 ? d_odd[i] : d_even[i];
    if (!std::isnan(d)) cell.best.add(d, rows[i].tdcr);
  }
  out.at_peer_kb = d0;
  return out;
}

// The three quenching rules, in the order of PeerInputsCells.
constexpr QuenchingRule kRules[3] = {QuenchingRule::edge, QuenchingRule::centre, QuenchingRule::exact};
constexpr const char* kRuleNames[3] = {"edge", "centre", "exact"};

}  // namespace

TabulatedSpectrum read_calculated_spectrum(const fs::path& dir, const std::string& nuclide, bool& found) {
  std::string bare;
  for (const char c : nuclide)
    if (c != '-') bare += c;
  const fs::path file = dir / ("beta-_" + bare + "_trans0.bs");
  found = fs::exists(file);
  TabulatedSpectrum t;
  if (!found) return t;
  t.file = file.string();
  std::istringstream in(read_file(file));
  bool data = false;
  int no = 0;
  for (std::string line; std::getline(in, line);) {
    ++no;
    if (!data) {
      data = line.rfind("E(keV)", 0) == 0;
      continue;
    }
    std::istringstream cells(line);
    double E = 0, density = 0;
    if (!(cells >> E >> density)) continue;
    t.energy.push_back(E);
    t.density.push_back(density);
    t.line.push_back(no);
  }
  if (t.energy.size() < 2 || t.energy.front() != 0.0)
    throw std::runtime_error(t.file + ": no calculated spectrum from 0 keV after its E(keV) line");
  // The last row is the endpoint, where the density vanishes.
  t.density.back() = 0.0;
  return t;
}

PeerChoices compare_peer_choices(const Inputs& in, const std::vector<PeerCurve>& curves,
                                 const std::vector<std::string>& nuclides) {
  PeerChoices out;
  const auto& scint = in.library.scintillators;
  const std::size_t NF = scint.size();
  const std::string joined = (in.root / "data/stopping-power/joined.txt").string();
  const auto peer_sp = std::make_shared<const StoppingTable>(
      parse_stopping_table(read_file(joined), "data/stopping-power/joined.txt"));
  // One nuclide's comparison; the nuclides are computed at the same time,
  // each on a thread of its own (the figures do not depend on it).
  const auto one = [&](const std::string& name) -> std::optional<PeerNuclide> {
    std::vector<const PeerCurve*> mine;
    for (const auto& c : curves)
      if (c.nuclide == name) mine.push_back(&c);
    if (mine.empty()) return std::nullopt;
    const Nuclide& n = in.library.nuclide(name);
    bool found = false;
    const EvaluatedSpectrum ev = read_evaluated_spectrum(in.root / "data/betashape", name, found);
    if (!found) throw std::runtime_error("no evaluated spectrum of " + name);
    Spectrum sp[2];
    tabulate(n, n.EMA, MAXCAN, sp[0]);
    tabulate_table(read_spectrum_file((in.root / "data/betashape" / ev.file).string()), MAXCAN, sp[1].EB,
                   sp[1].SPEB);

    PeerNuclide res;
    res.name = name;
    res.spectrum_file = ev.file;
    // The peer's inputs, and today's spectrum with the same stopping power
    // and wall effect, under each rule (vial filling 1).
    bool found_2021 = false;
    const TabulatedSpectrum calc = read_calculated_spectrum(in.root / "data/betashape/2021", name, found_2021);
    if (found_2021) {
      res.spectrum_2021 = fs::path(calc.file).filename().string();
      Spectrum sp2021;
      tabulate_table(calc, MAXCAN, sp2021.EB, sp2021.SPEB);
      res.mean_2021 = bins_mean_energy(sp2021.EB, sp2021.SPEB, MAXCAN);
      const auto& sc = scint[0];
      for (int r = 0; r < 3; ++r) {
        const QuenchingChoice q{peer_sp, false, kRules[r]};
        const auto today = grid_model(MAXCAN, sp[1].EB, sp[1].SPEB, {sc.R, sc.H, sc.RO, sc.ZA, sc.EJ}, q);
        const auto peer = grid_model(MAXCAN, sp2021.EB, sp2021.SPEB, {sc.R, sc.H, sc.RO, sc.ZA, sc.EJ}, q);
        for (std::size_t k = 0; k < mine.size(); ++k) {
          compare_curve(*mine[k], *today, res.inputs.today[r]);
          compare_curve(*mine[k], *peer, res.inputs.peer[r]);
        }
      }
    }
    res.cells.assign(NV, std::vector<PeerCell>(NF));
    for (std::size_t k = 0; k < mine.size(); ++k) res.peer_kb.push_back(mine[k]->kb);
    for (std::size_t v = 0; v < NV; ++v) {
      const Choices& var = kVariants[v];
      const Spectrum& s = sp[var.evaluated ? 1 : 0];
      const QuenchingChoice q{var.peer_stopping ? peer_sp : nullptr, var.wall_effect};
      for (std::size_t f = 0; f < NF; ++f) {
        PeerCell& cell = res.cells[v][f];
        const auto& sc = scint[f];
        for (std::size_t k = 0; k < mine.size(); ++k) {
          const BirksPoissonModel model(MAXCAN, s.EB, s.SPEB, {sc.R, sc.H, sc.RO, sc.ZA, sc.EJ}, q);
          const CurveDeviations cd = compare_curve(*mine[k], model, cell);
          const std::vector<Row>& rows = cd.rows;
          const std::vector<double>& d0 = cd.at_peer_kb;
          if (v + 1 == NV && f == 0) {
            PeerDeviationSeries ser;
            ser.kb = mine[k]->kb;
            for (std::size_t i = 0; i < rows.size(); ++i)
              if (!std::isnan(d0[i])) ser.points.push_back({rows[i].tdcr, d0[i]});
            res.all_choices.push_back(ser);
          }
        }
      }
    }
    return res;
  };
  std::vector<std::future<std::optional<PeerNuclide>>> jobs;
  for (const std::string& name : nuclides) jobs.push_back(std::async(std::launch::async, one, name));
  for (auto& j : jobs)
    if (std::optional<PeerNuclide> r = j.get()) out.nuclides.push_back(std::move(*r));
  return out;
}

}  // namespace zeplix::validation

namespace zeplix::validation {

namespace {

// The activity of a simulated measurement analysed with one choice.
struct ActivityRun {
  double activity = 0, u = 0, kb = 0;  // kBq/g, its uncertainty, mean interpolated kB
};

ActivityRun activity_of(const Analysis& a) {
  return {a.solution().N0SOL1, a.solution().ER1, a.mean_kb()};
}

// The choices of the activity table: each of the peer's alone, then all.
const Choices kActivityChoices[] = {
    {"the model as it is (the reference)", false, false, true},
    {"evaluated spectrum", true, false, true},
    {"peer's stopping power", false, true, true},
    {"no wall-effect correction", false, false, false},
    {"all three", true, true, false},
};
constexpr std::size_t NA = sizeof kActivityChoices / sizeof kActivityChoices[0];

std::string cell(const PeerStats& s) { return formatted("%+.1f", s.worst) + ", " + formatted("%.2f", s.rms()) + ", " + std::to_string(s.beyond) + "/" + std::to_string(s.n); }

// Whether the vial fillings of the library share one vial (radius and height).
bool one_vial(const Library& library) {
  bool same = true;
  for (const Scintillator& sc : library.scintillators)
    same = same && sc.R == library.scintillators.front().R && sc.H == library.scintillators.front().H;
  return same;
}

// The range of the best kB over the peer's kB of the curves of choice v,
// vial filling 1.
std::string ratio_range(const PeerNuclide& r, std::size_t v) {
  double lo = 1e300, hi = 0;
  for (std::size_t k = 0; k < r.peer_kb.size(); ++k) {
    lo = std::fmin(lo, r.cells[v][0].best_kb[k] / r.peer_kb[k]);
    hi = std::fmax(hi, r.cells[v][0].best_kb[k] / r.peer_kb[k]);
  }
  return formatted("%.2f", lo) + " to " + formatted("%.2f", hi);
}

std::string figures(const PeerStats& st) {
  return formatted("%.0f", st.within()) + " % within 2 u, rms " + formatted("%.2f", st.rms()) + " u";
}

// "a, b and c", or "none".
std::string list(const std::vector<std::string>& v) {
  std::string t;
  for (std::size_t i = 0; i < v.size(); ++i) t += (i ? (i + 1 == v.size() ? " and " : ", ") : "") + v[i];
  return t.empty() ? std::string("none") : t;
}

// Whether all of the peer's choices reach the goal in every filling, at the
// peer's kB (`equal`) and at the best kB (`best`).
struct GoalReached {
  bool equal = true, best = true;
};
GoalReached goal_reached(const PeerNuclide& r) {
  GoalReached g;
  for (const PeerCell& c : r.cells[NV - 1]) g.equal = g.equal && c.equal.goal(), g.best = g.best && c.best.goal();
  return g;
}

// How the decomposition is made.
void decomposition_method(Page& p, bool shared_vial) {
  p.s("### The difference taken apart by physics choice\n\n");
  p.f("The two models differ in their physics choices as well as in their method. The peer, at the commit "
      "of its curves, uses evaluated spectra, a stopping power tabulated below 20 keV and a formula "
      "above (`data/stopping-power/`, whose README states both), and no wall-effect correction. The program "
      "can make each of these choices in a batch run (`--spectrum`, `--stopping-power`, `--wall-effect`), "
      "so the difference is taken apart here by adding the peer's choices one at a time: the model as it "
      "is; with the evaluated spectrum of the nuclide (`data/betashape/`); also with the peer's stopping "
      "power (`data/stopping-power/joined.txt`, the peer's table joined to its formula, for a scintillator "
      "of density 0.96); and also without the wall-effect correction. Each is compared at the peer's "
      "kB and at the program's own best-fitting kB for each peer curve: kB is a parameter of each model's "
      "stopping power, and the activity a laboratory finds depends on the shape of the efficiency against "
      "TDCR, not on the value of kB. The best kB minimises the sum of the squared deviations over the "
      "curve's rows (a scan over factors of 2^(1/2) of the peer's kB, then parabolas in ln kB). The "
      "deviations at the best kB are not those of the rows the kB was fitted on: the kB is fitted on every "
      "other row of the curve, and each half is judged at the kB fitted on the other half; the best kB "
      "shown is the geometric mean of the two.\n\n");
  p.f("The rows counted are the peer's rows from TDCR %.2f to %.2f, the range of real counting points; "
      "below it D changes so fast with TDCR that the Monte Carlo noise of the peer's own TDCR, which u "
      "does not include, moves D by more than u. Each cell gives the largest deviation, the root mean "
      "square and the rows beyond 2 u out of the rows counted, in units of the peer's u, over the five kB "
      "files. The goal for two models that make the same choices is at least 90 %% of the rows within "
      "2 u and a root mean square of at most 1.3 u (the peer's Monte Carlo noise alone gives about 95 %% "
      "and 1.0). With the peer's stopping power the scintillator's own density, Z/A and mean "
      "excitation energy no longer enter%s.\n\n",
      kTdcrLow, kTdcrHigh, shared_vial ? ", and the fillings of the library share one vial: from the third row on, they give "
                                      "the same numbers" : "");
}

// The table of the decomposition: each nuclide, choice and filling at the
// peer's kB and at the best kB.
void decomposition_table(Page& p, const PeerChoices& pc, std::size_t NF) {
  p.s("| Nuclide | Choices | At the peer's kB:");
  for (std::size_t f = 0; f < NF; ++f) p.f(" filling %zu |", f + 1);
  p.s(" At the best kB:");
  for (std::size_t f = 0; f < NF; ++f) p.f(" filling %zu |", f + 1);
  p.s(" Mean at the peer's kB (filling 1) | Best kB / peer's kB (filling 1) |\n|---|---|");
  for (std::size_t f = 0; f < 2 * NF; ++f) p.s("---:|");
  p.s("---:|---:|\n");
  for (const PeerNuclide& r : pc.nuclides)
    for (std::size_t v = 0; v < NV; ++v) {
      p.f("| %s | %s |", v == 0 ? r.name.c_str() : "", kVariants[v].name);
      for (std::size_t f = 0; f < NF; ++f) p.f(" %s |", cell(r.cells[v][f].equal).c_str());
      for (std::size_t f = 0; f < NF; ++f) p.f(" %s |", cell(r.cells[v][f].best).c_str());
      p.f(" %+.2f | %s |\n", r.cells[v][0].equal.mean(), ratio_range(r, v).c_str());
    }
  p.s("\n");
}

// The plots of the deviations with every peer choice, and their links.
void decomposition_plots(const PeerChoices& pc, Page& p, Section& out) {
  for (const PeerNuclide& r : pc.nuclides) {
    std::string base = "peer_choices_";
    for (char ch : r.name)
      if (ch != '-') base += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    plot::Figure fig;
    fig.title = r.name + ": program with the peer's choices minus peer at the peer's kB, in units of u";
    fig.x = {"TDCR", kTdcrLow, 1.0, false, plot::linear_ticks(0.2, 1.0, 0.1, 1)};
    fig.y = {"(program - peer) / u, D efficiency", -6, 6, false, plot::linear_ticks(-6, 6, 1.0, 0)};
    // The legend on the side away from the deviations.
    fig.legend = r.cells[NV - 1][0].equal.mean() < 0 ? plot::Corner::TopLeft : plot::Corner::BottomLeft;
    plot::Series band_hi{"+-2 u", "#999999", true, true, false, {{0.0, 2.0}, {1.0, 2.0}}};
    plot::Series band_lo{"", "#999999", true, true, false, {{0.0, -2.0}, {1.0, -2.0}}};
    fig.series = {band_hi, band_lo};
    for (std::size_t k = 0; k < r.all_choices.size(); ++k) {
      plot::Series d{"kB " + formatted("%.3f", r.all_choices[k].kb) + ", filling 1", kColours[k % 5], true, false, true, {}};
      for (const auto& [t, dev] : r.all_choices[k].points) d.points.push_back({t, dev, 0});
      fig.series.push_back(d);
    }
    out.plot(base + ".svg", fig);
    p.f("![%s: program with the peer's choices minus peer at the peer's kB](validation/%s.svg)\n\n", r.name.c_str(),
        base.c_str());
  }
}

// What each choice does to the mean deviation at the peer's kB.
void choice_effects(Page& p, const PeerChoices& pc) {
  p.s("What each choice does. The mean deviation at the peer's kB (filling 1), from the model as it is to all of "
      "the peer's choices:");
  for (std::size_t i = 0; i < pc.nuclides.size(); ++i) {
    const PeerNuclide& r = pc.nuclides[i];
    p.f(" %s", r.name.c_str());
    for (std::size_t v = 0; v < NV; ++v) p.f("%s%+.2f", v ? ", " : " ", r.cells[v][0].equal.mean());
    p.s(" u");
    // The choice that moves the mean most.
    std::size_t most = 1;
    for (std::size_t v = 1; v < NV; ++v)
      if (std::fabs(r.cells[v][0].equal.mean() - r.cells[v - 1][0].equal.mean()) >
          std::fabs(r.cells[most][0].equal.mean() - r.cells[most - 1][0].equal.mean()))
        most = v;
    p.f(" (most by the %s, %+.2f u)", kVariants[most].name + 2,
        r.cells[most][0].equal.mean() - r.cells[most - 1][0].equal.mean());
    p.s(i + 1 < pc.nuclides.size() ? ";" : ".");
  }
  for (const PeerNuclide& r : pc.nuclides) {
    // The shares of the whole change of the mean that the spectrum and the
    // wall effect make, where the model as it is differs most.
    const double m0 = r.cells[0][0].equal.mean(), m3 = r.cells[NV - 1][0].equal.mean();
    if (r.name != "Sr-90" || std::fabs(m0 - m3) < 1.0) continue;
    p.f(" Of the %+.2f u that the peer's choices take from %s's mean, the evaluated spectrum takes %.0f %% and the "
        "wall-effect correction, which the peer does not make, %.0f %%: the electrons of a few hundred keV have "
        "ranges of the order of a millimetre, and the correction takes from each the fraction of its "
        "quenched energy given by its range over the mean chord length of the vial.",
        m3 - m0, r.name.c_str(), 100 * (r.cells[1][0].equal.mean() - m0) / (m3 - m0),
        100 * (m3 - r.cells[NV - 2][0].equal.mean()) / (m3 - m0));
  }
  p.s("\n\n");
}

// Where all of the peer's choices reach the goal, and what remains where
// only the model's own kB reaches it.
void goal_text(Page& p, const Inputs& in, const PeerChoices& pc) {
  std::vector<std::string> met_equal, not_equal, met_best, not_best;
  for (const PeerNuclide& r : pc.nuclides) {
    const GoalReached g = goal_reached(r);
    const bool eq = g.equal, be = g.best;
    const std::string e = r.name + " (" + figures(r.cells[NV - 1][0].equal) + ")";
    const std::string b = r.name + " (" + figures(r.cells[NV - 1][0].best) + ")";
    (eq ? met_equal : not_equal).push_back(e);
    (be ? met_best : not_best).push_back(b);
  }
  p.f("The goal, with all of the peer's choices. At the peer's kB it is reached in every filling for %s, and "
      "not for %s. At each model's own best kB it is reached in every filling for %s%s.\n\n",
      list(met_equal).c_str(), list(not_equal).c_str(), list(met_best).c_str(),
      not_best.empty() ? "" : (", and not for " + list(not_best)).c_str());
  // What remains where the goal is missed at the peer's kB.
  std::string remains;
  for (const PeerNuclide& r : pc.nuclides) {
    const GoalReached g = goal_reached(r);
    if (g.equal || !g.best) continue;
    remains += (remains.empty() ? "" : "; ") + r.name + ": a mean of " + formatted("%+.2f", r.cells[NV - 1][0].equal.mean()) +
               " u, removed by a kB " + ratio_range(r, NV - 1) + " times the peer's (mean " +
               formatted("%+.2f", r.cells[NV - 1][0].best.mean()) + " u at the best kB)";
  }
  if (!remains.empty())
    p.f("What remains at the peer's kB is an offset that the model's own kB removes (%s). With the same "
        "spectrum files and the same stopping power, the two models then quench by different amounts at the "
        "same kB, while the shape of the efficiency against TDCR, on which an activity depends, agrees. This "
        "comparison cannot separate the causes; two differences stay that the program's choices do not "
        "remove. The spectra: the files of `data/betashape/` state sources of 2023 and later, while the peer's "
        "curves are of June 2023 (",
        remains.c_str());
  if (!remains.empty()) {
    for (std::size_t i = 0; i < pc.nuclides.size(); ++i) {
      bool found = false;
      const EvaluatedSpectrum ev = read_evaluated_spectrum(in.root / "data/betashape", pc.nuclides[i].name, found);
      p.f("%s: \"%s\"%s", ev.file.c_str(), ev.source.empty() ? "" : ev.source.front().c_str(),
          i + 1 < pc.nuclides.size() ? "; " : "");
    }
    p.s("), so the peer may have used other spectra. And the quenching integral: the peer sums the Birks "
        "integrand over equal steps from 0 to each electron's energy and reads its table at the whole eV "
        "below, while the program integrates by Simpson's rule over its 500 bins and gives every electron of "
        "a bin the quenched energy of the bin's upper edge.\n\n");
  }
}

// The comparison with the peer's own inputs, per quenching rule, beside
// today's spectra.
void peer_inputs_table(Page& p, const PeerChoices& pc, Section& out) {
  p.s("### With the peer's inputs, per quenching rule\n\n");
  p.s("The peer's curves were computed from the calculated spectra of BetaShape 2.2 (05/2021), "
      "`data/betashape/2021/` (the column \"dN/dE calc.\"; for C-14 not the spectrum with the experimental "
      "shape factor), not from the files of `data/betashape/`. With those spectra, the peer's stopping power "
      "(`data/stopping-power/joined.txt`) and no wall-effect correction, the program's D efficiency is compared "
      "with the peer's curves as above, vial filling 1, under each of the three quenching rules of "
      "`--quenching`: `edge` (every electron of a bin gets the quenched energy of the bin's upper edge, the "
      "model's own), `centre` (of the bin's centre) and `exact` (each of a bin's five Simpson points its own "
      "energy's); beside it the same with today's spectrum files. Each cell: rows within 2 u of the peer's "
      "rows from TDCR 0.2 to 0.97, the root mean square and the mean deviation, in units of the peer's u, at "
      "the peer's kB (at the best kB in brackets, rows within 2 u).\n\n");
  p.s("| Nuclide | Spectrum, mean energy | Rule | Today's spectrum file | The peer's 2021 spectrum |\n"
      "|---|---|---|---|---|\n");
  const auto cellof = [](const PeerCell& c) {
    return formatted("%.0f %%, rms %.2f, mean %+.2f", c.equal.within(), c.equal.rms(), c.equal.mean()) +
           formatted(" (%.0f %%)", c.best.within());
  };
  std::string summary;
  for (const PeerNuclide& r : pc.nuclides) {
    if (r.spectrum_2021.empty()) continue;
    for (int k = 0; k < 3; ++k)
      p.f("| %s | %s | `%s` | %s | %s |\n", k == 0 ? r.name.c_str() : "",
          k == 0 ? (r.spectrum_2021 + formatted(", %.3f keV", r.mean_2021)).c_str() : "", kRuleNames[k],
          cellof(r.inputs.today[k]).c_str(), cellof(r.inputs.peer[k]).c_str());
    summary += (summary.empty() ? "" : "; ") + r.name + " " + formatted("%.0f", r.inputs.peer[2].equal.within()) +
               " % within 2 u";
  }
  p.s("\n");
  std::string exact;
  for (const PeerNuclide& r : pc.nuclides)
    if (!r.spectrum_2021.empty())
      exact += (exact.empty() ? "" : ", ") + r.name + " " + formatted("%.0f", r.inputs.peer[2].equal.within()) +
               " % (edge " + formatted("%.0f", r.inputs.peer[0].equal.within()) + " %)";
  p.f("With the peer's inputs and `--quenching exact`, at the peer's kB, the rows within 2 u are: %s. What remains "
      "is the method: the peer sums its Birks integral over equal steps from 0 to each electron's energy and "
      "reads its stopping-power table at the whole eV below, and it gives the point at 0 keV of each spectrum "
      "a weight of its own.\n\n",
      exact.c_str());
  out.summary.push_back({"D efficiency against TDCR with the peer's inputs (2021 calculated spectra, its stopping power, "
                         "no wall effect) and --quenching exact, TDCR 0.2 to 0.97, filling 1, at the peer's kB",
                         kIndependent, "peer Monte Carlo curves, `data/tdcr-curves/`", summary});
}

// The rows still beyond 2 u with all of the peer's choices, and where the
// model as it is fits as well.
void rows_beyond(Page& p, const PeerChoices& pc) {
  std::string worst;
  for (const PeerNuclide& r : pc.nuclides) {
    const PeerStats& b = r.cells[NV - 1][0].best;
    worst += (worst.empty() ? "" : ", ") + r.name + " " + std::to_string(b.beyond) + " of " + std::to_string(b.n) +
             " (largest " + formatted("%+.1f", b.worst) + " u at TDCR " + formatted("%.3f", b.worst_tdcr) + ")";
  }
  p.f("Rows still beyond 2 u with all of the peer's choices at the best kB (filling 1): %s; the peer's Monte "
      "Carlo noise alone leaves about 5 %% of the rows there.", worst.c_str());
  std::vector<std::string> as_is;
  for (const PeerNuclide& r : pc.nuclides)
    if (r.cells[0][0].best.rms() < r.cells[NV - 1][0].best.rms())
      as_is.push_back(r.name + " (" + figures(r.cells[0][0].best) + ")");
  if (!as_is.empty())
    p.f(" At its own best kB the model as it is fits the peer's shape as well or better for %s: there the "
        "peer's choices trade one difference for another within the noise, and the kB that fits moves "
        "instead.",
        list(as_is).c_str());
  p.s("\n\n");
}

// The summary rows of the decomposition.
void decomposition_summary(const PeerChoices& pc, Section& out) {
  std::string eq, be;
  for (const PeerNuclide& r : pc.nuclides) {
    eq += (eq.empty() ? "" : "; ") + r.name + " " + figures(r.cells[NV - 1][0].equal);
    be += (be.empty() ? "" : "; ") + r.name + " " + figures(r.cells[NV - 1][0].best);
  }
  out.summary.push_back({"D efficiency against TDCR with the peer's choices (evaluated spectrum, peer's stopping "
                         "power, no wall effect), TDCR 0.2 to 0.97, at the peer's kB",
                         kIndependent, "peer Monte Carlo curves, `data/tdcr-curves/`", eq});
  out.summary.push_back({"The same at the program's best kB of each curve", kIndependent,
                         "peer Monte Carlo curves, `data/tdcr-curves/`", be});
}

// A simulated measurement of one nuclide analysed with each choice of the
// activity table.
struct Measured {
  std::string name;
  ActivityRun run[NA];
};

// The measurement that the generator simulates for the activity table
// (the nuclide and the files are set for each).
generator::Settings activity_measurement(const fs::path& dir) {
  generator::Settings g = generated_in(dir);
  g.kb = 0.010;
  g.activity = 100.0;
  g.sources = 3;
  g.points = 6;
  g.reps = 3;
  g.eta_high = 4.0;
  g.eta_low = 0.5;
  return g;
}

// A measurement of each of C-14, Ni-63 and Sr-90 simulated as `g` says from
// the model as it is in `dir`, and analysed with each choice of the
// activity table.
std::vector<Measured> measure_choices(const Inputs& in, const fs::path& dir, generator::Settings g) {
  const auto peer_sp = std::make_shared<const StoppingTable>(
      parse_stopping_table(read_file(in.root / "data/stopping-power/joined.txt"), "data/stopping-power/joined.txt"));
  std::vector<Measured> measured;
  for (const char* name : {"C-14", "Ni-63", "Sr-90"}) {
    Measured m;
    m.name = name;
    g.nuclide = name;
    generator::write_measurement(g);
    const int position = in.library.position(name);
    bool found = false;
    const EvaluatedSpectrum ev = read_evaluated_spectrum(in.root / "data/betashape", name, found);
    SpectrumChoice evaluated;
    evaluated.table = read_spectrum_file((in.root / "data/betashape" / ev.file).string());
    for (std::size_t c = 0; c < NA; ++c) {
      const Choices& ch = kActivityChoices[c];
      m.run[c] = activity_of(analyse(dir, position, ch.evaluated ? &evaluated : nullptr,
                                     QuenchingChoice{ch.peer_stopping ? peer_sp : nullptr, ch.wall_effect}));
    }
    measured.push_back(m);
  }
  return measured;
}

// The table of what each choice does to the activity, and how it was made.
void activity_table(Page& p, const generator::Settings& g, const std::vector<Measured>& measured) {
  p.s("### What each choice does to an activity\n\n");
  p.f("The project's generator simulates, with Poisson noise, a measurement of each of C-14, Ni-63 and Sr-90 "
      "from the model as it is: activity %.0f kBq/g, kB %.3f cm/MeV, vial filling 1, %d sources, %d counting "
      "points from ETA0 %.1f down to %.1f, %d repetitions. The program's analysis (`analyse`) analyses the same counts with "
      "each of the peer's choices alone and with all three; the table gives the solution activity, its "
      "change from the model as it is in per cent and in units of that analysis's stated standard "
      "uncertainty u, and the mean interpolated kB (each choice finds its own).\n\n",
      g.activity, g.kb, g.sources, g.points, g.eta_high, g.eta_low, g.reps);
  p.s("| Nuclide | Choice | Activity, kBq/g | u, kBq/g | Change | Change in u | Mean kB, cm/MeV |\n"
      "|---|---|---:|---:|---:|---:|---:|\n");
  for (const Measured& m : measured)
    for (std::size_t c = 0; c < NA; ++c) {
      const ActivityRun& r = m.run[c];
      const ActivityRun& r0 = m.run[0];
      if (c == 0)
        p.f("| %s | %s | %.3f | %.3f | | | %.5f |\n", m.name.c_str(), kActivityChoices[c].name, r.activity, r.u, r.kb);
      else
        p.f("| | %s | %.3f | %.3f | %+.2f %% | %+.1f | %.5f |\n", kActivityChoices[c].name, r.activity, r.u,
            percent(r.activity, r0.activity), (r.activity - r0.activity) / r0.u, r.kb);
    }
  p.s("\n");
}

// What the choices do to the activity, in words and in the summary.
void activity_text(Page& p, const std::vector<Measured>& measured, Section& out) {
  std::string all, alone;
  for (const Measured& m : measured) {
    const ActivityRun &r0 = m.run[0], &r4 = m.run[NA - 1];
    all += (all.empty() ? "" : ", ") + m.name + " " + formatted("%+.2f", percent(r4.activity, r0.activity)) + " % (" +
           formatted("%+.1f", (r4.activity - r0.activity) / r0.u) + " u)";
    std::size_t most = 1;
    for (std::size_t c = 1; c + 1 < NA; ++c)
      if (std::fabs(m.run[c].activity - r0.activity) > std::fabs(m.run[most].activity - r0.activity)) most = c;
    alone += (alone.empty() ? "" : ", ") + m.name + " the " + kActivityChoices[most].name;
  }
  double largest_u = 0;
  for (const Measured& m : measured)
    for (std::size_t c = 1; c < NA; ++c)
      largest_u = std::fmax(largest_u, std::fabs(m.run[c].activity - m.run[0].activity) / m.run[0].u);
  p.f("All three choices together change the activity by %s; the single choice that changes it most is, for %s. "
      "Each choice also moves the kB of zero slope, which takes up part of what the choice changes in the "
      "efficiency. The analysis's own uncertainty u holds the counting statistics and the kB band but no "
      "choice of physics; the choices move the activity by up to %.1f u, so where the physics is not settled "
      "its choice is a component that an uncertainty budget has to carry.\n\n",
      all.c_str(), alone.c_str(), largest_u);
  out.summary.push_back({"Activity of simulated C-14, Ni-63 and Sr-90 measurements with the peer's choices",
                         kUnchecked, "none (the model's choices side by side)", "all three choices: " + all});
}

}  // namespace

namespace {

// What the quenching rule does: the D efficiency of symmetric tubes at two
// TDCR values under each rule against the edge, and the activity of a
// measurement simulated with the model as it is (the edge) analysed with
// each rule; the Sr-90 + Y-90 mixture also on the one grid up to Y-90's
// endpoint.
void quenching_effects(const Inputs& in, Page& p, Section& out) {
  p.s("### What the quenching rule does to an efficiency and to an activity\n\n");
  const auto& sc = in.library.scintillators.front();
  const zeplix::Scintillator scintillator{sc.R, sc.H, sc.RO, sc.ZA, sc.EJ};
  const double kb = 0.010;
  const double tdcrs[2] = {0.5, 0.8};
  p.f("The D efficiency of symmetric tubes at TDCR %.1f and %.1f, kB %.3f cm/MeV, vial filling 1, the model's own "
      "stopping power and wall effect, under `--quenching centre` and `exact`, as a change from the edge (the "
      "model as it is), in per cent; and the activity of a measurement simulated by the generator with the edge "
      "(100 kBq/g, kB %.3f cm/MeV, 3 sources, 6 points from ETA0 4 down to 0.5, 3 repetitions) analysed with "
      "each rule, as a change from its analysis with the edge. For Sr-90 + Y-90 (`--mixture Sr-90:1,Y-90:1`, "
      "the activity that of Sr-90, simulated as the sum of the members' decays) the last row analyses the "
      "same counts on one grid up to Y-90's endpoint, as runs did before each member had its own grid.\n\n",
      tdcrs[0], tdcrs[1], kb, kb);
  p.s("| Nuclide | Rule | effD at TDCR 0.5 | effD at TDCR 0.8 | Activity, kBq/g | Change of the activity |\n"
      "|---|---|---:|---:|---:|---:|\n");
  const fs::path dir = library_dir(in.root, in.scratch, "quenching-rules");
  std::string summary;
  for (const char* name : {"H-3", "C-14", "Ni-63", "Sr-90", "Sr-90 + Y-90"}) {
    const bool mixture = std::string(name) == "Sr-90 + Y-90";
    const Nuclide& n = in.library.nuclide(mixture ? "Sr-90" : name);
    SpectrumChoice choice;
    if (mixture)
      for (const char* m : {"Sr-90", "Y-90"}) {
        const Nuclide& e = in.library.nuclide(m);
        MixtureMember member;
        member.name = m;
        member.NA = e.Z;
        member.NM = e.A;
        member.EMAX = e.EMA;
        member.IFORBN = e.forbiddenness();
        member.ISIGNE = e.sign();
        choice.mixture.push_back(member);
      }
    generator::Settings g = activity_measurement(dir);
    g.nuclide = mixture ? "Sr-90" : name;
    if (mixture) g.mixture = {"Sr-90:1", "Y-90:1"};
    g.kb = kb;
    generator::write_measurement(g);
    const int position = in.library.position(g.nuclide);
    double base_eff[2] = {0, 0}, base_activity = 0;
    for (int r = 0; r < 3; ++r) {
      const QuenchingChoice q{nullptr, true, kRules[r]};
      double eff[2] = {0, 0};
      std::unique_ptr<const EfficiencyModel> model;
      if (mixture) {
        model = mixture_model(choice.mixture, MAXCAN, scintillator, q);
      } else {
        Spectrum sp;
        tabulate(n, n.EMA, MAXCAN, sp);
        model = grid_model(MAXCAN, sp.EB, sp.SPEB, scintillator, q);
      }
      const auto at = model->at_kb(kb);
      for (int t = 0; t < 2; ++t) eff[t] = at_tdcr(tdcrs[t], *at).CED;
      const double activity = analyse(dir, position, mixture ? &choice : nullptr, q).solution().N0SOL1;
      if (r == 0) {
        base_eff[0] = eff[0], base_eff[1] = eff[1], base_activity = activity;
        p.f("| %s | `edge` | %.5f | %.5f | %.3f | |\n", name, eff[0], eff[1], activity);
      } else {
        p.f("| | `%s` | %+.3f %% | %+.3f %% | %.3f | %+.3f %% |\n", kRuleNames[r], percent(eff[0], base_eff[0]),
            percent(eff[1], base_eff[1]), activity, percent(activity, base_activity));
      }
      if (r == 2)
        summary += (summary.empty() ? "" : "; ") + std::string(name) + " " +
                   formatted("%+.3f", percent(activity, base_activity)) + " %";
    }
    if (mixture) {
      const double common = analyse(dir, position, &choice, {}, true).solution().N0SOL1;
      p.f("| | `edge`, one grid up to Y-90's endpoint | | | %.3f | %+.3f %% |\n", common, percent(common, base_activity));
      out.summary.push_back({"Activity of a simulated Sr-90 + Y-90 solution (100 kBq/g of Sr-90), each member on its own "
                             "grid", kSelf, "the known activity of the program's own model",
                             formatted("%.3f kBq/g (%+.3f %%); on one grid up to Y-90's endpoint %.3f kBq/g (%+.3f %%)",
                                       base_activity, percent(base_activity, 100.0), common, percent(common, 100.0))});
    }
  }
  p.s("\n");
  out.summary.push_back({"Activity with --quenching exact against the edge, simulated with the edge", kUnchecked,
                         "none (the model's choices side by side)", summary});
}

}  // namespace

void peer_choices_section(const Inputs& in, const std::vector<PeerCurve>& curves,
                          const std::vector<std::string>& nuclides, Page& p, Section& out) {
  const PeerChoices pc = compare_peer_choices(in, curves, nuclides);
  decomposition_method(p, one_vial(in.library));
  decomposition_table(p, pc, in.library.scintillators.size());
  decomposition_plots(pc, p, out);
  choice_effects(p, pc);
  goal_text(p, in, pc);
  rows_beyond(p, pc);
  peer_inputs_table(p, pc, out);
  decomposition_summary(pc, out);
  const fs::path dir = library_dir(in.root, in.scratch, "peer-choices");
  const generator::Settings g = activity_measurement(dir);
  const std::vector<Measured> measured = measure_choices(in, dir, g);
  activity_table(p, g, measured);
  activity_text(p, measured, out);
  quenching_effects(in, p, out);
}

}  // namespace zeplix::validation
