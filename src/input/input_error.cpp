#include "input/input_error.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace zeplix {

namespace {

std::string whole_message(const std::string& file, int line, const std::string& detail) {
  return file + ", line " + std::to_string(line) + ": " + detail;
}

// The offending text as the message shows it: its first FOUND_SHOWN bytes,
// then "..." when there are more, every byte outside printable ASCII written
// as \xNN and a backslash as \\. The message stays one short line of plain
// text whatever the file holds: a binary file or a line of megabytes without
// a separator can neither flood the terminal nor send it control sequences.
constexpr std::size_t FOUND_SHOWN = 40;

std::string shown(const std::string& found) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string s;
  const std::size_t n = found.size() < FOUND_SHOWN ? found.size() : FOUND_SHOWN;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(found[i]);
    if (c == '\\') {
      s += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      s += "\\x";
      s += HEX[c >> 4];
      s += HEX[c & 0x0F];
    }
  }
  if (found.size() > FOUND_SHOWN) s += "...";
  return s;
}

}  // namespace

InputError::InputError(std::string file, int line, std::string detail)
    : std::runtime_error(whole_message(file, line, detail)),
      file_(std::move(file)),
      line_(line),
      detail_(std::move(detail)) {}

InputError::InputError(std::string file, int line, std::string expected, std::string found)
    : InputError(std::move(file), line, expected + " was expected, found \"" + shown(found) + "\"") {}

InputError InputError::at_end(std::string file, int line, std::string expected) {
  return InputError(std::move(file), line, expected + " was expected, found the end of the file");
}

}  // namespace zeplix
