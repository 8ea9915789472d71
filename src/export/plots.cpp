#include "export/plots.hpp"

#include "output/atomic_file.hpp"
#include "export/diagnostics.hpp"
#include "export/measured_value.hpp"
#include "output/output_file.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"
#include "output/io.hpp"
#include "support/error.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

const char* const PALETTE[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                               "#8c564b", "#e377c2", "#17becf", "#bcbd22"};
constexpr const char* HIGHLIGHT = "#d62728";  // everything at the interpolated kB

const char* colour(std::size_t i) { return PALETTE[i % (sizeof PALETTE / sizeof PALETTE[0])]; }

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

constexpr const char* K1 = "u (k = 1)";  // u: the standard uncertainty, named in every subtitle

// "interpolated" or "extrapolated": how the zero-slope kB of a source was found.
const char* kb_found(const RunResults& r, const SourceResult& s) {
  return kb_extrapolated(r, s) ? "extrapolated" : "interpolated";
}

// Markers around the points that a diagnostic flags, one series per kind,
// in the legend only when some point has it.
void flagged_points(const RunResults& r, const SourceResult& s, const PassResult& pass,
                    const std::vector<double>& y, Chart& c) {
  Series stopped, diff, bare;
  stopped.label = "search at its step limit";
  stopped.colour = "#d62728";
  stopped.marker = Marker::Square;
  stopped.marker_size = 8;
  diff.label = "DIFF beyond " + formatted("%g", DIFF_COVERAGE) + " counting uncertainties";
  diff.colour = "#ff7f0e";
  diff.marker = Marker::Diamond;
  diff.marker_size = 10;
  bare.label = "no background subtracted";
  bare.colour = "#7f7f7f";
  bare.marker = Marker::Circle;
  bare.marker_size = 9;
  for (Series* f : {&stopped, &diff, &bare}) {
    f->line = false;
    f->ring = true;
  }
  for (int IP = 1; IP <= r.points; ++IP) {
    const PointDiagnostics d = point_diagnostics(r, s, pass, IP);
    const double X = s.passes.src.TDCR(IP), Y = y[static_cast<std::size_t>(IP - 1)];
    if (!d.converged) stopped.x.push_back(X), stopped.y.push_back(Y);
    if (d.diff_inconsistent) diff.x.push_back(X), diff.y.push_back(Y);
    const bool background_read = r.trace.measurement && r.trace.measurement->background;
    if (background_read && !d.background) bare.x.push_back(X), bare.y.push_back(Y);
  }
  for (Series* f : {&stopped, &diff, &bare})
    if (!f->x.empty()) c.series.push_back(std::move(*f));
}

// The measured TDCR of a source's points: their mean and their range.
struct TdcrSpan {
  double mean = 0, lo = 0, hi = 0;
};

TdcrSpan tdcr_span(const SourceData& src, int NP) {
  TdcrSpan t;
  t.lo = t.hi = src.TDCR(1);
  for (int IP = 1; IP <= NP; ++IP) {
    t.mean += src.TDCR(IP);
    t.lo = std::min(t.lo, src.TDCR(IP));
    t.hi = std::max(t.hi, src.TDCR(IP));
  }
  t.mean /= NP;
  return t;
}

// The fitted line of a pass, ACT + AX (TDCR - mean TDCR), over the
// measured TDCR range.
void fitted_line(const PassResult& p, const TdcrSpan& t, Series& out) {
  for (const double x : {t.lo, t.hi}) {
    out.x.push_back(x);
    out.y.push_back(p.ACT + p.AX * (x - t.mean));
  }
}

// The points and the fitted line of every trial pass, each in its colour,
// and one legend entry for all their points.
void trial_pass_series(const RunResults& r, const SourceResult& s, const TdcrSpan& t, Chart& c) {
  const SourceData& src = s.passes.src;
  for (int K = 1; K <= s.passes.trials(); ++K) {
    const PassResult& p = s.passes.trial(K);
    Series fit;
    fit.label = "fit at trial kB = " + formatted("%.4f", p.XKB) + " cm/MeV";
    fit.colour = colour(static_cast<std::size_t>(K - 1));
    fit.width = 1.3;
    fitted_line(p, t, fit);
    Series pts;
    pts.colour = fit.colour;
    pts.line = false;
    pts.marker = Marker::Circle;
    pts.hollow = true;
    pts.marker_size = 3;
    for (int IP = 1; IP <= r.points; ++IP) {
      pts.x.push_back(src.TDCR(IP));
      pts.y.push_back(p.A(IP));
    }
    c.series.push_back(std::move(fit));
    c.series.push_back(std::move(pts));
  }
  Series trial_key;  // legend entry only
  trial_key.label = "points at the trial kB values";
  trial_key.colour = "#666666";
  trial_key.line = false;
  trial_key.marker = Marker::Circle;
  trial_key.hollow = true;
  trial_key.marker_size = 3;
  c.series.push_back(std::move(trial_key));
}

