// Helpers shared by the input tests: a scratch directory for fixture files,
// and a dialog session whose console answers come from a string and whose
// records are kept as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/console.hpp"
#include "output/io.hpp"

namespace zeplix::testing {

// A fresh directory under the system's temporary directory, removed at the
// end. With `enter`, the working directory is moved there for the test's
// life (the measurement-file dialog takes names of at most 14 characters).
class ScratchDir {
 public:
  explicit ScratchDir(bool enter = false) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zeplix_input_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
    if (enter) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    if (!previous_.empty()) std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes `text` byte for byte into the file `name`; returns its path.
  std::string file(const std::string& name, const std::string& text) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out << text;
    return p.string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Keeps every record put into it, one string per record; an open last
// record is marked with a trailing "\".
class Recorder : public Channel {
 public:
  void put(const Formatted& f) override {
    for (std::size_t i = 0; i < f.records.size(); ++i)
      lines_.push_back(f.records[i] + (f.open && i + 1 == f.records.size() ? "\\" : ""));
  }
  // The records, each followed by "|" and a line end, so trailing blanks show.
  std::string text() const {
    std::string s;
    for (const std::string& l : lines_) s += l + "|\n";
    return s;
  }

 private:
  std::vector<std::string> lines_;
};

// Console answers from `answers` (one per line); the console records and
// the report records are recorded apart. The terminal's own output (the
// line breaks it issues before reads) is not looked at.
struct Session {
  explicit Session(const std::string& answers) : in(answers) {}
  std::istringstream in;
  std::ostringstream terminal_out;
  Console terminal{in, terminal_out};
  Recorder console, report;
  Io io{&console, &report, &terminal};
};

}  // namespace zeplix::testing
