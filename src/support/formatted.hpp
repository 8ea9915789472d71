// Text of printf conversions, whole: the one helper behind every number that
// a message, a report or an export writes with a printf format.
#pragma once

#include <string>

namespace zeplix {

// `format` applied to the arguments as std::snprintf applies it, with no
// fixed buffer: the text is as long as the conversion makes it, so a large
// number is never cut short.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...);

}  // namespace zeplix
