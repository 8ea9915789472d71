// The exports: the JSON and CSV files carry the program's own numbers bit
// for bit, the conclusions are the report's (thresholds included), and the
// writers keep text and non-finite values safe for their readers.
#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "export/text.hpp"
#include "export/csv.hpp"
#include "export/json.hpp"
#include "export/results.hpp"
#include "export/svg.hpp"
#include "app/command_line.hpp"
#include "driver/driver.hpp"
#include "driver/observer.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Comparing bit patterns makes the checks stricter than comparing doubles: 0.0 and -0.0 count as
// different, and a value one rounding step away fails.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// from_chars takes no notice of the locale, so the decimal point is always a dot. Text that does
// not start with a number leaves v at 0.
double parse_double(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Splits at each comma without regard to quotes, so it fits only rows whose fields hold no comma.
// An empty last field is lost: "a,b," gives two fields. A file that cannot be opened gives no
// rows, which the row count in the test then catches.
std::vector<std::vector<std::string>> read_csv(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, ',');) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// What the driver printed, kept by a second observer.
struct Seen : zeplix::RunObserver {
  std::vector<zeplix::SourcePasses> sources;
  // Allocated before the run, so solution() has an object to assign into. The test later holds a
  // reference to its summary, so Seen must outlive the comparisons.
  std::unique_ptr<zeplix::RunOutcome> final = std::make_unique<zeplix::RunOutcome>();
  zeplix::SourceF mass;
  // Counts the rows of both efficiency tables together: 22 of the closing table and 1 for the
  // typed ETA0 make the 23 expected below.
  int rows = 0;
  void inputs(const zeplix::RunParameters&, const zeplix::SpectrumGrid&, const zeplix::MeasurementSet& set,
              const std::shared_ptr<const zeplix::EfficiencyModel>&) override {
    mass = set.MASS;
  }
  // Sources are appended in the order they are reported, and the test relies on it when it takes
  // element IS - 1 as source IS.
  void source(const zeplix::SourcePasses& sp, const zeplix::SourceOutcome&) override { sources.push_back(sp); }
  void solution(const zeplix::RunOutcome& outcome) override { *final = outcome; }
  void efficiency_row(const zeplix::TableRow&) override { ++rows; }
};

