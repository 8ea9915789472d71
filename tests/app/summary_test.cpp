// The answer of a batch run and its warnings: measurements generated with
// a fault each (triple counts above AB, a true kB far below the trial kB
// values, a background file with fewer points) produce their warning in the
// summary on standard output and their flag in the JSON, and a sound
// measurement produces none.
#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/command_line.hpp"
#include "app/summary.hpp"
#include "export/trace.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are, which the digest comparison needs.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh working directory holding the example library.
class Scratch {
 public:
  explicit Scratch(const std::string& name) : old_(fs::current_path()) {
    dir_ = zeplix::test::private_temp_dir("zeplix-summary-" + name + "-");
    fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / "DONNE.TAB", dir_ / "DONNE.TAB");
    fs::current_path(dir_);
  }
  ~Scratch() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path old_, dir_;
};

struct Analysis {
  int status = -1;
  std::string out, err;
  Json json;
};

// Runs the H-3 analysis in this process on the files of the current directory, so a Scratch and a
// generated measurement must be there first. Extra options go at the end of the command line.
Analysis analyse(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"zeplix7", "activity", "-n", "H-3", "-s", "1", "--background",
                                   "BACKGR.DAT", "--sources", "SOURCES.DAT", "--no-table",
                                   "--json", "r.json"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The pointers are taken only after the extra options are in: they refer to the strings of args,
  // which an insertion could move.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  zeplix::CommandLineContext context;
  context.threads = 2;
  Analysis r;
  r.status = zeplix::run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, context);
  r.out = out.str();
  r.err = err.str();
  // An r.json from an earlier run in the same directory would be read just as well, so each
  // analysis should have a directory of its own. A run that wrote none skips the parser, which
  // would throw on empty text.
  if (fs::exists("r.json")) r.json = Json::parse(slurp("r.json"));
  return r;
}

// The points of every pass of every source with a flag of the given value.
std::vector<int> points_where(const Json& j, const char* key, bool value) {
  // A point flagged in several passes or sources is listed once, in the order first met. The
  // callers compare whole vectors, so the order counts: points 4 and 5 must come out as 4, 5.
  std::vector<int> v;
  for (const Json& s : j["sources"])
    for (const Json& p : s["passes"])
      for (const Json& q : p["points"])
        if (q[key] == value && std::find(v.begin(), v.end(), q["point"]) == v.end())
          v.push_back(q["point"]);
  return v;
}

struct Fault {
  const char* what;
  std::string generate;              // zeplix-generate options
  std::vector<std::string> warnings;  // parts of the summary
  std::vector<int> not_converged, diff_flagged, without_background;
  bool kb_extrapolated;
  int status = 0;  // a search that stopped at its step limit is no result
};

