// Recovery of a known activity and kB: a measurement simulated without
// noise by the project's generator, from the program's own model, is
// analysed by the whole program, which must give back the activity to
// better than 0.05 % and the kB within its stated uncertainty.
#include <gtest/gtest.h>

#include "../private_dir.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "driver/driver.hpp"
#include "driver/observer.hpp"

namespace {

namespace fs = std::filesystem;

struct Collected : zeplix::RunObserver {
  std::unique_ptr<zeplix::RunOutcome> final = std::make_unique<zeplix::RunOutcome>();
  bool done = false;
  void solution(const zeplix::RunOutcome& outcome) override {
    *final = outcome;
    done = true;
  }
};

class ScratchDir {
 public:
  ScratchDir() : old_(fs::current_path()) {
    dir_ = zeplix::test::private_temp_dir("zeplix-recovery-");
    fs::current_path(dir_);
  }
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

 private:
  fs::path old_, dir_;
};

TEST(Recovery, NoiseFreeMeasurementGivesBackActivityAndKb) {
  ScratchDir scratch;
  const double activity = 123.4, kb = 0.0105;
  fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples/DONNE.TAB", "DONNE.TAB");
  const std::string gen = std::string(ZEPLIX_GENERATOR) +
                          " --library DONNE.TAB --no-noise --sources 2 --points 6 --reps 2"
                          " --activity 123.4 --kb 0.0105 > /dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);

  // Channel 2 (CALC.RES), activity mode, background, the two files, H-3,
  // the first scintillator, the default kB values, printing option 3, and
  // no closing table.
  std::istringstream answers("2\n1\nY\nBACKGR.DAT\nSOURCES.DAT\nY\nY\nY\n3\nN\n");
  std::ostringstream console, err;
  Collected seen;
  zeplix::RunOptions options;
  options.threads = 2;
  options.observer = &seen;
  ASSERT_EQ(zeplix::run_dialog(answers, console, err, options), 0) << err.str();
  ASSERT_TRUE(seen.done);

  const zeplix::SourceSummary& st = seen.final->summary;
  EXPECT_LT(std::fabs(seen.final->solution.N0SOL1 - activity) / activity, 5e-4);
  for (int IS = 1; IS <= seen.final->NS; ++IS) {
    EXPECT_LT(std::fabs(st.SACT(IS) - activity) / activity, 5e-4) << "source " << IS;
    // The kB found is the true one within its stated uncertainty.
    EXPECT_LE(std::fabs(st.SKB(IS) - kb), st.SIGMAK(IS))
        << "source " << IS << ": kB " << st.SKB(IS) << " +- " << st.SIGMAK(IS);
  }
}

}  // namespace