// The analysis is run twice on the same files: once through the dialog, where the observer keeps
// the numbers in memory, and once through the command line, which writes the exports. Comparing
// the two shows that nothing is rounded on the way to the files.
TEST(Export, JsonAndCsvCarryTheProgramsNumbers) {
  const fs::path old = fs::current_path();
  const zeplix::test::PrivateDir scratch("zeplix-export-");
  const fs::path dir = scratch.path();
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"})
    fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / f, dir / f);
  // Both runs and the read-back use relative names such as r.json and csv/points.csv, so the
  // working directory has to be the scratch folder for all of them.
  fs::current_path(dir);

  Seen seen;
  {
    // The typed answers must describe the same run as the options in argv below: the same two data
    // files and the same 2.5 for ETA0. A change to one needs the same change to the other.
    std::istringstream in("2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n1\nY\nY\n2.5\nN\n");
    std::ostringstream out, err;
    zeplix::RunOptions options;
    options.observer = &seen;
    ASSERT_EQ(zeplix::run_dialog(in, out, err, options), 0) << err.str();
  }
  const char* argv[] = {"zeplix7", "activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                        "--sources", "SOURCES.DAT", "--eta0", "2.5", "--json", "r.json", "--csv", "csv"};
  std::ostringstream out, err;
  // 16 is the number of strings in argv, so an option added there must raise it too.
  ASSERT_EQ(zeplix::run_command_line(16, argv, out, err), 0) << err.str();
  const Json j = Json::parse(std::ifstream("r.json"));
  const zeplix::SourceSummary& st = seen.final->summary;

  EXPECT_EQ(bits(j["solution"]["activity"].get<double>()), bits(seen.final->solution.N0SOL1));
  EXPECT_EQ(bits(j["solution"]["activity_uncertainty"].get<double>()), bits(seen.final->solution.ER1));
  // The mean kB is the kB of the closing efficiency table.
  EXPECT_EQ(bits(j["solution"]["mean_kb"].get<double>()),
            bits(j["efficiency_tables"][0]["rows"][0]["kb"].get<double>()));
  ASSERT_EQ(j["sources"].size(), 3u);
  // The program's arrays count sources, passes and points from 1, the JSON arrays from 0; hence
  // the - 1 on each JSON index.
  for (int IS = 1; IS <= 3; ++IS) {
    const Json& s = j["sources"][IS - 1];
    const zeplix::SourcePasses& sp = seen.sources[static_cast<std::size_t>(IS - 1)];
    // The mass is widened to double before its bits are taken, because the JSON reader gives back
    // a double.
    EXPECT_EQ(bits(s["mass_mg"].get<double>()), bits(static_cast<double>(seen.mass(IS))));
    EXPECT_EQ(bits(s["kb"].get<double>()), bits(st.SKB(IS)));
    EXPECT_EQ(bits(s["kb_uncertainty"].get<double>()), bits(st.SIGMAK(IS)));
    EXPECT_EQ(bits(s["activity_uncertainty"].get<double>()), bits(st.SSIGMA(IS)));
    ASSERT_EQ(s["passes"].size(), 8u);
    for (int K = 1; K <= 8; ++K) {
      const Json& p = s["passes"][K - 1];
      const zeplix::PassResult& pass = sp.pass(K);
      EXPECT_EQ(bits(p["kb"].get<double>()), bits(pass.XKB));
      EXPECT_EQ(bits(p["relative_slope_uncertainty"].get<double>()), bits(pass.SIGAX));
      const Json& q = p["points"][2];  // point 3
      EXPECT_EQ(bits(q["activity"].get<double>()), bits(pass.A(3)));
      EXPECT_EQ(bits(q["figures_of_merit"]["C"].get<double>()), bits(pass.ETA3M(3)));
      EXPECT_EQ(bits(q["phel"].get<double>()), bits(static_cast<double>(pass.PHEL(3))));
      EXPECT_EQ(q["search_steps"].get<int>(), pass.ITER(3));
      // The exported ratio has to be one division of these same two values; any other way to it
      // could differ in the last bit.
      EXPECT_EQ(bits(q["tdcr_theoretical"].get<double>()), bits(pass.EFFT(3) / pass.EFFD(3)));
      const double T = sp.src.SCOUNT(4, 3), AB = sp.src.SCOUNT(1, 3);
      EXPECT_EQ(bits(q["ratios"]["T_AB"].get<double>()), bits(T / AB));
    }
    // Index 5 is pass 6, the pass whose slope and activity the conclusions test below alters, and
    // index 6 is pass 7.
    EXPECT_EQ(s["passes"][5]["role"], "zero_slope");
    EXPECT_EQ(s["passes"][6]["role"], "slope_plus_uncertainty");
  }
  // The closing table (22 rows at the mean kB) and one row at ETA0 = 2.5.
  ASSERT_EQ(j["efficiency_tables"].size(), 2u);
  EXPECT_EQ(j["efficiency_tables"][0]["rows"].size(), 22u);
  EXPECT_EQ(j["efficiency_tables"][1]["rows"][0]["eta0"].get<double>(), 2.5);
  EXPECT_EQ(seen.rows, 23);

  // The CSV rows hold the same values: one row per source, pass and point.
  const auto points = read_csv("csv/points.csv");
  // One header row and 3 sources x 8 passes x 6 points make 145 rows.
  ASSERT_EQ(points.size(), 1u + 3 * 8 * 6);
  // Guards the column number used below: a column inserted before the activity fails here instead
  // of comparing the wrong figure.
  ASSERT_EQ(points[0][28], "activity");
  // A source takes 8 x 6 = 48 rows and a pass 6, so the index is 1 + 48 + 30 + 3 = 82. The first
  // three fields, joined, must then read 2, 6 and 4.
  const auto& row = points[1 + (2 - 1) * 48 + (6 - 1) * 6 + (4 - 1)];  // source 2, pass 6, point 4
  EXPECT_EQ(row[0] + row[1] + row[2], "264");
  EXPECT_EQ(bits(parse_double(row[28])), bits(seen.sources[1].pass(6).A(4)));
  const auto sources = read_csv("csv/sources.csv");
  // Row 0 is the header, so row 3 is source 3.
  EXPECT_EQ(bits(parse_double(sources[3][7])), bits(st.SACT(3)));

  // The folder is left before it is removed, so that the process does not stay in a directory that
  // is gone.
  fs::current_path(old);
  fs::remove_all(dir);
}

