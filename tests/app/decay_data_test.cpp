// A batch run on a radionuclide of the decay data (--decay-data): the
// nuclide found by name or file, the library entry the dialog chooses, the
// refusals by name before anything runs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/decay_data.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"
#include "scratch.hpp"
#include "support/error.hpp"

namespace {

namespace fs = std::filesystem;
using zeplix::test::run;
using zeplix::test::slurp;

struct Scratch : zeplix::test::Scratch {
  Scratch() : zeplix::test::Scratch("zeplix-decay-data-") {}
};

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const std::vector<std::string> FE55_EFFICIENCY = {"efficiency", "--decay-data", "Fe-55", "--scintillator", "2",
                                                  "--report", "FE.RES", "--transcript", "FE.CON"};

TEST(DecayDataRun, Fe55WithoutALibraryEntryRunsOnACopyOfTheLibraryWithItAdded) {
  Scratch scratch;
  const std::string library = slurp("DONNE.TAB");
  std::vector<std::string> args = FE55_EFFICIENCY;
  args.insert(args.end(), {"--json", "fe.json", "--html", "fe.html"});
  const auto o = run(args);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("Fe-55 is not listed in DONNE.TAB: the dialog chooses it as entry 12"), std::string::npos)
      << o.err;
  EXPECT_EQ(slurp("DONNE.TAB"), library);  // the file is the user's
  // --nuclide naming the decay data's nuclide is the same run.
  const std::string report = slurp("FE.RES");
  std::vector<std::string> named = FE55_EFFICIENCY;
  named.insert(named.end(), {"--nuclide", "FE-55"});
  ASSERT_EQ(run(named).status, 0);
  EXPECT_EQ(slurp("FE.RES"), report);
  EXPECT_NE(slurp("FE.RES").find(" *   Fe-55    *"), std::string::npos);
  EXPECT_NE(slurp("FE.CON").find("12) Fe-55"), std::string::npos);
  // The header and the export name the decay data's file and digest.
  EXPECT_NE(o.out.find("decay_data "), std::string::npos) << o.out;
  const std::string json = slurp("fe.json");
  EXPECT_NE(json.find("\"source\": \"decay_data\""), std::string::npos);
  EXPECT_NE(json.find("Fe-55.PenNuc.txt"), std::string::npos);
  // The report names the decay data, not an analytic shape.
  const std::string html = slurp("fe.html");
  EXPECT_NE(html.find("every branch of the decay data"), std::string::npos);
  EXPECT_EQ(html.find("point-charge Fermi function"), std::string::npos);
  EXPECT_NE(html.find("every branch of its decay data"), std::string::npos);
}

TEST(DecayDataRun, ALibraryEntryOfTheNuclideGivesTheSameReport) {
  Scratch scratch;
  ASSERT_EQ(run(FE55_EFFICIENCY).status, 0);
  const std::string added = slurp("FE.RES");
  // The same nuclide listed in the library (INTER and EMA are the entry's
  // own: the decay data give the spectrum), by its name or by --nuclide.
  write("FE.TAB", "2\nH-3\n3. 1. -1 18.591\nfe-55\n55. 26. 1 231.21\n---\n2\nToluene\n1.30 1.88 0.87 0.5435 0.0625\n"
                  "Diisopropylnaphthalene-based cocktail, 10 ml in a 20 ml glass vial\n1.30 1.88 0.96 0.5464 0.0640\n");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--library", "FE.TAB"}, std::vector<std::string>{"--library", "FE.TAB", "-n", "fe-55"}}) {
    std::vector<std::string> args = FE55_EFFICIENCY;
    args.insert(args.end(), extra.begin(), extra.end());
    const auto o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("is not listed"), std::string::npos) << o.err;
    std::string listed = slurp("FE.RES");
    // The library's name of the entry is the report's.
    const std::size_t box = listed.find("fe-55");
    ASSERT_NE(box, std::string::npos);
    listed.replace(box, 5, "Fe-55");
    EXPECT_EQ(listed, added);
  }
}

