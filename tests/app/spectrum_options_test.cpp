// The spectrum options of the batch commands: what they refuse, and a C-14
// measurement analysed with the evaluated spectrum.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/spectrum_options.hpp"
#include "scratch.hpp"
#include "support/error.hpp"

// The cases name only the options they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

// The trailing slash lets a file name be appended directly.
const std::string SPECTRA = std::string(ZEPLIX_SOURCE_DIR) + "/data/betashape/";

// Only the library is copied. The measurement test has BACKGR.DAT and SOURCES.DAT written by the
// generator, and the other tests need neither.
struct Scratch : test::Scratch {
  Scratch() : test::Scratch("zeplix-spectrum-", {"DONNE.TAB"}) {}
};
using test::slurp;

// The stream is a temporary that closes with the statement, so the file is complete when the next
// line reads it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }


// Numbers count from 1 in library order, so H-3 is 1 and C-14 is 2, and 0 means the name was not
// found. The comparison is exact, including upper and lower case.
int nuclide_number(const LibraryEntries& lib, const std::string& name) {
  for (std::size_t i = 0; i < lib.nuclides.size(); ++i)
    if (lib.nuclides[i].name == name) return static_cast<int>(i + 1);
  return 0;
}

TEST(SpectrumOptions, Refusals) {
  Scratch scratch;
  const LibraryEntries lib = *read_library_entries("DONNE.TAB");
  write("SIDE.TXT", "# attachments\nY-90 = " + SPECTRA + "Y90.bs\nXe-135 = x.bs\n");
  write("NOEQ.TXT", "Y-90 " + SPECTRA + "Y90.bs\n");
  write("TWICE.TXT", "Y-90 = a.bs\ny-90 = b.bs\n");
  write("BAD.bs", "E(keV) dN/dE\n0 1\n2 -1\n4 0\n");
  struct Case {
    const char* what;
    const char* nuclide;
    SpectrumRequest rq;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"member not in the library", "Sr-90", {.mixture = {"Sr-90:1", "Xe-135:1"}},
       "--mixture: DONNE.TAB lists no radionuclide named \"Xe-135\"; the radionuclides listed are: H-3, C-14"},
      {"first member not the nuclide", "Sr-90", {.mixture = {"Y-90:1", "Sr-90:1"}},
       "\"Sr-90\" (--nuclide) was expected first, found \"Y-90\""},
      {"weight zero", "Sr-90", {.mixture = {"Sr-90:1", "Y-90:0"}}, "a weight from 1e-06 to 1e+06 was expected after \"Y-90:\""},
      {"weights far apart", "Sr-90", {.mixture = {"Sr-90:1e-200", "Y-90:1e200"}},
       "a weight from 1e-06 to 1e+06 was expected after \"Sr-90:\", found \"1e-200\""},
      {"weight text", "Sr-90", {.mixture = {"Sr-90:1", "Y-90:one"}}, "found \"one\""},
      {"no weight", "Sr-90", {.mixture = {"Sr-90", "Y-90:1"}}, "NUCLIDE:WEIGHT was expected, found \"Sr-90\""},
      {"named twice", "Sr-90", {.mixture = {"Sr-90:1", "sr-90:1"}}, "\"sr-90\" is named twice"},
      {"one member", "Sr-90", {.mixture = {"Sr-90:1"}}, "two members or more"},
      {"two choices", "C-14", {.spectrum = SPECTRA + "C14.bs", .shape_factor = {"0", "0", "0", "0"}},
       "give one of them"},
      {"shape factor not positive", "Tc-99", {.shape_factor = {"0", "-0.7", "0", "0"}},
       "above 0 over the spectrum was expected, found -0.10"},
      {"shape factor text", "Tc-99", {.shape_factor = {"0", "x", "0", "0"}},
       "the coefficient b (a number from -1e+06 to 1e+06) was expected, found \"x\""},
      // Found by fuzzing: a = 1e308 made the weighted spectrum's sum infinite
      // and its mean energy not a number.
      {"shape factor huge", "Y-90", {.shape_factor = {"01e308", "0", "7", "0"}},
       "the coefficient a (a number from -1e+06 to 1e+06) was expected, found \"01e308\""},
      {"side file: unknown name", "Sr-90", {.spectra = "SIDE.TXT", .mixture = {"Sr-90:1", "Y-90:1"}},
       "SIDE.TXT, line 3: a radionuclide of DONNE.TAB was expected, found \"Xe-135\""},
      {"side file: no '='", "Y-90", {.spectra = "NOEQ.TXT"}, "NOEQ.TXT, line 1: \"RADIONUCLIDE = FILE\" was expected"},
      {"side file: twice", "Y-90", {.spectra = "TWICE.TXT"}, "TWICE.TXT, line 2: one file per radionuclide"},
      {"side file missing", "Y-90", {.spectra = "NONE.TXT"}, "--spectra: \"NONE.TXT\" cannot be read"},
      {"bad spectrum file", "C-14", {.spectrum = "BAD.bs"}, "BAD.bs, line 3: a density of 0 or more was expected"},
  };
  for (const Case& c : cases) {
    try {
      plan_spectrum(c.rq, lib, "DONNE.TAB", nuclide_number(lib, c.nuclide));
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Error& r) {
      EXPECT_NE(std::string(r.what()).find(c.message), std::string::npos)
          << c.what << ": " << std::string(r.what());
    }
  }
}

