// Results at the seams between features, as the real program gives them:
// each correction of the import made once whatever becomes of the files
// beside a measurement, counts that no counter registers refused or
// warned, the one verdict on results on every path (the fixed kB, the
// budget, the efficiency tables), and numbers bounded where they are read.
// Each case runs the program in a fresh directory and checks how it ends
// and what it says.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.hpp"

namespace zeplix::hardening {
namespace {

Outcome zeplix7(const WorkDir& d, std::vector<std::string> args, double limit = 60) {
  RunSetup run;
  run.args = std::move(args);
  run.limit_seconds = limit;
  return run_program(d, run);
}

// A simulated H-3 measurement of one source decaying with a half-life of
// 6000 s, as counter files, imported with the decay correction to
// 2026-12-22T08:00:00Z into S.DAT and B.DAT (each with its run table).
void imported(const WorkDir& d) {
  d.copy_example("DONNE.TAB");
  RunSetup g;
  g.binary = generator_binary();
  g.args = {"--library", "DONNE.TAB", "--sources", "1", "--points", "6", "--time", "600", "--half-life", "6000",
            "--counter-dir", "cf"};
  const Outcome o = run_program(d, g);
  ASSERT_EQ(o.status, 0) << describe(o);
  const Outcome i = zeplix7(d, {"import", "cf/import.toml", "--sources", "S.DAT", "--background", "B.DAT"});
  ASSERT_EQ(i.status, 0) << describe(i);
}

// The budget of that measurement, with the same reference time and
// half-life and the start of its source.
const std::string DECAY_BUDGET =
    "reference_time = 2026-12-22T08:00:00Z\n[half_life]\nvalue = 6000\nuncertainty = 0\nunit = \"s\"\n"
    "[[source]]\nstart = 2026-12-22T08:00:00Z\n";

// The line of `text` that starts with `key`, with `key` replaced.
std::string with_line(const std::string& text, const std::string& key, const std::string& line) {
  const std::size_t at = text.find("\n" + key);
  if (at == std::string::npos) return text;
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + line + text.substr(end);
}

// The examples' records with channel J (1 AB ... 5 D) of the records of
// the points `points` (all when empty) set to `f` of the record.
std::string examples_with(const std::string& file, int J, const std::function<long long(const long long*)>& f,
                          const std::set<int>& points = {}) {
  std::istringstream in(example(file));
  std::ostringstream out;
  int no = 0, records = 0, NR = 3;
  for (std::string line; std::getline(in, line);) {
    std::istringstream counts(line);
    long long c[5];
    ++no;
    if (no == 7) {
      double t = 0;
      std::istringstream(line) >> t >> NR;
    }
    if (no > 7 && counts >> c[0] >> c[1] >> c[2] >> c[3] >> c[4]) {
      const int point = records++ / NR % 6 + 1;
      if (points.empty() || points.count(point)) c[J - 1] = f(c);
      out << ' ' << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << '\n';
    } else {
      out << line << '\n';
    }
  }
  return out.str();
}

void examples(const WorkDir& d) {
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"}) d.copy_example(f);
}

struct Case {
  const char* name;
  std::function<void(const WorkDir&)> files;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out, err;  // parts of standard output and of standard error
  std::string code;                   // a warning code of r.json (given by args); empty: none
};

const std::vector<std::string> EXAMPLES_RUN = {"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                                               "--sources", "SOURCES.DAT", "--no-table"};
const std::vector<std::string> IMPORTED_RUN = {"activity", "-n", "H-3", "-s", "1", "--background", "B.DAT",
                                               "--sources", "S.DAT", "--no-table", "--budget", "b.toml"};
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Case CASES[] = {
    // Row 1: the import's decay correction is recorded in the file itself.
    {"1 run table moved away",
     [](const WorkDir& d) {
       imported(d);
       d.write("b.toml", DECAY_BUDGET);
       std::rename((d.path() + "/S.DAT.runs.csv").c_str(), (d.path() + "/moved.csv").c_str());
     },
     IMPORTED_RUN, 0,
     {"note: the rates were corrected for decay at import, to 2026-12-22T08:00:00Z (the sources file's "
      "description line): the budget's own decay factor is 1",
      "decay-corrected at import)"},
     {}, ""},
    {"1 a blank added to line 2",
     [](const WorkDir& d) {
       imported(d);
       d.write("b.toml", DECAY_BUDGET);
       std::string s = *d.read("S.DAT");
       s.insert(s.find('\n', s.find('\n') + 1), " ");
       d.write("S.DAT", s);
     },
     IMPORTED_RUN, 2, {},
     {"zeplix7: S.DAT.runs.csv is refused: it is the run table beside S.DAT (another file): it names the SHA-256 "},
     ""},
    // Row 3: a triple is always also a double.
    {"3 counter file of T above AB",
     [](const WorkDir& d) {
       imported(d);
       std::string f = *d.read("cf/s01_p02_r01.txt");
       const std::size_t t = f.find("Counts_ABC_N1,") + 14;
       const long long T = std::stoll(f.substr(t));
       f = with_line(f, "Counts_AB_N1,", "Counts_AB_N1," + std::to_string(T - 7));
       f = with_line(f, "CPS_AB_N1,", "");  // the rate block's AB left out (a line of no key)
       f.erase(f.find("\n\n"), 1);
       d.write("cf/s01_p02_r01.txt", f);
     },
     {"import", "cf/import.toml", "--sources", "S2.DAT", "--background", "B2.DAT"}, 2, {},
     {"cf/s01_p02_r01.txt (source 1, point 2, repetition 1): the triple count ",
      " (every triple coincidence is also a double one)\nNothing is written."},
     ""},
    {"3 measurement of T = 1.5 AB at point 2",
     [](const WorkDir& d) {
       examples(d);
       d.write("SOURCES.DAT", examples_with("SOURCES.DAT", 4, [](const long long* c) { return c[0] * 3 / 2; }, {2}));
     },
     with(EXAMPLES_RUN, {"--json", "r.json"}), 8,
     {"warning: point 2: the net triple rate ", "warning: point 2: the TDCR T/D = "}, {}, "triple_above_double"},
    // Row 4: the fixed kB through the same verdict.
    {"4 fixed kB, T = 1.5 AB at point 1",
     [](const WorkDir& d) {
       examples(d);
       d.write("SOURCES.DAT", examples_with("SOURCES.DAT", 4, [](const long long* c) { return c[0] * 3 / 2; }, {1}));
       d.write("b.toml", "reference_time = 2026-12-22\n");
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml", "--fixed-kb", "0.0105", "--kb-uncertainty", "0.001"}), 8, {},
     {"zeplix7: warning: SOURCES.DAT, source 1, point 1: the net triple rate",
      "zeplix7: no uncertainty budget: the analysis failed: source 1: the search of point 1 stopped at its step "
      "limit (500 steps) at the source's kB"},
     ""},
    {"4 fixed kB, background 2000 x at point 3",
     [](const WorkDir& d) {
       examples(d);
       for (int J = 1; J <= 5; ++J)
         d.write("BACKGR.DAT", examples_with(J == 1 ? "BACKGR.DAT" : "BACKGR.DAT", J,
                                             [J](const long long* c) { return c[J - 1] * 2000; }, {3}));
       d.write("b.toml", "reference_time = 2026-12-22\n");
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml", "--fixed-kb", "0.0105", "--kb-uncertainty", "0.001"}), 8, {},
     {"zeplix7: no uncertainty budget: the analysis failed: source 1: net rates not above zero at point 3"}, ""},
    // Row 5: no converged search, no result.
    {"5 T = 1.2 AB at every point",
     [](const WorkDir& d) {
       examples(d);
       d.write("SOURCES.DAT", examples_with("SOURCES.DAT", 4, [](const long long* c) { return c[0] * 6 / 5; }));
     },
     with(EXAMPLES_RUN, {"--json", "r.json"}), 8,
     {"failed: the search of points 1, 2, 3, 4, 5 and 6 stopped at its step limit (500 steps) at the source's kB",
      "the kB of zero slope comes from trial passes whose searches stopped at their step limit",
      "FAILED ANALYSIS"},
     {}, "kb_from_unconverged_passes"},
    // Row 6: efficiency tables of no number.
    {"6 ETA0 of 1e-17", examples, {"efficiency", "-n", "H-3", "-s", "1", "--eta0", "1e-17"}, 8,
     {"failed: efficiency table 2, rows 1 to 5: no finite TDCR or efficiency", "exit status 8"}, {}, ""},
    {"6 stopping power of 1e-300 MeV/cm",
     [](const WorkDir& d) {
       examples(d);
       d.write("sp.txt", "1 1e-300\n10 1e-300\n100 1e-300\n1000 1e-300\n");
     },
     {"efficiency", "-n", "H-3", "-s", "1", "--stopping-power", "sp.txt"}, 8,
     {"failed: efficiency table 1, rows 1 to 110: no finite TDCR or efficiency"}, {}, ""},
    {"6 endpoint of 0",
     [](const WorkDir& d) {
       std::string lib = example("DONNE.TAB");
       lib.replace(lib.find("3. 1. -1 18.591"), 15, "3. 1. -1 0");
       d.write("DONNE.TAB", lib);
     },
     {"efficiency", "-n", "H-3", "-s", "1"}, 8, {"failed: efficiency table 1, rows 1 to 110"}, {}, ""},
    // Row 9: counts bounded where they are read; no draw without a bound.
    {"9 run table of counts_AB 1e300",
     [](const WorkDir& d) {
       imported(d);
       d.write("b.toml", "reference_time = 2026-12-22T08:00:00Z\n");
       std::string t = *d.read("S.DAT.runs.csv");
       // The first row's counts_AB, the twelfth cell.
       std::size_t at = t.find("\n1,1,1,") + 1;
       for (int c = 0; c < 11; ++c) at = t.find(',', at) + 1;
       t.replace(at, t.find(',', at) - at, "1e300");
       d.write("S.DAT.runs.csv", t);
     },
     with(IMPORTED_RUN, {"--monte-carlo", "100"}), 2, {},
     {"S.DAT.runs.csv is refused", "counts_AB: expected at most 1e12 counts (what a counter registers in one run), "
                                   "found \"1e300\""},
     ""},
    // Row 12: ranges in UTC, negative draws, times a counter registers.
    {"12 reference time before 1900 in UTC",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml", "reference_time = 1900-01-01T00:00:00+01:00\n");
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml"}), 2, {},
     {"b.toml, reference_time: the year of 1899-12-31T23:00:00Z (in UTC, after its offset) is not from 1900 to 2199"},
     ""},
    {"12 Monte Carlo of relative uncertainties of 1",
     [](const WorkDir& d) {
       examples(d);
       d.write("b.toml",
               "reference_time = 2026-12-22\n[relative_uncertainty]\nbalance = 1\nlive_time = 1\npreparation = 1\n");
     },
     with(EXAMPLES_RUN, {"--budget", "b.toml", "--monte-carlo", "200"}), 0, {},
     {" Monte Carlo draws give an activity below zero: the input uncertainties are too large"}, ""},
    {"12 counting time of 1e-30 s",
     [](const WorkDir& d) {
       examples(d);
       std::string s = *d.read("SOURCES.DAT");
       const std::size_t line7 = [&] {
         std::size_t at = 0;
         for (int i = 0; i < 6; ++i) at = s.find('\n', at) + 1;
         return at;
       }();
       s.replace(line7, s.find(' ', line7 + 1) - line7, "1e-30");
       d.write("SOURCES.DAT", s);
     },
     EXAMPLES_RUN, 2, {},
     {"SOURCES.DAT is refused: source 1 has a counting time of 1e-30 s (at least 0.001 s, the shortest run a "
      "counter registers)"},
     ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Seams : public ::testing::TestWithParam<Case> {};

TEST_P(Seams, EndWithTheirStatusAndSayWhy) {
  const Case& c = GetParam();
  WorkDir dir;
  c.files(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const Outcome o = zeplix7(dir, c.args);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, c.status) << describe(o) << "\n" << o.console;
  for (const std::string& t : c.out) EXPECT_NE(o.console.find(t), std::string::npos) << t << "\n" << o.console;
  for (const std::string& t : c.err) EXPECT_NE(o.errors.find(t), std::string::npos) << t << "\n" << o.errors;
  if (!c.code.empty()) {
    const std::optional<std::string> json = dir.read("r.json");
    ASSERT_TRUE(json) << describe(o);
    EXPECT_TRUE(warning_codes(*json).count(c.code)) << *json;
  }
}

INSTANTIATE_TEST_SUITE_P(Issue30, Seams, ::testing::ValuesIn(CASES), [](const ::testing::TestParamInfo<Case>& i) {
  std::string n;
  for (const char ch : std::string(i.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// Row 1 in numbers: with the run table moved away the budget's solution is
// the report's (the import corrected it once), not the report's corrected
// again by the decay factor of the budget file.
TEST(Seams, ADecayCorrectedMeasurementIsCorrectedOnce) {
  WorkDir d;
  imported(d);
  d.write("b.toml", DECAY_BUDGET);
  std::rename((d.path() + "/S.DAT.runs.csv").c_str(), (d.path() + "/moved.csv").c_str());
  const Outcome o = zeplix7(d, with(IMPORTED_RUN, {"--budget-json", "b.json"}));
  ASSERT_EQ(o.status, 0) << describe(o);
  const nlohmann::json b = nlohmann::json::parse(*d.read("b.json"));
  const double report = b.at("report").at("activity"), budget = b.at("combined").at("activity");
  EXPECT_NEAR(budget, report, 1e-9 * report) << o.console;
  for (const auto& s : b.at("sources")) EXPECT_EQ(s.at("decay_factor").get<double>(), 1.0);
}

}  // namespace
}  // namespace zeplix::hardening
