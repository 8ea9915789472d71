// The import as a whole: generated counter files imported and analysed give
// the generator's own report; the generic table gives the same files as the
// counter files it was made from; everything that does not fit is refused
// with nothing written.
#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "import/import.hpp"
#include "generator/measurement_generator.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"
#include "support/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zeplix::import;
using zeplix::Error;

// A fresh directory of this test, removed again when the test ends (also
// when an assertion ends it early).
class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : dir_(zeplix::test::private_temp_dir("zeplix-import-" + name + "-")) {}
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  operator const fs::path&() const { return dir_; }
  fs::path operator/(const char* name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Counter files of a small simulated measurement in dir/runs (with the
// manifest import.toml).
// `adjust` may change any other setting before the files are written.
zeplix::generator::Settings generate(const fs::path& dir, int sources, int points, int reps, int bg_reps,
                                     int window = 1, int dead_time = 1,
                                     const std::function<void(zeplix::generator::Settings&)>& adjust = {}) {
  zeplix::generator::Settings s;
  s.library = std::string(ZEPLIX_SOURCE_DIR) + "/examples/DONNE.TAB";
  s.sources = sources;
  s.points = points;
  s.reps = reps;
  s.bg_reps = bg_reps;
  s.window = window;
  s.dead_time = dead_time;
  s.counter_dir = (dir / "runs").string();
  if (adjust) adjust(s);
  zeplix::generator::write_measurement(s);
  return s;
}

ImportOptions into(const fs::path& dir) {
  fs::create_directories(dir);
  ImportOptions o;
  o.sources_out = (dir / "SOURCES.DAT").string();
  o.background_out = (dir / "BACKGR.DAT").string();
  return o;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Two measurement files hold the same head lines and the same numbers, each
// number within `tolerance`.
void expect_same_numbers(const fs::path& a, const fs::path& b, double tolerance) {
  const auto la = lines_of(slurp(a)), lb = lines_of(slurp(b));
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    if (i < 3) {
      EXPECT_EQ(la[i], lb[i]) << "line " << i + 1;
      continue;
    }
    std::istringstream ta(la[i]), tb(lb[i]);
    double x = 0, y = 0;
    int n = 0;
    while (ta >> x) {
      ASSERT_TRUE(tb >> y) << "line " << i + 1;
      EXPECT_NEAR(x, y, tolerance) << "line " << i + 1 << ", value " << n + 1;
      ++n;
    }
    EXPECT_FALSE(tb >> y) << "line " << i + 1;
  }
}

TEST(Import, GeneratedCounterFilesHoldTheRelationOfTheTwoBlocks) {
  const Scratch dir("blocks");
  generate(dir, 1, 3, 1, 1);
  const CounterFile f = parse_counter_file("s01_p02_r01.txt", slurp(dir / "runs" / "s01_p02_r01.txt"));
  const auto value = [&](const std::string& key) { return std::stod(std::string(f.find(key).value().value)); };
  for (const char* ch : {"AB", "BC", "AC", "ABC"})
    for (int w = 1; w <= 2; ++w)
      for (int d = 1; d <= 2; ++d) {
        const std::string counts = std::string("Counts_") + ch + "_" + (d == 1 ? "N" : "M") + std::to_string(w);
        const std::string rate = std::string("CPS_") + ch + "_" + (w == 1 ? "N" : "M") + std::to_string(d);
        const std::string live = std::string("Live_") + ch + std::to_string(d);
        SCOPED_TRACE(rate + " = " + counts + " / " + live);
        EXPECT_NEAR(value(rate), value(counts) / value(live), 0.5e-4);
        EXPECT_LE(value(live), value("Real_Time"));
        // The second dead time is longer: fewer counts, less live time.
        if (d == 2) {
          EXPECT_LT(value(counts), value(std::string("Counts_") + ch + "_N" + std::to_string(w)));
          EXPECT_LT(value(live), value(std::string("Live_") + ch + "1"));
        }
      }
  EXPECT_NO_THROW(counter_rates(f, 2, 2));
}

// The import's rates are the counter's: counts over live time of the
// chosen window and dead time, less the accidental coincidences of the
// run's singles at the window's width, for either choice of window and dead
// time; with accidentals = "none", counts over live time as registered.
// The description line and the run table record the subtraction.
TEST(Import, RatesAreTheCountersLessTheAccidentals) {
  for (const auto& [window, dead_time] : {std::pair{1, 1}, std::pair{2, 2}}) {
    SCOPED_TRACE("window " + std::to_string(window) + ", dead time " + std::to_string(dead_time));
    const Scratch dir("round-trip-" + std::to_string(window));
    generate(dir, 2, 4, 2, 2, window, dead_time);
    const fs::path runs = dir / "runs";
    const ImportResult r = import_measurement((runs / "import.toml").string(), into(dir / "imp"));
    EXPECT_EQ(r.NS, 2);
    EXPECT_EQ(r.NP, 4);
    EXPECT_EQ(r.NR, (std::vector<int>{2, 2}));
    EXPECT_EQ(r.background_reps, 2);
    spit(runs / "none.toml", slurp(runs / "import.toml") + "accidentals = \"none\"\n");
    const ImportResult none = import_measurement((runs / "none.toml").string(), into(dir / "none"));
    EXPECT_EQ(lines_of(slurp(dir / "imp" / "SOURCES.DAT"))[2],
              "H-3 solution, simulated counter output (rate x T, net of accidentals)");
    EXPECT_EQ(lines_of(slurp(dir / "none" / "SOURCES.DAT"))[2],
              "H-3 solution, simulated counter output (live-time corrected rate x T)");
    EXPECT_EQ(lines_of(slurp(dir / "imp" / "BACKGR.DAT"))[2], "Background, blank vial (rate x T, net of accidentals)");
    const Manifest m = parse_manifest((runs / "import.toml").string(), slurp(runs / "import.toml"));
    std::size_t k = 0;  // the source runs in the manifest's order are those of the records
    for (const ManifestRun& mr : m.runs) {
      if (mr.role != Role::Source) continue;
      const CounterRates c = counter_rates(parse_counter_file(mr.path, slurp(mr.path)), window, dead_time);
      ASSERT_TRUE(c.singles);
      const AccidentalRates acc =
          accidental_rates({c.rate[0], c.rate[1], c.rate[2], c.rate[3]}, *c.singles, c.window_ns * 1e-9);
      const auto& s = r.sources.sources[static_cast<std::size_t>(mr.source - 1)];
      const auto& n = none.sources.sources[static_cast<std::size_t>(mr.source - 1)];
      const std::size_t rec = k % 8;
      for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(s.records[rec][j] / s.T, c.rate[j] - acc[j], 1e-9 * c.rate[j]);
        EXPECT_NEAR(n.records[rec][j] / n.T, c.rate[j], 1e-9 * c.rate[j]);
        EXPECT_GT(acc[j], 0);
        EXPECT_LT(acc[j], 1e-3 * c.rate[j]);
      }
      EXPECT_EQ(r.source_runs.runs[k].accidentals, acc);
      // Its uncertainty: the default 5 % of the window, with the singles'
      // counts (some 10^5 in these short runs) and the formula's part.
      ASSERT_TRUE(c.singles_counts);
      const AccidentalsUncertainty u =
          accidentals_uncertainty({c.rate[0], c.rate[1], c.rate[2], c.rate[3]}, *c.singles, *c.singles_counts,
                                  c.window_ns * 1e-9, 0.05 * c.window_ns * 1e-9);
      EXPECT_EQ(r.source_runs.runs[k].accidentals_u, u.combined);
      EXPECT_GT(u.combined, 0.05);
      EXPECT_LT(u.combined, 0.06);
      EXPECT_FALSE(none.source_runs.runs[k].accidentals);
      EXPECT_FALSE(none.source_runs.runs[k].accidentals_u);
      ++k;
    }
    EXPECT_EQ(k, 16u);
    ASSERT_TRUE(r.accidental_share && r.two_window_share);
    // The two windows see the same accidentals within their counting
    // statistics (the difference of two windows' events).
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR((*r.two_window_share)[j], (*r.accidental_share)[j], 0.5 * (*r.accidental_share)[j]);
  }
}

TEST(Import, EachFileListsItsInputsWithTheirDigests) {
  const Scratch dir("digests");
  generate(dir, 1, 3, 2, 1);
  const ImportResult r = import_measurement((dir / "runs" / "import.toml").string(), into(dir / "imp"));
  ASSERT_TRUE(r.background);
  // The manifest first, then the counter files in reading order.
  ASSERT_EQ(r.sources.inputs.size(), 1u + 3 * 2);
  ASSERT_EQ(r.background->inputs.size(), 1u + 3);
  EXPECT_EQ(fs::path(r.sources.inputs[0].path).filename(), "import.toml");
  EXPECT_EQ(fs::path(r.sources.inputs[2].path).filename(), "s01_p01_r02.txt");
  EXPECT_EQ(fs::path(r.background->inputs[3].path).filename(), "b_p03_r01.txt");
  EXPECT_EQ(r.sources.inputs[2].sha256, zeplix::sha256_hex(slurp(dir / "runs" / "s01_p01_r02.txt")));
  // Known digest of a known text.
  EXPECT_EQ(zeplix::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Beside each file, "<sha256>  <path relative to it>" per input, and last
  // the run table written with it.
  const auto listed = lines_of(slurp(dir / "imp" / "SOURCES.DAT.sha256"));
  ASSERT_EQ(listed.size(), r.sources.inputs.size() + 1);
  EXPECT_EQ(listed[2], r.sources.inputs[2].sha256 + "  ../runs/s01_p01_r02.txt");
  EXPECT_EQ(listed.back(), zeplix::sha256_hex(slurp(dir / "imp" / "SOURCES.DAT.runs.csv")) + "  SOURCES.DAT.runs.csv");
  EXPECT_EQ(r.written, (std::vector<std::string>{(dir / "imp" / "SOURCES.DAT").string(),
                                                 (dir / "imp" / "SOURCES.DAT.runs.csv").string(),
                                                 (dir / "imp" / "SOURCES.DAT.sha256").string(),
                                                 (dir / "imp" / "BACKGR.DAT").string(),
                                                 (dir / "imp" / "BACKGR.DAT.runs.csv").string(),
                                                 (dir / "imp" / "BACKGR.DAT.sha256").string()}));
}

// The same rates given as a generic table give the same measurement files.
TEST(Import, GenericTableOfTheSameRatesGivesTheSameFiles) {
  const Scratch dir("table");
  generate(dir, 2, 3, 2, 1);
  const fs::path runs = dir / "runs";
  import_measurement((runs / "import.toml").string(), into(dir / "from-counter"));

  std::string table = "role,source,point,repetition,real_time,AB_cps,BC_cps,AC_cps,T_cps,D_cps,A_cps,B_cps,C_cps\n";
  const Manifest m = parse_manifest((runs / "import.toml").string(), slurp(runs / "import.toml"));
  for (const ManifestRun& mr : m.runs) {
    const CounterRates c = counter_rates(parse_counter_file(mr.path, slurp(mr.path)), m.window, m.dead_time);
    char row[512];
    std::snprintf(row, sizeof row, "%s,%d,%d,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n",
                  mr.role == Role::Source ? "source" : "background", mr.source, mr.point, mr.repetition,
                  c.real_time, c.rate[0], c.rate[1], c.rate[2], c.rate[3], c.rate[4], (*c.singles)[0],
                  (*c.singles)[1], (*c.singles)[2]);
    table += row;
  }
  spit(runs / "table.csv", table);
  std::string manifest = slurp(runs / "import.toml");
  manifest = manifest.substr(0, manifest.find("coincidence_window")) + "table = \"table.csv\"\nresolving_time_ns = 40\n";
  spit(runs / "table.toml", manifest);
  const ImportResult r = import_measurement((runs / "table.toml").string(), into(dir / "from-table"));
  EXPECT_EQ(fs::path(r.sources.inputs[1].path).filename(), "table.csv");
  for (const char* f : {"SOURCES.DAT", "BACKGR.DAT"})
    EXPECT_EQ(slurp(dir / "from-table" / f), slurp(dir / "from-counter" / f)) << f;
}

// Every refusal: a fixture of 2 sources x 3 points x 2 repetitions and a
// background of 1 repetition, changed in one way; the message names the
// file and the line or key, and nothing is written.
class Refusal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new Scratch("refusal-fixture");
    generate(*fixture_, 2, 3, 2, 1);
  }
  static void TearDownTestSuite() { delete fixture_; }
  static Scratch* fixture_;
};
Scratch* Refusal::fixture_ = nullptr;

