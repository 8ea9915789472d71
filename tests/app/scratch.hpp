// What the tests of the command line share: a fresh working directory with
// copies of files of examples/, the bytes of a file, and a command run in
// process with what it printed.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.hpp"

namespace zeplix::test {

// A private directory under the temporary directory (mkdtemp), its name
// starting with `prefix`, holding copies of the named files of examples/; it
// is the working directory for the life of the object and is removed with
// everything in it afterwards.
class Scratch {
 public:
  explicit Scratch(const std::string& prefix,
                   std::initializer_list<const char*> examples = {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT"})
      : old_(std::filesystem::current_path()) {
    namespace fs = std::filesystem;
    // A private name (mkdtemp): never one that another process could guess.
    std::string t = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + t);
    dir_ = t;
    for (const char* f : examples) fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / f, dir_ / f);
    fs::current_path(dir_);
  }
  ~Scratch() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  std::filesystem::path old_, dir_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exit status and the two output streams of one command.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `zeplix7 ARGS...` in this process on two search threads.
inline Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "zeplix7");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CommandLineContext context;
  context.threads = 2;
  Outcome o;
  o.status = run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, context);
  o.out = out.str();
  o.err = err.str();
  return o;
}

}  // namespace zeplix::test
