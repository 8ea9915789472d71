#include "support/formatted.hpp"

#include <cstdarg>
#include <cstdio>

namespace zeplix {

std::string formatted(const char* format, ...) {
  char small[64];
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string text;  // empty when the conversion fails
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    // Longer than the first buffer: once more, into a string of the length
    // the first conversion reported.
    text.resize(static_cast<std::size_t>(n));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace zeplix