// What a run is told and what its exports carry, for each kind of choice.
TEST(SpectrumOptions, Plans) {
  Scratch scratch;
  const LibraryEntries lib = *read_library_entries("DONNE.TAB");
  // The remark after the file name checks that a comment at the end of a line is not taken into
  // the path.
  write("SIDE.TXT", "Y-90 = " + SPECTRA + "Y90.bs   # evaluated\n");

  // An empty request is the default: no choice, nothing to tell the user, and the analytic
  // spectrum described in the plan.
  const SpectrumPlan analytic = plan_spectrum({}, lib, "DONNE.TAB", nuclide_number(lib, "C-14"));
  EXPECT_FALSE(analytic.choice);
  EXPECT_TRUE(analytic.lines.empty());
  EXPECT_EQ(analytic.used.source, "analytic");
  EXPECT_NEAR(analytic.used.mean, 49.4, 0.1);

  // The side file alone is enough to replace the spectrum of a nuclide it lists; no --spectrum is
  // given.
  const SpectrumPlan attached = plan_spectrum({.spectra = "SIDE.TXT"}, lib, "DONNE.TAB", nuclide_number(lib, "Y-90"));
  // The assertion stops the test here, before the lines below reach into the file's details.
  ASSERT_TRUE(attached.choice && attached.choice->table);
  EXPECT_EQ(attached.used.source, "file");
  EXPECT_EQ(attached.used.file->stated_mean.value(), 924.8);

  // The side file lists only Y-90, so the first member keeps its analytic spectrum and the second
  // one carries a file. The members stay in the order of the request.
  const SpectrumPlan mixture = plan_spectrum({.spectra = "SIDE.TXT", .mixture = {"Sr-90:1", "Y-90:1"}}, lib,
                                             "DONNE.TAB", nuclide_number(lib, "Sr-90"));
  ASSERT_EQ(mixture.used.mixture.size(), 2u);
  EXPECT_FALSE(mixture.used.mixture[0].file);
  EXPECT_TRUE(mixture.used.mixture[1].file);
  EXPECT_EQ(mixture.lines.front(), "spectrum: mixture Sr-90:1 + Y-90:1 (the activity is that of Sr-90, weights per decay of it)");

  // The library's C-14 endpoint moved by 1 %: the file's endpoint is used, with a warning.
  LibraryEntries moved = lib;
  // Index 1 is C-14, which is number 2 in the calls below. The change is made in a copy, so the
  // last check still has the library as read.
  moved.nuclides[1].EMA = 158.0f;
  const SpectrumPlan warned = plan_spectrum({.spectrum = SPECTRA + "C14.bs"}, moved, "DONNE.TAB", 2);
  // Searching backwards from position 0 can match only at the start, so the warning must open the
  // first line.
  EXPECT_EQ(warned.lines.front().rfind("warning: the endpoint of " + SPECTRA + "C14.bs is 156.476 keV, the library gives 158 keV", 0), 0u)
      << warned.lines.front();
  EXPECT_EQ(plan_spectrum({.spectrum = SPECTRA + "C14.bs"}, lib, "DONNE.TAB", 2).lines.size(), 2u);  // no warning
}