// The fitted line and the points of the pass at the kB of zero slope, with
// their uncertainties, and the points a diagnostic flags.
void zero_slope_series(const RunResults& r, const SourceResult& s, const TdcrSpan& t, Chart& c) {
  const int NP = r.points;
  const SourceData& src = s.passes.src;
  const PassResult& z = s.passes.zero_slope();
  Series fit;
  fit.label = std::string("unweighted fit, ") + (kb_extrapolated(r, s) ? "extrap." : "interp.") + " kB " +
              formatted("%.5f", z.XKB);
  fit.colour = HIGHLIGHT;
  fit.width = 2.6;
  fitted_line(z, t, fit);
  c.series.push_back(std::move(fit));
  // Error bars only where the points have an uncertainty: with one
  // repetition the rates have none, and the legend says so.
  bool uncertain = false;
  for (int IP = 1; IP <= NP; ++IP) uncertain |= z.ERRK(IP) > 0;
  Series pts;
  pts.label = std::string(kb_extrapolated(r, s) ? "points at extrap. kB" : "points at interp. kB") +
              (uncertain ? " \u00b1 u (k = 1)" : ", no u (1 rep.)");
  pts.colour = "#000000";
  pts.line = false;
  pts.marker = Marker::Circle;
  pts.marker_size = 4.5;
  for (int IP = 1; IP <= NP; ++IP) {
    pts.x.push_back(src.TDCR(IP));
    pts.y.push_back(z.A(IP));
    if (uncertain) pts.err.push_back(z.ERRK(IP));
  }
  const std::vector<double> y = pts.y;
  c.series.push_back(std::move(pts));
  flagged_points(r, s, z, y, c);
}

// The point activities of one source against TDCR: the points of the pass
// at the interpolated kB with their uncertainties and its fitted line, the
// points and lines of the trial passes.
Chart activity_chart(const RunResults& r, const SourceResult& s) {
  const TdcrSpan t = tdcr_span(s.passes.src, r.points);
  Chart c;
  c.title = emitter_name(r) + ", source " + std::to_string(s.number) +
            ": point activity against TDCR";
  c.subtitle = std::string(kb_found(r, s)) + " kB = " + with_uncertainty(s.kb, s.kb_uncertainty) +
               " cm/MeV;  activity = " + with_uncertainty(s.activity, s.activity_uncertainty) +
               " kBq/g  (u: standard uncertainty, k = 1);  unweighted least-squares lines";
  c.x_label = "TDCR = T/D (measured)";
  c.y_label = "point activity A [kBq/g]";
  trial_pass_series(r, s, t, c);
  zero_slope_series(r, s, t, c);
  return c;
}

// The band of the kB's uncertainty, the rules of zero slope and of the
// slope's uncertainty at the kB of zero slope, and the rule at that kB.
void slope_marks(const RunResults& r, const SourceResult& s, Chart& c) {
  const SourcePasses& sp = s.passes;
  const double band = sp.zero_slope().SIGAX;
  Band b;
  b.label = "kB \u00b1 u (k = 1)";
  b.colour = HIGHLIGHT;
  b.x0 = sp.band_plus().XKB;
  b.x1 = sp.band_minus().XKB;
  c.bands.push_back(b);
  Rule zero;
  zero.label = "zero slope";
  zero.vertical = false;
  zero.at = 0;
  c.rules.push_back(zero);
  for (const double at : {band, -band}) {
    Rule u;
    u.label = at > 0 ? std::string("\u00b1 u (k = 1) of the slope at ") + (kb_extrapolated(r, s) ? "extrap." : "interp.") + " kB" : "";
    u.vertical = false;
    u.at = at;
    u.colour = "#aaaaaa";
    u.dash = "2,3";
    c.rules.push_back(u);
  }
  Rule kb;
  kb.label = std::string(kb_found(r, s)) + " kB = " + formatted("%.5f", s.kb) + " cm/MeV";
  kb.colour = HIGHLIGHT;
  kb.at = s.kb;
  kb.dash = "";
  kb.width = 1.6;
  c.rules.push_back(kb);
}

