// What the tests of the HTML report and of the plots share: a fresh working
// directory with the example files and SOURCE_DATE_EPOCH set, the command
// line run in the process, and a file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/command_line.hpp"

namespace report_run {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The directory is removed, and the variable unset, when the test ends.
class Scratch {
 public:
  Scratch() : old_(fs::current_path()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("zeplix-report-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"})
      fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / f, dir_ / f);
    fs::current_path(dir_);
    ::setenv("SOURCE_DATE_EPOCH", "1766390400", 1);  // 2025-12-22T08:00:00Z
  }
  ~Scratch() {
    ::unsetenv("SOURCE_DATE_EPOCH");
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  fs::path old_, dir_;
};

// zeplix7 ARGS in the process; standard output and error are kept when asked for.
inline int run(std::vector<std::string> args, std::string* out_text = nullptr, std::string* err_text = nullptr) {
  args.insert(args.begin(), "zeplix7");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  zeplix::CommandLineContext context;
  context.threads = 4;
  const int status = zeplix::run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, context);
  if (out_text) *out_text = out.str();
  if (err_text) *err_text = err.str();
  return status;
}

}  // namespace report_run
