// The inputs of an import as read: their bytes and their SHA-256, so that a
// measurement file can name exactly what it was made from.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/import.hpp"
#include "support/sha256.hpp"

namespace zeplix::import {

InputText read_input(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw ImportError(path + ": cannot be opened for reading (no such file)");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImportError(path + ": cannot be opened for reading");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw ImportError(path + ": cannot be read");
  InputText t{path, s.str(), {}};
  t.sha256 = sha256_hex(t.bytes);
  if (t.sha256.empty()) throw ImportError(path + ": its SHA-256 could not be computed");
  return t;
}

}  // namespace zeplix::import