// The per-source results of two sources with values set by the test;
// everything else is harmless.
std::unique_ptr<zeplix::SourceSummary> two_sources() {
  // Equal kB values, equal activities and zero slopes mean that a case only has to alter the one
  // quantity it is about.
  auto st = std::make_unique<zeplix::SourceSummary>();
  for (int IS = 1; IS <= 2; ++IS) {
    st->SKB(IS) = 0.01;
    st->SIGMAK(IS) = 0.001;
    st->SSIGMA(IS) = 0.5;
    st->TDCRM(IS) = 0.6;
    for (int K = 1; K <= 8; ++K) {
      st->ACT(K, IS) = 100.0;
      st->SIGMA(K, IS) = 0.5;
      st->AQ(K, IS) = 0.0;
      st->SIGAX(K, IS) = 1.0;
    }
  }
  return st;
}

// The result refers into the vector passed in, which must outlive it. A missing name throws, and
// the test fails with that name instead of reading a wrong entry.
const zeplix::Conclusion& find(const std::vector<zeplix::Conclusion>& all, const std::string& name) {
  for (const zeplix::Conclusion& c : all)
    if (c.name == name) return c;
  throw std::runtime_error("no conclusion " + name);
}

// Each conclusion at its threshold and just past it, with inputs built from
// the export's thresholds: the report must draw it exactly where the export
// says the threshold is.
TEST(Export, ConclusionsAreTheReportsAtTheirThresholds) {
  using T = zeplix::ConclusionThresholds;
  // One part in 1e9 is small against any threshold but large against the rounding of the
  // arithmetic on both sides. The kB limits are compared directly, so there std::nextafter can
  // step by a single representable value.
  constexpr double up = 1 + 1e-9, down = 1 - 1e-9;
  // set is a plain function pointer, so its lambdas cannot capture; they get by with the alias T
  // and the constexpr factors. The order in sources counts, as the vectors are compared element by
  // element.
  struct Case {
    const char* what;
    void (*set)(zeplix::SourceSummary&);
    const char* name;
    bool flag;
    std::vector<int> sources;
  };
  // A kB limit belongs to the flagged side: the value at the limit raises the flag, its neighbour
  // does not. The spread conclusions name their two sources lower value first, raised or not:
  // lowering the activity of source 2 gives {2, 1}, lowering that of source 1 gives {1, 2}. The
  // others name no source when they are not raised.
  const std::vector<Case> cases = {
      {"kB at the low threshold", [](zeplix::SourceSummary& s) { s.SKB(2) = T::kb_too_low; },
       "kb_too_low", true, {2}},
      {"kB just above it",
       [](zeplix::SourceSummary& s) { s.SKB(2) = std::nextafter(T::kb_too_low, 1.0); }, "kb_too_low",
       false, {}},
      {"kB at the high threshold", [](zeplix::SourceSummary& s) { s.SKB(1) = T::kb_too_high; },
       "kb_too_high", true, {1}},
      {"kB just below it",
       [](zeplix::SourceSummary& s) { s.SKB(1) = std::nextafter(T::kb_too_high, 0.0); }, "kb_too_high",
       false, {}},
      {"slopes of both signs past the threshold",
       [](zeplix::SourceSummary& s) {
         // The slope counts by its size, so a negative one past the threshold is flagged like a
         // positive one.
         s.AQ(6, 1) = -T::slope_too_inclined * up;
         s.AQ(6, 2) = T::slope_too_inclined * up;
       },
       "slope_too_inclined", true, {1, 2}},
      {"slope just short of it",
       [](zeplix::SourceSummary& s) { s.AQ(6, 2) = T::slope_too_inclined * down; }, "slope_too_inclined",
       false, {}},
      {"activities spread just past the threshold",
       [](zeplix::SourceSummary& s) { s.ACT(6, 2) = 100.0 * (1 - T::activity_spread / 100 * up); },
       "activity_spread", true, {2, 1}},
      {"activities spread just short of it",
       [](zeplix::SourceSummary& s) { s.ACT(6, 1) = 100.0 * (1 - T::activity_spread / 100 * down); },
       "activity_spread", false, {1, 2}},
      {"kB values spread just past the threshold",
       [](zeplix::SourceSummary& s) { s.SKB(1) = 0.01 * (1 - T::kb_spread / 100 * up); }, "kb_spread",
       true, {1, 2}},
      {"kB values spread just short of it",
       [](zeplix::SourceSummary& s) { s.SKB(2) = 0.01 * (1 - T::kb_spread / 100 * down); }, "kb_spread",
       false, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh values, so no alteration carries over to the next.
    auto st = two_sources();
    c.set(*st);
    const auto all =
        zeplix::export_conclusions(zeplix::draw_conclusions(2, st->SKB, st->ACT, st->AQ));
    // A conclusion that is not raised is still listed, with its flag false, so the count stays at
    // five in each case.
    ASSERT_EQ(all.size(), 5u);
    const zeplix::Conclusion& x = find(all, c.name);
    EXPECT_EQ(x.flag, c.flag);
    EXPECT_EQ(x.sources, c.sources);
  }
}

// Bytes that are not well-formed UTF-8 are replaced one by one; the same
// text reaches every format.
TEST(Export, TextIsValidUtf8InEveryFormat) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  };
  // In UTF-8 the byte after ED may be at most 9F and the byte after F4 at most 8F, which is why ED
  // A0 80 and F4 90 80 80 fail although their lengths look right. They give three and four
  // replacements, not one each.
  const Case cases[] = {
      {"Toluene", "Toluene"},
      {"Tolu\xE4ne", "Tolu" + R + "ne"},                   // Latin-1
      {"Tolu\xC3\xA4ne", "Tolu\xC3\xA4ne"},                // UTF-8 kept
      {"\xC3", R},                                          // cut sequence
      {"\xC0\xAF", R + R},                                  // overlong form
      {"\xED\xA0\x80", R + R + R},                          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                   // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // 4 bytes kept
  };
  // None of these inputs holds a character that XML or CSV would escape or quote, so one expected
  // text serves all three functions.
  for (const Case& c : cases) {
    EXPECT_EQ(zeplix::valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(zeplix::xml_text(c.in), c.out) << c.in;
    EXPECT_EQ(zeplix::csv_field(c.in), c.out) << c.in;
  }
  // Characters that XML does not allow even when well formed.
  EXPECT_EQ(zeplix::xml_text("a\xEF\xBF\xBE" "b\x1F"), "a b ");
  // The byte is replaced and the comma still causes the quotes: both rules apply to one field.
  EXPECT_EQ(zeplix::csv_field("\xE4,b"), "\"" + R + ",b\"");
}

