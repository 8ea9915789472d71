// Fuzz target of the digest-list reader: the fuzzed bytes are a ".sha256"
// list (FILE.sha256 beside a measurement file), written to the scratch
// directory beside two files it may name, "a.txt" and "b.txt" (a hard link
// of a.txt), whose digests are known.
//
// Every line of the list that is not empty is either one entry or one
// malformed line, in the list's order; each entry's digest is 64
// lower-case hexadecimal digits and its status one of "verified",
// "differs", "missing" and "unreadable"; an entry naming a.txt or b.txt is
// "verified" exactly when it gives their digest, and "differs" otherwise.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/trace.hpp"
#include "fuzz_support.hpp"
#include "support/sha256.hpp"

namespace zeplix::fuzz {

namespace {

const std::string A_TEXT = "the bytes of a counted file\n";

// The scratch folder with a.txt and b.txt, made once.
const std::string& list_dir() {
  static const std::string dir = [] {
    const std::string d = scratch_subdir("digest_list");
    write_file(d + "/a.txt", A_TEXT);
    std::error_code ec;
    std::filesystem::create_hard_link(d + "/a.txt", d + "/b.txt", ec);
    if (ec) write_file(d + "/b.txt", A_TEXT);
    return d;
  }();
  return dir;
}

bool lower_hex_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

int digest_list_one(const std::uint8_t* data, std::size_t size) {
  const std::string path = list_dir() + "/M.DAT.sha256";
  const std::string_view text = as_text(data, size);
  write_file(path, text);
  const std::optional<DigestList> list = read_digest_list(path);
  if (!list) fail("a list that is a readable file is not read");
  // The lines that are not empty, as the reader counts them (a CR before
  // the line end is no content).
  int lines = 0, number = 0;
  std::vector<int> content;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      ++lines;
      content.push_back(number);
    }
    at = end + 1;
  }
  trace("read, " + std::to_string(list->entries.size()) + " entries, " +
        std::to_string(list->malformed_lines.size()) + " malformed lines");
  if (static_cast<int>(list->entries.size() + list->malformed_lines.size()) != lines)
    fail("entries and malformed lines do not add up to the lines of the list");
  for (std::size_t k = 1; k < list->malformed_lines.size(); ++k)
    if (list->malformed_lines[k] <= list->malformed_lines[k - 1]) fail("malformed lines out of order");
  for (const int m : list->malformed_lines)
    if (std::find(content.begin(), content.end(), m) == content.end()) fail("a malformed line that is empty or beyond the list");
  const std::string a_digest = sha256_hex(A_TEXT);
  for (const ListedFile& e : list->entries) {
    if (!lower_hex_digest(e.sha256)) fail("an entry whose digest is not 64 lower-case hexadecimal digits");
    if (e.status != "verified" && e.status != "differs" && e.status != "missing" && e.status != "unreadable")
      fail("an entry of status " + e.status);
    if (e.name == "a.txt" || e.name == "b.txt" || e.name == "./a.txt" || e.name == "./b.txt") {
      const std::string expected = e.sha256 == a_digest ? "verified" : "differs";
      if (e.status != expected) fail(e.name + " is " + e.status + ", not " + expected);
    }
  }
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::digest_list_one(data, size);
}
#endif
