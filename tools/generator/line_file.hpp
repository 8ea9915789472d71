// A text file of the generator written line by line. finish() closes it and
// reports a write that failed (a full disk, say), so that a truncated file
// is never taken for a complete one.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zeplix::generator {

class LineFile {
 public:
  explicit LineFile(const std::string& path) : f_(std::fopen(path.c_str(), "w")), path_(path) {
    if (!f_) throw std::runtime_error("cannot create " + path);
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile() {
    if (f_) std::fclose(f_);
  }
  void line(const std::string& text) { std::fprintf(f_, "%s\n", text.c_str()); }
  void finish() {
    const bool failed = std::ferror(f_) != 0;
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    if (failed || !closed) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::FILE* f_;
  std::string path_;
};

}  // namespace zeplix::generator
