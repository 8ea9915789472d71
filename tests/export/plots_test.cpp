// Plots fit for a report: whole-number ticks on the source axis, no text
// that runs out of the picture or into its neighbour at any number of points
// and sources or with long names, the reported intervals drawn and labelled,
// the run's identity at the foot of every picture.
// GCC 12 warns falsely inside <regex> (std::function moved in the regex
// automaton) when the sanitizer build optimises at -O1, and the warnings
// are errors there.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "export/svg.hpp"
#include "report_run.hpp"

namespace {

namespace fs = std::filesystem;

using report_run::run;
using report_run::Scratch;
using report_run::slurp;

std::string unescape(std::string s) {
  for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + 1)) s.replace(i, std::string(from).size(), to);
  return s;
}

struct Text {
  double x = 0, y = 0, size = 12;
  std::string anchor = "start", content;
  bool compressed = false;  // textLength given
  bool bold = false;
};

// The value of attribute `name` in the start tag `tag`, or "".
std::string attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The texts of a picture; the lines of a two-line legend label (tspans)
// are measured apart, from the legend's column at x = 734.
std::vector<Text> texts(const std::string& svg) {
  std::vector<Text> out;
  for (std::size_t i = svg.find("<text "); i != std::string::npos; i = svg.find("<text ", i + 1)) {
    const std::size_t open_end = svg.find('>', i);
    const std::size_t close = svg.find("</text>", open_end);
    const std::string tag = svg.substr(i, open_end - i);
    const std::string body = svg.substr(open_end + 1, close - open_end - 1);
    if (!attribute(tag, "transform").empty()) continue;  // the rotated y label
    Text t;
    t.x = std::stod(attribute(tag, "x"));
    t.y = std::stod(attribute(tag, "y"));
    if (const std::string size = attribute(tag, "font-size"); !size.empty()) t.size = std::stod(size);
    if (const std::string anchor = attribute(tag, "text-anchor"); !anchor.empty()) t.anchor = anchor;
    t.compressed = !attribute(tag, "textLength").empty();
    t.bold = attribute(tag, "font-weight") == "bold";
    if (body.find("<tspan") == std::string::npos) {
      t.content = unescape(body);
      out.push_back(t);
      continue;
    }
    for (std::size_t k = body.find("<tspan"); k != std::string::npos; k = body.find("<tspan", k + 1)) {
      const std::size_t from = body.find('>', k) + 1;
      Text part = t;
      part.x = 734;
      part.content = unescape(body.substr(from, body.find("</tspan>", from) - from));
      out.push_back(part);
    }
  }
  return out;
}

double width(const Text& t) {
  std::size_t n = 0;
  for (const char c : t.content) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return static_cast<double>(n) * t.size * (t.bold ? 0.68 : 0.62);
}

// Every text inside the 1000 x 560 picture: its estimated extent, or the
// length that it is compressed to.
void expect_inside(const std::string& svg, const std::string& what) {
  for (const Text& t : texts(svg)) {
    if (t.compressed) continue;
    const double w = width(t);
    const double left = t.anchor == "end" ? t.x - w : t.anchor == "middle" ? t.x - w / 2 : t.x;
    EXPECT_GE(left, 0) << what << ": " << t.content;
    EXPECT_LE(left + w, 1000) << what << ": " << t.content;
    EXPECT_LE(t.y, 560) << what << ": " << t.content;
  }
}

TEST(Svg, WholeNumberTicksCountThings) {
  const struct {
    double lo, hi, step;
  } cases[] = {{0, 2, 1}, {0, 4, 1}, {0, 13, 1}, {0, 31, 5}, {0, 81, 10}, {0.3, 1.7, 1}};
  for (const auto& c : cases) {
    const zeplix::Ticks t = zeplix::whole_ticks(zeplix::nice_ticks(c.lo, c.hi));
    EXPECT_EQ(t.step, c.step) << c.lo << " " << c.hi;
    EXPECT_EQ(t.decimals, 0);
    EXPECT_EQ(t.lo, std::floor(t.lo));
    EXPECT_LE(t.lo, c.lo);
    EXPECT_GE(t.hi, c.hi);
  }
}

TEST(Svg, LongTextsStayInThePicture) {
  zeplix::Chart c;
  c.title = "A title of a length that no nuclide name reaches but a mixture of five members might, and more";
  c.subtitle = std::string(200, 'x') + " and a tail";
  c.footer = std::string(150, 'f');
  c.x_label = std::string(120, 'l');
  for (int i = 0; i < 30; ++i) {
    zeplix::Series s;
    s.label = "series " + std::to_string(i) + " with a label long enough to need a second line in the legend";
    s.x = {0, 1};
    s.y = {0, static_cast<double>(i)};
    c.series.push_back(s);
  }
  const std::string svg = zeplix::render_svg(c);
  expect_inside(svg, "long texts");
  // The legend closes up: its last row stays above the foot of the plot.
  const std::vector<Text> t = texts(svg);
  double lowest = 0;
  for (const Text& x : t)
    if (x.x == 734) lowest = std::max(lowest, x.y);
  EXPECT_GT(lowest, 400);  // the legend was found, and runs far down
  EXPECT_LE(lowest, 485 + 4);
}

