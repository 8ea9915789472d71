// The parameters of a run made without a dialog are the dialog's own: for
// every radionuclide of the examples' library, run_parameters on the
// library's entries stores the bits that PARAM stores when the offered
// trial kB values are accepted.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "../input/input_fixtures.hpp"
#include "driver/run_inputs.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"

namespace zeplix {
namespace {

const std::string EXAMPLES = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";

std::uint32_t b32(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t b64(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(RunParameters, AreWhatTheDialogStoresForTheSameEntries) {
  const auto lib = read_library_entries(EXAMPLES + "DONNE.TAB");
  ASSERT_TRUE(lib);
  ASSERT_GE(lib->scintillators.size(), 2u);
  const std::size_t last_scintillator = lib->scintillators.size() - 1;
  for (std::size_t n = 0; n < lib->nuclides.size(); ++n) {
    // The first scintillator with every radionuclide, the last with the last.
    for (const std::size_t s : {std::size_t{0}, last_scintillator}) {
      if (s != 0 && n + 1 != lib->nuclides.size()) continue;
      SCOPED_TRACE("radionuclide " + std::to_string(n + 1) + ", scintillator " + std::to_string(s + 1));
      std::string answers;
      for (std::size_t k = 0; k < n; ++k) answers += "N\n";
      answers += "Y\n";
      for (std::size_t k = 0; k < s; ++k) answers += "N\n";
      answers += "Y\nY\n3\n";
      testing::Session session(answers);
      ConsoleAnswers console;
      RunParameters d;
      int IPRINT = 0;
      PARAM(session.io, console, EXAMPLES + "DONNE.TAB", 1, IPRINT, d.NA, d.NM, d.ISIGNE, d.EMAX, d.IFORBN, d.R,
            d.H, d.RO, d.ZA, d.EJ, d.DEL, d.NCAN, d.KB, d.NKB);
      const RunParameters p = run_parameters(lib->nuclides.at(n), lib->scintillators.at(s));
      EXPECT_EQ(b32(p.NA), b32(d.NA));
      EXPECT_EQ(b32(p.NM), b32(d.NM));
      EXPECT_EQ(p.ISIGNE, d.ISIGNE);
      EXPECT_EQ(p.IFORBN, d.IFORBN);
      EXPECT_EQ(b32(p.EMAX), b32(d.EMAX));
      EXPECT_EQ(b32(p.R), b32(d.R));
      EXPECT_EQ(b32(p.H), b32(d.H));
      EXPECT_EQ(b32(p.RO), b32(d.RO));
      EXPECT_EQ(b32(p.ZA), b32(d.ZA));
      EXPECT_EQ(b32(p.EJ), b32(d.EJ));
      EXPECT_EQ(b64(p.DEL), b64(d.DEL));
      EXPECT_EQ(p.NCAN, d.NCAN);
      EXPECT_EQ(p.NKB, d.NKB);
      for (int K = 1; K <= MAXKB; ++K) EXPECT_EQ(b64(p.KB(K)), b64(d.KB(K))) << "KB(" << K << ")";
    }
  }
}

}  // namespace
}  // namespace zeplix
