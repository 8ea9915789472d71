// The budget of an imported measurement: Poisson statistics from the counts
// the counter registered (not from rate x T), the half-life of the import's
// decay correction through each run's factor, and no second decay
// correction. Measurements from zeplix-generate, imported and analysed by
// the program.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../private_dir.hpp"
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

const std::string ROOT = ZEPLIX_SOURCE_DIR;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

class ImportedBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zeplix::test::private_temp_dir("zeplix-imported-budget-");
    fs::copy_file(ROOT + "/examples/DONNE.TAB", dir_ / "DONNE.TAB");
    std::ofstream(dir_ / "budget.toml") << "reference_time = 2026-12-22T08:00:00Z\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counter files of one H-3 source at 4 points, one repetition each.
  void generate(const std::string& name, const std::string& options) {
    ASSERT_EQ(sh(std::string(ZEPLIX_GENERATOR) + " --library " + ROOT + "/examples/DONNE.TAB --sources 1 --points 4"
                 " --reps 1 --bg-reps 1 --counter-dir '" + (dir_ / name).string() + "' " + options),
              0);
  }
  // The import into dir/OUT, then the budget of its analysis as JSON.
  nlohmann::json budget(const std::string& manifest, const std::string& out, const std::string& budget_file,
                        int expected_status = 0, bool monte_carlo = false) {
    const fs::path o = dir_ / out;
    fs::create_directories(o);
    fs::copy_file(dir_ / "DONNE.TAB", o / "DONNE.TAB", fs::copy_options::overwrite_existing);
    EXPECT_EQ(sh("cd '" + o.string() + "' && " + ZEPLIX_BINARY + " import '" + (dir_ / manifest).string() +
                 "' --overwrite > import.txt 2>&1"),
              0)
        << slurp(o / "import.txt");
    return analyse(out, budget_file, expected_status, monte_carlo);
  }
  nlohmann::json analyse(const std::string& out, const std::string& budget_file, int expected_status = 0,
                         bool monte_carlo = false) {
    const fs::path o = dir_ / out;
    const int status = sh("cd '" + o.string() + "' && " + ZEPLIX_BINARY +
                          " activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT --no-table"
                          " --budget '" + (dir_ / budget_file).string() +
                          "' --budget-json b.json" + (monte_carlo ? " --monte-carlo 200" : "") + " > out.txt 2> err.txt");
    EXPECT_EQ(WEXITSTATUS(status), expected_status) << slurp(o / "err.txt");
    last_err_ = slurp(o / "err.txt");
    return expected_status == 0 ? nlohmann::json::parse(slurp(o / "b.json")) : nlohmann::json();
  }
  static const nlohmann::json* component(const nlohmann::json& b, const std::string& name) {
    for (const auto& c : b["components"])
      if (c["name"] == name) return &c;
    return nullptr;
  }
  fs::path dir_;
  std::string last_err_;
};

// With one point of four counted 10 times longer, the other points' counts
// do not change: the counting statistics fall a little (the first point's
// share), not by sqrt(10) as rate x T of the common time would make them.
TEST_F(ImportedBudget, PoissonFromTheRegisteredCounts) {
  generate("short", "--time 100");
  generate("long", "--time 1000");
  fs::copy_file(dir_ / "long" / "s01_p01_r01.txt", dir_ / "short" / "s01_p01_r01.txt",
                fs::copy_options::overwrite_existing);
  generate("even", "--time 100");
  const auto u = [&](const nlohmann::json& b) {
    const nlohmann::json* c = component(b, "counting statistics, source 1");
    return c ? (*c)["uncertainty"].get<double>() : 0.0;
  };
  const nlohmann::json even = budget("even/import.toml", "even", "budget.toml");
  const nlohmann::json mixed = budget("short/import.toml", "mixed", "budget.toml", 0, true);
  EXPECT_GT(u(mixed), 0.8 * u(even));
  EXPECT_LT(u(mixed), u(even));
  bool noted = false;
  for (const auto& n : mixed["notes"]) noted = noted || n.get<std::string>().find("registered counts of 8 of 8") != std::string::npos;
  EXPECT_TRUE(noted) << mixed["notes"];
  // Without the run table the records are taken for counts.
  fs::rename(dir_ / "mixed" / "SOURCES.DAT.runs.csv", dir_ / "mixed" / "hidden.csv");
  const nlohmann::json blind = analyse("mixed", "budget.toml", 0, true);
  EXPECT_LT(u(blind), 0.4 * u(even));
  // The Monte Carlo redraws the registered counts too.
  EXPECT_GT(mixed["monte_carlo"]["standard_uncertainty"].get<double>(),
            1.5 * blind["monte_carlo"]["standard_uncertainty"].get<double>());
  // The analysis itself does not change.
  EXPECT_EQ(blind["report"], mixed["report"]);
}

