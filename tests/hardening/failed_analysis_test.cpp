// Results that are not results, and numbers that are not numbers, as a new
// user meets them: each case runs the real program on a small measurement
// and checks how the run ends (a failed analysis ends with status 8, a
// refused input with 2, a plausibility warning leaves 0), the text that says
// why, and the warning code of the JSON export.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

// Records of one source's file: NP points of NR repetitions, each a line
// of five counts.
std::string source_file(const std::string& nuclide, int NP, const std::string& times, int NR,
                        const std::vector<std::string>& records) {
  std::ostringstream s;
  s << "S.DAT\n" << nuclide << std::string(9 - nuclide.size(), ' ') << "22-DEC-2026\nfixture\n1 " << NP
    << "\n20.0000\n" << times << "\n100.000000 " << NR << "\n";
  for (const std::string& r : records) s << ' ' << r << '\n';
  return s.str();
}

// The examples' background with every count times `factor`.
std::string scaled_background(int factor) {
  std::istringstream in(example("BACKGR.DAT"));
  std::ostringstream out;
  int no = 0;
  for (std::string line; std::getline(in, line);) {
    if (++no > 7) {
      std::istringstream counts(line);
      for (long long c; counts >> c;) out << ' ' << c * factor;
      out << '\n';
    } else {
      out << line << '\n';
    }
  }
  return out.str();
}

// The examples' sources with the T count of every record replaced.
std::string sources_with_t(long long t) {
  std::istringstream in(example("SOURCES.DAT"));
  std::ostringstream out;
  int no = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream counts(line);
    long long c[5];
    if (++no > 7 && counts >> c[0] >> c[1] >> c[2] >> c[3] >> c[4])
      out << ' ' << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << t << ' ' << c[4] << '\n';
    else
      out << line << '\n';
  }
  return out.str();
}

// The examples' library with the first scintillator's mean excitation
// energy typed in eV.
std::string library_in_ev() {
  std::string lib = example("DONNE.TAB");
  const std::string from = "1.30 1.88 0.87 0.5435 0.0625", to = "1.30 1.88 0.87 0.5435 64";
  lib.replace(lib.find(from), from.size(), to);
  return lib;
}

// A budget for the three sources of the examples.
std::string budget(const std::string& reference, const std::string& half_life, const std::string& sources) {
  return "reference_time = " + reference + "\n" + half_life + sources;
}
std::string three_sources(const std::string& table) { return table + table + table; }

struct Case {
  const char* name;
  std::function<void(const WorkDir&)> files;
  std::vector<std::string> args;  // after "activity -n NUCLIDE -s 1"
  int status;
  std::string text;               // on standard output (8, 0) or standard error (2)
  std::string code;               // a warning code of --json r.json; empty: no JSON
  const char* nuclide = "H-3";
};

const std::vector<std::string> EXAMPLES_RUN = {"--background", "BACKGR.DAT", "--sources", "SOURCES.DAT"};
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void examples(const WorkDir& d) {
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"}) d.copy_example(f);
}

// A measurement of a far higher endpoint (Y-90), its line 2 naming H-3:
// counter files imported as H-3 that the H-3 model cannot fit.
void high_endpoint_as_h3(const WorkDir& d) {
  d.copy_example("DONNE.TAB");
  RunSetup g;
  g.binary = generator_binary();
  g.args = {"--nuclide", "Y-90", "--sources", "1", "--points", "4", "--seed", "3",
            "--source", "Y.DAT", "--background", "YB.DAT"};
  const Outcome o = run_program(d, g);
  ASSERT_EQ(o.status, 0) << describe(o);
  std::string y = *d.read("Y.DAT");
  y.replace(y.find("Y-90 "), 5, "H-3  ");
  d.write("Y.DAT", y);
}

// Three counting points of one source at one TDCR.
void one_tdcr(const WorkDir& d, const std::string& record) {
  d.copy_example("DONNE.TAB");
  d.write("S.DAT", source_file("H-3", 3, "4.000 3.000 2.000", 1, {record, record, record}));
}

std::string spectrum_of(const std::string& lines) { return "# a plain table\n" + lines; }

