#include "export/text.hpp"

#include <cstdint>
#include <cstdio>

#include "support/strings.hpp"

namespace zeplix {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong form
    if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong form
    if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i);
    if (n == 0) {
      out += REPLACEMENT;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string xml_text(std::string_view s) {
  const std::string u = without_bidi_controls(valid_utf8(s));
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char c = u[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += ' ';
        } else if (u.compare(i, 3, "\xEF\xBF\xBE") == 0 || u.compare(i, 3, "\xEF\xBF\xBF") == 0) {
          out += ' ';  // U+FFFE, U+FFFF
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string css_string(std::string_view s) {
  const std::string u = valid_utf8(s);
  std::string out = "\"";
  for (const char c : u) {
    const unsigned char b = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view(" .,:-_/()").find(c) != std::string_view::npos || b >= 0x80;
    if (plain) {
      out += c;  // bytes of a multi-byte character stand as they are: the sheet is UTF-8
    } else {
      char buf[8];
      // "\hh " : the blank ends the escape, so that a hex digit after it stays text.
      std::snprintf(buf, sizeof buf, "\\%x ", b);
      out += buf;
    }
  }
  return out + '"';
}

std::string csv_field(std::string_view s) {
  // A line break is CSV's own (in a quoted field); every other control
  // character is written as \xHH.
  const std::string u = controls_escaped(without_bidi_controls(valid_utf8(s)), "\t\r\n");
  if (u.find_first_of(",\"\r\n") == std::string::npos) return u;
  std::string q = "\"";
  for (const char c : u) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

}  // namespace zeplix