// Corrected for decay at import: the budget corrects nothing again, says
// why, and takes the half-life's uncertainty through each run's factor.
TEST_F(ImportedBudget, DecayCorrectedAtImportIsCorrectedOnce) {
  generate("decay", "--time 600 --half-life 6000");
  {
    std::string m = slurp(dir_ / "decay" / "import.toml");
    m.replace(m.find("uncertainty = 0.0"), 17, "uncertainty = 60.0");
    std::ofstream(dir_ / "decay" / "import.toml") << m;
  }
  // The budget file's own decay correction is not applied again.
  std::ofstream(dir_ / "own.toml") << "reference_time = 2026-12-22T08:00:00Z\n[half_life]\nvalue = 6000\n"
                                      "uncertainty = 60\nunit = \"s\"\n[[source]]\nstart = 2026-12-22T08:00:00Z\n";
  const nlohmann::json b = budget("decay/import.toml", "imp", "own.toml");
  EXPECT_EQ(b["sources"][0]["decay_factor"], 1.0) << b["sources"];
  const std::string notes = b["notes"].dump();
  EXPECT_NE(notes.find("the rates were corrected for decay run by run at import, to 2026-12-22T08:00:00Z"),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find("the budget's own decay factor is 1"), std::string::npos);
  EXPECT_NE(notes.find("the budget file's half-life and start times are not used"), std::string::npos);
  const nlohmann::json* h = component(b, "half-life");
  ASSERT_TRUE(h) << b["components"];
  // The sensitivity is that of the whole analysis, the kB of zero slope
  // found again: the import with the half-life 1 % off, analysed.
  const auto activity_with = [&](int half_life) {
    std::string m = slurp(dir_ / "decay" / "import.toml");
    m.replace(m.find("value = 6000"), 12, "value = " + std::to_string(half_life));
    const std::string name = "hl" + std::to_string(half_life);
    std::ofstream(dir_ / "decay" / (name + ".toml")) << m;
    return budget("decay/" + name + ".toml", name, "budget.toml")["sources"][0]["activity"].get<double>();
  };
  const double slope = (activity_with(6060) - activity_with(5940)) / 120.0;
  EXPECT_NEAR((*h)["sensitivity"].get<double>(), slope, 0.05 * std::fabs(slope));
  // A budget asking for another reference time than the import's is refused.
  std::ofstream(dir_ / "other.toml") << "reference_time = 2026-12-22T09:00:00Z\n";
  analyse("imp", "other.toml", 2);
  EXPECT_NE(last_err_.find("is not the time 2026-12-22T08:00:00Z to which the import corrected the rates"),
            std::string::npos)
      << last_err_;
}

// The background of an imported measurement has its own run table: its
// counting row comes from the counts the counter registered for the blank,
// and without that table from its records, while the analysis stays the
// same.
TEST_F(ImportedBudget, BackgroundFromItsOwnRegisteredCounts) {
  generate("bg", "--time 100");
  const nlohmann::json with = budget("bg/import.toml", "bg-out", "budget.toml");
  const auto row = [&](const nlohmann::json& b) {
    const nlohmann::json* c = component(b, "background counting statistics");
    return c ? (*c)["uncertainty"].get<double>() : 0.0;
  };
  ASSERT_GT(row(with), 0.0) << with["components"];
  EXPECT_NE(with["notes"].dump().find("registered counts of 8 of 8"), std::string::npos) << with["notes"];
  fs::rename(dir_ / "bg-out" / "BACKGR.DAT.runs.csv", dir_ / "bg-out" / "hidden.csv");
  const nlohmann::json without = analyse("bg-out", "budget.toml");
  EXPECT_NE(without["notes"].dump().find("registered counts of 4 of 4"), std::string::npos) << without["notes"];
  EXPECT_GT(row(without), 0.0);
  EXPECT_NE(row(without), row(with));
  EXPECT_EQ(without["report"], with["report"]);
}

}  // namespace