// The interpolation polynomial through the trial passes (the program's own
// interpolation, evaluated on a fine grid of slopes), over the slopes of
// the trial passes and of the band, with a margin.
Series interpolation_curve(const SourcePasses& sp) {
  SlotD SLOPE;
  double lo = 0, hi = 0;  // the slopes to draw the curve over: 0 is always among them
  for (int K = 1; K <= sp.trials(); ++K) {
    SLOPE(K) = sp.trial(K).SLOPE;
    lo = std::min(lo, SLOPE(K));
    hi = std::max(hi, SLOPE(K));
  }
  const double band = sp.zero_slope().SIGAX;
  lo = std::min(lo, -band);
  hi = std::max(hi, band);
  const double margin = (hi - lo) * 0.05;
  lo -= margin;
  hi += margin;
  Series curve;
  curve.label = "interpolation polynomial";
  curve.colour = "#1f77b4";
  curve.width = 1.6;
  curve.sets_range = false;  // drawn where the trial passes are, clipped elsewhere
  RecordBuffer ignored;      // warnings of repeated slopes are in the report already
  constexpr int STEPS = 240;
  for (int i = 0; i <= STEPS; ++i) {
    const double SLOPEX = lo + (hi - lo) * i / STEPS;
    const double value = INTRP(ignored, sp.trials(), SLOPE, sp.KB, SLOPEX);
    curve.x.push_back(value);
    curve.y.push_back(SLOPEX);
  }
  return curve;
}

// The trial passes with their uncertainties, and the passes at the kB of
// zero slope and at the ends of its band.
void slope_pass_series(const RunResults& r, const SourceResult& s, Chart& c) {
  const SourcePasses& sp = s.passes;
  Series trial;
  trial.label = "trial passes \u00b1 " + std::string(K1);
  trial.colour = "#1f77b4";
  trial.line = false;
  trial.marker = Marker::Square;
  for (int K = 1; K <= sp.trials(); ++K) {
    trial.x.push_back(sp.trial(K).XKB);
    trial.y.push_back(sp.trial(K).SLOPE);
    trial.err.push_back(sp.trial(K).SIGAX);
  }
  c.series.push_back(std::move(trial));
  Series found;
  found.label = std::string("passes at ") + (kb_extrapolated(r, s) ? "extrap." : "interp.") + " kB and band ends";
  found.colour = HIGHLIGHT;
  found.line = false;
  found.marker = Marker::Diamond;
  for (const PassResult* p : {&sp.zero_slope(), &sp.band_plus(), &sp.band_minus()}) {
    found.x.push_back(p->XKB);
    found.y.push_back(p->SLOPE);
  }
  c.series.push_back(std::move(found));
}

// The relative slope of one source against kB: the trial passes with their
// uncertainties, the interpolation polynomial through them, the
// interpolated kB with its uncertainty band, and the passes run there.
Chart slope_chart(const RunResults& r, const SourceResult& s) {
  Chart c;
  c.title = emitter_name(r) + ", source " + std::to_string(s.number) +
            ": relative slope against kB";
  c.subtitle = std::string(kb_found(r, s)) + " kB = " + with_uncertainty(s.kb, s.kb_uncertainty) +
               " cm/MeV (zero relative slope; u: standard uncertainty, k = 1)";
  c.x_label = "kB [cm/MeV]";
  c.y_label = "relative slope [% per unit of TDCR]";
  slope_marks(r, s, c);
  c.series.push_back(interpolation_curve(s.passes));
  slope_pass_series(r, s, c);
  return c;
}

// The rows of the first efficiency table as one line per kB, each kB named
// once in the legend, in order of appearance; the rows of typed ETA0
// values go to `typed`.
void efficiency_lines(const RunResults& r, Chart& c, Series& typed) {
  std::vector<double> kbs;  // in order of appearance
  std::map<double, Series> by_kb;
  for (const EfficiencyRow& e : r.efficiency) {
    if (e.table != 1) {
      typed.x.push_back(e.tdcr);
      typed.y.push_back(e.eff_d);
      continue;
    }
    if (!by_kb.count(e.kb)) kbs.push_back(e.kb);
    Series& d = by_kb[e.kb];
    d.x.push_back(e.tdcr);
    d.y.push_back(e.eff_d);
  }
  for (std::size_t i = 0; i < kbs.size(); ++i) {
    Series& d = by_kb[kbs[i]];
    d.label = "kB = " + formatted("%.5g", kbs[i]) + " cm/MeV";
    d.colour = colour(i);
    d.marker = Marker::Circle;
    d.marker_size = 2.5;
    c.series.push_back(std::move(d));
  }
}

