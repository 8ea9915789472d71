// Small text helpers shared by the import readers.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/strings.hpp"

namespace zeplix::import {

// A line or a cell of an import file without its blanks, tabs and CR (those
// of LINE_BLANKS); an empty view into `s` when it holds nothing else.
inline std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::size_t first = 0, end = s.size();
  while (first < end && blank(s[first])) ++first;
  while (end > first && blank(s[end - 1])) --end;
  return s.substr(first, end - first);
}

// The lines of a text, without their line ends (a CR before the LF is
// dropped); a last line without a line end counts. A UTF-8 byte-order mark
// at the start is dropped.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  // A byte-order mark that some editors put at the start is not text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A value from an input file as a message shows it: in quotes, every
// control character (an escape sequence would reach the terminal) shown as
// \xHH, and a long value cut after its first 60 characters with its
// length said, so that a huge line is never echoed whole.
inline std::string shown(std::string_view v) {
  constexpr std::size_t CUT = 60;
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "\"";
  std::size_t k = 0;
  for (; k < v.size() && k < CUT; ++k) {
    const auto c = static_cast<unsigned char>(v[k]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (k < v.size()) out += "... (" + std::to_string(v.size()) + " characters)";
  return out;
}

// A decimal number, the whole text (an optional sign, digits, a point, an
// exponent); nullopt for anything else, "nan" and "inf" included.
inline std::optional<double> parse_real(std::string_view s) {
  s = trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
      return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A whole number written as digits only.
inline std::optional<int> parse_int(std::string_view s) {
  s = trimmed(s);
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (const char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Half a unit in the last digit that a printed number shows: 0.00005 for
// "427.6065", 0.5 for "18000", 5e-7 for "1.234E-3".
inline double half_unit_of_last_digit(std::string_view s) {
  s = trimmed(s);
  int exponent = 0;
  const auto e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t from = e + 1;
    if (from < s.size() && s[from] == '+') ++from;
    std::from_chars(s.data() + from, s.data() + s.size(), exponent);
    s = s.substr(0, e);
  }
  const auto point = s.find('.');
  const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(s.size() - point - 1);
  return 0.5 * std::pow(10.0, exponent - decimals);
}

}  // namespace zeplix::import
