// The two-tube column of the efficiency tables: each row of an efficiency
// run's JSON and CSV holds the two-tube efficiency at the row's kB and ETA0
// (symmetric tubes of ETA0 / 2), between the three-tube T and D of the row.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line.hpp"
#include "detector/two_tube.hpp"
#include "driver/run_inputs.hpp"
#include "input/library_entries.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

TEST(TwoTubeColumn, EveryEfficiencyRowHoldsTheTwoTubeEfficiency) {
  std::string t = (fs::temp_directory_path() / "zeplix-two-tube-XXXXXX").string();
  ASSERT_NE(::mkdtemp(t.data()), nullptr);
  const fs::path dir = t;
  const std::string library = std::string(ZEPLIX_SOURCE_DIR) + "/examples/DONNE.TAB";
  const std::string json = (dir / "e.json").string(), csv = (dir / "csv").string();
  const std::vector<std::string> args = {"zeplix7", "efficiency", "-n", "C-14", "-s", "2", "--library", library,
                                         "--report", (dir / "CALC.RES").string(), "--json", json, "--csv", csv,
                                         "--eta0", "2.5"};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ASSERT_EQ(run_command_line(static_cast<int>(argv.size()), argv.data(), out, err), 0) << err.str();

  const LibraryEntries lib = *read_library_entries(library);
  const NuclideEntry* c14 = nullptr;
  for (const NuclideEntry& e : lib.nuclides)
    if (e.name == "C-14") c14 = &e;
  ASSERT_NE(c14, nullptr);
  const RunParameters p = run_parameters(*c14, lib.scintillators.at(1));
  const SpectrumGrid g = spectrum_grid(p);
  const TwoTubeModel model(p.NCAN, g.EB, g.SPEB, Scintillator{p.R, p.H, p.RO, p.ZA, p.EJ}, p.quenching);

  std::ifstream in(json);
  const nlohmann::json j = nlohmann::json::parse(in);
  int rows = 0;
  for (const auto& table : j["efficiency_tables"])
    for (const auto& row : table["rows"]) {
      const double kb = row["kb"], eta0 = row["eta0"], two = row["efficiencies"]["two_tube"];
      EXPECT_EQ(std::bit_cast<std::uint64_t>(two),
                std::bit_cast<std::uint64_t>(model.two_tube_at_kb(kb)->symmetric(eta0)))
          << kb << " " << eta0;
      EXPECT_GT(two, row["efficiencies"]["T"].get<double>());
      EXPECT_LT(two, row["efficiencies"]["D"].get<double>());
      ++rows;
    }
  EXPECT_EQ(rows, 5 * 22 + 5);  // the table at the five trial kB values, and the typed ETA0 at each
  std::ifstream c(csv + "/efficiency.csv");
  std::string head;
  std::getline(c, head);
  EXPECT_EQ(head.substr(head.rfind(',') + 1), "eff_two_tube");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zeplix
