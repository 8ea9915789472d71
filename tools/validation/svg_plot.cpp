/*
 * Turns a Figure into one SVG document by joining text fragments: canvas, axes, series, legend,
 * closing tag. Data values reach the canvas through px and py, which scale them onto the frame by
 * way of fraction, and num prints each computed coordinate in one fixed form. SVG paints later
 * elements over earlier ones, so the order in render puts the grid under the curves and the legend
 * on top. The canvas must come first because it opens the document and defines the clip path that
 * the series refer to. The helpers keep no state between calls.
 */
#include "validation/svg_plot.hpp"

#include <cmath>
#include <cstdio>

namespace zeplix::plot {
namespace {

// Canvas and frame, in SVG user units (pixels).
constexpr double kWidth = 640, kHeight = 420;
// The margins hold what is drawn outside the frame: title above, tick labels and axis titles to
// the left and below. They leave a frame of 640 - 72 - 20 = 548 by 420 - 36 - 56 = 328.
constexpr double kLeft = 72, kRight = 20, kTop = 36, kBottom = 56;
constexpr double kFrameW = kWidth - kLeft - kRight;
constexpr double kFrameH = kHeight - kTop - kBottom;

// Two fixed decimals keep the text reproducible; -0.004 becomes "0.00", the same as 0.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  // A coordinate that rounds to zero from below would print as "-0.00".
  if (std::string(buf) == "-0.00") return "0.00";
  return buf;
}

// Works on single characters of the input, so the ampersand of an entity just written is not
// escaped again. Bytes of multi-byte characters pass through unchanged.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Fraction of the way from lo to hi, on the axis's scale.
double fraction(const Axis& a, double v) {
  // On a log axis equal ratios take equal lengths: with lo = 0.01 and hi = 1, v = 0.1 gives (-1 +
  // 2) / (0 + 2) = 0.5. The value and both limits must be positive, and on either scale lo and hi
  // must differ.
  if (a.log) return (std::log10(v) - std::log10(a.lo)) / (std::log10(a.hi) - std::log10(a.lo));
  return (v - a.lo) / (a.hi - a.lo);
}

// Values outside the axis range are not clamped; they land outside the frame, and it is the clip
// path that hides them in the series.
double px(const Figure& f, double x) { return kLeft + fraction(f.x, x) * kFrameW; }
// SVG's y grows downwards, so the fraction is reversed: lo falls on the bottom edge at 364 and hi
// on the top edge at 36.
double py(const Figure& f, double y) { return kTop + (1.0 - fraction(f.y, y)) * kFrameH; }

// The canvas, its white ground, the frame's clip path and the title.
std::string canvas(const Figure& f) {
  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
       num(kHeight) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
       "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // The id "frame" must match the url(#frame) in series, or the curves lose their clipping.
  s += "<defs><clipPath id=\"frame\"><rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) +
       "\" width=\"" + num(kFrameW) + "\" height=\"" + num(kFrameH) + "\"/></clipPath></defs>\n";
  s += "<text x=\"" + num(kWidth / 2) + "\" y=\"22.00\" text-anchor=\"middle\" font-size=\"14\">" +
       escape(f.title) + "</text>\n";

  return s;
}

// The grid lines and tick labels of both axes, the frame and the axis titles.
std::string axes(const Figure& f) {
  std::string s;
  // Ticks are drawn as given, outside the clipped group, so their values have to lie within the
  // axis limits to stay on the frame.
  for (const Tick& t : f.x.ticks) {
    const double x = px(f, t.value);
    s += "<line x1=\"" + num(x) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(x) + "\" y2=\"" +
         num(kTop + kFrameH) + "\" stroke=\"#dddddd\"/>\n";
    s += "<text x=\"" + num(x) + "\" y=\"" + num(kTop + kFrameH + 16) +
         "\" text-anchor=\"middle\">" + escape(t.label) + "</text>\n";
  }
  for (const Tick& t : f.y.ticks) {
    const double y = py(f, t.value);
    s += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kLeft + kFrameW) +
         "\" y2=\"" + num(y) + "\" stroke=\"#dddddd\"/>\n";
    s += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
         escape(t.label) + "</text>\n";
  }
  // Drawn after the grid so that its black outline covers grey lines that fall on the edges.
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(kFrameW) +
       "\" height=\"" + num(kFrameH) + "\" fill=\"none\" stroke=\"#000000\"/>\n";
  s += "<text x=\"" + num(kLeft + kFrameW / 2) + "\" y=\"" + num(kHeight - 14) +
       "\" text-anchor=\"middle\">" + escape(f.x.title) + "</text>\n";
  // The rotation is about the text's own anchor point, so the coordinates in the transform must
  // stay equal to x and y.
  s += "<text x=\"16.00\" y=\"" + num(kTop + kFrameH / 2) +
       "\" text-anchor=\"middle\" transform=\"rotate(-90 16.00 " + num(kTop + kFrameH / 2) +
       ")\">" + escape(f.y.title) + "</text>\n";

  return s;
}