const Case CASES[] = {
    // 1: a source that is no pure beta emitter of the model.
    {"1 high endpoint analysed as H-3", high_endpoint_as_h3, {"--background", "YB.DAT", "--sources", "Y.DAT"}, 8,
     "lies outside any physical range (0 to 0.1 cm/MeV)", "kb_unphysical"},
    // 2: degenerate regressions.
    {"2 three identical points", [](const WorkDir& d) { one_tdcr(d, "101794 101878 103569 86109 135023"); },
     {"--no-background", "--sources", "S.DAT"}, 8, "failed: a degenerate regression: all 3 points at one TDCR",
     "degenerate_regression"},
    {"2 TDCR = 1", [](const WorkDir& d) { one_tdcr(d, "100000 100000 100000 100000 100000"); },
     {"--no-background", "--sources", "S.DAT"}, 8, "all 3 points at one TDCR (1)", "degenerate_regression"},
    {"2 records of 1 count", [](const WorkDir& d) { one_tdcr(d, "1 1 1 1 1"); },
     {"--no-background", "--sources", "S.DAT"}, 8, "all 3 points at one TDCR", "degenerate_regression"},
    // 3: net rates below zero.
    {"3 background counts x1000",
     [](const WorkDir& d) {
       examples(d);
       d.write("BACKGR.DAT", scaled_background(1000));
     },
     EXAMPLES_RUN, 8, "failed: net rates not above zero at points 1, 2, 3, 4, 5 and 6", "net_rate_not_positive"},
    {"3 T of 1 count",
     [](const WorkDir& d) {
       examples(d);
       d.write("SOURCES.DAT", sources_with_t(1));
     },
     EXAMPLES_RUN, 8, "point 1: net rate not above zero (T ", "net_rates_not_positive"},
    // 4: no budget for a result that is none.
    {"4 budget and Monte Carlo of a NaN result",
     [](const WorkDir& d) {
       one_tdcr(d, "101794 101878 103569 86109 135023");
       d.write("b.toml", "reference_time = 2026-12-22\n");
     },
     {"--no-background", "--sources", "S.DAT", "--budget", "b.toml", "--monte-carlo", "100"}, 8,
     "zeplix7: no uncertainty budget and no Monte Carlo: the analysis failed", "analysis_failed"},
    {"4 fixed-kB budget of net rates below zero",
     [](const WorkDir& d) {
       examples(d);
       d.write("BACKGR.DAT", scaled_background(1000));
       d.write("b.toml", "reference_time = 2026-12-22\n");
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml", "--fixed-kb", "0.0105", "--monte-carlo", "100"}), 8,
     "zeplix7: no uncertainty budget and no Monte Carlo: the analysis failed: source 1: net rates not above zero at "
     "points 1, 2, 3, 4, 5 and 6",
     ""},
    {"4 fixed-kB budget of a point without counts",
     [](const WorkDir& d) {
       d.copy_example("DONNE.TAB");
       d.write("S.DAT", source_file("H-3", 2, "4.000 3.000", 1, {"101794 101878 103569 86109 135023", "0 0 0 0 0"}));
       d.write("b.toml", "reference_time = 2026-12-22\n");
     },
     {"--no-background", "--sources", "S.DAT", "--budget", "b.toml", "--fixed-kb", "0.0105"}, 2,
     "zeplix7: S.DAT is refused: source 1, point 2 has a net rate of zero in channel AB (it must not be zero)", ""},
    // 5: numbers of the budget and the options, in range after their units.
    {"5 half-life of 1e308 a",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml", budget("2026-12-22", "[half_life]\nvalue = 1e308\nuncertainty = 0\nunit = \"a\"\n",
                                three_sources("[[source]]\nstart = 2026-12-22T08:00:00Z\n")));
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml"}), 2,
     "b.toml, half_life.value: 1e+308 a is inf s, not a half-life from 1 s to 1e+20 a", ""},
    {"5 half-life of 1 s",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml", budget("2026-12-22T08:00:00Z", "[half_life]\nvalue = 1\nuncertainty = 0\nunit = \"s\"\n",
                                three_sources("[[source]]\nstart = 2026-12-22T08:00:00Z\n")));
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml"}), 2,
     "b.toml, source[1]: its counting interval (1800 s, points x repetitions x counting time) spans 1800 half-lives",
     ""},
    {"5 --fixed-kb nan", examples, with(EXAMPLES_RUN, {"--budget", "b.toml", "--fixed-kb", "nan"}), 2,
     "--fixed-kb: \"nan\" is not allowed; --fixed-kb takes a finite kB from 0 to 0.1 cm/MeV", ""},
    {"5 --kb-uncertainty nan", examples,
     with(EXAMPLES_RUN, {"--budget", "b.toml", "--fixed-kb", "0.01", "--kb-uncertainty", "nan"}), 2,
     "--kb-uncertainty: \"nan\" is not allowed; --kb-uncertainty takes a finite standard uncertainty from 0 to 0.1",
     ""},
    {"5 duration of 1e308 s",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml", budget("2026-12-22", "", three_sources("[[source]]\nduration = 1e308\n")));
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml"}), 2,
     "b.toml, source[1].duration: 1e+308 s is not a counting interval above 0 and at most a year", ""},
    {"5 reference year 9999 for H-3",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml", budget("9999-12-22", "[half_life]\nvalue = 12.32\nuncertainty = 0.02\nunit = \"a\"\n",
                                three_sources("[[source]]\nstart = 2026-12-22T08:00:00Z\n")));
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml"}), 2, "b.toml, reference_time: the year of 9999-12-22T00:00:00Z (in UTC, after its offset) is not from 1900 to 2199",
     ""},
    // 6: spectra and mixtures.
    {"6 a density of 1e308",
     [](const WorkDir& d) {
       examples(d);
       d.write("H3.txt", spectrum_of("0 1\n1 1e308\n18.591 0\n"));
     },
     with(EXAMPLES_RUN, {"--spectrum", "H3.txt"}), 2, "H3.txt, line 3: a density of at most 1e+30 was expected", ""},
    {"6 every density 1.7e308",
     [](const WorkDir& d) {
       examples(d);
       d.write("H3.txt", spectrum_of("0 1.7e308\n1 1.7e308\n18.591 0\n"));
     },
     with(EXAMPLES_RUN, {"--spectrum", "H3.txt"}), 2, "H3.txt, line 2: a density of at most 1e+30 was expected", ""},
    {"6 an endpoint of 1e-6 keV",
     [](const WorkDir& d) {
       examples(d);
       d.write("H3.txt", spectrum_of("0 1\n1e-6 0\n"));
     },
     with(EXAMPLES_RUN, {"--spectrum", "H3.txt"}), 2,
     "H3.txt, line 3: an endpoint from 1 to 15000 keV was expected, found 1e-06 keV", ""},
    {"6 an endpoint of 1e30 keV",
     [](const WorkDir& d) {
       examples(d);
       d.write("H3.txt", spectrum_of("0 1\n1e30 0\n"));
     },
     with(EXAMPLES_RUN, {"--spectrum", "H3.txt"}), 2, "an endpoint from 1 to 15000 keV was expected, found 1e+30 keV",
     ""},
    {"6 mixture weights 1e-200 and 1e200", examples, {"--no-background", "--sources", "SOURCES.DAT", "--mixture", "Sr-90:1e-200,Y-90:1e200"},
     2, "--mixture: a weight from 1e-06 to 1e+06 was expected after \"Sr-90:\", found \"1e-200\"", "", "Sr-90"},
    // 7: too few draws; few draws are warned.
    {"7 --monte-carlo 1", examples, with(EXAMPLES_RUN, {"--budget", "b.toml", "--monte-carlo", "1"}), 2,
     "--monte-carlo: \"1\" is not allowed; --monte-carlo takes a whole number of draws from 100 to 10000000, or auto", ""},
    {"7 --monte-carlo 100 warns",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml", "reference_time = 2026-12-22\n");
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml", "--fixed-kb", "0.0105", "--monte-carlo", "100"}), 0,
     "zeplix7: warning: --monte-carlo 100: fewer than 10000 draws", ""},
    // 8, 9: plausibility.
    {"8 mean excitation energy in eV",
     [](const WorkDir& d) {
       examples(d);
       d.write("DONNE.TAB", library_in_ev());
     },
     // Read as 64 keV, the quenching leaves no figures of merit that fit:
     // the searches stop at their step limit, and the result is none.
     EXAMPLES_RUN, 8, "warning: DONNE.TAB, Toluene-based cocktail, 10 ml in a 20 ml glass vial: the mean excitation energy 64 keV",
     "implausible_mean_excitation_energy"},
    {"9 C-14 files analysed as H-3",
     [](const WorkDir& d) {
       d.copy_example("DONNE.TAB");
       RunSetup g;
       g.binary = generator_binary();
       g.args = {"--nuclide", "C-14", "--sources", "1", "--points", "4", "--seed", "9", "--source", "C.DAT",
                 "--background", "CB.DAT"};
       const Outcome o = run_program(d, g);
       ASSERT_EQ(o.status, 0) << describe(o);
     },
     {"--background", "CB.DAT", "--sources", "C.DAT"}, 0, "warning: C.DAT: line 2 names C-14, but the run analyses it as H-3",
     "radionuclide_mismatch"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FailedAnalysis : public ::testing::TestWithParam<Case> {};

TEST_P(FailedAnalysis, EndsWithItsStatusAndSaysWhy) {
  const Case& c = GetParam();
  WorkDir dir;
  c.files(dir);
  if (::testing::Test::HasFatalFailure()) return;
  RunSetup run;
  run.args = {"activity", "-n", c.nuclide, "-s", "1", "--threads", "2"};
  run.args.insert(run.args.end(), c.args.begin(), c.args.end());
  if (!c.code.empty()) run.args.insert(run.args.end(), {"--json", "r.json"});
  run.limit_seconds = 120;
  const Outcome o = run_program(dir, run);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, c.status) << describe(o) << "\n" << o.console;
  const std::string& where = c.status == 2 || c.text.rfind("zeplix7: ", 0) == 0 ? o.errors : o.console;
  EXPECT_NE(where.find(c.text), std::string::npos) << "wanted: " << c.text << "\nstdout:\n" << o.console
                                                   << "\nstderr:\n" << o.errors;
  if (c.status == 8) {
    // The fixed-kB budget has no dialog and no summary of its own.
    if (!c.code.empty()) {
      EXPECT_NE(o.console.find("FAILED ANALYSIS"), std::string::npos) << o.console;
    }
    // No standard uncertainty of 0 for a value that is no number.
    EXPECT_EQ(o.console.find("combined standard uncertainty"), std::string::npos) << o.console;
  }
  if (!c.code.empty()) {
    const std::optional<std::string> json = dir.read("r.json");
    ASSERT_TRUE(json) << describe(o);
    EXPECT_TRUE(warning_codes(*json).count(c.code)) << *json;
    EXPECT_EQ(nlohmann::json::parse(*json).at("failed_analysis").get<bool>(), c.status == 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Issue, FailedAnalysis, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char ch : std::string(i.param.name))
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// The dialog's report and console are the same bytes whether the run is a
// failed analysis or not: the batch run of row 3 gives the dialog's report.
TEST(FailedAnalysisReport, IsTheDialogsByteForByte) {
  WorkDir dir;
  examples(dir);
  dir.write("BACKGR.DAT", scaled_background(1000));
  RunSetup batch;
  batch.args = with({"activity", "-n", "H-3", "-s", "1", "--threads", "2", "--report", "BATCH.RES",
                     "--eta0", "2.5", "--transcript", "console.txt", "--json", "r.json"},
                    EXAMPLES_RUN);
  const Outcome b = run_program(dir, batch);
  ASSERT_EQ(b.status, 8) << describe(b);
  const Outcome d = run_program(dir, example("activity.answers"), {"ZEPLIX_THREADS=2"});
  ASSERT_EQ(d.status, 0) << describe(d);
  ASSERT_TRUE(d.report);
  EXPECT_EQ(*dir.read("BATCH.RES"), *d.report);
  EXPECT_EQ(*dir.read("console.txt"), d.console);
  // The report draws no spread line for the negative spread (-36 %); the
  // export flags it by its magnitude, and the summary says so.
  EXPECT_EQ(d.report->find("SPREAD OF THE RESULTS"), std::string::npos);
  const nlohmann::json spread =
      nlohmann::json::parse(*dir.read("r.json")).at("solution").at("conclusions").at("activity_spread");
  EXPECT_TRUE(spread.at("flag").get<bool>()) << spread;
  EXPECT_NE(b.console.find("warning: the activities of the sources spread beyond the report's threshold"),
            std::string::npos)
      << b.console;
}

}  // namespace
}  // namespace zeplix::hardening

namespace zeplix::hardening {
namespace {

// An efficiency run is warned of the same library entries; read as 64 keV,
// the mean excitation energy leaves rows of no number (a negative number of
// photoelectrons), which are named, and the run fails with status 8.
TEST(FailedAnalysisEfficiency, WarnsOfTheLibraryAndNamesTheRowsOfNoNumber) {
  WorkDir dir;
  dir.write("DONNE.TAB", library_in_ev());
  RunSetup run;
  run.args = {"efficiency", "-n", "H-3", "-s", "1", "--threads", "2", "--json", "r.json"};
  const Outcome o = run_program(dir, run);
  ASSERT_EQ(o.status, 8) << describe(o);
  EXPECT_NE(o.console.find("warning: DONNE.TAB, Toluene-based cocktail, 10 ml in a 20 ml glass vial: the mean "
                           "excitation energy 64 keV"),
            std::string::npos)
      << o.console;
  EXPECT_NE(o.console.find("failed: efficiency table 1, rows 23 to 24, 67 to 68: no finite TDCR or efficiency"),
            std::string::npos)
      << o.console;
  EXPECT_FALSE(nlohmann::json::parse(*dir.read("r.json")).contains("failed_analysis"));
}

}  // namespace
}  // namespace zeplix::hardening
