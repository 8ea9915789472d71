#include "export/svg.hpp"

#include "export/text.hpp"
#include "support/formatted.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace zeplix {

namespace {

// Picture geometry, px: the plot area and the legend column to its right.
constexpr double WIDTH = 1000, HEIGHT = 560;
constexpr double LEFT = 95, RIGHT = 680, TOP = 82, BOTTOM = 485;
constexpr double LEGEND_X = 700, LEGEND_ROW = 20;
constexpr double PAD = 0.03;  // share of the data range left free at each end

std::string px(double v) { return formatted("%.2f", v); }

struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
};

Ticks axis(Range r) {
  if (r.empty()) return nice_ticks(0, 1);
  const double pad = (r.hi - r.lo) * PAD;
  return nice_ticks(r.lo - pad, r.hi + pad);
}

std::string marker_svg(Marker m, double x, double y, double s, const std::string& colour,
                       bool hollow, bool ring = false) {
  const std::string paint =
      ring     ? "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\""
      : hollow ? "fill=\"#ffffff\" stroke=\"" + colour + "\" stroke-width=\"1.4\""
               : "fill=\"" + colour + "\" stroke=\"" + colour + "\"";
  switch (m) {
    case Marker::Circle:
      return "<circle cx=\"" + px(x) + "\" cy=\"" + px(y) + "\" r=\"" + px(s) + "\" " + paint + "/>";
    case Marker::Square:
      return "<rect x=\"" + px(x - s) + "\" y=\"" + px(y - s) + "\" width=\"" + px(2 * s) +
             "\" height=\"" + px(2 * s) + "\" " + paint + "/>";
    case Marker::Diamond: {
      const double d = s * 1.3;
      return "<polygon points=\"" + px(x) + "," + px(y - d) + " " + px(x + d) + "," + px(y) + " " +
             px(x) + "," + px(y + d) + " " + px(x - d) + "," + px(y) + "\" " + paint + "/>";
    }
    case Marker::None:
      break;
  }
  return "";
}

std::string line_svg(double x0, double y0, double x1, double y1, const std::string& colour,
                     double width, const std::string& dash) {
  std::string s = "<line x1=\"" + px(x0) + "\" y1=\"" + px(y0) + "\" x2=\"" + px(x1) + "\" y2=\"" +
                  px(y1) + "\" stroke=\"" + colour + "\" stroke-width=\"" + px(width) + "\"";
  if (!dash.empty()) s += " stroke-dasharray=\"" + dash + "\"";
  return s + "/>";
}

std::string text_svg(double x, double y, const std::string& text, const std::string& attrs) {
  return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" " + attrs + ">" + xml_escape(text) +
         "</text>";
}

// A generous estimate of the width of a text in a sans-serif face: 0.62 of
// the font size per character (0.68 in bold), digits and capitals included.
double text_width(const std::string& text, double font_size, bool bold) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // UTF-8 lead bytes
  return static_cast<double>(characters) * font_size * (bold ? 0.68 : 0.62);
}

// A label as one line, or as two broken at the last blank that lets the
// first fit in `room` px (the second is compressed if it must be).
std::vector<std::string> wrapped(const std::string& text, double font_size, double room) {
  if (text_width(text, font_size, false) <= room) return {text};
  std::size_t cut = text.size();
  while (cut != std::string::npos && cut > 0 && text_width(text.substr(0, cut), font_size, false) > room)
    cut = text.rfind(' ', cut - 1);
  if (cut == std::string::npos || cut == 0) return {text};
  return {text.substr(0, cut), text.substr(cut + 1)};
}