// The measured points of an activity run, at each source's kB of zero
// slope.
Series measured_efficiencies(const RunResults& r) {
  Series measured;
  measured.label = "measured points at each source's kB";
  measured.colour = "#000000";
  measured.line = false;
  measured.marker = Marker::Circle;
  measured.hollow = true;
  measured.marker_size = 4;
  for (const SourceResult& s : r.sources) {
    const PassResult& z = s.passes.zero_slope();
    for (int IP = 1; IP <= r.points; ++IP) {
      measured.x.push_back(s.passes.src.TDCR(IP));
      measured.y.push_back(z.EFFD(IP));
    }
  }
  return measured;
}

// The ranges of the axes of the efficiency chart; empty when lo >= hi.
struct AxisBox {
  double x0 = 1, x1 = 0, y0 = 1, y1 = 0;
};

// The box of the finite points of the lines (to the next round tick).
AxisBox box_of(const std::vector<Series>& lines) {
  AxisBox b;
  for (const Series& d : lines)
    for (std::size_t i = 0; i < d.x.size(); ++i) {
      if (!std::isfinite(d.x[i]) || !std::isfinite(d.y[i])) continue;
      b.x0 = std::min(b.x0, d.x[i]), b.x1 = std::max(b.x1, d.x[i]);
      b.y0 = std::min(b.y0, d.y[i]), b.y1 = std::max(b.y1, d.y[i]);
    }
  return b;
}