// The two-tube coincidence of the exports is the decay model's: two tubes
// at ETA0 / 2 each see the light of three at 3 ETA0 / 2 (each a third), so
// the two-tube column at ETA0 2 is the double AB of the rows at ETA0 3.
TEST(DecayDataRun, TheTwoTubeCoincidenceIsTheDecayModels) {
  Scratch scratch;
  std::vector<std::string> args = FE55_EFFICIENCY;
  args.insert(args.end(), {"--eta0", "2", "--eta0", "3", "--json", "e.json"});
  ASSERT_EQ(run(args).status, 0);
  const nlohmann::json t = nlohmann::json::parse(slurp("e.json"))["efficiency_tables"];
  ASSERT_EQ(t.size(), 3u);
  const auto& two = t[1]["rows"];
  const auto& three = t[2]["rows"];
  ASSERT_EQ(two.size(), 5u);
  for (std::size_t k = 0; k < two.size(); ++k) {
    ASSERT_EQ(two[k]["kb"], three[k]["kb"]);
    EXPECT_EQ(two[k]["efficiencies"]["two_tube"].get<double>(), three[k]["efficiencies"]["AB"].get<double>());
  }
}

// What the model leaves out below its limit, and a metastable level where
// the decay stops, are told by name.
TEST(DecayDataRun, WarnsOfWhatTheModelLeavesOutAndWhereTheDecayStops) {
  Scratch scratch;
  const auto cl = run({"efficiency", "--decay-data", "Cl-36", "-s", "2", "--report", "CL.RES"});
  ASSERT_EQ(cl.status, 0) << cl.err;
  EXPECT_NE(cl.err.find("warning: Cl-36: left out of the model (counted as escaping): the annihilation photons"),
            std::string::npos)
      << cl.err;
  const auto cs = run({"efficiency", "--decay-data", "Cs-137", "-s", "2", "--report", "CS.RES"});
  ASSERT_EQ(cs.status, 0) << cs.err;
  EXPECT_NE(cs.err.find("warning: Cs-137: not followed: the de-excitation of the 661.7 keV level of BA137"),
            std::string::npos)
      << cs.err;
  const auto fe = run(FE55_EFFICIENCY);
  EXPECT_EQ(fe.err.find("warning"), std::string::npos) << fe.err;
}

TEST(DecayDataRun, AFileByItsPathIsReadAsTheName) {
  Scratch scratch;
  ASSERT_EQ(run(FE55_EFFICIENCY).status, 0);
  const std::string by_name = slurp("FE.RES");
  fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "data/decay/pennuc/Fe-55.PenNuc.txt", "iron.txt");
  std::vector<std::string> args = FE55_EFFICIENCY;
  args[2] = "iron.txt";
  const auto o = run(args);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp("FE.RES"), by_name);
}

TEST(DecayDataRun, RefusalsNameTheOptionAndTheNuclide) {
  Scratch scratch;
  write("BAD.txt", "PAR FE55\nAZP 55 ; 26\nNDA 1\nDAU MN55\nDDE 1 ;  ; 0 ; 1\nQ   231.21 ; 0.18\nCK  1.5 ; ; 0 ; 231.21 ; ; 0\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a positron emitter", {"--decay-data", "F-18"}, "--decay-data: F-18 is outside the decay model: the annihilation photons"},
      {"hard gammas", {"--decay-data", "Co-60"}, "--decay-data: Co-60 is outside the decay model: the 1332.5 keV gamma"},
      {"not a nuclide's name", {"--decay-data", "Fe 55"}, "\"Fe 55\" is not a nuclide's name"},
      {"no such nuclide", {"--decay-data", "Xx-999"}, "there is no decay data of Xx-999"},
      {"no such file", {"--decay-data", "none/Fe-55.txt"}, "--decay-data: \"none/Fe-55.txt\" cannot be read"},
      {"a malformed file, by line", {"--decay-data", "BAD.txt"}, "--decay-data: BAD.txt, line 7"},
      {"an entry of another nuclide", {"--decay-data", "Fe-55", "-n", "H-3"},
       "the library entry H-3 is Z 1, A 3, the decay data"},
      {"a spectrum besides", {"--decay-data", "Fe-55", "--shape-factor", "0,0,0,0"},
       "--decay-data: --shape-factor cannot be used with it"},
      {"a quenching rule besides", {"--decay-data", "Fe-55", "--quenching", "exact"},
       "--decay-data: --quenching cannot be used with it"},
      {"neither --nuclide nor --decay-data", {}, "--nuclide is needed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"efficiency", "-s", "1", "--report", "X.RES"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto o = run(args);
    EXPECT_EQ(o.status, 2) << c.what;
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.what << ": " << o.err;
    EXPECT_FALSE(fs::exists("X.RES")) << c.what;
  }
}

