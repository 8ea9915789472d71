// The console: records are printed as on a line printer, with the first
// character of each record taken as carriage control, and answers are read
// line by line from the keyboard (or from whatever standard input holds).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "records/channel.hpp"

namespace zeplix {

// Carriage control shared by the console and the printer. The line break
// is issued before each record, never after it, and not before the very
// first record; "1" gives a form feed, "0" an empty line first, "+" a
// carriage return instead of the break, any other character a plain break.
// A record that follows one left open by "\" continues the same line and
// its first character is printed.
class CarriageControl {
 public:
  explicit CarriageControl(std::ostream& out) : out_(out) {}
  void put(const Formatted& f);
  // Moves to a new line unless an open prompt is pending (before a read).
  void begin_read();
  // Writes `text` on a line of its own (a break first whenever anything
  // was written before, even after an open prompt).
  void line_of_its_own(std::string_view text);
  // The output ends with one line break when the process ends.
  void finish();
  bool wrote_anything() const { return started_; }

 private:
  std::ostream& out_;
  bool started_ = false;
  bool open_ = false;
  bool finished_ = false;
};

class Console : public Channel {
 public:
  Console(std::istream& in, std::ostream& out) : in_(in), out_(out), cc_(out) {}
  void put(const Formatted& f) override;
  void flush() override;

  // Start of one read statement: the cursor moves to a new line unless an
  // open prompt is pending; a read in between does not close the prompt.
  void begin_read() { cc_.begin_read(); }
  // One line of input without its line end (a carriage return before the
  // line end is dropped), at most its first 2^20 characters; nullopt when
  // the input has ended.
  std::optional<std::string> read_line();

  // "Stop - Program terminated." on a line of its own.
  void stop_message();
  void line_of_its_own(std::string_view text) { cc_.line_of_its_own(text); }
  void finish();

 private:
  std::istream& in_;
  std::ostream& out_;
  CarriageControl cc_;
};

}  // namespace zeplix