// The box over the measured TDCR range (with a margin), where the curves
// matter: its efficiencies are those of the lines between their rows
// (linear between neighbours) and of the measured points. None when no
// measured TDCR is finite.
std::optional<AxisBox> measured_box(const std::vector<Series>& lines, const Series& measured) {
  double m0 = 1, m1 = 0;
  for (const double x : measured.x)
    if (std::isfinite(x)) m0 = std::min(m0, x), m1 = std::max(m1, x);
  if (!(m0 <= m1)) return std::nullopt;
  AxisBox b;
  const double margin = std::max(0.2 * (m1 - m0), 0.02);
  b.x0 = std::max(0.0, m0 - margin);
  b.x1 = std::min(1.0, m1 + margin);
  for (const Series& d : lines)
    for (std::size_t i = 0; i + 1 < d.x.size(); ++i) {
      const double xa = d.x[i], xb = d.x[i + 1], ya = d.y[i], yb = d.y[i + 1];
      if (!std::isfinite(xa + xb + ya + yb) || std::max(xa, xb) < b.x0 || std::min(xa, xb) > b.x1) continue;
      for (const double x : {std::clamp(b.x0, std::min(xa, xb), std::max(xa, xb)),
                             std::clamp(b.x1, std::min(xa, xb), std::max(xa, xb))}) {
        const double y = xb != xa ? ya + (yb - ya) * (x - xa) / (xb - xa) : ya;
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
    }
  for (std::size_t i = 0; i < measured.x.size(); ++i)
    if (std::isfinite(measured.y[i])) b.y0 = std::min(b.y0, measured.y[i]), b.y1 = std::max(b.y1, measured.y[i]);
  return b;
}

// The D efficiency against TDCR: a line per kB through the rows of the
// first table, each kB named once in the legend, and the rows of typed ETA0
// values as separate markers. The axes cover the range of the table, so
// that curves that lie close together (a radionuclide of high endpoint)
// can be told apart; with measured points, the TDCR range of the data,
// where the rows of the table outside it are clipped. The T efficiency is
// TDCR x effD and is not drawn.
Chart efficiency_chart(const RunResults& r) {
  Chart c;
  c.title = emitter_name(r) + ": D counting efficiency against TDCR";
  c.subtitle = r.info.scintillator;
  if (r.info.mode == RunMode::activity) c.subtitle += "  (closing table at the mean interpolated kB)";
  c.subtitle += ";  effT = TDCR \u00d7 effD";
  c.x_label = "TDCR = effT / effD (theoretical)";
  c.y_label = "counting efficiency of D, effD";

  Series typed;
  efficiency_lines(r, c, typed);
  AxisBox box = box_of(c.series);
  Series measured = measured_efficiencies(r);
  if (const std::optional<AxisBox> m = measured_box(c.series, measured)) {
    box = *m;
    for (Series& d : c.series) d.sets_range = false;
    typed.sets_range = false;
    c.subtitle += ";  axes over the measured TDCR range";
    c.x_label = "TDCR: theoretical (lines of the table), measured (points)";
  }
  if (box.x0 < box.x1) c.x_range = std::pair(box.x0, box.x1);
  if (box.y0 < box.y1) c.y_range = std::pair(box.y0, box.y1);
  if (!typed.x.empty()) {
    typed.label = "rows at typed ETA0 values";
    typed.colour = "#000000";
    typed.line = false;
    typed.marker = Marker::Diamond;
    c.series.push_back(std::move(typed));
  }
  if (!measured.x.empty()) c.series.push_back(std::move(measured));
  return c;
}

// How the D efficiency depends on kB: for each kB of the first table the
// relative difference of effD from that of the middle kB at the same ETA0
// row, in percent, against TDCR. For a radionuclide of high endpoint the
// curves of effD lie on one another; this shows by how much they differ.
std::optional<Chart> efficiency_kb_chart(const RunResults& r) {
  std::vector<double> kbs;
  std::map<double, std::vector<const EfficiencyRow*>> rows;
  for (const EfficiencyRow& e : r.efficiency) {
    if (e.table != 1) continue;
    if (!rows.count(e.kb)) kbs.push_back(e.kb);
    rows[e.kb].push_back(&e);
  }
  if (kbs.size() < 2) return std::nullopt;
  const double ref = kbs[kbs.size() / 2];
  const std::vector<const EfficiencyRow*>& base = rows[ref];
  Chart c;
  c.title = emitter_name(r) + ": D efficiency relative to kB = " + formatted("%.5g", ref) + " cm/MeV";
  c.subtitle = r.info.scintillator + ";  rows of the same ETA0";
  c.x_label = "TDCR = effT / effD (theoretical) at kB = " + formatted("%.5g", ref) + " cm/MeV";
  c.y_label = "effD / effD(ref) - 1 [%]";
  for (std::size_t i = 0; i < kbs.size(); ++i) {
    Series d;
    d.label = "kB = " + formatted("%.5g", kbs[i]) + " cm/MeV";
    d.colour = colour(i);
    d.marker = Marker::Circle;
    d.marker_size = 2.5;
    const std::vector<const EfficiencyRow*>& own = rows[kbs[i]];
    for (std::size_t k = 0; k < own.size() && k < base.size(); ++k) {
      if (base[k]->eff_d == 0) continue;
      d.x.push_back(base[k]->tdcr);
      d.y.push_back(100.0 * (own[k]->eff_d / base[k]->eff_d - 1.0));
    }
    c.series.push_back(std::move(d));
  }
  double x0 = 1, x1 = 0;
  for (const EfficiencyRow* e : base)
    if (std::isfinite(e->tdcr)) x0 = std::min(x0, e->tdcr), x1 = std::max(x1, e->tdcr);
  if (x0 < x1) c.x_range = std::pair(x0, x1);
  return c;
}

// Every source's activity with its standard uncertainty, the mean solution
// activity and the band of its standard uncertainty: the figure of a
// calibration report. Sources with a warning of the diagnostics are ringed.
Chart solution_chart(const RunResults& r) {
  const SolutionResult& sol = *r.solution;
  Chart c;
  c.title = emitter_name(r) + ": activity of the sources and of the solution";
  const std::size_t n = r.sources.size();
  // The band is the uncertainty that the report gives with its figure: the
  // standard deviation of the mean of the sources (one source: its own
  // combined standard uncertainty).
  const std::string reported =
      n == 1 ? "\u00b1 u of the one source (k = 1)"
             : "\u00b1 s.d. of the mean, " + std::to_string(n - 1) + " degree" + (n == 2 ? "" : "s") + " of freedom";
  c.subtitle = "the report's figure: " + std::string(n == 1 ? "" : "mean = ") +
               with_uncertainty(sol.activity, sol.activity_uncertainty) + " kBq/g  (" +
               (n == 1 ? std::string("standard uncertainty, k = 1") :
                         "standard deviation of the mean of " + std::to_string(n) + " sources, k = 1") + ")";
  c.x_label = "source number";
  c.y_label = "activity [kBq/g]";
  c.x_range = std::pair(0.0, static_cast<double>(r.sources.size()) + 1.0);
  c.x_whole_numbers = true;

  Band band;
  band.label = "reported: " + reported;
  band.colour = HIGHLIGHT;
  band.vertical = false;
  band.x0 = sol.activity - sol.activity_uncertainty;
  band.x1 = sol.activity + sol.activity_uncertainty;
  c.bands.push_back(band);
  Rule mean;
  mean.label = n == 1 ? "the report's figure" : "the report's figure: mean of the sources";
  mean.vertical = false;
  mean.at = sol.activity;
  mean.colour = HIGHLIGHT;
  mean.dash = "";
  mean.width = 1.6;
  c.rules.push_back(mean);

  Series pts, warned;
  pts.label = "source activity \u00b1 " + std::string(K1);
  pts.line = false;
  pts.marker = Marker::Circle;
  pts.marker_size = 5;
  warned.label = "source with warnings";
  warned.colour = "#ff7f0e";
  warned.line = false;
  warned.marker = Marker::Square;
  warned.marker_size = 10;
  warned.ring = true;
  bool uncertain = false;
  for (const SourceResult& s : r.sources) uncertain |= s.activity_uncertainty > 0;
  if (!uncertain) pts.label = "source activity (no uncertainty)";
  for (const SourceResult& s : r.sources) {
    pts.x.push_back(s.number);
    pts.y.push_back(s.activity);
    if (uncertain) pts.err.push_back(s.activity_uncertainty);
    if (!source_warnings(r, s).empty()) {
      warned.x.push_back(s.number);
      warned.y.push_back(s.activity);
    }
  }
  c.series.push_back(std::move(pts));
  if (!warned.x.empty()) c.series.push_back(std::move(warned));
  return c;
}

}  // namespace

