// D efficiency against TDCR: the program's symmetric-tube curves against the
// peer Monte Carlo curves of data/tdcr-curves/.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "detector/efficiency_model.hpp"
#include "validation/reference_data.hpp"
#include "validation/validation_common.hpp"
#include "validation/validation_peer_choices.hpp"

namespace zeplix::validation {

namespace {

const std::vector<std::string> kPeerNuclides = {"H-3", "C-14", "Ni-63", "Sr-90"};
const double kFixedTdcr[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95};

// The peer's D efficiency and its uncertainty at TDCR t, linear in TDCR
// between the two rows around t (rows ordered by their TDCR); false when t
// is outside the rows. `curvature` gets the difference from the parabola
// through those two rows and the next one out, in units of u: an estimate
// of what the straight line misses.
bool peer_at(const PeerCurve& c, double t, double& D, double& uD, double* curvature = nullptr) {
  std::vector<PeerPoint> pts = c.points;
  std::stable_sort(pts.begin(), pts.end(),
                   [](const PeerPoint& a, const PeerPoint& b) { return a.TDCR < b.TDCR; });
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (pts[i - 1].TDCR <= t && t <= pts[i].TDCR) {
      const PeerPoint &a = pts[i - 1], &b = pts[i];
      const double w = (t - a.TDCR) / (b.TDCR - a.TDCR);
      D = a.D + w * (b.D - a.D);
      uD = a.uD + w * (b.uD - a.uD);
      if (curvature) {
        const PeerPoint& q = i + 1 < pts.size() ? pts[i + 1] : pts[i >= 2 ? i - 2 : i];
        const double x0 = a.TDCR, x1 = b.TDCR, x2 = q.TDCR;
        const double quad = a.D * (t - x1) * (t - x2) / ((x0 - x1) * (x0 - x2)) +
                            b.D * (t - x0) * (t - x2) / ((x1 - x0) * (x1 - x2)) +
                            q.D * (t - x0) * (t - x1) / ((x2 - x0) * (x2 - x1));
        *curvature = x2 != x0 && x2 != x1 ? (quad - D) / uD : 0.0;
      }
      return true;
    }
  }
  return false;
}

std::string file_name(const std::string& nuclide) {
  std::string s;
  for (char ch : nuclide)
    if (ch != '-') s += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

struct Stats {
  double worst = 0, worst_tdcr = 0, sum2 = 0, sum = 0;
  int n = 0;
  void add(double dev, double tdcr) {
    if (std::fabs(dev) > std::fabs(worst)) worst = dev, worst_tdcr = tdcr;
    sum2 += dev * dev;
    sum += dev;
    ++n;
  }
  double rms() const { return n ? std::sqrt(sum2 / n) : 0.0; }
  double mean() const { return n ? sum / n : 0.0; }
};

// How far apart the peer's rows are: the largest step between successive
// free parameters (relative), and the largest curvature estimate of the
// linear interpolation at the fixed TDCR values (u).
struct RowSpacing {
  double row_step = 0, bend = 0;
};

RowSpacing row_spacing(const std::vector<PeerCurve>& curves) {
  double row_step = 0, bend = 0;
  for (const auto& c : curves)
    for (std::size_t i = 1; i < c.points.size(); ++i)
      row_step = std::fmax(row_step, std::fabs(c.points[i].param / c.points[i - 1].param - 1.0));
  for (const auto& c : curves)
    for (double t : kFixedTdcr) {
      double D = 0, uD = 0, k = 0;
      if (peer_at(c, t, D, uD, &k)) bend = std::fmax(bend, std::fabs(k));
    }
  return {row_step, bend};
}

// The reference, how the comparison is made and what it cannot show.
void comparison_method(Page& p, const RowSpacing& spacing, const std::vector<Scintillator>& scint) {
  const double row_step = spacing.row_step, bend = spacing.bend;
  const std::size_t NF = scint.size();
  p.s("## 3. Counting efficiencies against a peer Monte Carlo model\n\n");
  p.s("The reference is the set of Monte Carlo efficiency curves in `data/tdcr-curves/`: the "
      "T and D efficiencies of H-3, C-14, Ni-63 and Sr-90 at kB 0.008 to 0.012 cm/MeV, 50 "
      "points each with their Monte Carlo standard uncertainties, computed by the Monte Carlo "
      "model of TDCRPy (BIPM) and taken from its public repository at commit "
      "f72daede02729178085e83ee5bf2ef5e1f311e4d (16 June 2023, folder "
      "`Code/EfficiencyCurves/`), MIT licence; `data/tdcr-curves/README.md` gives the details. "
      "The files are read as they are; their names are listed with each nuclide below.\n\n");
  p.f("How the comparison is made. Both models are taken with symmetric tubes: the peer's "
      "free parameter is one mean number of photoelectrons per keV shared by the three tubes, "
      "and the program's curve is that of `EFFIC2` with ETA1 = ETA2 = ETA3 = ETA0/3, on the "
      "spectrum of `SPECTB` (endpoint and shape of the bundled library) and the quenching "
      "table of `FJON` at the same numerical kB. For every row of a peer file the program's "
      "D efficiency is computed at exactly that row's TDCR, T/D, with ETA0 found by Brent's method "
      "on CET/CED in ln ETA0; the model is not interpolated. The difference, program minus peer, is "
      "given in units of the peer's standard uncertainty of D, u. The tables at fixed TDCR "
      "values interpolate the peer's D and its u linearly in TDCR between the two rows around "
      "that TDCR; successive rows are up to %.0f %% apart in the free parameter, and a "
      "parabola through three rows differs from the straight line by at most %.2f u at these "
      "TDCR values. Every vial filling of the bundled library is shown: ",
      100.0 * row_step, bend);
  for (std::size_t f = 0; f < NF; ++f)
    p.f("%s (%zu)%s", scint[f].name.c_str(), f + 1, f + 1 < NF ? ", " : ".\n\n");
  p.s("What it cannot show. kB is a parameter of each model's own stopping power, and the two "
      "stopping powers differ most below 10 keV, where no table checks either (section 2): "
      "equal kB does not mean equal quenching, so a difference that grows with the quenching "
      "may be a difference of stopping powers, absorbed in a real analysis by a different kB "
      "(the decomposition at the end of this section compares at each model's own best kB too). "
      "The peer's vial, cocktail and beta spectra are that program's defaults, which its curve "
      "files do not state; the peer's stopping power and its wall effect are stated in "
      "`data/stopping-power/README.md`. The peer's TDCR carries Monte Carlo noise too (T and D come from the same "
      "simulated events, and their covariance is not given), which u does not include; where "
      "D changes fast with TDCR, at low TDCR, this widens the true scatter beyond u. And a "
      "peer model is not a measurement: agreement shows that two models of the same counter "
      "agree, not that either is right.\n\n");
}

struct NuclideResult {
  std::string name;
  double tdcr_lo = 1, tdcr_hi = 0;
  int points = 0, skipped = 0;
  std::vector<Stats> stats;  // per filling, over every kB and row
};

// One row of a peer file and the program's D efficiency at its TDCR.
struct RowDev {
  double tdcr, D, uD;
  std::vector<double> model;  // per filling; NaN out of reach
};

// The comparison of one nuclide: its peer curves, the program's model at
// the kB of each curve in each filling, and every row's deviation.
struct NuclideComparison {
  std::vector<const PeerCurve*> mine;
  std::vector<std::vector<std::unique_ptr<const ModelAtKb>>> at_kb;  // [curve][filling]
  std::vector<std::vector<RowDev>> rows;                             // [curve][row]
  NuclideResult res;
};

// The program's D efficiency at every row of the peer curves of `name`
// (none: no curves), in every filling of the library.
std::optional<NuclideComparison> compare_nuclide(const Inputs& in, const std::vector<PeerCurve>& curves,
                                                 const std::string& name) {
  const auto& scint = in.library.scintillators;
  const std::size_t NF = scint.size();
  NuclideComparison cmp;
  std::vector<const PeerCurve*>& mine = cmp.mine;
  for (const auto& c : curves)
    if (c.nuclide == name) mine.push_back(&c);
  if (mine.empty()) return std::nullopt;
  const Nuclide& n = in.library.nuclide(name);
  Spectrum sp;
  tabulate(n, n.EMA, MAXCAN, sp);
  NuclideResult& res = cmp.res;
  res.name = name;
  res.stats.resize(NF);

  // The program's model at the kB of each curve: [curve][filling].
  auto& at_kb = cmp.at_kb;
  at_kb.resize(mine.size());
  for (std::size_t f = 0; f < NF; ++f) {
    const auto& s = scint[f];
    const BirksPoissonModel filling(MAXCAN, sp.EB, sp.SPEB, {s.R, s.H, s.RO, s.ZA, s.EJ});
    for (std::size_t k = 0; k < mine.size(); ++k) at_kb[k].push_back(filling.at_kb(mine[k]->kb));
  }

  // Every row of every peer file, every filling.
  auto& rows = cmp.rows;
  rows.resize(mine.size());
  for (std::size_t k = 0; k < mine.size(); ++k) {
    for (const PeerPoint& q : mine[k]->points) {
      RowDev r{q.TDCR, q.D, q.uD, std::vector<double>(NF, NAN)};
      res.tdcr_lo = std::fmin(res.tdcr_lo, q.TDCR);
      res.tdcr_hi = std::fmax(res.tdcr_hi, q.TDCR);
      for (std::size_t f = 0; f < NF; ++f) {
        if (!(q.TDCR < highest_tdcr(*at_kb[k][f]))) {
          ++res.skipped;
          continue;
        }
        r.model[f] = at_tdcr(q.TDCR, *at_kb[k][f]).CED;
        res.stats[f].add((r.model[f] - q.D) / q.uD, q.TDCR);
      }
      ++res.points;
      rows[k].push_back(r);
    }
  }
  return cmp;
}

std::string plot_base(const std::string& nuclide) { return "peer_" + file_name(nuclide); }

// The D efficiency of the middle kB's curve at the fixed TDCR values: the
// peer's, and the program's with its ETA0 in each filling.
void fixed_tdcr_table(Page& p, const NuclideComparison& cmp, std::size_t NF) {
  const std::vector<const PeerCurve*>& mine = cmp.mine;
  const auto& at_kb = cmp.at_kb;
  // Values at kB 0.010 (the middle curve).
  const std::size_t mid = mine.size() / 2;
  p.f("D efficiency at kB %.3f cm/MeV:\n\n| TDCR | Peer D (u) |", mine[mid]->kb);
  for (std::size_t f = 0; f < NF; ++f) p.f(" ETA0 (%zu) | D (%zu) |", f + 1, f + 1);
  p.s("\n|---:|---:|");
  for (std::size_t f = 0; f < NF; ++f) p.s("---:|---:|");
  p.s("\n");
  for (double t : kFixedTdcr) {
    double D = 0, uD = 0;
    if (!peer_at(*mine[mid], t, D, uD)) continue;
    p.f("| %.2f | %.4f (%.4f) |", t, D, uD);
    for (std::size_t f = 0; f < NF; ++f) {
      const Efficiencies e = at_tdcr(t, *at_kb[mid][f]);
      p.f(" %.3f | %.4f |", e.ETA0, e.CED);
    }
    p.s("\n");
  }
}

// Program minus peer at the fixed TDCR values, every kB and filling, in
// units of u.
void deviation_table(Page& p, const NuclideComparison& cmp, std::size_t NF) {
  const std::vector<const PeerCurve*>& mine = cmp.mine;
  const auto& at_kb = cmp.at_kb;
  p.s("\nProgram minus peer in units of u, for vial fillings ");
  for (std::size_t f = 0; f < NF; ++f) p.f("%zu%s", f + 1, f + 1 < NF ? " / " : "");
  p.s(":\n\n| TDCR |");
  for (const auto* c : mine) p.f(" kB %.3f |", c->kb);
  p.s("\n|---:|");
  for (std::size_t k = 0; k < mine.size(); ++k) p.s("---:|");
  p.s("\n");
  for (double t : kFixedTdcr) {
    std::string line = formatted("| %.2f |", t);
    bool any = false;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      double D = 0, uD = 0;
      if (!peer_at(*mine[k], t, D, uD)) {
        line += " |";
        continue;
      }
      any = true;
      std::string cell;
      for (std::size_t f = 0; f < NF; ++f) {
        const double m = at_tdcr(t, *at_kb[k][f]).CED;
        cell += (f ? " / " : " ") + formatted("%+.1f", (m - D) / uD);
      }
      line += cell + " |";
    }
    if (any) p.s(line + "\n");
  }
}

// The subsection of one nuclide: its files, its D efficiency at fixed TDCR
// values, the deviations there, the figures over all rows and the plots'
// links.
void nuclide_text(Page& p, const NuclideComparison& cmp, std::size_t NF) {
  const std::vector<const PeerCurve*>& mine = cmp.mine;
  const NuclideResult& res = cmp.res;
  const std::string& name = res.name;
  p.f("### %s\n\n", name.c_str());
  p.s("Files: ");
  for (std::size_t k = 0; k < mine.size(); ++k)
    p.f("`%s` and `%s` (kB %.3f)%s", mine[k]->d_file.c_str(), mine[k]->t_file.c_str(),
        mine[k]->kb, k + 1 < mine.size() ? ", " : ".");
  p.f(" The peer's rows reach TDCR %.4f to %.4f.\n\n", res.tdcr_lo, res.tdcr_hi);

  fixed_tdcr_table(p, cmp, NF);
  deviation_table(p, cmp, NF);
  p.s("\n");
  p.f("Over all %d rows of the five files (every TDCR the peer gives):", res.points);
  for (std::size_t f = 0; f < NF; ++f)
    p.f(" vial filling %zu: mean %+.1f u, root mean square %.1f u, largest %+.1f u at TDCR "
        "%.3f%s",
        f + 1, res.stats[f].mean(), res.stats[f].rms(), res.stats[f].worst,
        res.stats[f].worst_tdcr, f + 1 < NF ? ";" : ".");
  if (res.skipped) p.f(" %d row(s) lie above the highest TDCR that the program reaches and are left out.", res.skipped);
  p.s("\n\n");

  const std::string base = plot_base(name);
  p.f("![%s: D efficiency against TDCR, program and peer](validation/%s.svg)\n\n", name.c_str(),
      base.c_str());
  p.f("![%s: program minus peer in units of the peer's uncertainty](validation/%s_deviation.svg)\n\n",
      name.c_str(), base.c_str());
}

// The D efficiency against TDCR of the program (vial filling 1) and of the
// peer, at each kB.
plot::Figure efficiency_figure(const NuclideComparison& cmp) {
  const std::vector<const PeerCurve*>& mine = cmp.mine;
  const auto& rows = cmp.rows;
  const std::string& name = cmp.res.name;
  plot::Figure fig;
  fig.title = name + ": D efficiency against TDCR, program (lines) and peer (points)";
  fig.x = {"TDCR", 0.0, 1.0, false, plot::linear_ticks(0.0, 1.0, 0.1, 1)};
  fig.y = {"Efficiency of the D channel", 0.0, 1.0, false, plot::linear_ticks(0.0, 1.0, 0.1, 1)};
  fig.legend = plot::Corner::TopLeft;
  for (std::size_t k = 0; k < mine.size(); ++k) {
    plot::Series peer{"Peer, kB " + formatted("%.3f", mine[k]->kb), kColours[k % 5], false, false, true, {}};
    plot::Series model{k == 0 ? "Program, vial filling 1 (lines)" : "", "#555555", true, false, false, {}};
    model.colour = kColours[k % 5];
    for (const RowDev& r : rows[k]) {
      peer.points.push_back({r.tdcr, r.D, r.uD});
      if (!std::isnan(r.model[0])) model.points.push_back({r.tdcr, r.model[0]});
    }
    fig.series.push_back(model);
    fig.series.push_back(peer);
  }
  return fig;
}

// Program minus peer in units of u: every kB in vial filling 1, the middle
// kB in the other fillings.
plot::Figure deviation_figure(const NuclideComparison& cmp, std::size_t NF) {
  const std::vector<const PeerCurve*>& mine = cmp.mine;
  const auto& rows = cmp.rows;
  const std::string& name = cmp.res.name;
  const std::size_t mid = mine.size() / 2;
  // The differences span [lo, hi], the +-2 u lines at least; the legend
  // gets an empty half of the frame on the side where the differences
  // reach less far.
  double lo = -3, hi = 3;
  for (std::size_t k = 0; k < mine.size(); ++k)
    for (const RowDev& r : rows[k])
      for (double m : r.model)
        if (!std::isnan(m)) lo = std::fmin(lo, (m - r.D) / r.uD), hi = std::fmax(hi, (m - r.D) / r.uD);
  lo = std::floor(lo);
  hi = std::ceil(hi);
  const bool legend_below = hi >= -lo;
  if (legend_below) lo -= hi - lo;
  else hi += hi - lo;
  const double span = hi - lo;
  const double step = span <= 12 ? 1.0 : span <= 24 ? 2.0 : span <= 60 ? 5.0 : 10.0;
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
  plot::Figure fig;
  fig.title = name + ": program minus peer, D efficiency, in units of u";
  fig.x = {"TDCR", 0.0, 1.0, false, plot::linear_ticks(0.0, 1.0, 0.1, 1)};
  fig.y = {"(program - peer) / u", lo, hi, false, plot::linear_ticks(lo, hi, step, 0)};
  fig.legend = legend_below ? plot::Corner::BottomLeft : plot::Corner::TopLeft;
  plot::Series band_hi{"+-2 u", "#999999", true, true, false, {{0.0, 2.0}, {1.0, 2.0}}};
  plot::Series band_lo{"", "#999999", true, true, false, {{0.0, -2.0}, {1.0, -2.0}}};
  fig.series = {band_hi, band_lo};
  for (std::size_t k = 0; k < mine.size(); ++k) {
    plot::Series d{"kB " + formatted("%.3f", mine[k]->kb) + ", filling 1", kColours[k % 5], true, false, true, {}};
    for (const RowDev& r : rows[k])
      if (!std::isnan(r.model[0])) d.points.push_back({r.tdcr, (r.model[0] - r.D) / r.uD});
    fig.series.push_back(d);
  }
  const char* other[] = {"#000000", "#8c564b"};
  for (std::size_t f = 1; f < NF && f < 3; ++f) {
    plot::Series d{"kB " + formatted("%.3f", mine[mid]->kb) + ", filling " + std::to_string(f + 1),
                   other[f - 1], true, true, false, {}};
    for (const RowDev& r : rows[mid])
      if (!std::isnan(r.model[f])) d.points.push_back({r.tdcr, (r.model[f] - r.D) / r.uD});
    fig.series.push_back(d);
  }
  return fig;
}

// The table of the largest deviations of every nuclide and filling.
void summary_of_comparison(Page& p, const std::vector<NuclideResult>& results, std::size_t NF) {
  p.s("### Summary of the comparison of the model as it is\n\nLargest difference, program minus peer, in units of "
      "the peer's u, over every row of the five kB files of each nuclide, for each vial "
      "filling (in brackets: the root mean square):\n\n| Nuclide | Peer's TDCR range | Rows |");
  for (std::size_t f = 0; f < NF; ++f) p.f(" Filling %zu |", f + 1);
  p.s("\n|---|---|---:|");
  for (std::size_t f = 0; f < NF; ++f) p.s("---:|");
  p.s("\n");
  for (const auto& r : results) {
    p.f("| %s | %.3f to %.3f | %d |", r.name.c_str(), r.tdcr_lo, r.tdcr_hi, r.points);
    for (std::size_t f = 0; f < NF; ++f) p.f(" %+.1f (%.1f) |", r.stats[f].worst, r.stats[f].rms());
    p.s("\n");
  }
  p.s("\n");
}

// What the comparison says, nuclide by nuclide and between the fillings.
void reading_of_comparison(Page& p, const std::vector<NuclideResult>& results, std::size_t NF) {
  auto find = [&](const char* name) -> const NuclideResult& {
    for (const auto& r : results)
      if (r.name == name) return r;
    throw std::runtime_error(std::string("no peer curves of ") + name);
  };
  const NuclideResult &h3 = find("H-3"), &c14 = find("C-14"), &ni63 = find("Ni-63"),
                      &sr90 = find("Sr-90");
  // Largest spread between the fillings, in u, over the nuclides (mean offset).
  double spread = 0;
  for (const auto& r : results)
    for (std::size_t f = 1; f < NF; ++f)
      spread = std::fmax(spread, std::fabs(r.stats[0].mean() - r.stats[f].mean()));
  p.f("Reading the comparison. For H-3 the two models agree within the peer's uncertainty: "
      "in vial filling 1 the differences have a mean of %+.1f u and a root mean square of %.1f u "
      "over %d rows, about what Monte Carlo noise alone gives. For C-14, Ni-63 and Sr-90 the "
      "program's D efficiency at the same TDCR is higher than the peer's almost everywhere, "
      "by a mean of %+.1f u, %+.1f u and %+.1f u (vial filling 1): a systematic difference, "
      "not noise, largest for Sr-90 and there larger at low TDCR, where the slow electrons "
      "weigh most. The vial fillings of the library differ from one another by up to %.1f u on "
      "average at the same kB and TDCR (filling 1 highest): the cocktail's stopping power and "
      "the vial enter a little even at fixed TDCR. The two models make different physics "
      "choices; the next subsection takes the difference apart choice by choice.\n\n",
      h3.stats[0].mean(), h3.stats[0].rms(), h3.points, c14.stats[0].mean(), ni63.stats[0].mean(),
      sr90.stats[0].mean(), spread);
}

// The comparison's rows of the summary table, one per nuclide.
void comparison_summary(Section& out, const std::vector<NuclideResult>& results, std::size_t NF) {
  for (const auto& r : results) {
    std::string res;
    for (std::size_t f = 0; f < NF; ++f)
      res += (f ? ", " : "") + formatted("%+.1f", r.stats[f].worst);
    out.summary.push_back({r.name + " D efficiency against TDCR, kB 0.008 to 0.012, TDCR " +
                               formatted("%.3f", r.tdcr_lo) + " to " + formatted("%.3f", r.tdcr_hi),
                           kIndependent, "peer Monte Carlo curves, `data/tdcr-curves/`",
                           "largest " + res + " u (vial fillings 1, 2, 3)"});
  }
}

}  // namespace

Section section_efficiency(const Inputs& in) {
  Section out;
  Page p;
  const std::vector<PeerCurve> curves = read_peer_curves(in.root / "data/tdcr-curves", kPeerNuclides);
  const std::size_t NF = in.library.scintillators.size();
  comparison_method(p, row_spacing(curves), in.library.scintillators);
  std::vector<NuclideResult> results;
  for (const std::string& name : kPeerNuclides) {
    const std::optional<NuclideComparison> cmp = compare_nuclide(in, curves, name);
    if (!cmp) continue;
    nuclide_text(p, *cmp, NF);
    out.plot(plot_base(name) + ".svg", efficiency_figure(*cmp));
    out.plot(plot_base(name) + "_deviation.svg", deviation_figure(*cmp, NF));
    results.push_back(cmp->res);
  }
  summary_of_comparison(p, results, NF);
  reading_of_comparison(p, results, NF);
  comparison_summary(out, results, NF);
  peer_choices_section(in, curves, kPeerNuclides, p, out);
  out.markdown = p.text();
  return out;
}

}  // namespace zeplix::validation