// Replaces the first line that starts with `start` (all of them with
// `every`) by `by`, or removes it when `by` is empty.
void edit(const fs::path& file, const std::string& start, const std::string& by, bool every = false) {
  std::string out;
  bool done = false;
  for (const std::string& l : lines_of(slurp(file))) {
    if ((!done || every) && l.find(start) != std::string::npos && (l.rfind(start, 0) == 0 || every)) {
      done = true;
      if (!by.empty()) out += by + "\n";
      continue;
    }
    out += l + "\n";
  }
  ASSERT_TRUE(done) << start << " not in " << file;
  spit(file, out);
}

void replace_all(const fs::path& file, const std::string& from, const std::string& to) {
  std::string s = slurp(file);
  std::size_t at = 0, n = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
    ++n;
  }
  ASSERT_GT(n, 0u) << from << " not in " << file;
  spit(file, s);
}

TEST_F(Refusal, EverythingThatDoesNotFitIsRefusedAndNothingIsWritten) {
  using Change = std::function<void(const fs::path& runs)>;
  struct Case {
    const char* name;
    Change change;
    std::vector<std::string> message;  // every part must be in the message
    bool output_exists = false;
  };
  const auto manifest = [](const fs::path& runs) { return runs / "import.toml"; };
  const std::vector<Case> cases = {
      {"missing key", [](const fs::path& r) { edit(r / "s01_p02_r01.txt", "Live_AB1,", ""); },
       {"s01_p02_r01.txt: the key Live_AB1 is missing"}},
      {"accidentals neither singles nor none",
       [&](const fs::path& r) { spit(manifest(r), slurp(manifest(r)) + "accidentals = \"maybe\"\n"); },
       {"import.toml, line ", ": accidentals: expected \"singles\" or \"none\", found \"maybe\""}},
      {"singles asked of a run without them",
       [&](const fs::path& r) {
         spit(manifest(r), slurp(manifest(r)) + "accidentals = \"singles\"\n");
         edit(r / "s02_p02_r01.txt", "Counts_EXT1_B,", "");
       },
       {"accidentals = \"singles\" needs the singles of every run, and ", "s02_p02_r01.txt", "gives none"}},
      {"singles that do not belong to the counts",
       [](const fs::path& r) {
         edit(r / "s01_p01_r01.txt", "Counts_EXT1_A,", "Counts_EXT1_A,900000000");
         edit(r / "s01_p01_r01.txt", "Counts_EXT1_C,", "Counts_EXT1_C,900000000");
       },
       {"s01_p01_r01.txt", "the accidental coincidences of its singles take the rates below what a counter registers"}},
      {"an uncertainty of the resolving time below zero",
       [&](const fs::path& r) { spit(manifest(r), slurp(manifest(r)) + "resolving_time_uncertainty_ns = -1\n"); },
       {"import.toml, line ", ": resolving_time_uncertainty_ns: expected a standard uncertainty from 0 to 10000 ns"}},
      {"an uncertainty of the resolving time above the window",
       [&](const fs::path& r) { spit(manifest(r), slurp(manifest(r)) + "resolving_time_uncertainty_ns = 41\n"); },
       {"import.toml, line ", ": resolving_time_uncertainty_ns: expected at most the coincidence window of ",
        "(40 ns), found 41"}},
      {"a resolving time beside counter files",
       [&](const fs::path& r) { spit(manifest(r), slurp(manifest(r)) + "resolving_time_ns = 40\n"); },
       {"resolving_time_ns: the resolving time of counter files is their coincidence window"}},
      {"negative count", [](const fs::path& r) { edit(r / "s01_p01_r01.txt", "Counts_AB_N1,", "Counts_AB_N1,-5"); },
       {"s01_p01_r01.txt, line ", ": Counts_AB_N1: expected a number of counts, a finite number not below zero"}},
      {"non-finite live time", [](const fs::path& r) { edit(r / "s02_p01_r01.txt", "Live_BC2,", "Live_BC2,nan"); },
       {"s02_p01_r01.txt, line ", ": Live_BC2: expected a live time in s"}},
      {"live time zero", [](const fs::path& r) { edit(r / "s01_p01_r01.txt", "Live_AB1,", "Live_AB1,0"); },
       {"s01_p01_r01.txt, line ", ": Live_AB1: the live time 0 s must be above zero"}},
      {"live time above the real time",
       [](const fs::path& r) { edit(r / "b_p01_r01.txt", "Live_ABC1,", "Live_ABC1,200.5"); },
       {"b_p01_r01.txt, line ", "Live_ABC1: the live time 200.5 s must be above zero and not above the real time (200 s)"}},
      {"rate and count blocks disagree",
       [](const fs::path& r) { edit(r / "s01_p03_r02.txt", "CPS_AC_M2,", "CPS_AC_M2, 1.0000"); },
       {"s01_p03_r02.txt, line ", ": CPS_AC_M2: the rate block gives 1.0000 1/s but Counts_AC_M2 / Live_AC2"}},
      {"mixed coincidence windows",
       [](const fs::path& r) { edit(r / "s02_p03_r02.txt", "Coinc_Window1_ns,", "Coinc_Window1_ns,50"); },
       {"mixed coincidence windows: coincidence window 1 is 40 ns in ", "but 50 ns in ", "s02_p03_r02.txt"}},
      {"duplicate run",
       [&](const fs::path& r) {
         replace_all(manifest(r), "source = 2, point = 1, repetition = 2", "source = 2, point = 1, repetition = 1");
       },
       {"duplicate run: source 2, point 1, repetition 1 is given by ", "s02_p01_r01.txt and by ", "s02_p01_r02.txt"}},
      {"gap in the points", [&](const fs::path& r) { replace_all(manifest(r), "point = 3,", "point = 4,"); },
       {"source 1 has no run at point 3 (the points must be numbered 1 to 4 without a gap)"}},
      {"too few points", [&](const fs::path& r) { edit(manifest(r), "point = 3,", "", true); },
       {"2 counting points (at least 3 are needed"}},
      {"a source with fewer points", [&](const fs::path& r) { edit(manifest(r), "s02_p03_r0", "", true); },
       {"source 2 has no run at point 3"}},
      {"unequal repetitions of a source", [&](const fs::path& r) { edit(manifest(r), "s01_p02_r02", "", true); },
       {"source 1 has 2 repetitions at point 1 but 1 at point 2 (the measurement layout holds one number"}},
      {"gap in the repetitions",
       [&](const fs::path& r) { replace_all(manifest(r), "source = 1, point = 2, repetition = 1", "source = 1, point = 2, repetition = 3"); },
       {"source 1, point 2 has no repetition 1"}},
      {"background without a point", [&](const fs::path& r) { edit(manifest(r), "b_p02_r01", "", true); },
       {"the background has no run at point 2"}},
      {"background with a point out of place",
       [&](const fs::path& r) { replace_all(manifest(r), "role = \"background\", point = 3,", "role = \"background\", point = 4,"); },
       {"the background has no run at point 3"}},
      {"more sources than the program holds", [&](const fs::path& r) { replace_all(manifest(r), "source = 2,", "source = 13,"); },
       {"13 sources (at most 12 are allowed)"}},
      {"more points than the program holds", [&](const fs::path& r) { replace_all(manifest(r), "point = 3,", "point = 31,"); },
       {"31 counting points (at most 30 are allowed)"}},
      {"more repetitions than the program holds",
       [&](const fs::path& r) {
         std::string t = "role,source,point,repetition,real_time,AB,BC,AC,T,D\n";
         for (int p = 1; p <= 3; ++p)
           for (int i = 1; i <= 16; ++i)
             t += "source,1," + std::to_string(p) + "," + std::to_string(i) + ",100,800,400,160,80,1200\n";
         spit(r / "t.csv", t);
         spit(manifest(r), "description = \"d\"\nmasses_mg = [20]\ntable = \"t.csv\"\n");
       },
       {"source 1, point 1 has 16 repetitions (at most 15 are allowed)"}},
      {"a counter file that is not there", [](const fs::path& r) { fs::remove(r / "s01_p01_r02.txt"); },
       {"s01_p01_r02.txt: cannot be opened for reading", "(listed on line ", "import.toml)"}},
      {"unknown manifest key", [&](const fs::path& r) { replace_all(manifest(r), "dead_time =", "dead_tme ="); },
       {"import.toml, line 9: dead_tme: unknown key"}},
      {"setting out of range",
       [&](const fs::path& r) { replace_all(manifest(r), "coincidence_window = 1", "coincidence_window = 3"); },
       {"import.toml, line 8: coincidence_window: expected a whole number from 1 to 2"}},
      {"masses do not match the sources",
       [&](const fs::path& r) { edit(manifest(r), "masses_mg =", "masses_mg = [20.0]"); },
       {"import.toml: masses_mg lists 1 mass but the runs have 2 sources"}},
      {"manifest that is not TOML", [&](const fs::path& r) { edit(manifest(r), "nuclide =", "nuclide = H-3"); },
       {"import.toml, line 2: "}},
      {"description too long for the description line",
       [&](const fs::path& r) { edit(manifest(r), "description =", "description = \"" + std::string(50, 'x') + "\""); },
       {"import.toml, line 4: description: expected at most 49 characters, found 50"}},
      {"a run without its point",
       [&](const fs::path& r) { replace_all(manifest(r), "\"s01_p01_r01.txt\", role = \"source\", source = 1, point = 1,", "\"s01_p01_r01.txt\", role = \"source\", source = 1,"); },
       {"import.toml, line ", ": runs[4]: the key point is missing"}},
      {"a counter file listed twice",
       [&](const fs::path& r) { replace_all(manifest(r), "{ file = \"s01_p01_r02.txt\"", "{ file = \"s01_p01_r01.txt\""); },
       {"import.toml, line ", ": runs[5].file: s01_p01_r01.txt is listed a second time (first on line "}},
      {"an output that exists", [](const fs::path&) {}, {"SOURCES.DAT: exists already (give --overwrite"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch dir("refusal");
    fs::copy(*fixture_ / "runs", dir / "runs");
    c.change(dir / "runs");
    const ImportOptions o = into(dir / "out");
    if (c.output_exists) spit(o.sources_out, "kept\n");
    try {
      import_measurement(manifest(dir / "runs").string(), o);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      for (const std::string& part : c.message)
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, c.output_exists ? std::vector<std::string>{"SOURCES.DAT"} : std::vector<std::string>{});
    if (c.output_exists) {
      EXPECT_EQ(slurp(o.sources_out), "kept\n");
    }
  }
}

TEST_F(Refusal, AnInputIsNeverOverwritten) {
  const Scratch dir("input-kept");
  fs::copy(*fixture_ / "runs", dir / "runs");
  ImportOptions o = into(dir / "out");
  o.sources_out = (dir / "runs" / "import.toml").string();
  o.overwrite = true;
  const std::string before = slurp(o.sources_out);
  EXPECT_THROW(import_measurement((dir / "runs" / "import.toml").string(), o), Error);
  EXPECT_EQ(slurp(o.sources_out), before);
  // With --overwrite an earlier output is replaced.
  o = into(dir / "out");
  import_measurement((dir / "runs" / "import.toml").string(), o);
  o.overwrite = true;
  EXPECT_NO_THROW(import_measurement((dir / "runs" / "import.toml").string(), o));
}

}  // namespace

namespace {

// Each run of each file, in the order of its records, with what its counter
// file says of it: start, times, counts of the setting chosen, settings and
// line 1 (which holds commas, so it is quoted).
TEST(Import, RunTableKeepsEachRunOfTheCounterFiles) {
  const Scratch dir("run-table");
  generate(dir, 1, 3, 2, 1, 2, 2);
  const ImportResult r = import_measurement((dir / "runs" / "import.toml").string(), into(dir / "imp"));
  const RunTable t = parse_run_table("SOURCES.DAT.runs.csv", slurp(dir / "imp" / "SOURCES.DAT.runs.csv"));
  EXPECT_EQ(t.measurement, "SOURCES.DAT");
  EXPECT_EQ(t.measurement_sha256, zeplix::sha256_hex(slurp(dir / "imp" / "SOURCES.DAT")));
  EXPECT_FALSE(t.decay);
  ASSERT_EQ(t.runs.size(), 6u);
  for (std::size_t k = 0; k < t.runs.size(); ++k) {
    const RunRecord& run = t.runs[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(run.source, 1);
    EXPECT_EQ(run.point, static_cast<int>(k / 2 + 1));
    EXPECT_EQ(run.repetition, static_cast<int>(k % 2 + 1));
    char name[32];
    std::snprintf(name, sizeof name, "s01_p%02d_r%02d.txt", run.point, run.repetition);
    EXPECT_EQ(run.file, std::string("../runs/") + name);
    const std::string bytes = slurp(dir / "runs" / name);
    EXPECT_EQ(run.sha256, zeplix::sha256_hex(bytes));
    const CounterFile f = parse_counter_file(name, bytes);
    ASSERT_TRUE(run.start);
    EXPECT_EQ(run.start, counter_start(f, 0));
    const auto key = [&](const std::string& k2) { return std::stod(std::string(f.find(k2).value().value)); };
    EXPECT_EQ(run.real_time, key("Real_Time"));
    const char* channel[] = {"AB", "BC", "AC", "ABC"};
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(run.live[j], key(std::string("Live_") + channel[j] + "2"));
      EXPECT_EQ(run.counts[j], key(std::string("Counts_") + channel[j] + "_M2"));
    }
    EXPECT_FALSE(run.counts[4]);  // the counter registers no D
    EXPECT_EQ(run.window, 2);
    EXPECT_EQ(run.window_ns, 60.0);
    EXPECT_EQ(run.dead_time, 2);
    EXPECT_EQ(run.dead_time_ns, 110000.0);
    EXPECT_EQ(run.decay_factor, 1.0);
    EXPECT_EQ(run.text, f.text);
    EXPECT_NE(run.text.find(','), std::string::npos);
  }
  // The runs follow one another on the clock of the measurement day.
  EXPECT_EQ(zeplix::iso_utc(*t.runs[0].start).substr(0, 11), "2026-12-22T");
  EXPECT_LT(*t.runs[0].start, *t.runs[1].start);
  const RunTable b = parse_run_table("BACKGR.DAT.runs.csv", slurp(dir / "imp" / "BACKGR.DAT.runs.csv"));
  ASSERT_EQ(b.runs.size(), 3u);
  EXPECT_EQ(b.runs[2].source, 0);
  EXPECT_EQ(b.runs[2].file, "../runs/b_p03_r01.txt");
  EXPECT_EQ(r.source_runs.runs.size(), 6u);
}

// A generic table of counts with start times, on a clock an hour ahead of
// UTC, corrected to a reference time: every source record is the net rate
// times the run's own factor, plus the background rate again, times T.
TEST(Import, DecayCorrectionRunByRun) {
  const Scratch dir("decay");
  // Starts 09:00, 09:20, 09:40 local = 08:00, 08:20, 08:40 UTC; real time
  // 100 s; live time 80 s; the background 10 AB counts in 100 s.
  spit(dir / "counts.csv",
       "role,source,point,repetition,live_time,real_time,start_time,AB,BC,AC,T,D\n"
       "source,1,1,1,80,100,2026-12-22T09:00:00,8000,8000,8000,4000,16000\n"
       "source,1,2,1,80,100,2026-12-22T09:20:00,8000,8000,8000,4000,16000\n"
       "source,1,3,1,80,100,2026-12-22 08:40:00Z,8000,8000,8000,4000,16000\n"
       "background,0,1,1,100,100,2026-12-22T07:00:00,10,10,10,5,20\n"
       "background,0,2,1,100,100,2026-12-22T07:00:00,10,10,10,5,20\n"
       "background,0,3,1,100,100,2026-12-22T07:00:00,10,10,10,5,20\n");
  const std::string head = "description = \"decaying\"\nmasses_mg = [20]\ntable = \"counts.csv\"\n"
                           "clock_offset = \"+01:00\"\nreference_time = 2026-12-22T08:00:00Z\n";
  spit(dir / "import.toml", head + "[half_life]\nvalue = 20\nuncertainty = 0.1\nunit = \"min\"\n");
  const ImportResult r = import_measurement((dir / "import.toml").string(), into(dir / "out"));
  const double lambda = std::log(2.0) / 1200.0;
  const double T = 100.0;
  const std::vector<std::string> lines = lines_of(slurp(dir / "out" / "SOURCES.DAT"));
  EXPECT_EQ(lines[2], "decaying (rate x T, decay-corrected to 2026-12-22T08:00:00Z)");
  // A description too long for that note takes its compact spelling.
  spit(dir / "long.toml", "description = \"" + std::string(42, 'x') + "\"\n" + head.substr(head.find('\n') + 1) +
                              "[half_life]\nvalue = 20\nuncertainty = 0.1\nunit = \"min\"\n");
  import_measurement((dir / "long.toml").string(), into(dir / "long"));
  EXPECT_EQ(lines_of(slurp(dir / "long" / "SOURCES.DAT"))[2], std::string(42, 'x') + " (rate x T, decay to 20261222T080000Z)");
  const RunTable t = parse_run_table("t", slurp(dir / "out" / "SOURCES.DAT.runs.csv"));
  ASSERT_TRUE(t.decay);
  EXPECT_EQ(t.decay->reference_time, zeplix::utc_seconds(2026, 12, 22, 8, 0, 0));
  EXPECT_EQ(t.decay->half_life, 1200.0);
  EXPECT_EQ(t.decay->half_life_uncertainty, 6.0);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const double start = 1200.0 * p;  // s after the reference time
    const double F = lambda * 100.0 / (1.0 - std::exp(-lambda * 100.0)) * std::exp(lambda * start);
    EXPECT_NEAR(t.runs[static_cast<std::size_t>(p)].decay_factor, F, 1e-14 * F);
    EXPECT_EQ(*t.runs[static_cast<std::size_t>(p)].start, t.decay->reference_time + start);
    const double ab = (8000.0 / 80.0 - 0.1) * F + 0.1;
    std::istringstream rec(lines[static_cast<std::size_t>(7 + p)]);
    double first = 0;
    rec >> first;
    EXPECT_NEAR(first, ab * T, 0.5e-4);
  }
  // The background is not corrected.
  const RunTable b = parse_run_table("b", slurp(dir / "out" / "BACKGR.DAT.runs.csv"));
  EXPECT_FALSE(b.decay);
  EXPECT_EQ(b.runs[0].decay_factor, 1.0);
  EXPECT_EQ(lines_of(slurp(dir / "out" / "BACKGR.DAT"))[2], "Background (live-time corrected rate x T)");
  EXPECT_TRUE(r.warnings.empty());

  // What a decay correction cannot do without.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"description = \"d\"\nmasses_mg = [20]\ntable = \"counts.csv\"\nreference_time = 2026-12-22T08:00:00Z\n",
       "reference_time: given without [half_life]"},
      {"description = \"d\"\nmasses_mg = [20]\ntable = \"counts.csv\"\n[half_life]\nvalue = 1\nuncertainty = 0\nunit = "
       "\"h\"\n",
       "half_life is given without reference_time"},
      {head + "[half_life]\nvalue = 20\nuncertainty = 0.1\nunit = \"hours\"\n",
       "half_life.unit: expected s, min, h, d or a"},
      {head + "[half_life]\nvalue = -20\nuncertainty = 0.1\nunit = \"min\"\n", "half_life.value: expected a half-life above zero"},
      {head + "[half_life]\nvalue = 20\nuncertainty = -0.1\nunit = \"min\"\n", "an uncertainty cannot be negative"},
      {head + "[half_life]\nvalue = 20\nunit = \"min\"\n", "the key half_life.uncertainty is missing"},
      {head + "[half_life]\nvalue = 20\nuncertainty = 0.1\nunit = \"min\"\nvalu = 3\n", "half_life.valu: unknown key"},
      {"description = \"d\"\nmasses_mg = [20]\ntable = \"counts.csv\"\nreference_time = \"today\"\n[half_life]\nvalue = "
       "1\nuncertainty = 0\nunit = \"h\"\n",
       "reference_time: expected a TOML date and time"},
      {"description = \"d\"\nmasses_mg = [20]\ntable = \"counts.csv\"\nclock_offset = \"1:00\"\n",
       "clock_offset: expected the offset of the counter's clock from UTC"},
      {"description = \"" + std::string(43, 'x') + "\"\nmasses_mg = [20]\ntable = \"counts.csv\"\n"
       "reference_time = 2026-12-22T08:00:00Z\n[half_life]\nvalue = 20\nuncertainty = 0.1\nunit = \"min\"\n",
       "description: expected at most 42 characters with a decay correction (the description line also holds \" "
       "(rate x T, decay to 20261222T080000Z)\"), found 43"},
  };
  const auto expect_refused = [&](const std::string& message) {
    try {
      import_measurement((dir / "bad.toml").string(), into(dir / "bad"));
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  };
  for (const auto& [manifest, message] : refused) {
    SCOPED_TRACE(message);
    spit(dir / "bad.toml", manifest);
    expect_refused(message);
  }
  // A source run without a start time, or with one that is not a time.
  for (const auto& [row, message] :
       std::vector<std::pair<std::string, std::string>>{{"source,1,3,1,80,100,,1,1,1,1,1", "has no start time"},
                                                        {"source,1,3,1,80,100,08:40,1,1,1,1,1", "start_time: expected an ISO 8601"},
                                                        {"source,1,3,1,80,100,2026-12-22T08:40:00Z # x,1,1,1,1,1", "start_time: expected"}}) {
    SCOPED_TRACE(row);
    std::string table = slurp(dir / "counts.csv");
    table.replace(table.find("source,1,3,1"), table.find('\n', table.find("source,1,3,1")) - table.find("source,1,3,1"), row);
    spit(dir / "bad.csv", table);
    std::string manifest = slurp(dir / "import.toml");
    manifest.replace(manifest.find("counts.csv"), 10, "bad.csv");
    spit(dir / "bad.toml", manifest);
    expect_refused(message);
  }
  EXPECT_TRUE(fs::is_empty(dir / "bad"));
}

