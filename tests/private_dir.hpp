// A private scratch folder for a test: made with mkdtemp under the system's
// temporary directory, so that its name is never one another process could
// guess or hold, and removed with all it holds however the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zeplix::test {

// A new empty folder whose name starts with `prefix`; throws when none can
// be made.
inline std::filesystem::path private_temp_dir(const std::string& prefix) {
  std::string t = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + t);
  return t;
}

// The same folder, removed when the object goes.
class PrivateDir {
 public:
  explicit PrivateDir(const std::string& prefix) : path_(private_temp_dir(prefix)) {}
  ~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zeplix::test
