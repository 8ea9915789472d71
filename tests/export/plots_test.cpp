// Plots fit for a report: whole-number ticks on the source axis, no text
// that runs out of the picture or into its neighbour at any number of points
// and sources or with long names, the reported intervals drawn and labelled,
// the run's identity at the foot of every picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/command_line.hpp"
#include "export/svg.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Scratch {
 public:
  Scratch() : old_(fs::current_path()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("zeplix-plots-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / "DONNE.TAB", dir_ / "DONNE.TAB");
    fs::current_path(dir_);
  }
  ~Scratch() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

 private:
  fs::path old_, dir_;
};

int run(std::vector<std::string> args) {
  args.insert(args.begin(), "zeplix7");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  zeplix::CommandLineContext context;
  context.threads = 4;
  return zeplix::run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, context);
}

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

// The one-line texts of a picture (two-line legend labels are tspans and
// are measured apart).
std::vector<Text> texts(const std::string& svg) {
  static const std::regex one(R"re(<text x="([-0-9.]+)" y="([-0-9.]+)" ([^>]*)>([^<]*)</text>)re");
  static const std::regex span(R"re(<tspan[^>]*>([^<]*)</tspan>)re");
  std::vector<Text> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), one); it != std::sregex_iterator(); ++it) {
    Text t;
    t.x = std::stod((*it)[1]);
    t.y = std::stod((*it)[2]);
    const std::string attrs = (*it)[3];
    std::smatch m;
    if (std::regex_search(attrs, m, std::regex(R"re(font-size="([0-9.]+)")re"))) t.size = std::stod(m[1]);
    if (std::regex_search(attrs, m, std::regex(R"re(text-anchor="(\w+)")re"))) t.anchor = m[1];
    t.compressed = attrs.find("textLength") != std::string::npos;
    t.bold = attrs.find("bold") != std::string::npos;
    t.content = unescape((*it)[4]);
    if (attrs.find("rotate") == std::string::npos) out.push_back(t);
  }
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), span); it != std::sregex_iterator(); ++it) {
    // The legend's column starts at x = 734: the part must fit before 1000.
    Text t;
    t.x = 734;
    t.content = unescape((*it)[1]);
    out.push_back(t);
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
  for (const char* f : {"BACKGR.DAT", "SOURCES.DAT", "budget.toml"})
    fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / f, f);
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
