// The quenching options of the batch commands: what they refuse, how a run
// names them, and that a table of the model's own formula gives the model's
// activity.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line.hpp"
#include "detector/detector.hpp"
#include "scratch.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

// Built from the source directory because each test moves into a scratch directory first. The same
// string is later compared with the table's name in the run header, the JSON and the trace.
const std::string JOINED = std::string(ZEPLIX_SOURCE_DIR) + "/data/stopping-power/joined.txt";

// The base class's default list copies DONNE.TAB, BACKGR.DAT and SOURCES.DAT and makes the new
// directory the working one. A test must create this before it writes files or runs a command,
// since both use relative names.
struct Scratch : test::Scratch {
  Scratch() : test::Scratch("zeplix-quenching-") {}
};
using test::slurp;

using test::Outcome;
using test::run;

// The arguments shared by the H-3 runs; each test appends the options it is about.
const std::vector<std::string> H3 = {"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                                     "--sources", "SOURCES.DAT", "--print-option", "3", "--no-table"};

// Takes `a` by value, so H3 and the other base lists stay as they are from one case to the next.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(QuenchingOptions, Refusals) {
  Scratch scratch;
  std::ofstream("BAD.TXT") << "# E S\n1 20\n0.5 30\n";
  // Well formed but ending at 100 keV, short of the 545.9 keV endpoint of Sr-90. The report case
  // uses it too, as an input that must not be overwritten.
  std::ofstream("SHORT.TXT") << "0.1 200\n100 3\n";
  const std::vector<std::string> sr90 = {"efficiency", "-n", "Sr-90", "-s", "1"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"no such file", with(H3, {"--stopping-power", "NONE.TXT"}),
       "zeplix7: --stopping-power: \"NONE.TXT\" cannot be read"},
      {"a fault on a line", with(H3, {"--stopping-power", "BAD.TXT"}),
       "zeplix7: --stopping-power: BAD.TXT, line 3: increasing energies were expected, found \"0.5\" after 1\n"},
      {"a table that ends below the endpoint", with(sr90, {"--stopping-power", "SHORT.TXT"}),
       "zeplix7: --stopping-power: SHORT.TXT, line 2: a table up to the endpoint of the spectrum, 545.9 keV, was "
       "expected; it ends at 100 keV\n"},
      {"a wall effect neither on nor off", with(H3, {"--wall-effect", "no"}),
       "--wall-effect: \"no\" is not allowed; --wall-effect takes on or off"},
      {"the table named as the report", with(H3, {"--stopping-power", "SHORT.TXT", "--report", "SHORT.TXT"}),
       "--report: \"SHORT.TXT\" is the input file of --stopping-power"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a report left by one case would fail the existence check of the following
    // ones.
    fs::remove("CALC.RES");
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    // A part of standard error is enough; the messages that end in a newline also pin the end of
    // their line.
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists("CALC.RES"));
  }
  // The last case names this table as the report file, so the refusal has to come before the
  // report is opened for writing.
  EXPECT_EQ(slurp("SHORT.TXT"), "0.1 200\n100 3\n");
}