std::string emitter_name(const RunResults& r) {
  const auto& m = r.info.spectrum.mixture;
  if (r.info.spectrum.source != "mixture" || m.size() < 2) return trimmed(r.info.radionuclide);
  std::string name = "mixture";
  for (std::size_t i = 0; i < m.size(); ++i) name += (i == 0 ? " " : " + ") + trimmed(m[i].radionuclide);
  return name;
}

std::string stated_measurement_date(const RunResults& r) {
  return r.trace.measurement ? trimmed(r.trace.measurement->source_head.DATE) : "";
}

std::string run_identity(const RunResults& r) {
  std::string id = emitter_name(r);
  if (const std::string date = stated_measurement_date(r); !date.empty()) id += ", measured " + date;
  return id + ", zeplix7 " + r.info.program_version;
}

std::vector<NamedChart> run_charts(const RunResults& r) {
  std::vector<NamedChart> charts;
  for (const SourceResult& s : r.sources) {
    const std::string stem = "source-" + two_digits(s.number);
    charts.push_back({stem + "-activity.svg", activity_chart(r, s)});
    charts.push_back({stem + "-slope.svg", slope_chart(r, s)});
  }
  if (r.solution && !r.sources.empty()) charts.push_back({"solution.svg", solution_chart(r)});
  if (!r.efficiency.empty()) charts.push_back({"efficiency.svg", efficiency_chart(r)});
  if (std::optional<Chart> kb = efficiency_kb_chart(r)) charts.push_back({"efficiency-kb.svg", std::move(*kb)});
  for (NamedChart& c : charts) c.chart.footer = run_identity(r);
  return charts;
}

bool is_plot_file_name(const std::string& f) {
  if (f == "efficiency.svg" || f == "efficiency-kb.svg" || f == "solution.svg") return true;
  const auto digit = [&](std::size_t i) { return f[i] >= '0' && f[i] <= '9'; };
  return f.size() > 10 && f.compare(0, 7, "source-") == 0 && digit(7) && digit(8) &&
         (f.substr(9) == "-activity.svg" || f.substr(9) == "-slope.svg");
}

std::string write_plots(const RunResults& r, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) return dir + ": the directory cannot be created";
  // One set, whole or absent: every picture is written under its temporary
  // name before the first is renamed into place.
  try {
    StagedFiles set;
    for (const NamedChart& nc : run_charts(r)) set.add((fs::path(dir) / nc.file).string(), render_svg(nc.chart));
    set.commit();
  } catch (const Error& e) {
    // A folder that this run created goes again (only when it is empty).
    std::error_code ignored;
    if (!existed) fs::remove(dir, ignored);
    return e.what();
  }
  return "";
}

}  // namespace zeplix
