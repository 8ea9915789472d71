/*
 * Trims, escapes, lowers and checks text one byte at a time, with no state shared between calls.
 * trimmed_view gives back a part of the caller's text, which has to outlive the view, while the
 * conversions build strings of their own. The search for bidirectional characters and their
 * replacement rest on one recogniser, bidi_control_at, so that the two agree.
 */
#include "support/strings.hpp"

namespace zeplix {

std::string_view trimmed_view(std::string_view s, std::string_view blanks) {
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

std::string without_trailing_blanks(std::string s) {
  const std::size_t last = s.find_last_not_of(' ');
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is defined for the values of unsigned char and EOF: without the cast, a byte
  // above 0x7F could arrive as a negative number.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string controls_escaped(std::string_view s, std::string_view kept) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c == 0x7F) && kept.find(ch) == std::string_view::npos) {
      out += "\\x";
      // The high half of the byte, then the low one: ESC (0x1B) becomes \x1B.
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// The length of the bidirectional formatting character at s[i] in UTF-8,
// or 0 when there is none there.
std::size_t bidi_control_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b(0) == 0xD8 && i + 1 < s.size() && b(1) == 0x9C) return 2;  // U+061C
  // The length is tested before b(1) and b(2) are read, so a sequence cut off by the end of the
  // text counts as none.
  if (b(0) != 0xE2 || i + 2 >= s.size()) return 0;
  const unsigned char b1 = b(1), b2 = b(2);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;  // U+200E, U+200F, U+202A-E
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;                                  // U+2066-U+2069
  return 0;
}

}  // namespace

bool has_bidi_controls(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (bidi_control_at(s, i) != 0) return true;
  return false;
}

std::string without_bidi_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = bidi_control_at(s, i); n != 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

bool is_decimal_text(std::string_view s) {
  bool digit = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  }
  // Only the characters are looked at, not their order; without a digit, "-" or "e" is refused.
  return digit;
}

}  // namespace zeplix