// The simulated Fe-55 measurement of examples/fe55 (the generator's decay
// model, 200 kBq/g at kB 0.0105 cm/MeV, its default seed: not chosen for
// this test) analysed at its kB: the budget recovers the simulated activity
// within its uncertainty and holds the decay data's rows.
TEST(DecayDataRun, TheSimulatedFe55MeasurementIsRecoveredWithTheDecayDataInTheBudget) {
  Scratch scratch;
  const fs::path example = fs::path(ZEPLIX_SOURCE_DIR) / "examples/fe55";
  const auto o = run({"activity", "--decay-data", "Fe-55", "-s", "2", "--background", (example / "BACKGR.DAT").string(),
                      "--sources", (example / "SOURCES.DAT").string(), "--budget", (example / "budget.toml").string(),
                      "--fixed-kb", "0.0105", "--kb-uncertainty", "0.001", "--budget-json", "budget.json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json b = nlohmann::json::parse(slurp("budget.json"));
  double F = 0;
  for (const auto& s : b["sources"]) F += s["decay_factor"].get<double>() / b["sources"].size();
  const double y = b["combined"]["activity"].get<double>(), u = b["combined"]["standard_uncertainty"].get<double>();
  EXPECT_LT(std::fabs(y - 200.0 * F), 2.0 * u) << y << " +- " << u;
  EXPECT_LT(u / y, 0.01);
  std::vector<std::string> rows;
  for (const auto& c : b["components"])
    if (c["name"].get<std::string>().rfind("decay data: ", 0) == 0) {
      rows.push_back(c["name"]);
      EXPECT_GT(std::fabs(c["sensitivity"].get<double>()), 1e-4 * y) << c["name"];
      EXPECT_LT(std::fabs(c["sensitivity"].get<double>()), 0.01 * y) << c["name"];
    }
  // Fe-55 captures from several shells of one branch group to the ground state.
  EXPECT_EQ(rows, (std::vector<std::string>{"decay data: capture ratios", "decay data: fluorescence yields"}));
}

TEST(DecayDataNames, FromTheParentOfTheFile) {
  struct Case {
    const char* parent;
    const char* name;
  };
  for (const Case& c : {Case{"FE55", "Fe-55"}, Case{"H3", "H-3"}, Case{"AG108M", "Ag-108m"}, Case{"CL36", "Cl-36"}}) {
    zeplix::decay::DecayScheme s;
    s.parent = c.parent;
    EXPECT_EQ(zeplix::nuclide_name(s), c.name);
  }
}

TEST(DecayDataLibrary, TheCopyReadsBackToTheSameEntriesWithTheNewOneLast) {
  Scratch scratch;
  const zeplix::LibraryEntries lib = *zeplix::read_library_entries("DONNE.TAB");
  zeplix::NuclideEntry e{"Fe-55", 55.0f, 26.0f, -1, 231.21f};
  const zeplix::FileLines copy("copy", zeplix::library_with_entry(lib, e));
  const zeplix::LibraryEntries back = zeplix::read_library_entries(copy);
  ASSERT_EQ(back.nuclides.size(), lib.nuclides.size() + 1);
  ASSERT_EQ(back.scintillators.size(), lib.scintillators.size());
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  std::vector<zeplix::NuclideEntry> want = lib.nuclides;
  want.push_back(e);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(back.nuclides[i].name, want[i].name);
    EXPECT_EQ(bits(back.nuclides[i].A), bits(want[i].A));
    EXPECT_EQ(bits(back.nuclides[i].Z), bits(want[i].Z));
    EXPECT_EQ(back.nuclides[i].INTER, want[i].INTER);
    EXPECT_EQ(bits(back.nuclides[i].EMA), bits(want[i].EMA));
  }
  for (std::size_t i = 0; i < lib.scintillators.size(); ++i) {
    const auto& a = back.scintillators[i];
    const auto& b = lib.scintillators[i];
    EXPECT_EQ(a.description, b.description);
    for (auto [x, y] : {std::pair{a.RX, b.RX}, {a.HX, b.HX}, {a.ROX, b.ROX}, {a.ZAX, b.ZAX}, {a.EJX, b.EJX}})
      EXPECT_EQ(bits(x), bits(y));
  }
}

}  // namespace