// A text that never runs past `room` px: one that would is compressed to
// that length by the renderer, so that no label leaves the picture or runs
// into its neighbour, whatever the length of a name.
std::string fitted_text(double x, double y, const std::string& text, double font_size, double room,
                        const std::string& attrs, bool bold = false) {
  std::string a = "font-size=\"" + formatted("%g", font_size) + "\"" + (bold ? " font-weight=\"bold\"" : "") +
                  (attrs.empty() ? "" : " " + attrs);
  if (text_width(text, font_size, bold) > room)
    a += " textLength=\"" + px(room) + "\" lengthAdjust=\"spacingAndGlyphs\"";
  return text_svg(x, y, text, a);
}

}  // namespace

Ticks nice_ticks(double lo, double hi, int target) {
  Ticks t;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return t;
  if (hi < lo) std::swap(lo, hi);
  if (hi - lo <= std::fabs(hi) * 1e-12) {  // one value: a range around it
    const double w = hi == 0 ? 1.0 : std::fabs(hi) * 0.05;
    lo -= w;
    hi += w;
  }
  const double raw = (hi - lo) / std::max(target, 1);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  double mantissa = 10;
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (norm <= m * (1 + 1e-9)) {
      mantissa = m;
      break;
    }
  }
  t.step = mantissa * mag;
  // A small allowance so that a bound lying on a tick up to rounding keeps
  // that tick instead of adding one more step.
  t.lo = std::floor(lo / t.step + 1e-9) * t.step;
  t.hi = std::ceil(hi / t.step - 1e-9) * t.step;
  const int exponent = static_cast<int>(std::floor(std::log10(t.step) + 1e-9));
  t.decimals = std::max(0, -exponent) + (mantissa == 2.5 ? 1 : 0);
  return t;
}

Ticks whole_ticks(Ticks t) {
  // Steps of 1, 2, 5, 10, ...: one tick per whole number up to 16 of them.
  double step = 1;
  for (int i = 0; (t.hi - t.lo) / step > 16 && i < 40; ++i) step *= i % 3 == 1 ? 2.5 : 2;  // 1, 2, 5, 10, 20, 50, ...
  t.step = step;
  t.lo = std::floor(t.lo / step) * step;
  t.hi = std::ceil(t.hi / step) * step;
  t.decimals = 0;
  return t;
}

std::string xml_escape(const std::string& s) { return xml_text(s); }

namespace {

// The axes of a chart and the map from data to picture coordinates.
struct Frame {
  Ticks tx, ty;
  double sx(double x) const { return LEFT + (x - tx.lo) / (tx.hi - tx.lo) * (RIGHT - LEFT); }
  double sy(double y) const { return BOTTOM - (y - ty.lo) / (ty.hi - ty.lo) * (BOTTOM - TOP); }
};

// The axes: fixed ranges where the chart has them, else the range of the
// series that set it (with their error bars), the bands and the rules.
Frame frame_of(const Chart& c) {
  Range xr, yr;
  for (const Series& s : c.series) {
    if (!s.sets_range) continue;
    for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
      xr.add(s.x[i]);
      const double e = i < s.err.size() && std::isfinite(s.err[i]) ? std::fabs(s.err[i]) : 0.0;
      yr.add(s.y[i] - e);
      yr.add(s.y[i] + e);
    }
  }
  for (const Band& b : c.bands) {
    (b.vertical ? xr : yr).add(b.x0);
    (b.vertical ? xr : yr).add(b.x1);
  }
  for (const Rule& r : c.rules) (r.vertical ? xr : yr).add(r.at);
  const auto fixed = [](const std::optional<std::pair<double, double>>& r, const Range& data) {
    return r ? nice_ticks(r->first, r->second) : axis(data);
  };
  Frame f;
  f.tx = fixed(c.x_range, xr);
  f.ty = fixed(c.y_range, yr);
  if (c.x_whole_numbers) f.tx = whole_ticks(f.tx);
  return f;
}

// The ids of the two clip paths of a chart.
struct ClipIds {
  std::string plot_area, marker_area;
};

ClipIds clip_ids(const Chart& c) {
  return {c.id.empty() ? "plot-area" : c.id + "-plot-area", c.id.empty() ? "marker-area" : c.id + "-marker-area"};
}