// With two background repetitions the rate taken off before the decay
// factor and put back after is their mean (10 and 30 AB counts in 100 s:
// 0.2 1/s), not either of them nor their sum. A run that counts for more
// than 50 half-lives is refused, even when it starts at the reference time.
TEST(Import, DecayCorrectionTakesTheMeanOfTheBackgroundRepetitions) {
  const Scratch dir("decay_background");
  spit(dir / "counts.csv",
       "role,source,point,repetition,live_time,real_time,start_time,AB,BC,AC,T,D\n"
       "source,1,1,1,80,100,2026-12-22T08:00:00Z,8000,8000,8000,4000,16000\n"
       "source,1,2,1,80,100,2026-12-22T08:20:00Z,8000,8000,8000,4000,16000\n"
       "source,1,3,1,80,100,2026-12-22T08:40:00Z,8000,8000,8000,4000,16000\n"
       "background,0,1,1,100,100,2026-12-22T07:00:00Z,10,10,10,5,20\n"
       "background,0,1,2,100,100,2026-12-22T07:10:00Z,30,30,30,15,60\n"
       "background,0,2,1,100,100,2026-12-22T07:00:00Z,10,10,10,5,20\n"
       "background,0,2,2,100,100,2026-12-22T07:10:00Z,30,30,30,15,60\n"
       "background,0,3,1,100,100,2026-12-22T07:00:00Z,10,10,10,5,20\n"
       "background,0,3,2,100,100,2026-12-22T07:10:00Z,30,30,30,15,60\n");
  const std::string head = "description = \"decaying\"\nmasses_mg = [20]\ntable = \"counts.csv\"\n"
                           "reference_time = 2026-12-22T08:00:00Z\n";
  spit(dir / "import.toml", head + "[half_life]\nvalue = 20\nuncertainty = 0.1\nunit = \"min\"\n");
  import_measurement((dir / "import.toml").string(), into(dir / "out"));
  const double lambda = std::log(2.0) / 1200.0;
  const std::vector<std::string> lines = lines_of(slurp(dir / "out" / "SOURCES.DAT"));
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const double F = lambda * 100.0 / (1.0 - std::exp(-lambda * 100.0)) * std::exp(lambda * 1200.0 * p);
    std::istringstream rec(lines[static_cast<std::size_t>(7 + p)]);
    double ab = 0, bc = 0, ac = 0, t = 0, d = 0;
    rec >> ab >> bc >> ac >> t >> d;
    EXPECT_NEAR(ab, ((8000.0 / 80.0 - 0.2) * F + 0.2) * 100.0, 0.5e-4);
    EXPECT_NEAR(t, ((4000.0 / 80.0 - 0.1) * F + 0.1) * 100.0, 0.5e-4);
    // D of the source is AB + BC + AC - 2 T of its counts, that of the
    // background the same of its own: 0.4 1/s.
    EXPECT_NEAR(d, ((200.0 - 0.4) * F + 0.4) * 100.0, 0.5e-4);
  }
  // A half-life of 1.8 s: the first run starts at the reference time, but
  // its 100 s are more than 50 half-lives.
  spit(dir / "short.toml", head + "[half_life]\nvalue = 0.03\nuncertainty = 0\nunit = \"min\"\n");
  try {
    import_measurement((dir / "short.toml").string(), into(dir / "short"));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("counts.csv, line 2: source 1, point 1, repetition 1 starts at "
                                         "2026-12-22T08:00:00Z and counts 100.000000 s: more than 50 half-lives"),
              std::string::npos)
        << e.what();
  }
}

