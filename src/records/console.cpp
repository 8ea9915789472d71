// Carriage control on the console and the printer, and the console's reads.
#include "records/console.hpp"

#include <cstddef>
#include <istream>
#include <ostream>

namespace zeplix {

void CarriageControl::put(const Formatted& f) {
  for (const std::string& r : f.records) {
    if (open_) {
      // The record continues the line of an open prompt: no break, and its
      // first character is printed.
      out_ << r;
      open_ = false;
    } else {
      const char control = r.empty() ? ' ' : r[0];
      // The break comes before the record; the first record on the device
      // has none, though "1" still starts a page and "0" still skips a line.
      if (control == '1') {
        out_ << '\f';
      } else if (control == '0') {
        out_ << (started_ ? "\n\n" : "\n");
      } else if (control == '+') {
        if (started_) out_ << '\r';
      } else if (started_) {
        out_ << '\n';
      }
      if (!r.empty()) out_.write(r.data() + 1, static_cast<std::streamsize>(r.size() - 1));
    }
    started_ = true;
  }
  if (!f.records.empty()) open_ = f.open;
  out_.flush();
}

void CarriageControl::begin_read() {
  // An open prompt stays open through the read: the next record goes on
  // the same line.
  if (!open_) {
    out_ << '\n';
    started_ = true;
  }
  out_.flush();
}

void CarriageControl::line_of_its_own(std::string_view text) {
  if (started_) out_ << '\n';
  out_ << text;
  started_ = true;
  open_ = false;
  out_.flush();
}

void CarriageControl::finish() {
  if (started_ && !finished_) {
    out_ << '\n';
    finished_ = true;
  }
  out_.flush();
}

void Console::put(const Formatted& f) { cc_.put(f); }

void Console::flush() { out_.flush(); }

std::optional<std::string> Console::read_line() {
  out_.flush();  // the prompt is complete before the answer is awaited
  // Only the first MAX_ANSWER characters of an answer line are kept; the
  // rest of the line is read and dropped. Every read of the dialog uses at
  // most 80 characters of a name or a few numbers, and an endless line on
  // the standard input can no longer take all of the memory.
  constexpr std::size_t MAX_ANSWER = std::size_t{1} << 20;
  std::string line;
  bool any = false;
  char c = 0;
  while (in_.get(c)) {
    any = true;
    if (c == '\n') break;
    if (line.size() < MAX_ANSWER) line += c;
  }
  if (!any) return std::nullopt;  // the input had ended before this line
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Console::stop_message() { cc_.line_of_its_own("Stop - Program terminated."); }

void Console::finish() { cc_.finish(); }

}  // namespace zeplix