// A C-14 measurement simulated with the analytic model and analysed with the
// evaluated spectrum: the run is marked on standard error and in the
// exports, its report has the records of an analytic run with other
// numbers, and the activity stays within a few per cent of the simulated one.
TEST(SpectrumOptions, CarbonMeasurementWithTheEvaluatedSpectrum) {
  Scratch scratch;
  // The generator runs in the scratch directory and leaves the measurement files there. Without
  // noise, what separates the result from 50 is the change of spectrum and the analysis, not
  // chance.
  const std::string gen = std::string(ZEPLIX_GENERATOR) +
                          " --library DONNE.TAB --nuclide C-14 --no-noise --sources 1 --points 5 --reps 2"
                          " --activity 50 --kb 0.010 > /dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  // Returns the exit status and hands back standard error; standard output is dropped.
  const auto run = [](std::vector<std::string> extra, std::string& err) {
    std::vector<std::string> args = {"zeplix7", "activity", "-n", "C-14", "-s", "1", "--background", "BACKGR.DAT",
                                     "--sources", "SOURCES.DAT", "--print-option", "3", "--no-table", "--json", "r.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer to the strings in args, so they are collected once the list is complete:
    // a later insertion could move the strings.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, e;
    const int status = run_command_line(static_cast<int>(argv.size()), argv.data(), out, e, {.threads = 2});
    err = e.str();
    return status;
  };
  std::string err;
  ASSERT_EQ(run({}, err), 0) << err;
  // The analytic run must be silent, so the text found on standard error after the second run
  // comes from the --spectrum option.
  EXPECT_EQ(err, "");
  // The second run overwrites both CALC.RES and r.json, so the analytic report is read now. The
  // JSON read further down is that of the evaluated spectrum.
  const std::string analytic = slurp("CALC.RES");
  ASSERT_EQ(run({"--spectrum", SPECTRA + "C14.bs"}, err), 0) << err;
  const std::string evaluated = slurp("CALC.RES");
  const std::string sha = read_spectrum_file(SPECTRA + "C14.bs").sha256;
  // The digest is computed from the file, so replacing the file does not break this part. The mean
  // from the bins is given to two decimals, leaving its further digits open.
  EXPECT_NE(err.find("zeplix7: spectrum: " + SPECTRA + "C14.bs (SHA-256 " + sha +
                     "), mean energy stated 48.9252 keV, from the bins 48.92"),
            std::string::npos)
      << err;
  EXPECT_NE(analytic, evaluated);
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(analytic), lines(evaluated));
  const std::string json = slurp("r.json");
  EXPECT_NE(json.find("\"source\": \"file\""), std::string::npos);
  // The search for the activity starts at the solution block, so a key of the same name earlier in
  // the document cannot be taken by mistake.
  const std::size_t solution = json.find("\"solution\": {");
  ASSERT_NE(solution, std::string::npos);
  const std::size_t activity = json.find("\"activity\": ", solution);
  ASSERT_NE(activity, std::string::npos);
  // The key with its quotes, colon and space is 12 characters long, so the number starts right
  // after them, and stod stops at the first character that is not part of it. The tolerance of 3 %
  // allows 48.5 to 51.5.
  EXPECT_NEAR(std::stod(json.substr(activity + 12)), 50.0, 50.0 * 0.03);
}

// Sr-90 with its daughter Y-90 in equilibrium, simulated without noise as
// the sum of the two members' decays, each from its own spectrum, and
// analysed as the mixture: the activity of Sr-90 within 0.05 %. On one grid
// up to Y-90's endpoint (4.56 keV bins) Sr-90 gained 0.45 % in D efficiency
// and the activity came out 0.28 % low. A mixture whose member covers few
// bins of the largest endpoint (H-3 with Y-90) is analysed too.
TEST(SpectrumOptions, MixtureOnTheMembersOwnGrids) {
  Scratch scratch;
  const std::string gen = std::string(ZEPLIX_GENERATOR) +
                          " --library DONNE.TAB --nuclide Sr-90 --mixture Sr-90:1,Y-90:1 --no-noise --sources 1"
                          " --points 5 --reps 1 --activity 50 --kb 0.010 > /dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  const auto activity = [](std::vector<std::string> args) {
    std::vector<const char*> argv = {"zeplix7", "activity", "-s", "1", "--background", "BACKGR.DAT", "--sources",
                                     "SOURCES.DAT", "--print-option", "3", "--no-table", "--json", "r.json"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    EXPECT_EQ(run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, {.threads = 2}), 0) << err.str();
    const std::string json = slurp("r.json");
    const std::size_t at = json.find("\"activity\": ", json.find("\"solution\": {"));
    return at == std::string::npos ? 0.0 : std::stod(json.substr(at + 12));
  };
  EXPECT_NEAR(activity({"-n", "Sr-90", "--mixture", "Sr-90:1,Y-90:1"}), 50.0, 50.0 * 5e-4);
  const LibraryEntries lib = *read_library_entries("DONNE.TAB");
  const SpectrumPlan h3 = plan_spectrum({.mixture = {"H-3:1", "Y-90:1"}}, lib, "DONNE.TAB", nuclide_number(lib, "H-3"));
  ASSERT_EQ(h3.used.mixture.size(), 2u);
  EXPECT_NEAR(h3.used.mean, (5.70 + 946.6) / 2, 0.5);  // the two means of the bins, per emission
}

}  // namespace
}  // namespace zeplix