// The document's head, the clip paths, the title and the subtitle.
std::string head_svg(const Chart& c, const ClipIds& ids) {
  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px(WIDTH) + "\" height=\"" +
       px(HEIGHT) + "\" viewBox=\"0 0 " + px(WIDTH) + " " + px(HEIGHT) +
       "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  o += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // Lines are clipped at the frame; markers and error bars a little outside
  // it, so that a point on the edge of a fixed range shows whole.
  const auto clip = [](const std::string& id, double m) {
    return "<clipPath id=\"" + id + "\"><rect x=\"" + px(LEFT - m) + "\" y=\"" + px(TOP - m) + "\" width=\"" +
           px(RIGHT - LEFT + 2 * m) + "\" height=\"" + px(BOTTOM - TOP + 2 * m) + "\"/></clipPath>";
  };
  o += "<defs>" + clip(ids.plot_area, 0) + clip(ids.marker_area, 8) + "</defs>\n";
  o += fitted_text(LEFT, 30, c.title, 18, WIDTH - LEFT - 10, "", true) + "\n";
  // A long subtitle goes on over a second line, broken at a blank.
  const double room = WIDTH - LEFT - 10;
  const std::vector<std::string> lines = wrapped(c.subtitle, 13, room);
  const std::string& first = lines[0];
  const std::string second = lines.size() > 1 ? lines[1] : "";
  o += fitted_text(LEFT, second.empty() ? 54 : 50, first, 13, room, "fill=\"#333333\"") + "\n";
  if (!second.empty()) o += fitted_text(LEFT, 67, second, 13, room, "fill=\"#333333\"") + "\n";
  return o;
}

// The values of the ticks of an axis, from its low end.
std::vector<double> tick_values(const Ticks& t) {
  std::vector<double> v;
  const int n = static_cast<int>(std::lround((t.hi - t.lo) / t.step));
  for (int i = 0; i <= n; ++i) {
    double at = t.lo + i * t.step;
    if (std::fabs(at) < t.step * 1e-6) at = 0;  // no "-0.00"
    v.push_back(at);
  }
  return v;
}

// The grid, the ticks with their labels and the axis labels.
std::string axes_svg(const Chart& c, const Frame& f) {
  std::string o;
  const std::string xf = "%." + std::to_string(f.tx.decimals) + "f";
  const std::string yf = "%." + std::to_string(f.ty.decimals) + "f";
  for (const double v : tick_values(f.tx)) {
    o += line_svg(f.sx(v), TOP, f.sx(v), BOTTOM, "#e4e4e4", 1, "") + "\n";
    o += line_svg(f.sx(v), BOTTOM, f.sx(v), BOTTOM + 5, "#000000", 1, "") + "\n";
    o += text_svg(f.sx(v), BOTTOM + 20, formatted(xf.c_str(), v), "font-size=\"12\" text-anchor=\"middle\"") + "\n";
  }
  for (const double v : tick_values(f.ty)) {
    o += line_svg(LEFT, f.sy(v), RIGHT, f.sy(v), "#e4e4e4", 1, "") + "\n";
    o += line_svg(LEFT - 5, f.sy(v), LEFT, f.sy(v), "#000000", 1, "") + "\n";
    o += text_svg(LEFT - 8, f.sy(v) + 4, formatted(yf.c_str(), v), "font-size=\"12\" text-anchor=\"end\"") + "\n";
  }
  o += fitted_text((LEFT + RIGHT) / 2, BOTTOM + 48, c.x_label, 14, RIGHT - LEFT, "text-anchor=\"middle\"") + "\n";
  const double ylx = 28, yly = (TOP + BOTTOM) / 2;
  o += "<text x=\"" + px(ylx) + "\" y=\"" + px(yly) + "\" font-size=\"14\" text-anchor=\"middle\" transform=\"rotate(-90 " +
       px(ylx) + " " + px(yly) + ")\">" + xml_escape(c.y_label) + "</text>\n";
  return o;
}

