// SHA-256 against the test vectors of FIPS 180-2.
#include "support/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zeplix {
namespace {

// Checks the hex digest of whole strings against known values, from no bytes up to a million.
TEST(Sha256, StandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million letters 'a' fill exactly 15625 blocks of 64 bytes, so the padding takes a block of
  // its own.
  const std::string zeros(1000000, 'a');
  EXPECT_EQ(sha256_hex(zeros), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace zeplix