// 18000 s prints as ***** in the report: accepted, with a warning that
// names the largest time that fits.
TEST(Import, CountingTimeBeyondTheReportsFieldIsWarned) {
  EXPECT_TRUE(fits_report_time_field(REPORT_TIME_LIMIT));
  EXPECT_TRUE(fits_report_time_field(9999.4));
  EXPECT_FALSE(fits_report_time_field(9999.5));
  const Scratch dir("long-time");
  std::string table = "role,source,point,repetition,real_time,AB,BC,AC,T,D\n";
  for (int s = 1; s <= 2; ++s)
    for (int p = 1; p <= 3; ++p)
      table += "source," + std::to_string(s) + "," + std::to_string(p) + ",1," + (s == 1 ? "9999" : "18000") +
               ",800000,800000,800000,400000,1600000\n";
  spit(dir / "t.csv", table);
  spit(dir / "m.toml", "description = \"d\"\nmasses_mg = [20, 20]\ntable = \"t.csv\"\n");
  const ImportResult r = import_measurement((dir / "m.toml").string(), into(dir / "out"));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "source 2: the counting time 18000 s does not fit the report's field of the counting time (it prints as "
            "*****); the largest time that fits is 9999 s");
}

}  // namespace

namespace {

// The analysis of an imported measurement by the program, from its JSON:
// source 1's activity and its uncertainty, whether its kB was extrapolated,
// and the relative standard deviation of the mean of its point activities
// at that kB.
struct Outcome {
  double activity = 0, uncertainty = 0, scatter = 0;
  bool extrapolated = false;
};
Outcome outcome_of(const fs::path& dir);
Outcome analyse_failed(const fs::path& dir) { return outcome_of(dir); }

// An analysis that may fail (`may_fail`) ends with status 8 or 0; its JSON
// holds the activity either way.
Outcome analyse_json(const fs::path& dir, bool may_fail = false) {
  fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / "DONNE.TAB", dir / "DONNE.TAB",
                fs::copy_options::overwrite_existing);
  const std::string command = "cd '" + dir.string() + "' && '" + ZEPLIX_BINARY +
                              "' activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT "
                              "--no-table --json r.json > console.txt 2>&1";
  const int status = WEXITSTATUS(std::system(command.c_str()));
  if (may_fail && status == 8) return analyse_failed(dir);
  EXPECT_EQ(status, 0) << slurp(dir / "console.txt");
  return outcome_of(dir);
}

