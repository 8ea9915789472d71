// How a run ends other than by computing on: the user's stop, an input
// error in a file, the end of the console input.
#pragma once

#include <stdexcept>
#include <string>

namespace zeplix {

// The user answered the STOP question with yes, or no to a closing
// question: the console shows "Stop - Program terminated." and the process
// ends with status 0.
// The driver's own stops at the end of a run (a "no" to a closing
// question) are marked `normal`; a stop at a STOP question is not.
struct StopRun {
  bool normal = false;
};

// A number that cannot be read, or a file that ends before the values it
// announces. what() is the whole message, for example
//   DONNE.TAB, line 7: a real number was expected, found "1.5.2"
// The process ends with status 2.
class InputError : public std::runtime_error {
 public:
  // `found` is the offending text; the message shows it in quotes.
  InputError(std::string file, int line, std::string expected, std::string found);
  // The source ended where a value was expected: "... found the end of the
  // file".
  static InputError at_end(std::string file, int line, std::string expected);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  // The message without its "FILE, line N: " prefix, for example
  //   a real number was expected, found "1.5.2"
  const std::string& detail() const { return detail_; }

 private:
  InputError(std::string file, int line, std::string detail);
  std::string file_;
  int line_;
  std::string detail_;
};

// The console input ended while the program waited for an answer. The
// process ends with status 3.
struct EndOfInput {};

}  // namespace zeplix
