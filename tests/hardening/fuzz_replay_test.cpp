// Every input kept for the fuzz targets, the seed corpora and the inputs
// that once made a target fail, runs through its target on every test run
// (under the sanitizers in the sanitizer build). A target that finds its
// invariants broken aborts with a message, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"

namespace zeplix::hardening {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*entry)(const std::uint8_t*, std::size_t);
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, KeptInputsKeepTheInvariants) {
  const Target& t = GetParam();
  const fs::path fuzz = fs::path(ZEPLIX_SOURCE_DIR) / "tests" / "fuzz";
  int seeds = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fuzz / kind / t.name;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      SCOPED_TRACE(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(t.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      seeds += kind == std::string("corpus") ? 1 : 0;
    }
  }
  EXPECT_GT(seeds, 0) << "no seed corpus for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"reads", fuzz::reads_one},
                                           Target{"library", fuzz::library_one},
                                           Target{"measurements", fuzz::measurements_one},
                                           Target{"manifest", fuzz::manifest_one},
                                           Target{"counter_file", fuzz::counter_file_one},
                                           Target{"generic_table", fuzz::generic_table_one},
                                           Target{"budget", fuzz::budget_one},
                                           Target{"spectrum", fuzz::spectrum_one},
                                           Target{"spectra", fuzz::spectra_one},
                                           Target{"spectrum_options", fuzz::spectrum_options_one},
                                           Target{"stopping_power", fuzz::stopping_power_one},
                                           Target{"run_table", fuzz::run_table_one},
                                           Target{"digest_list", fuzz::digest_list_one}),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zeplix::hardening
