#include "input/reads.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <type_traits>
#include <utility>

#include "input/dialog_end.hpp"
#include "records/console.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"

namespace zeplix {

// ---------------------------------------------------------------------------
// FileLines

FileLines::FileLines(const std::string& path) : name_(path) {
  // Only a regular file is opened: a directory, a device or a pipe counts as
  // a file that cannot be opened (a pipe could also block the read forever).
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec) || ec) return;
  ok_ = file_.open(path, std::ios::in | std::ios::binary) != nullptr;
  if (!ok_) why_ = std::strerror(errno);
}

FileLines::FileLines(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)), ok_(true) {}

FileLines FileLines::held(const std::string& path) {
  // Read once through the bounded reader: a FIFO, a device or a file
  // beyond MAX_HELD is refused before a byte is kept.
  std::string why;
  std::optional<std::string> bytes = read_input_bytes(path, why, MAX_HELD);
  if (!bytes) {
    FileLines f(path, std::string());
    f.ok_ = false;
    f.text_.reset();
    f.why_ = why;
    return f;
  }
  return FileLines(path, std::move(*bytes));
}

FileLines::FileLines(const FileLines& other)
    : name_(other.name_), text_(other.text_), ok_(other.ok_), why_(other.why_) {
  if (!text_ && ok_) ok_ = file_.open(name_, std::ios::in | std::ios::binary) != nullptr;
}

FileLines& FileLines::operator=(const FileLines& other) {
  if (this != &other) *this = FileLines(other);
  return *this;
}

void FileLines::rewind() {
  if (text_) {
    pos_ = 0;
  } else {
    file_.pubseekpos(0, std::ios::in);
  }
  line_ = 0;
}

std::optional<std::string> FileLines::next_line() {
  using Traits = std::filebuf::traits_type;
  if (!ok_) return std::nullopt;
  std::string line;
  bool any = false;
  if (text_) {
    if (pos_ >= text_->size()) return std::nullopt;
    const std::size_t end = text_->find('\n', pos_);
    const std::size_t stop = end == std::string::npos ? text_->size() : end;
    line.assign(*text_, pos_, std::min(stop - pos_, MAX_LINE));
    pos_ = end == std::string::npos ? text_->size() : end + 1;
    any = true;
  } else {
    for (;;) {
      const Traits::int_type c = file_.sbumpc();
      if (Traits::eq_int_type(c, Traits::eof())) break;  // the end, or a read error
      any = true;
      if (c == '\n') break;
      if (line.size() < MAX_LINE) line += Traits::to_char_type(c);
    }
  }
  // A last line without a final line end still counts as a line.
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_;
  return line;
}

void FileLines::ended(const std::string& expected) {
  // The line that was looked for is the one after the last line of the file.
  throw Error::at_end(name_, line_ + 1, expected);
}

// ---------------------------------------------------------------------------
// ConsoleLines

void ConsoleLines::begin_read() { console_.begin_read(); }

std::optional<std::string> ConsoleLines::next_line() {
  std::optional<std::string> line = console_.read_line();
  if (line) ++line_;
  return line;
}

void ConsoleLines::ended(const std::string& /*expected*/) { throw EndOfInput{}; }

// ---------------------------------------------------------------------------
// Name read

std::string read_name(LineSource& src, int n) {
  src.begin_read();
  std::optional<std::string> line = src.next_line();
  if (!line) src.ended("a line of text");
  const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::string name = line->substr(0, std::min(width, line->size()));
  name.resize(width, ' ');
  return name;
}

// ---------------------------------------------------------------------------
// Free-form read

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integer token: [+-] digits.
bool parse_integer(std::string_view tok, int& value) {
  std::size_t i = 0;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
  if (i == tok.size()) return false;
  for (std::size_t k = i; k < tok.size(); ++k)
    if (!is_digit(tok[k])) return false;
  // from_chars takes a minus sign but no plus sign.
  const std::string_view digits = tok[0] == '+' ? tok.substr(1) : tok;
  int v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return false;
  value = v;
  return true;
}

// Real token: [+-] (digits [. [digits]] | . digits) [(E|e|D|d) [+-] digits].
// Returns the text that from_chars reads: no leading plus, E for D.
bool real_text(std::string_view tok, std::string& text) {
  std::size_t i = 0;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < tok.size() && is_digit(tok[i])) ++i, ++mantissa_digits;
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    while (i < tok.size() && is_digit(tok[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < tok.size()) {
    const char e = tok[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    ++i;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < tok.size() && is_digit(tok[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0 || i != tok.size()) return false;
  }
  text.assign(tok[0] == '+' ? tok.substr(1) : tok);
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'E';
  return true;
}

// Converts straight from the decimal text to the target's precision, so a
// float is rounded once (never decimal -> double -> float).
template <class F>
bool parse_real(std::string_view tok, F& value) {
  std::string text;
  if (!real_text(tok, text)) return false;
  F v{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return false;
  value = v;
  return true;
}

const char* expected_of(const Target& t) {
  return std::holds_alternative<int*>(t) ? "an integer" : "a real number";
}

}  // namespace

void read_free(LineSource& src, std::initializer_list<Target> targets) {
  read_free(src, std::span<const Target>(targets.begin(), targets.size()));
}

void read_free(LineSource& src, std::span<const Target> targets) {
  src.begin_read();
  if (targets.size() == 0) {
    // A read of no values skips exactly one line.
    if (!src.next_line()) src.ended("a line of text");
    return;
  }
  std::optional<std::string> line;
  std::size_t pos = 0;
  for (const Target& target : targets) {
    std::string_view tok;
    for (;;) {
      if (!line) {
        line = src.next_line();
        if (!line) src.ended(expected_of(target));
        pos = 0;
      }
      while (pos < line->size() && is_separator((*line)[pos])) ++pos;
      if (pos == line->size()) {
        line.reset();  // blank or used up: the values go on on the next line
        continue;
      }
      std::size_t end = pos;
      while (end < line->size() && !is_separator((*line)[end])) ++end;
      tok = std::string_view(*line).substr(pos, end - pos);
      pos = end;
      break;
    }
    const bool good = std::visit(
        [&](auto* p) {
          using T = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<T, int>)
            return parse_integer(tok, *p);
          else
            return parse_real(tok, *p);
        },
        target);
    if (!good) throw Error::unexpected(src.name(), src.line_number(), expected_of(target), std::string(tok));
  }
  // What follows the last value on its line is ignored.
}

}  // namespace zeplix
