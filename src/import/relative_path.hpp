// The paths of many files written relative to one folder, as a list of
// digests or a run table names them: each path made absolute against the
// working directory and normal, then relative to the folder (or left
// absolute when it cannot be made relative).
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace zeplix::import {

class RelativePaths {
 public:
  // Paths relative to the folder `dir` (absolute and normal), those not
  // absolute taken in the working directory `cwd`.
  RelativePaths(std::filesystem::path dir, std::filesystem::path cwd);

  // `path` relative to the folder. The thousands of counter files of an
  // import lie in a few folders: the part of the answer that comes of the
  // folder a file is in is worked out once for that folder, and the file's
  // name appended to it.
  std::string of(const std::string& path);

  // The same, worked out in full for this one path.
  std::string worked_out(const std::string& path) const;

 private:
  // What a folder of the given paths gives every plain name in it: the
  // text before the name, and the name after which that rule does not
  // hold (the one name of the folder that is also the next name on the
  // way to `dir_`).
  struct Parent {
    bool known = false;
    std::string prefix;
    std::string exception;
  };
  std::filesystem::path dir_, cwd_;
  std::map<std::string, Parent, std::less<>> parents_;
};

}  // namespace zeplix::import
