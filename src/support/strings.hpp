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

// `s` with every control character that a file or a name may hold (C0
// and DEL: NUL, BEL, ESC, a line break inside a name) written as \xHH, so
// that no text output rings a bell or moves a terminal's cursor; those of
// `kept` (a tab, by default) stay as they are.
std::string controls_escaped(std::string_view s, std::string_view kept = "\t");

// `s` with each bidirectional formatting character in UTF-8 (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) replaced by U+FFFD:
// one such character in a name could make a terminal or a browser show the
// text after it in another order. Every other byte is kept as it is.
std::string without_bidi_controls(std::string_view s);

// Whether `s` holds such a character (most text holds none: it is then
// used as it is).
bool has_bidi_controls(std::string_view s);

// Whether `s` is written as a decimal number could be: digits, a sign, a
// point and an exponent only (what strtod reads beyond that, hexadecimal
// "0x10", "inf", "nan" or leading blanks, is not a number of a table).
bool is_decimal_text(std::string_view s);

}  // namespace zeplix
