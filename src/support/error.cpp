/*
 * Composes the message of a fault and keeps the parts it was made from. The static functions build
 * the text from place and detail, then hand both to the private constructor, which stores them
 * unchecked. Expected and found values are set on the finished object, since no constructor takes
 * them.
 */
#include "support/error.hpp"

#include <cstddef>
#include <utility>

namespace zeplix {

namespace {

constexpr std::size_t FOUND_SHOWN = 40;

std::string located(const std::string& file, int line, const std::string& detail) {
  return line > 0 ? file + ", line " + std::to_string(line) + ": " + detail : file + ": " + detail;
}

}  // namespace

std::string found_shown(const std::string& found) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string s;
  const std::size_t n = found.size() < FOUND_SHOWN ? found.size() : FOUND_SHOWN;
  for (std::size_t i = 0; i < n; ++i) {
    // A plain char may be signed, and a byte such as 0xE9 would then index HEX below zero; as
    // unsigned char it comes out as \xE9.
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

// The message has no place to strip, so it serves as its own detail.
Error::Error(const std::string& message, std::string key, int status)
    : Error(message, {}, 0, std::move(key), message, status) {}

Error::Error(const std::string& message, std::string file, int line, std::string key, std::string detail,
             int status)
    : std::runtime_error(message),
      file_(std::move(file)),
      line_(line),
      key_(std::move(key)),
      detail_(std::move(detail)),
      status_(status) {}

Error Error::in_file(std::string file, int line, std::string detail, int status) {
  // Composed in a statement of its own, because the arguments of one call may be evaluated in any
  // order and the text could otherwise be built from strings already moved away.
  const std::string message = located(file, line, detail);
  return Error(message, std::move(file), line, {}, std::move(detail), status);
}

Error Error::at_line_key(std::string file, int line, std::string key, const std::string& detail) {
  Error e = in_file(std::move(file), line, key + ": " + detail);
  // in_file() has put the key into the detail as well as the message; key and detail are set apart
  // again here, so detail() does not repeat the key.
  e.key_ = std::move(key);
  e.detail_ = detail;
  return e;
}

// A value read by the line reads is always on a line: its message names it.
Error Error::unexpected(std::string file, int line, std::string expected, std::string found) {
  std::string detail = expected + " was expected, found \"" + found_shown(found) + "\"";
  const std::string message = file + ", line " + std::to_string(line) + ": " + detail;
  Error e(message, std::move(file), line, {}, std::move(detail), EXIT_INPUT);
  e.expected_ = std::move(expected);
  // The bytes are kept as they were read; only the message holds the shortened and escaped form.
  e.found_ = std::move(found);
  return e;
}

Error Error::at_end(std::string file, int line, std::string expected) {
  std::string detail = expected + " was expected, found the end of the file";
  const std::string message = file + ", line " + std::to_string(line) + ": " + detail;
  Error e(message, std::move(file), line, {}, std::move(detail), EXIT_INPUT);
  e.expected_ = std::move(expected);
  return e;
}

Error Error::at_key(std::string file, std::string key, std::string detail) {
  const std::string message = file + (key.empty() ? "" : ", " + key) + ": " + detail;
  return Error(message, std::move(file), 0, std::move(key), std::move(detail), EXIT_INPUT);
}

Error Error::cannot_open(std::string path, std::string reason) {
  const std::string message = path + " cannot be created: " + reason;
  return Error(message, std::move(path), 0, {}, std::move(reason), EXIT_INPUT);
}

Error Error::write_failed(std::string path, std::string reason) {
  const std::string message = path + " could not be written: " + reason;
  return Error(message, std::move(path), 0, {}, std::move(reason), EXIT_WRITE_FAILED);
}

Error Error::refused_file(std::string file, std::string reason) {
  const std::string message = file + " is refused: " + reason;
  return Error(message, std::move(file), 0, {}, std::move(reason), EXIT_INPUT);
}

Error Error::restated(const std::string& message, std::string key) const {
  // An empty key means "keep the old one", so a key can be replaced here but not cleared.
  Error e(message, file_, line_, key.empty() ? key_ : std::move(key), detail_, status_);
  e.expected_ = expected_;
  e.found_ = found_;
  return e;
}

}  // namespace zeplix
