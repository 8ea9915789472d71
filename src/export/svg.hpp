// A small line-and-marker chart drawn as an SVG picture: axes with ticks
// and labels, a title, a legend, error bars, shaded bands and reference
// lines. Enough for the plots of a run, nothing more.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeplix {

// Axis ticks at round steps (1, 2, 2.5 or 5 times a power of ten) that
// cover [lo, hi] with about `target` intervals.
struct Ticks {
  double lo = 0, hi = 1, step = 0.2;
  int decimals = 1;  // enough to show every tick exactly
};
Ticks nice_ticks(double lo, double hi, int target = 6);
// The ticks of `t` moved to whole numbers (steps of 1, 2, 5, 10, ...), for
// an axis that counts things.
Ticks whole_ticks(Ticks t);

// Text made safe inside an SVG/XML element or attribute.
std::string xml_escape(const std::string& s);

enum class Marker { None, Circle, Square, Diamond };

struct Series {
  std::string label;          // legend text; empty: not in the legend
  std::string colour = "#000000";
  bool line = true;           // join the points
  std::string dash;           // stroke-dasharray, empty for a solid line
  double width = 1.5;
  Marker marker = Marker::None;
  bool hollow = false;
  bool ring = false;          // a marker outline only, around a point drawn by another series
  double marker_size = 4;
  std::vector<double> x, y;
  std::vector<double> err;    // symmetric vertical error bars (empty: none)
  bool sets_range = true;     // false: drawn (clipped) but does not widen the axes
};

// A shaded vertical band between two x values, or a horizontal one between
// two y values.
struct Band {
  std::string label;
  std::string colour = "#999999";
  double x0 = 0, x1 = 0;   // the y values of a horizontal band
  bool vertical = true;
  double opacity = 0.18;
};

// A reference line across the plot at x (vertical) or y (horizontal).
struct Rule {
  std::string label;
  std::string colour = "#555555";
  bool vertical = true;
  double at = 0;
  std::string dash = "6,4";
  double width = 1.2;
};

struct Chart {
  std::string title, subtitle;
  std::string footer;  // a small line at the foot of the picture: the run's identity
  // Prefix of the picture's element ids, so that several pictures can
  // stand in one HTML page; empty for a picture of its own.
  std::string id;
  std::string x_label, y_label;
  // Fixed axis ranges (lo < hi), or drawn from the data when not set.
  std::optional<std::pair<double, double>> x_range, y_range;
  bool x_whole_numbers = false;  // ticks on whole numbers only (an axis of source numbers)
  std::vector<Band> bands;
  std::vector<Rule> rules;
  std::vector<Series> series;
};

std::string render_svg(const Chart& chart);

}  // namespace zeplix
