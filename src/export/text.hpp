// The one way text reaches an export: bytes that are not valid UTF-8 (a
// library written in Latin-1, say) are replaced, each by U+FFFD, and the
// text is then escaped for its format.
#pragma once

#include <string>
#include <string_view>

namespace zeplix {

// `s` with every byte that does not belong to a well-formed UTF-8 sequence
// replaced by U+FFFD (overlong forms, surrogates and values beyond
// U+10FFFF are not well formed).
std::string valid_utf8(std::string_view s);

// Valid UTF-8 text for XML character data and attribute values: &, <, >,
// quotes escaped; control characters other than tab, and U+FFFE, U+FFFF,
// which XML does not allow, replaced by a blank; bidirectional formatting
// characters replaced by U+FFFD.
std::string xml_text(std::string_view s);

// A CSS string literal (the quotes included) of valid UTF-8: every
// character other than a letter, a digit, a blank and . , : - _ / ( ) is
// written as a hexadecimal escape, so that no text can end the string, the
// rule or the style element it stands in.
std::string css_string(std::string_view s);

// A CSV field of valid UTF-8: control characters other than tab and line
// breaks written as \xHH, bidirectional formatting characters replaced by
// U+FFFD, then quoted, with its quotes doubled, when it holds a comma, a
// quote or a line break.
std::string csv_field(std::string_view s);

}  // namespace zeplix
