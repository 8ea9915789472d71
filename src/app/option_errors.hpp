// Option errors in the program's own words: the option, the value given and
// what the option allows.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class ParseError;
class App;
}

namespace zeplix {

// The message for an error of the command line parser; `argv` is the
// command line, to quote the values that were given.
std::string option_error_message(const CLI::ParseError& e, int argc, const char* const* argv);

// A message as it may reach a terminal: every control character but the
// line break (an escape sequence taken from a file or a file name) shown
// as \xHH, and every bidirectional formatting character replaced by U+FFFD.
std::string without_control_characters(const std::string& message);

}  // namespace zeplix

namespace zeplix {

// The first path option of `app` (one whose value is a FILE or a DIR, the
// command's subcommands included) given an empty name, or a name of blanks
// only, as a message ("--json: the file name is empty"); empty when there
// is none. An empty name would otherwise read as "not given": the run
// would go on without the file it was asked to write or read.
std::string empty_path_option(const CLI::App& app);

// Parses the command line of the subcommand `name` (import, tracing):
// its help goes to `out` (EXIT_DONE), an option error to `err` as
// "zeplix7 NAME: ..." with where to find the options (EXIT_INPUT); none when
// the command goes on.
std::optional<int> parse_subcommand(CLI::App& app, int argc, const char* const* argv, std::string_view name,
                                    std::ostream& out, std::ostream& err);

// Within a handler of a std::exception that ended the subcommand `name`:
// tells it on `err` as "zeplix7 NAME: MESSAGE" (without its control
// characters), then `after`, and returns the exit status: an Error's own,
// EXIT_INPUT for any other (a fault of the file system, say).
int told_failure(std::ostream& err, std::string_view name, std::string_view after = "");

}  // namespace zeplix
