// The inputs of an import as read: their bytes and their SHA-256, so that a
// measurement file can name exactly what it was made from.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/import.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/sha256.hpp"

namespace zeplix::import {

InputText read_input(const std::string& path) {
  std::string why;
  InputFileId id;
  std::optional<std::string> bytes = read_input_bytes(path, why, MAX_INPUT_BYTES, &id);
  if (!bytes) throw Error::in_file(path, 0, "cannot be opened for reading (" + why + ")");
  InputText t{path, std::move(*bytes), {}, id};
  t.sha256 = sha256_hex(t.bytes);
  if (t.sha256.empty()) throw Error::in_file(path, 0, "its SHA-256 could not be computed");
  return t;
}

}  // namespace zeplix::import
