// The inputs of an import as read: their bytes and their SHA-256, so that a
// measurement file can name exactly what it was made from.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "import/import.hpp"

namespace zeplix::import {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw ImportError("the SHA-256 of an input could not be computed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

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
  return t;
}

}  // namespace zeplix::import
