// Option errors in the program's own words: the option, the value given and
// what the option allows.
#pragma once

#include <string>

namespace CLI {
class ParseError;
}

namespace zeplix {

// The message for an error of the command line parser; `argv` is the
// command line, to quote the values that were given.
std::string option_error_message(const CLI::ParseError& e, int argc, const char* const* argv);

// A message as it may reach a terminal: every control character but the
// line break (an escape sequence taken from a file or a file name) shown
// as \xHH.
std::string without_control_characters(const std::string& message);

}  // namespace zeplix
