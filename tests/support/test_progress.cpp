// The progress line of long runs.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/progress.hpp"

namespace zeplix {
namespace {

TEST(ProgressLine, QuietAtFirstThenRewritesItselfAndWipesAtTheEnd) {
  std::ostringstream err;
  {
    ProgressLine line(err, "zeplix7: Monte Carlo draws", 1000);
    line.update(10);
    EXPECT_EQ(err.str(), "");  // a quick run shows nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    line.update(250);
    EXPECT_EQ(err.str().rfind("\rzeplix7: Monte Carlo draws 250/1000, about ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find(" left"), std::string::npos);
    line.update(260);  // within 0.2 s of the last update: nothing
    EXPECT_EQ(err.str().find("260"), std::string::npos);
  }
  // The destructor blanks what was shown and returns to the line's start.
  const std::string s = err.str();
  EXPECT_EQ(s.back(), '\r');
  EXPECT_NE(s.find(std::string(20, ' ')), std::string::npos);
}

TEST(ProgressLine, TimeLeftText) {
  EXPECT_EQ(time_left_text(0.3), "under 1 s");
  EXPECT_EQ(time_left_text(42.4), "about 42 s");
  EXPECT_EQ(time_left_text(187), "about 3 min 07 s");
  EXPECT_EQ(time_left_text(-5), "under 1 s");
}

}  // namespace
}  // namespace zeplix
