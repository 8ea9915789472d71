// Line and point plots written as SVG text, byte for byte the same on every
// run: fixed canvas, coordinates printed with two decimals, no timestamps.
#pragma once

#include <string>
#include <vector>

namespace zeplix::plot {

struct Point {
  double x = 0, y = 0;
  double err = 0;  // half-length of the vertical error bar; 0 draws none
};

struct Series {
  std::string label;           // legend text; empty: not in the legend
  std::string colour = "#000000";
  bool line = true;            // joined by straight segments
  bool dashed = false;
  bool markers = false;        // a circle at every point
  std::vector<Point> points;
};

struct Tick {
  double value = 0;
  std::string label;
};

struct Axis {
  std::string title;
  double lo = 0, hi = 1;
  bool log = false;            // decimal logarithmic scale (lo, hi > 0)
  std::vector<Tick> ticks;
};

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

struct Figure {
  std::string title;
  Axis x, y;
  std::vector<Series> series;
  Corner legend = Corner::TopLeft;
};

// Ticks every `step` from `lo` to `hi`, labelled with `decimals` decimals.
std::vector<Tick> linear_ticks(double lo, double hi, double step, int decimals);
// Ticks at the powers of ten from 10^lo_exp to 10^hi_exp.
std::vector<Tick> decade_ticks(int lo_exp, int hi_exp);

// The figure as a complete SVG document. Lines are clipped to the frame.
std::string render(const Figure& f);

}  // namespace zeplix::plot