// Source 1 of the JSON of an analysis in `dir`.
Outcome outcome_of(const fs::path& dir) {
  const nlohmann::json j = nlohmann::json::parse(slurp(dir / "r.json"));
  const auto& s = j["sources"][0];
  Outcome o{s["activity"], s["activity_uncertainty"], 0, s["kb_extrapolated"]};
  double sum = 0, sum2 = 0;
  const auto& points = s["passes"][5]["points"];
  for (const auto& p : points) {
    const double a = p["activity"];
    sum += a;
    sum2 += a * a;
  }
  const double n = static_cast<double>(points.size()), mean = sum / n;
  o.scatter = std::sqrt((sum2 - n * mean * mean) / (n - 1) / n) / mean;
  return o;
}

// H-3 counts given a half-life of 100 min, counted for 2 h: corrected run by
// run, the activity at the reference time comes back within its
// uncertainty, the kB is interpolated and the point activities scatter as
// those of the same measurement without decay; uncorrected, they do not.
// Noise-free counts show the correction exact; Poisson counts (the
// generator's own seed) show it at the level of counting statistics (within
// 2 u: one seed is within 1 u only two times in three).
TEST(Import, DecayDuringTheMeasurementIsCorrectedRunByRun) {
  const auto measurement = [](const fs::path& dir, double half_life) {
    return generate(dir, 1, 6, 2, 1, 1, 1, [&](zeplix::generator::Settings& s) {
      s.time = 600;
      s.half_life = half_life;
      s.table = true;
    });
  };
  const Scratch dir("decaying");
  {
    const fs::path d = dir / "noise";
    const auto s = measurement(d, 6000.0);
    // The source runs span two hours.
    const RunTable gen = build_import(parse_manifest((d / "runs" / "import.toml").string(),
                                                     slurp(d / "runs" / "import.toml")),
                                      into(d / "unused"))
                             .source_runs;
    EXPECT_GE(*gen.runs.back().start + s.time - *gen.runs.front().start, 7200.0);
    import_measurement((d / "runs" / "import.toml").string(), into(d / "corrected"));
    // The same runs as a generic table give the same file.
    import_measurement((d / "runs" / "table.toml").string(), into(d / "table"));
    expect_same_numbers(d / "table" / "SOURCES.DAT", d / "corrected" / "SOURCES.DAT", 0.5e-4);
    // The manifest without the decay correction.
    std::string plain = slurp(d / "runs" / "import.toml");
    plain = plain.substr(0, plain.find("reference_time"));
    spit(d / "runs" / "plain.toml", plain);
    import_measurement((d / "runs" / "plain.toml").string(), into(d / "uncorrected"));

    const Outcome c = analyse_json(d / "corrected"), u = analyse_json(d / "uncorrected", true);
    // The same measurement without decay: the counter model and counting
    // statistics alone.
    const fs::path still = d / "still";
    measurement(still, 0.0);
    import_measurement((still / "runs" / "import.toml").string(), into(still / "imp"));
    const Outcome n = analyse_json(still / "imp");
    EXPECT_FALSE(c.extrapolated);
    EXPECT_FALSE(n.extrapolated);
    EXPECT_TRUE(u.extrapolated);
    EXPECT_GT(std::fabs(u.activity - s.activity), 2 * u.uncertainty);
    EXPECT_GT(u.scatter, 10 * n.scatter);
    EXPECT_LE(std::fabs(c.activity - s.activity), 2 * c.uncertainty);
    EXPECT_LT(c.scatter, 3 * n.scatter);
  }
}

}  // namespace