// The bands, the rules and the lines of the series, clipped to the plot
// area: one polyline per run of finite points.
std::string lines_svg(const Chart& c, const Frame& f, const std::string& plot_area) {
  std::string o = "<g clip-path=\"url(#" + plot_area + ")\">\n";
  for (const Band& b : c.bands) {
    if (b.vertical) {
      const double x0 = std::min(f.sx(b.x0), f.sx(b.x1)), x1 = std::max(f.sx(b.x0), f.sx(b.x1));
      o += "<rect x=\"" + px(x0) + "\" y=\"" + px(TOP) + "\" width=\"" + px(x1 - x0) + "\" height=\"" +
           px(BOTTOM - TOP) + "\" fill=\"" + b.colour + "\" fill-opacity=\"" + formatted("%.2f", b.opacity) + "\"/>\n";
    } else {
      const double y0 = std::min(f.sy(b.x0), f.sy(b.x1)), y1 = std::max(f.sy(b.x0), f.sy(b.x1));
      o += "<rect x=\"" + px(LEFT) + "\" y=\"" + px(y0) + "\" width=\"" + px(RIGHT - LEFT) + "\" height=\"" +
           px(y1 - y0) + "\" fill=\"" + b.colour + "\" fill-opacity=\"" + formatted("%.2f", b.opacity) + "\"/>\n";
    }
  }
  for (const Rule& r : c.rules) {
    o += (r.vertical ? line_svg(f.sx(r.at), TOP, f.sx(r.at), BOTTOM, r.colour, r.width, r.dash)
                     : line_svg(LEFT, f.sy(r.at), RIGHT, f.sy(r.at), r.colour, r.width, r.dash)) + "\n";
  }
  for (const Series& s : c.series) {
    if (!s.line) continue;
    const std::size_t n = std::min(s.x.size(), s.y.size());
    std::string pts;
    const auto flush = [&] {
      if (pts.empty()) return;
      o += "<polyline fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"" + px(s.width) +
           "\" stroke-linejoin=\"round\"" + (s.dash.empty() ? "" : " stroke-dasharray=\"" + s.dash + "\"") +
           " points=\"" + pts + "\"/>\n";
      pts.clear();
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
        flush();
        continue;
      }
      pts += (pts.empty() ? "" : " ") + px(f.sx(s.x[i])) + "," + px(f.sy(s.y[i]));
    }
    flush();
  }
  return o + "</g>\n";
}

// The error bars and the markers of the series, clipped a little outside
// the plot area, then the frame.
std::string markers_svg(const Chart& c, const Frame& f, const std::string& marker_area) {
  std::string o = "<g clip-path=\"url(#" + marker_area + ")\">\n";
  for (const Series& s : c.series) {
    const std::size_t n = std::min(s.x.size(), s.y.size());
    const auto ok = [&](std::size_t i) { return std::isfinite(s.x[i]) && std::isfinite(s.y[i]); };
    for (std::size_t i = 0; i < n && i < s.err.size(); ++i) {
      if (!ok(i) || !std::isfinite(s.err[i])) continue;
      const double X = f.sx(s.x[i]), lo = f.sy(s.y[i] - s.err[i]), hi = f.sy(s.y[i] + s.err[i]);
      o += line_svg(X, lo, X, hi, s.colour, 1.2, "") + line_svg(X - 4, lo, X + 4, lo, s.colour, 1.2, "") +
           line_svg(X - 4, hi, X + 4, hi, s.colour, 1.2, "") + "\n";
    }
    if (s.marker != Marker::None) {
      for (std::size_t i = 0; i < n; ++i)
        if (ok(i)) o += marker_svg(s.marker, f.sx(s.x[i]), f.sy(s.y[i]), s.marker_size, s.colour, s.hollow, s.ring) + "\n";
    }
  }
  o += "</g>\n";
  o += "<rect x=\"" + px(LEFT) + "\" y=\"" + px(TOP) + "\" width=\"" + px(RIGHT - LEFT) + "\" height=\"" +
       px(BOTTOM - TOP) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
  return o;
}

