#include "export/plots.hpp"

#include "export/atomic_file.hpp"
#include "records/output_file.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"
#include "records/io.hpp"

namespace zeplix {

namespace {

const char* const PALETTE[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                               "#8c564b", "#e377c2", "#17becf", "#bcbd22"};
constexpr const char* HIGHLIGHT = "#d62728";  // everything at the interpolated kB

const char* colour(std::size_t i) { return PALETTE[i % (sizeof PALETTE / sizeof PALETTE[0])]; }

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The point activities of one source against TDCR: the points of the pass
// at the interpolated kB with their uncertainties and its fitted line, the
// points and lines of the trial passes.
Chart activity_chart(const RunResults& r, const SourceResult& s) {
  const int NP = r.points, NKB = s.NKB;
  const SourceData& src = s.passes.src;
  // The fitted line of a pass is ACT + AX (TDCR - mean TDCR), over the
  // measured TDCR range.
  double mean = 0, lo = src.TDCR(1), hi = src.TDCR(1);
  for (int IP = 1; IP <= NP; ++IP) {
    mean += src.TDCR(IP);
    lo = std::min(lo, src.TDCR(IP));
    hi = std::max(hi, src.TDCR(IP));
  }
  mean /= NP;
  const auto line = [&](const PassResult& p, Series& out) {
    for (const double x : {lo, hi}) {
      out.x.push_back(x);
      out.y.push_back(p.ACT + p.AX * (x - mean));
    }
  };

  Chart c;
  c.title = r.info.radionuclide + ", source " + std::to_string(s.number) +
            ": point activity against TDCR";
  c.subtitle = "interpolated kB = " + fmt("%.5f", s.kb) + " \u00b1 " + fmt("%.5f", s.kb_uncertainty) +
               " cm/MeV;  activity = " + fmt("%.4f", s.activity) + " \u00b1 " +
               fmt("%.4f", s.activity_uncertainty) + " kBq/g";
  c.x_label = "TDCR = T/D (measured)";
  c.y_label = "point activity A [kBq/g]";

  for (int K = 1; K < NKB; ++K) {
    const PassResult& p = s.passes.pass(K);
    Series fit;
    fit.label = "fit at trial kB = " + fmt("%.4f", p.XKB) + " cm/MeV";
    fit.colour = colour(static_cast<std::size_t>(K - 1));
    fit.width = 1.3;
    line(p, fit);
    Series pts;
    pts.colour = fit.colour;
    pts.line = false;
    pts.marker = Marker::Circle;
    pts.hollow = true;
    pts.marker_size = 3;
    for (int IP = 1; IP <= NP; ++IP) {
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

  const PassResult& z = s.passes.pass(NKB);
  Series fit;
  fit.label = "fit at interp. kB = " + fmt("%.5f", z.XKB) + " cm/MeV";
  fit.colour = HIGHLIGHT;
  fit.width = 2.6;
  line(z, fit);
  c.series.push_back(std::move(fit));
  Series pts;
  pts.label = "point activity \u00b1 1 s.d. (interp. kB)";
  pts.colour = "#000000";
  pts.line = false;
  pts.marker = Marker::Circle;
  pts.marker_size = 4.5;
  for (int IP = 1; IP <= NP; ++IP) {
    pts.x.push_back(src.TDCR(IP));
    pts.y.push_back(z.A(IP));
    pts.err.push_back(z.ERRK(IP));
  }
  c.series.push_back(std::move(pts));
  return c;
}

// The relative slope of one source against kB: the trial passes with their
// uncertainties, the interpolation polynomial through them (the program's
// own interpolation, evaluated on a fine grid of slopes), the interpolated
// kB with its uncertainty band, and the passes run there.
Chart slope_chart(const RunResults& r, const SourceResult& s) {
  const int NKB = s.NKB, IK = NKB - 1;
  const SourcePasses& sp = s.passes;
  SlotD SLOPE;
  double lo = 0, hi = 0;  // the slopes to draw the curve over: 0 is always among them
  for (int K = 1; K < NKB; ++K) {
    SLOPE(K) = sp.pass(K).SLOPE;
    lo = std::min(lo, SLOPE(K));
    hi = std::max(hi, SLOPE(K));
  }
  const double band = sp.pass(NKB).SIGAX;
  lo = std::min(lo, -band);
  hi = std::max(hi, band);
  const double margin = (hi - lo) * 0.05;
  lo -= margin;
  hi += margin;

  Chart c;
  c.title = r.info.radionuclide + ", source " + std::to_string(s.number) +
            ": relative slope against kB";
  c.subtitle = "interpolated kB = " + fmt("%.5f", s.kb) + " \u00b1 " + fmt("%.5f", s.kb_uncertainty) +
               " cm/MeV (zero relative slope)";
  c.x_label = "kB [cm/MeV]";
  c.y_label = "relative slope [% per unit of TDCR]";

  Band b;
  b.label = "kB uncertainty band";
  b.colour = HIGHLIGHT;
  b.x0 = sp.pass(NKB + 1).XKB;
  b.x1 = sp.pass(NKB + 2).XKB;
  c.bands.push_back(b);
  Rule zero;
  zero.label = "zero slope";
  zero.vertical = false;
  zero.at = 0;
  c.rules.push_back(zero);
  for (const double at : {band, -band}) {
    Rule u;
    u.label = at > 0 ? "\u00b1 slope uncertainty at interp. kB" : "";
    u.vertical = false;
    u.at = at;
    u.colour = "#aaaaaa";
    u.dash = "2,3";
    c.rules.push_back(u);
  }
  Rule kb;
  kb.label = "interpolated kB = " + fmt("%.5f", s.kb) + " cm/MeV";
  kb.colour = HIGHLIGHT;
  kb.at = s.kb;
  kb.dash = "";
  kb.width = 1.6;
  c.rules.push_back(kb);

  Series curve;
  curve.label = "interpolation polynomial";
  curve.colour = "#1f77b4";
  curve.width = 1.6;
  curve.sets_range = false;  // drawn where the trial passes are, clipped elsewhere
  RecordBuffer ignored;      // warnings of repeated slopes are in the report already
  constexpr int STEPS = 240;
  for (int i = 0; i <= STEPS; ++i) {
    const double SLOPEX = lo + (hi - lo) * i / STEPS;
    const double value = INTRP(ignored, IK, SLOPE, sp.KB, SLOPEX);
    curve.x.push_back(value);
    curve.y.push_back(SLOPEX);
  }
  c.series.push_back(std::move(curve));

  Series trial;
  trial.label = "trial passes \u00b1 std. uncertainty";
  trial.colour = "#1f77b4";
  trial.line = false;
  trial.marker = Marker::Square;
  for (int K = 1; K < NKB; ++K) {
    trial.x.push_back(sp.pass(K).XKB);
    trial.y.push_back(sp.pass(K).SLOPE);
    trial.err.push_back(sp.pass(K).SIGAX);
  }
  c.series.push_back(std::move(trial));
  Series found;
  found.label = "passes at interp. kB and band ends";
  found.colour = HIGHLIGHT;
  found.line = false;
  found.marker = Marker::Diamond;
  for (int K = NKB; K <= NKB + 2; ++K) {
    found.x.push_back(sp.pass(K).XKB);
    found.y.push_back(sp.pass(K).SLOPE);
  }
  c.series.push_back(std::move(found));
  return c;
}

// D and T efficiencies against TDCR: a line per kB through the rows of the
// first table, and the rows of typed ETA0 values as separate markers.
Chart efficiency_chart(const RunResults& r) {
  Chart c;
  c.title = r.info.radionuclide + ": D and T counting efficiencies against TDCR";
  c.subtitle = r.info.scintillator;
  if (r.info.mode == "activity") c.subtitle += "  (closing table at the mean interpolated kB)";
  c.x_label = "TDCR = effT / effD (theoretical)";
  c.y_label = "counting efficiency";
  c.x_range = c.y_range = std::pair(0.0, 1.0);

  std::vector<double> kbs;  // in order of appearance
  std::map<double, std::pair<Series, Series>> by_kb;
  Series typed_d, typed_t;
  for (const EfficiencyRow& e : r.efficiency) {
    if (e.table != 1) {
      typed_d.x.push_back(e.tdcr);
      typed_d.y.push_back(e.eff_d);
      typed_t.x.push_back(e.tdcr);
      typed_t.y.push_back(e.eff_t);
      continue;
    }
    if (!by_kb.count(e.kb)) kbs.push_back(e.kb);
    auto& [d, t] = by_kb[e.kb];
    d.x.push_back(e.tdcr);
    d.y.push_back(e.eff_d);
    t.x.push_back(e.tdcr);
    t.y.push_back(e.eff_t);
  }
  for (std::size_t i = 0; i < kbs.size(); ++i) {
    auto& [d, t] = by_kb[kbs[i]];
    d.label = "effD, kB = " + fmt("%.5g", kbs[i]) + " cm/MeV";
    t.label = "effT, kB = " + fmt("%.5g", kbs[i]) + " cm/MeV";
    d.colour = t.colour = colour(i);
    d.marker = t.marker = Marker::Circle;
    d.marker_size = t.marker_size = 2.5;
    t.dash = "6,4";
    t.hollow = true;
    c.series.push_back(std::move(d));
    c.series.push_back(std::move(t));
  }
  if (!typed_d.x.empty()) {
    typed_d.label = "effD at typed ETA0 values";
    typed_t.label = "effT at typed ETA0 values";
    typed_d.colour = typed_t.colour = "#000000";
    typed_d.line = typed_t.line = false;
    typed_d.marker = typed_t.marker = Marker::Diamond;
    typed_t.hollow = true;
    c.series.push_back(std::move(typed_d));
    c.series.push_back(std::move(typed_t));
  }
  return c;
}

}  // namespace

std::vector<NamedChart> run_charts(const RunResults& r) {
  std::vector<NamedChart> charts;
  for (const SourceResult& s : r.sources) {
    const std::string stem = "source-" + two_digits(s.number);
    charts.push_back({stem + "-activity.svg", activity_chart(r, s)});
    charts.push_back({stem + "-slope.svg", slope_chart(r, s)});
  }
  if (!r.efficiency.empty()) charts.push_back({"efficiency.svg", efficiency_chart(r)});
  return charts;
}

bool is_plot_file_name(const std::string& f) {
  if (f == "efficiency.svg") return true;
  const auto digit = [&](std::size_t i) { return f[i] >= '0' && f[i] <= '9'; };
  return f.size() > 10 && f.compare(0, 7, "source-") == 0 && digit(7) && digit(8) &&
         (f.substr(9) == "-activity.svg" || f.substr(9) == "-slope.svg");
}

std::string write_plots(const RunResults& r, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) return dir + ": the directory cannot be created";
  for (const NamedChart& nc : run_charts(r)) {
    const fs::path path = fs::path(dir) / nc.file;
    try {
      write_file_atomically(path.string(), render_svg(nc.chart));
    } catch (const OutputFailure& e) {
      return e.what();
    }
  }
  return "";
}

}  // namespace zeplix