// Each series, clipped to the frame: its line, its markers with their
// error bars.
std::string series(const Figure& f) {
  std::string s;
  s += "<g clip-path=\"url(#frame)\">\n";
  for (const Series& ser : f.series) {
    // A single point gives no segment, so it shows only if the series has markers.
    if (ser.line && ser.points.size() > 1) {
      s += "<polyline fill=\"none\" stroke=\"" + ser.colour + "\" stroke-width=\"1.5\"";
      if (ser.dashed) s += " stroke-dasharray=\"6 4\"";
      s += " points=\"";
      bool first = true;
      for (const Point& p : ser.points) {
        if (!first) s += ' ';
        first = false;
        s += num(px(f, p.x)) + "," + num(py(f, p.y));
      }
      s += "\"/>\n";
    }
    if (ser.markers) {
      for (const Point& p : ser.points) {
        const double x = px(f, p.x), y = py(f, p.y);
        if (p.err > 0) {
          // The bar's ends are mapped separately because on a log axis the two halves differ in
          // length. There p.err must stay below p.y, as the logarithm needs a positive value.
          const double y1 = py(f, p.y - p.err), y2 = py(f, p.y + p.err);
          s += "<line x1=\"" + num(x) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x) + "\" y2=\"" +
               num(y2) + "\" stroke=\"" + ser.colour + "\"/>\n";
          for (double yy : {y1, y2}) {
            s += "<line x1=\"" + num(x - 4) + "\" y1=\"" + num(yy) + "\" x2=\"" + num(x + 4) +
                 "\" y2=\"" + num(yy) + "\" stroke=\"" + ser.colour + "\"/>\n";
          }
        }
        // The circle follows the bar so that it covers the bar's middle.
        s += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"3.50\" fill=\"" +
             ser.colour + "\"/>\n";
      }
    }
  }
  s += "</g>\n";

  return s;
}

// The legend: one row per labelled series, a sample of its line or marker.
std::string legend(const Figure& f) {
  std::string s;
  int rows = 0;
  // Rows are counted first because the box height, and for the bottom corners its position,
  // depends on them. Without a labelled series no box is drawn.
  for (const Series& ser : f.series) rows += ser.label.empty() ? 0 : 1;
  if (rows > 0) {
    const double row_h = 18, box_w = 250, box_h = row_h * rows + 8;
    const bool left = f.legend == Corner::TopLeft || f.legend == Corner::BottomLeft;
    const bool top = f.legend == Corner::TopLeft || f.legend == Corner::TopRight;
    // The box keeps 10 units from the frame. On the right it starts at 72 + 548 - 10 - 250 = 360;
    // three rows make it 62 high, so at the bottom it starts at 364 - 10 - 62 = 292.
    const double bx = left ? kLeft + 10 : kLeft + kFrameW - 10 - box_w;
    const double by = top ? kTop + 10 : kTop + kFrameH - 10 - box_h;
    s += "<rect x=\"" + num(bx) + "\" y=\"" + num(by) + "\" width=\"" + num(box_w) +
         "\" height=\"" + num(box_h) + "\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#999999\"/>\n";
    int row = 0;
    for (const Series& ser : f.series) {
      if (ser.label.empty()) continue;
      // The centre line of the row: 4 units of padding, the rows above, then half a row, so the
      // first lies 13 below the box's top.
      const double y = by + 4 + row_h * row + row_h / 2;
      if (ser.line) {
        s += "<line x1=\"" + num(bx + 8) + "\" y1=\"" + num(y) + "\" x2=\"" + num(bx + 38) +
             "\" y2=\"" + num(y) + "\" stroke=\"" + ser.colour + "\" stroke-width=\"1.5\"";
        if (ser.dashed) s += " stroke-dasharray=\"6 4\"";
        s += "/>\n";
      }
      if (ser.markers) {
        // 23 is the middle of the line sample, which runs from 8 to 38.
        s += "<circle cx=\"" + num(bx + 23) + "\" cy=\"" + num(y) + "\" r=\"3.50\" fill=\"" +
             ser.colour + "\"/>\n";
      }
      s += "<text x=\"" + num(bx + 46) + "\" y=\"" + num(y + 4) + "\">" + escape(ser.label) +
           "</text>\n";
      ++row;
    }
  }
  return s;
}

}  // namespace

// The step must be positive. The small addition to the quotient saves a last tick lost to
// rounding: 0.3 / 0.1 comes out just below 3 in binary and would be floored to 2. With hi below lo
// the list is empty.
std::vector<Tick> linear_ticks(double lo, double hi, double step, int decimals) {
  std::vector<Tick> ticks;
  // Counted in whole steps so that rounding cannot add or drop the last one.
  const int n = static_cast<int>(std::floor((hi - lo) / step + 1e-9));
  for (int i = 0; i <= n; ++i) {
    // Computed from lo each time, so rounding errors do not build up from tick to tick.
    const double v = lo + step * i;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    ticks.push_back({v, buf});
  }
  return ticks;
}

std::vector<Tick> decade_ticks(int lo_exp, int hi_exp) {
  std::vector<Tick> ticks;
  for (int e = lo_exp; e <= hi_exp; ++e) {
    const double v = std::pow(10.0, e);
    char buf[32];
    // Prints just the decimals the power needs: exponent -2 gives "0.01", exponent 3 gives "1000".
    std::snprintf(buf, sizeof buf, "%.*f", e < 0 ? -e : 0, v);
    ticks.push_back({v, buf});
  }
  return ticks;
}

std::string render(const Figure& f) {
  return canvas(f) + axes(f) + series(f) + legend(f) + "</svg>\n";
}

}  // namespace zeplix::plot