// Legend: series, then reference lines, then bands. A label too long for
// the column goes on over a second line; the rows close up when there are
// more than the height of the plot holds.
std::string legend_svg(const Chart& c) {
  std::string o;
  const double legend_room = WIDTH - LEGEND_X - 34 - 6;
  std::size_t rows = 0;
  const auto lines_of = [&](const std::string& label) { return wrapped(label, 12, legend_room).size(); };
  for (const Series& s : c.series)
    if (!s.label.empty()) rows += lines_of(s.label);
  for (const Rule& r : c.rules)
    if (!r.label.empty()) rows += lines_of(r.label);
  for (const Band& b : c.bands)
    if (!b.label.empty()) rows += lines_of(b.label);
  const double row = rows > 0 ? std::min(LEGEND_ROW, (BOTTOM - TOP - 8) / static_cast<double>(rows)) : LEGEND_ROW;
  const double legend_font = std::min(12.0, row - 2);
  double ly = TOP + 8;
  const auto entry = [&](const std::string& swatch, const std::string& label) {
    o += swatch;
    const std::vector<std::string> lines = wrapped(label, 12, legend_room);
    if (lines.size() == 1) {
      o += fitted_text(LEGEND_X + 34, ly + 4, label, legend_font, legend_room, "");
    } else {
      // One text of two lines: the blank between them stays in the text.
      o += "<text x=\"" + px(LEGEND_X + 34) + "\" y=\"" + px(ly + 4) + "\" font-size=\"" + formatted("%g", legend_font) +
           "\"><tspan>" + xml_escape(lines[0]) + " </tspan><tspan x=\"" + px(LEGEND_X + 34) + "\" dy=\"" + px(row) +
           "\">" + xml_escape(lines[1]) + "</tspan></text>";
    }
    ly += row * static_cast<double>(lines.size());
    o += "\n";
  };
  for (const Series& s : c.series) {
    if (s.label.empty()) continue;
    std::string sw;
    if (s.line) sw += line_svg(LEGEND_X, ly, LEGEND_X + 26, ly, s.colour, s.width, s.dash);
    if (!s.err.empty()) sw += line_svg(LEGEND_X + 13, ly - 7, LEGEND_X + 13, ly + 7, s.colour, 1.2, "");
    if (s.marker != Marker::None)
      sw += marker_svg(s.marker, LEGEND_X + 13, ly, std::min(s.marker_size, 7.0), s.colour, s.hollow, s.ring);
    entry(sw, s.label);
  }
  for (const Rule& r : c.rules)
    if (!r.label.empty()) entry(line_svg(LEGEND_X, ly, LEGEND_X + 26, ly, r.colour, r.width, r.dash), r.label);
  for (const Band& b : c.bands)
    if (!b.label.empty())
      entry("<rect x=\"" + px(LEGEND_X) + "\" y=\"" + px(ly - 7) + "\" width=\"26\" height=\"14\" fill=\"" +
                b.colour + "\" fill-opacity=\"" + formatted("%.2f", b.opacity * 1.5) + "\"/>",
            b.label);
  return o;
}

}  // namespace

std::string render_svg(const Chart& c) {
  const Frame f = frame_of(c);
  const ClipIds ids = clip_ids(c);
  std::string o = head_svg(c, ids);
  o += axes_svg(c, f);
  o += lines_svg(c, f, ids.plot_area);
  o += markers_svg(c, f, ids.marker_area);
  o += legend_svg(c);
  if (!c.footer.empty())
    o += fitted_text(WIDTH - 10, HEIGHT - 8, c.footer, 10, WIDTH - LEFT - 10, "fill=\"#555555\" text-anchor=\"end\"") + "\n";
  o += "</svg>\n";
  return o;
}

}  // namespace zeplix
