// The SHA-256 digest of a file's bytes, which names an input exactly in the
// exports and beside imported files (OpenSSL's libcrypto computes it).
#pragma once

#include <string>
#include <string_view>

namespace zeplix {

// The 64 lower-case hexadecimal digits of the SHA-256 of the bytes, or an
// empty string when the library cannot compute it.
std::string sha256_hex(std::string_view bytes);

}  // namespace zeplix