TEST(Plots, ReportReadyAtAnyNumberOfPointsAndSources) {
  Scratch s;
  // A scintillator description of the full 70 characters.
  {
    std::ifstream in("DONNE.TAB");
    std::ostringstream lib;
    lib << in.rdbuf();
    std::string text = lib.str();
    const std::string first = "Toluene-based cocktail, 10 ml in a 20 ml glass vial";
    text.replace(text.find(first), first.size(), "Toluene-based cocktail, 10 ml in a 20 ml glass vial, batch 2026-12 (AB)");
    std::ofstream("DONNE.TAB", std::ios::trunc) << text;
  }
  const struct {
    int sources, points;
  } sizes[] = {{1, 3}, {12, 30}};
  for (const auto& size : sizes) {
    const std::string gen = std::string(ZEPLIX_GENERATOR) + " --sources " + std::to_string(size.sources) +
                            " --points " + std::to_string(size.points) + " > /dev/null";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    fs::remove_all("plots");
    ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                   "--plots", "plots"}),
              0);
    const std::string tag = std::to_string(size.sources) + "x" + std::to_string(size.points) + " ";
    for (const auto& e : fs::directory_iterator("plots")) {
      const std::string svg = slurp(e.path());
      expect_inside(svg, tag + e.path().filename().string());
      EXPECT_NE(svg.find(">H-3, measured "), std::string::npos) << e.path();
      EXPECT_NE(svg.find(", zeplix7 "), std::string::npos) << e.path();
    }
    // The source axis counts sources: whole-number ticks, one per source.
    const std::string solution = slurp("plots/solution.svg");
    for (int i = 0; i <= size.sources + 1; ++i)
      EXPECT_NE(solution.find("text-anchor=\"middle\">" + std::to_string(i) + "</text>"), std::string::npos) << tag << i;
    EXPECT_EQ(solution.find("text-anchor=\"middle\">0.5</text>"), std::string::npos) << tag;
    EXPECT_NE(solution.find("reported: \u00b1 "), std::string::npos) << tag;
    const std::string activity = slurp("plots/source-01-activity.svg");
    EXPECT_NE(activity.find("unweighted"), std::string::npos);
    EXPECT_NE(activity.find("\u00b1 u (k = 1)"), std::string::npos);
    // The efficiency plot shows the measured points, on the measured TDCR range.
    EXPECT_NE(slurp("plots/efficiency.svg").find("measured points"), std::string::npos);
  }
}

TEST(Plots, MixtureIsTitledByItsMembers) {
  Scratch s;
  ASSERT_EQ(run({"efficiency", "-n", "Sr-90", "-s", "1", "--mixture", "Sr-90:1,Y-90:1", "--plots", "plots"}), 0);
  const std::string svg = slurp("plots/efficiency.svg");
  EXPECT_NE(svg.find(">mixture Sr-90 + Y-90: D counting efficiency"), std::string::npos);
  EXPECT_NE(svg.find(">mixture Sr-90 + Y-90, zeplix7 "), std::string::npos);
}

TEST(Plots, MonteCarloDrawsTheReportedIntervals) {
  Scratch s;
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--no-table", "--budget", "budget.toml", "--monte-carlo", "100", "--plots", "plots"}),
            0);
  const std::string svg = slurp("plots/monte_carlo.svg");
  expect_inside(svg, "monte_carlo.svg");
  EXPECT_EQ(svg.find("normal"), std::string::npos);
  EXPECT_NE(svg.find("Monte Carlo shortest 95 % interval"), std::string::npos);
  EXPECT_NE(svg.find("GUM y \u00b1 U, k = "), std::string::npos);
  // Two line styles, two lines each: the ends of the two intervals.
  std::size_t solid_blue = 0, dashed_red = 0;
  for (std::size_t i = svg.find("<line"); i != std::string::npos; i = svg.find("<line", i + 1)) {
    const std::string l = svg.substr(i, svg.find("/>", i) - i);
    if (l.find("#1f77b4") != std::string::npos && l.find("dasharray") == std::string::npos && l.find("y1=\"82.00\"") != std::string::npos) ++solid_blue;
    if (l.find("#d62728") != std::string::npos && l.find("6,4") != std::string::npos && l.find("y1=\"82.00\"") != std::string::npos) ++dashed_red;
  }
  EXPECT_EQ(solid_blue, 2u);
  EXPECT_EQ(dashed_red, 2u);
  EXPECT_NE(slurp("plots/budget.svg").find(">H-3, measured 22-DEC-2026, zeplix7 "), std::string::npos);
}

}  // namespace