TEST(Summary, EachFaultHasItsWarningAndFlag) {
  const std::vector<Fault> faults = {
      {"sound measurement", "--sources 2 --points 5", {}, {}, {}, {}, false},
      {"T above AB at point 2", "--sources 2 --points 4 --t-above-ab 2",
       {"the search of point 2 stopped at its step limit (500 steps)",
        "point 2: DIFF beyond 3 standard uncertainties of counting", "failed: the search of point 2 stopped"},
       {2}, {2}, {}, true, 8},
      {"true kB 0.002, below the trial values", "--sources 2 --points 5 --kb 0.002 --no-noise",
       {"lies outside the trial kB values (0.00600 to 0.01800 cm/MeV): extrapolated"}, {}, {}, {}, true},
      {"background of 3 points for 5", "--sources 2 --points 5 --bg-points 3",
       {"the background file has 3 points, the source file 5: no background is subtracted at points 4 and 5"},
       {}, {}, {4, 5}, false},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const Scratch dir(std::to_string(&f - faults.data()));
    ASSERT_EQ(std::system((std::string(ZEPLIX_GENERATOR) + " " + f.generate + " > /dev/null").c_str()), 0);
    const Analysis r = analyse();
    ASSERT_EQ(r.status, f.status) << r.err;
    EXPECT_NE(r.out.find("  solution   activity "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Every uncertainty is a standard uncertainty (k = 1)."), std::string::npos);
    EXPECT_NE(r.out.find("  JSON       r.json\n"), std::string::npos);
    for (const std::string& w : f.warnings) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
    if (f.warnings.empty()) {
      EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    }

    EXPECT_EQ(points_where(r.json, "converged", false), f.not_converged);
    EXPECT_EQ(points_where(r.json, "diff_consistent", false), f.diff_flagged);
    const std::vector<int> without = r.json["measurement"]["points_without_background"];
    EXPECT_EQ(without, f.without_background);
    EXPECT_EQ(points_where(r.json, "background_subtracted", false), f.without_background);
    bool extrapolated = false;
    for (const Json& s : r.json["sources"]) {
      extrapolated |= s["kb_extrapolated"].get<bool>();
      for (const Json& p : s["passes"])
        if (p["role"] != "zero_slope") {
          EXPECT_FALSE(p["kb_extrapolated"].get<bool>());
        }
    }
    EXPECT_EQ(extrapolated, f.kb_extrapolated);
  }
}

// The traceability block names the program, the time (SOURCE_DATE_EPOCH),
// the command line and every input with its size and digest; the digest
// list that an import leaves beside a measurement file is carried, each
// entry checked against its file.
TEST(Summary, ExportsTraceTheInputs) {
  const Scratch dir("trace");
  ASSERT_EQ(std::system((std::string(ZEPLIX_GENERATOR) + " --sources 2 --points 4 > /dev/null").c_str()), 0);
  std::ofstream("counts-1.txt") << "counts of one run\n";
  std::ofstream("counts-2.txt") << "counts of another run\n";
  // It has the 64 characters of a SHA-256 in hexadecimal, so its lines are read as valid entries
  // and fail at the comparison, not at the parsing.
  const std::string wrong(64, '0');
  // The four lines cover one outcome each: a matching digest, a file that differs, a file that
  // does not exist, and a line that cannot be read as an entry.
  std::ofstream("SOURCES.DAT.sha256") << zeplix::sha256_hex("counts of one run\n") << "  counts-1.txt\n"
                                      << wrong << "  counts-2.txt\n"
                                      << wrong << "  gone.txt\n"
                                      << "not a digest line\n";
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const Analysis r = analyse();
  ::unsetenv("SOURCE_DATE_EPOCH");
  // This is checked after the variable is cleared: a fatal assertion returns at once and would
  // otherwise leave the fixed time to the tests that follow.
  ASSERT_EQ(r.status, 0) << r.err;
  const Json& t = r.json["trace"];
  // 1700000000 s are 19675 whole days, which end at 2023-11-14, and 80000 s more, which are 22 h
  // 13 min 20 s.
  EXPECT_EQ(t["analysis_time_utc"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(t["command_line"][1], "activity");
  // The size is asserted first because the entries are then taken by position, and indexing a
  // constant JSON array past its end is undefined.
  ASSERT_EQ(t["input_files"].size(), 3u);
  const Json& src = t["input_files"][2];
  EXPECT_EQ(src["role"], "sources");
  EXPECT_EQ(src["size_bytes"], fs::file_size("SOURCES.DAT"));
  EXPECT_EQ(src["sha256"], zeplix::sha256_hex(slurp("SOURCES.DAT")));
  // Only SOURCES.DAT has a digest list beside it, so this other input must have null here.
  EXPECT_TRUE(t["input_files"][1]["made_from"].is_null());
  const Json& listed = src["made_from"]["entries"];
  // The unreadable line is no entry: it appears only in malformed_lines, by its number counted
  // from 1.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["status"], "verified");
  EXPECT_EQ(listed[1]["status"], "differs");
  EXPECT_EQ(listed[2]["status"], "missing");
  EXPECT_EQ(src["made_from"]["malformed_lines"], Json::array({4}));
  EXPECT_NE(r.out.find("SOURCES.DAT.sha256: counts-2.txt no longer has the digest listed"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("zeplix7 0.1.0, analysis of 2023-11-14T22:13:20Z\n"), std::string::npos) << r.out;
  // What the files say of themselves, and the background rates subtracted.
  const Json& m = r.json["measurement"];
  EXPECT_EQ(m["sources_file"]["date"], "22-DEC-2026");
  // One set of rates per background point, and the generator was asked for 4 points.
  EXPECT_EQ(m["background_file"]["rates_cps"].size(), 4u);
  EXPECT_GT(m["background_file"]["rates_cps"][0]["rates"]["T"].get<double>(), 0.0);
}

TEST(Summary, AnalysisTimeFromTheEnvironment) {
  // The cases run from the epoch itself to the last second of the year 9999, the last one that
  // fits a four-digit year.
  for (const auto& [epoch, shown] : {std::pair{"0", "1970-01-01T00:00:00Z"}, {"1700000000", "2023-11-14T22:13:20Z"},
                                     {"253402300799", "9999-12-31T23:59:59Z"}}) {
    ::setenv("SOURCE_DATE_EPOCH", epoch, 1);
    std::string warning;
    EXPECT_EQ(zeplix::analysis_time_utc(&warning), shown);
    EXPECT_EQ(warning, "");
  }
  // Text that is not a plain count of seconds gives a warning naming the variable, and even 1e9 is
  // refused. A time is still returned; only its length is checked, the 20 characters of the form
  // 1970-01-01T00:00:00Z.
  for (const char* bad : {"", "12x", "-5", "1e9"}) {
    SCOPED_TRACE(bad);
    ::setenv("SOURCE_DATE_EPOCH", bad, 1);
    std::string warning;
    EXPECT_EQ(zeplix::analysis_time_utc(&warning).size(), 20u);
    EXPECT_NE(warning.find("SOURCE_DATE_EPOCH"), std::string::npos);
  }
  ::unsetenv("SOURCE_DATE_EPOCH");
}

// The uncertainty sets the last digit shown and the value follows it. For 789 two digits give 790,
// so 123456 is rounded to tens, 123460. For 0.0996 the rounding gives 0.10, so the value keeps two
// decimals, 12.35. A zero uncertainty has no leading digit and is a case of its own.
TEST(Summary, ValueWithTwoDigitsOfItsUncertainty) {
  const struct {
    double value, u;
    const char* shown;
  } cases[] = {
      {100.454, 0.383, "100.45 ± 0.38"},
      {0.0127, 0.00133, "0.0127 ± 0.0013"},
      {97.2141, 1.5137, "97.2 ± 1.5"},
      {12.3456, 0.0996, "12.35 ± 0.10"},  // the uncertainty rounds up to a third digit
      {1234.5, 56.0, "1235 ± 56"},
      {123456.0, 789.0, "123460 ± 790"},
      {5.0, 0.0, "5 ± 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(zeplix::with_uncertainty(c.value, c.u), c.shown) << c.value;
}

// The budget's lines of the summary are written whole, however many digits
// the numbers take: a value of 1e300 to 12 decimals is a line of more than
// 300 characters, which a fixed buffer used to cut.
TEST(Summary, BudgetLinesAreWrittenWhole) {
  zeplix::RunResults r;
  r.info.mode = zeplix::RunMode::activity;
  r.solution.emplace();
  r.solution->activity = 1e300;
  r.solution->activity_uncertainty = 1e-12;
  zeplix::BudgetHeadline b;
  b.activity = 1e300;
  b.standard_uncertainty = 1e-12;
  b.expanded_uncertainty = 1e300;
  b.coverage_factor = 2.0;
  b.dof = 12.5;
  b.reference_time = "2026-12-22T12:00:00Z";
  b.between_sources = "propagated";
  std::ostringstream out;
  zeplix::print_batch_summary(out, r, {}, &b);
  std::istringstream lines(out.str());
  int whole = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  solution   activity 1", 0) == 0) {
      EXPECT_GT(line.size(), 320u);
      EXPECT_TRUE(line.ends_with(".000000000000 kBq/g at 2026-12-22T12:00:00Z")) << line;
      ++whole;
    }
    if (line.find("expanded uncertainty U = 1") != std::string::npos) {
      EXPECT_GT(line.size(), 320u);
      EXPECT_TRUE(line.ends_with(
          ".000000000000 kBq/g (k = 2.000, 95 %, 12.5 effective degrees of freedom; between sources: propagated)"))
          << line;
      ++whole;
    }
  }
  EXPECT_EQ(whole, 2) << out.str();
}

}  // namespace
