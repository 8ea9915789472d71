// Efficiencies asked for one at a time: at a TDCR they are those of the
// table's arithmetic at the ETA0 found, that ETA0 gives the TDCR asked for,
// and the command's --at-tdcr rows show them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/efficiency_query.hpp"
#include "detector/symmetric_tubes.hpp"
#include "support/error.hpp"

namespace {

// Exercises the efficiency calculator directly and through the command line, both on the example
// library, so printed rows can be held against values computed in the same process. A request
// gives a calculator, the calculator gives a model for one kB, and the free efficiency functions
// take that model together with the kB it was made for. Results that must come from the same
// arithmetic are compared exactly, while searched or printed ones get a tolerance.
const std::string LIBRARY = std::string(ZEPLIX_SOURCE_DIR) + "/examples/DONNE.TAB";

zeplix::EfficiencyRequest request(const std::string& nuclide, const std::string& scintillator) {
  zeplix::EfficiencyRequest rq;
  rq.library = LIBRARY;
  rq.nuclide = nuclide;
  rq.scintillator = scintillator;
  return rq;
}

TEST(EfficiencyQuery, AtTdcrFindsTheFigureOfMeritOfThatTdcr) {
  // The radionuclide is asked for in lower case and comes back as H-3, so the lookup ignores case
  // and the name reported is not the one typed.
  const zeplix::EfficiencyCalculator c(request("h-3", "toluene"));
  EXPECT_EQ(c.radionuclide(), "H-3");
  for (const double kb : {0.0, 0.01, 0.018}) {
    const auto M = c.at_kb(kb);
    for (const double tdcr : {0.2, 0.6, 0.95}) {
      SCOPED_TRACE(std::to_string(kb) + " " + std::to_string(tdcr));
      const auto a = zeplix::efficiency_at_tdcr(*M, kb, tdcr);
      ASSERT_TRUE(a.has_value());
      EXPECT_NEAR(a->tdcr, tdcr, 1e-12);
      // The same bits as the symmetric tubes of the tables at that ETA0, and
      // as three tubes of ETA0 / 3 each.
      const auto s = zeplix::efficiency_symmetric(*M, kb, a->eta0);
      EXPECT_EQ(s.d, a->d);
      EXPECT_EQ(s.t, a->t);
      const auto three = zeplix::efficiency_at(*M, kb, a->eta0 / 3.0, a->eta0 / 3.0, a->eta0 / 3.0);
      EXPECT_EQ(three.d, a->d);
      EXPECT_EQ(three.ab, a->ab);
      EXPECT_EQ(three.bc, a->bc);
    }
    // TDCR rises with ETA0: out of the searched range there is no answer.
    EXPECT_FALSE(zeplix::efficiency_at_tdcr(*M, kb, 0.0).has_value());
    EXPECT_FALSE(zeplix::efficiency_at_tdcr(*M, kb, 1.0).has_value());
    // NaN compares false with every bound, so a plain below-or-above range test would let it
    // through; it must give no answer too.
    EXPECT_FALSE(zeplix::efficiency_at_tdcr(*M, kb, std::nan("")).has_value());
  }
}

TEST(EfficiencyQuery, RefusesWhatTheCommandRefuses) {
  try {
    zeplix::EfficiencyCalculator c(request("X-1", "1"));
    // Without this a constructor that did not throw would skip the handler and the test would
    // pass.
    FAIL() << "an unknown radionuclide was taken";
  } catch (const zeplix::Error& e) {
    EXPECT_EQ(e.key(), "--nuclide");
    EXPECT_NE(std::string(e.what()).find("lists no radionuclide named \"X-1\""), std::string::npos);
  }
  zeplix::EfficiencyRequest rq = request("H-3", "1");
  // The refusal is expected at construction, before a model is asked for at some kB.
  rq.quenching.wall_effect = "sometimes";
  EXPECT_THROW(zeplix::EfficiencyCalculator{rq}, zeplix::Error);
}

TEST(EfficiencyQuery, CommandPrintsOneRowPerTdcrAndTrialKb) {
  const std::vector<std::string> args = {"zeplix7", "efficiency", "--library", LIBRARY, "-n", "C-14", "-s", "1",
                                         "--report", "/dev/null", "--at-tdcr", "0.8,0.9"};
  std::vector<const char*> argv;
  // The pointers borrow from the strings in args, which must stay unchanged until the command
  // returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ASSERT_EQ(zeplix::run_command_line(static_cast<int>(argv.size()), argv.data(), out, err), 0) << err.str();
  const std::string s = out.str();
  const auto header = s.find("at a given TDCR, symmetric tubes");
  ASSERT_NE(header, std::string::npos) << s;
  std::istringstream rows(s.substr(header));
  std::string line;
  // The first read takes the title line and the second the line under it, leaving the stream at
  // the first row.
  std::getline(rows, line);
  std::getline(rows, line);
  const zeplix::EfficiencyCalculator c(request("C-14", "1"));
  int n = 0;
  // Rows are matched by position: TDCR outside, kB inside, 2 x 5 = 10 rows.
  for (const double tdcr : {0.8, 0.9})
    for (const double kb : {0.006, 0.009, 0.012, 0.015, 0.018}) {
      ASSERT_TRUE(std::getline(rows, line));
      double t = 0, k = 0, eta0 = 0, phel = 0, ab = 0, bc = 0, ac = 0, tt = 0, d = 0;
      // Fields are read in column order, and a line that ends early leaves zeros, which the
      // comparisons of eta0 and d below would catch.
      std::istringstream(line) >> t >> k >> eta0 >> phel >> ab >> bc >> ac >> tt >> d;
      const auto a = zeplix::efficiency_at_tdcr(*c.at_kb(kb), kb, tdcr);
      ASSERT_TRUE(a.has_value());
      EXPECT_NEAR(k, kb, 1e-9);
      EXPECT_NEAR(eta0, a->eta0, 1e-6);
      EXPECT_NEAR(d, a->d, 1e-6);
      EXPECT_NEAR(tt, a->t, 1e-6);
      ++n;
    }
  EXPECT_EQ(n, 10);
}

}  // namespace