TEST(Export, TextAndNumbersStaySafeForTheirReaders) {
  // CSV: quoted only where needed, quotes doubled; numbers read back exactly.
  EXPECT_EQ(zeplix::csv_text("H-3"), "H-3");
  // The comma and the quotes both call for quoting. Each inner quote is doubled and the outer pair
  // added, so the field ends in three quotes.
  EXPECT_EQ(zeplix::csv_text("a, \"b\""), "\"a, \"\"b\"\"\"");
  EXPECT_EQ(zeplix::csv_text("two\nlines"), "\"two\nlines\"");
  // 0.1 and 1/3 have no exact binary form, and the two large exponents need scientific notation or
  // very long text; all must come back with the same bits.
  for (const double v : {0.1, 1.0 / 3.0, 6.02214076e23, -2.5e-300, 0.0}) {
    EXPECT_EQ(bits(parse_double(zeplix::csv_number(v))), bits(v)) << zeplix::csv_number(v);
  }
  EXPECT_EQ(zeplix::csv_number(std::nan("")), "nan");
  EXPECT_EQ(zeplix::csv_number(-std::numeric_limits<double>::infinity()), "-inf");

  // SVG text: markup characters escaped, control characters dropped.
  EXPECT_EQ(zeplix::xml_escape("<a & 'b' \"c\">\x01"), "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt; ");

  // JSON: a value that is not finite is null; bytes that are not UTF-8 are
  // replaced, so the document still parses.
  zeplix::RunResults r;
  // Efficiency mode has no measured sources, and the last check wants the key to be absent, not an
  // empty list.
  r.info.mode = zeplix::RunMode::efficiency;
  r.info.scintillator = "vial \xff\xfe glass";
  zeplix::EfficiencyRow row;
  row.table = 1;
  // JSON has no notation for NaN or infinity; written as they are, they would make the parse below
  // fail.
  row.tdcr = std::nan("");
  row.eff_d = std::numeric_limits<double>::infinity();
  r.efficiency.push_back(row);
  const Json j = Json::parse(zeplix::results_json(r));
  EXPECT_TRUE(j["efficiency_tables"][0]["rows"][0]["tdcr"].is_null());
  EXPECT_TRUE(j["efficiency_tables"][0]["rows"][0]["efficiencies"]["D"].is_null());
  EXPECT_EQ(j["input"]["scintillator"]["description"], "vial \xEF\xBF\xBD\xEF\xBF\xBD glass");
  EXPECT_FALSE(j.contains("sources"));
}

