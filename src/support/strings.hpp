// Small text helpers: text without the blanks that pad it (the fixed-width
// fields of the library and the measurement files, the lines of the option
// and import files), text in quotes for messages, and text in lower case for
// names compared without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace zeplix {

// The blank of a fixed-width field.
inline constexpr std::string_view BLANK = " ";
// The blanks of a line of a text file: space, tab, and the CR that a file
// written with CR LF line ends leaves.
inline constexpr std::string_view LINE_BLANKS = " \t\r";

// `s` without the characters of `blanks` at its two ends; empty when it
// holds nothing else.
std::string_view trimmed_view(std::string_view s, std::string_view blanks = BLANK);

// The same as a string of its own.
inline std::string trimmed(std::string_view s, std::string_view blanks = BLANK) {
  return std::string(trimmed_view(s, blanks));
}

// `s` without the blanks at its end (the leading ones kept).
std::string without_trailing_blanks(std::string s);

// `s` in double quotes, as a message names a file or a value. (A string
// parameter, not a view: for a std::string this plain function is chosen
// over the std::quoted template that argument-dependent lookup also finds.)
inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// `s` with the ASCII capitals A to Z in lower case (every other byte as it
// is, so that UTF-8 text keeps its bytes).
std::string lower(std::string_view s);

}  // namespace zeplix