// The peer's joined table and no wall effect: the run header names both,
// standard error describes the table, the JSON and the CSV carry them, and
// the report has the records of the default run with other numbers.
TEST(QuenchingOptions, NamedInTheHeaderAndTheExports) {
  Scratch scratch;
  const Outcome plain = run(with(H3, {"--json", "plain.json"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Read now, because the next run writes its own CALC.RES in the same directory.
  const std::string plain_report = slurp("CALC.RES");
  const Outcome o = run(with(H3, {"--stopping-power", JOINED, "--wall-effect", "off", "--json", "r.json", "--csv", "csv"}));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string bytes = slurp(JOINED);
  // The size comes from the file itself, whereas the 25014 rows and the 3000 keV below are fixed
  // numbers that have to follow any change of the table.
  const std::string header = "  stopping_power " + JOINED + ", " + std::to_string(bytes.size()) + " bytes, SHA-256 ";
  EXPECT_NE(o.out.find(header), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\n  physics    wall effect off\n"), std::string::npos) << o.out;
  EXPECT_EQ(plain.out.find("stopping_power"), std::string::npos);
  EXPECT_EQ(plain.out.find("physics"), std::string::npos);
  EXPECT_NE(o.err.find("zeplix7: stopping power: " + JOINED + " (SHA-256 "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("25014 rows from 0.001 to 3000 keV, linear between rows, held at 0.7 MeV/cm below 0.001 keV"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("zeplix7: wall effect: off"), std::string::npos) << o.err;

  const auto j = nlohmann::json::parse(slurp("r.json"));
  const auto& q = j["input"]["quenching"];
  EXPECT_EQ(q["stopping_power"], "table");
  EXPECT_EQ(q["stopping_power_table"]["name"], JOINED);
  EXPECT_EQ(q["stopping_power_table"]["rows"], 25014);
  EXPECT_EQ(q["stopping_power_table"]["last_energy_keV"], 3000.0);
  EXPECT_EQ(q["wall_effect"], false);
  // The position of the table among the input files is left open: one entry must match in role,
  // name, size and digest together.
  bool traced = false;
  for (const auto& f : j["trace"]["input_files"])
    traced = traced || (f["role"] == "stopping_power" && f["name"] == JOINED && f["size_bytes"] == bytes.size() &&
                        f["sha256"] == q["stopping_power_table"]["sha256"]);
  EXPECT_TRUE(traced);
  // `auto` copies the object out of the temporary document; a reference would dangle after this
  // statement.
  const auto p = nlohmann::json::parse(slurp("plain.json"))["input"]["quenching"];
  // The whole object is compared, so a key added to the export fails here until it is listed.
  EXPECT_EQ(p, nlohmann::json::parse(R"({"stopping_power": "formula", "stopping_power_table": null,
                                         "wall_effect": true, "quenched_energy": "edge"})"));
  const std::string csv = slurp("csv/run.csv");
  // The newlines on both sides make this a match of a complete CSV row, not of part of a longer
  // key or value.
  EXPECT_NE(csv.find("\nstopping_power,table\n"), std::string::npos);
  EXPECT_NE(csv.find("\nstopping_power_rows,25014\n"), std::string::npos);
  EXPECT_NE(csv.find("\nwall_effect,off\n"), std::string::npos);

  const std::string report = slurp("CALC.RES");
  EXPECT_NE(report, plain_report);
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(report), lines(plain_report));
}

// The quenching rules: each is named on standard error, in the run header
// and in the exports, and gives the records of the default run with other
// numbers; a rule that is not one of the three is refused by name.
TEST(QuenchingOptions, Rules) {
  Scratch scratch;
  const Outcome plain = run(H3);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plain_report = slurp("CALC.RES");
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  // The third rule, edge, is the default and is checked after the loop, where the report must be
  // equal instead of different.
  const struct {
    const char* rule;
    const char* header;
    const char* told;
  } rules[] = {
      {"centre", "quenched energy at the bin centres", "every electron of a bin gets the quenched energy of the bin's centre"},
      {"exact", "quenched energy exact at the Simpson points", "each of the five Simpson points of a bin gets"},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(r.rule);
    const Outcome o = run(with(H3, {"--quenching", r.rule, "--json", "r.json"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(std::string("\n  physics    ") + r.header + "\n"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(std::string("zeplix7: quenching: ") + r.told), std::string::npos) << o.err;
    EXPECT_EQ(nlohmann::json::parse(slurp("r.json"))["input"]["quenching"]["quenched_energy"], r.rule);
    const std::string report = slurp("CALC.RES");
    EXPECT_NE(report, plain_report);
    EXPECT_EQ(lines(report), lines(plain_report));
  }
  // Naming the default rule must change nothing: the report is the same byte for byte, and
  // standard error gains no line about quenching.
  const Outcome edge = run(with(H3, {"--quenching", "edge"}));
  EXPECT_EQ(edge.status, 0);
  EXPECT_EQ(slurp("CALC.RES"), plain_report);
  EXPECT_EQ(edge.err, plain.err);
  const Outcome bad = run(with(H3, {"--quenching", "middle"}));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--quenching"), std::string::npos) << bad.err;
}

// A table of the model's own Bethe formula for the first scintillator, from
// 0.1 keV in steps of a factor 1.002, analyses the example H-3 measurement to
// the model's activity and kB within 1e-5: the quenching tables agree to 2e-7.
TEST(QuenchingOptions, TableOfTheFormulaGivesTheModelsActivity) {
  Scratch scratch;
  {
    std::ofstream f("FORMULA.TXT");
    // Two numbers of at most 24 characters each, a space, a newline and the final null take 51
    // bytes, so no row is cut.
    char row[80];
    // About 2760 rows, the last within a factor 1.002 of 25 keV, which is above the H-3 endpoint
    // of about 18.6 keV; a table ending below the endpoint would be refused. The enclosing block
    // closes the file before the runs.
    for (double E = 0.1; E < 25.0; E *= 1.002) {
      std::snprintf(row, sizeof row, "%.17g %.17g\n", E, stopping_power(E, 0.87f, 0.5435f, 0.0625f));
      f << row;
    }
  }
  const Outcome a = run(with(H3, {"--json", "a.json"}));
  ASSERT_EQ(a.status, 0) << a.err;
  const Outcome b = run(with(H3, {"--json", "b.json", "--stopping-power", "FORMULA.TXT"}));
  ASSERT_EQ(b.status, 0) << b.err;
  const auto ja = nlohmann::json::parse(slurp("a.json")), jb = nlohmann::json::parse(slurp("b.json"));
  const double A = ja["solution"]["activity"], B = jb["solution"]["activity"];
  // The tolerance is relative: for an activity of 100 it would be 0.001.
  EXPECT_NEAR(B, A, 1e-5 * A);
  // Both runs read the same SOURCES.DAT, so an index stands for the same source in both documents.
  for (std::size_t s = 0; s < ja["sources"].size(); ++s) {
    const double ka = ja["sources"][s]["kb"], kb = jb["sources"][s]["kb"];
    EXPECT_NEAR(kb, ka, 1e-5 * ka) << s;
  }
}

}  // namespace
}  // namespace zeplix