TEST(Svg, TicksAreRoundAndCoverTheRange) {
  struct Case {
    double lo, hi;
    double tlo, thi, step;
    int decimals;
  };
  // The limits are rounded outwards to multiples of the step: with 2.5, -6.1 goes down to -7.5 and
  // 8.9 up to 10. For the single value 5, 5 % either way gives 4.75 to 5.25, which the step 0.1
  // widens to 4.7 to 5.3.
  const std::vector<Case> cases = {
      {0.29, 0.64, 0.2, 0.7, 0.1, 1},
      {94.2, 105.3, 94, 106, 2, 0},
      {-6.1, 8.9, -7.5, 10.0, 2.5, 1},
      {0.0056, 0.0189, 0.0050, 0.0200, 0.0025, 4},
      {5, 5, 4.7, 5.3, 0.1, 1},  // one value: a range of 5 % around it
  };
  for (const Case& c : cases) {
    const zeplix::Ticks t = zeplix::nice_ticks(c.lo, c.hi);
    SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
    // Multiples of steps such as 0.1 are not exact in binary, so the limits and the step get a
    // tolerance; the number of decimals must match exactly.
    EXPECT_NEAR(t.lo, c.tlo, 1e-12);
    EXPECT_NEAR(t.hi, c.thi, 1e-12);
    EXPECT_NEAR(t.step, c.step, 1e-12);
    EXPECT_EQ(t.decimals, c.decimals);
  }
}

// Points 0 and 2 are finite, points 1 and 3 are not, so the line breaks between them. Point 2 has
// a NaN error but a finite y: it stays in the line, while its error must not reach the text.
TEST(Svg, PointsThatAreNotFiniteAreLeftOut) {
  zeplix::Chart c;
  zeplix::Series s;
  s.x = {0, 1, 2, 3};
  s.y = {1, std::nan(""), 2, std::numeric_limits<double>::infinity()};
  s.err = {0.1, 0.1, std::nan(""), 0.1};
  s.marker = zeplix::Marker::Circle;
  c.series.push_back(s);
  const std::string svg = zeplix::render_svg(c);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  // Two runs of finite points, so two polylines of one point each.
  std::size_t n = 0;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++n;
  EXPECT_EQ(n, 2u);
}

}  // namespace
