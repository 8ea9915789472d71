// The one way a fault reaches the user: an input that cannot be used (a
// file, a line of it, a key or an option), an output that cannot be opened
// or written. An Error carries where the fault is, what was expected there
// and what was found, and the exit status the process ends with; what() is
// the whole message, for example
//   DONNE.TAB, line 7: a real number was expected, found "1.5.2"
//   budget.toml, half_life.value: must be positive
//   results.json could not be written: No space left on device
// Every layer throws it and each command catches it once: it writes what()
// after the program's name on standard error and ends with exit_status().
#pragma once

#include <stdexcept>
#include <string>

#include "support/exit_status.hpp"

namespace zeplix {

class Error : public std::runtime_error {
 public:
  // A message that is whole as it stands (a refused option, a fault that
  // concerns several files); `key` names the option it is about, if any.
  explicit Error(const std::string& message, std::string key = {}, int status = EXIT_INPUT);

  // A fault in `file`: "FILE, line N: DETAIL", or "FILE: DETAIL" when it is
  // not on one line (`line` 0).
  static Error in_file(std::string file, int line, std::string detail, int status = EXIT_INPUT);
  // A key (a column, a setting) at a line of `file`: "FILE, line N: KEY:
  // DETAIL", or "FILE: KEY: DETAIL" when it is not on one line.
  static Error at_line_key(std::string file, int line, std::string key, const std::string& detail);
  // A value of `file` that is not what was expected:
  //   FILE, line N: EXPECTED was expected, found "FOUND"
  // with FOUND shown as one short line of plain text (found_shown()).
  static Error unexpected(std::string file, int line, std::string expected, std::string found);
  // The file ended where a value was expected: "FILE, line N: EXPECTED was
  // expected, found the end of the file".
  static Error at_end(std::string file, int line, std::string expected);
  // A key of `file` that cannot be used: "FILE, KEY: DETAIL", or "FILE:
  // DETAIL" when the fault concerns the whole file (`key` empty).
  static Error at_key(std::string file, std::string key, std::string detail);
  // An output that cannot be opened (created, locked, or not a regular
  // file): "PATH cannot be created: REASON", status EXIT_INPUT. Nothing has
  // been written.
  static Error cannot_open(std::string path, std::string reason);
  // A write, flush or close of an output failed: "PATH could not be
  // written: REASON", status EXIT_WRITE_FAILED.
  static Error write_failed(std::string path, std::string reason);
  // A file refused as a whole: "FILE is refused: REASON".
  static Error refused_file(std::string file, std::string reason);

  // The same fault told by `message` (the option or the role that names
  // the file put before it, say), its place, detail and status kept; `key`
  // replaces the key when it is given.
  Error restated(const std::string& message, std::string key = {}) const;

  const std::string& file() const { return file_; }  // empty: not a fault of one file
  int line() const { return line_; }                 // 0: not on one line
  const std::string& key() const { return key_; }    // the option or key; empty: none
  const std::string& expected() const { return expected_; }
  const std::string& found() const { return found_; }
  // The message without its place ("FILE, line N: " or "FILE, KEY: "); the
  // reason alone for an output.
  const std::string& detail() const { return detail_; }
  int exit_status() const { return status_; }

 private:
  Error(const std::string& message, std::string file, int line, std::string key, std::string detail,
        int status);
  std::string file_;
  int line_ = 0;
  std::string key_;
  std::string expected_, found_;
  std::string detail_;
  int status_ = EXIT_INPUT;
};

// `found` as a message shows it: its first 40 bytes, then "..." when there
// are more, every byte outside printable ASCII written as \xNN and a
// backslash as \\. The message stays one short line of plain text whatever
// a file holds: a binary file or a line of megabytes without a separator
// can neither flood the terminal nor send it control sequences.
std::string found_shown(const std::string& found);

}  // namespace zeplix
