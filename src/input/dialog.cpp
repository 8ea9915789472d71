#include "input/dialog.hpp"

#include <iostream>

#include "records/console.hpp"
#include "support/error.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// Reads the targets from the console; a number that cannot be read is
// reported on standard error (not on the console transcript) and, after the
// prompt is written again when there is one, the read starts on a new line.
void read_until_good(Io& io, const Layout* layout, std::initializer_list<Value> values,
                     std::initializer_list<Target> targets) {
  ConsoleLines console(*io.terminal);
  for (;;) {
    if (layout) write(io.con(), *layout, values);
    try {
      read_free(console, targets);
      return;
    } catch (const Error& e) {
      io.con().flush();  // the prompt shows before the message on a terminal
      std::cerr << "zeplix7: " << e.detail() << "; please answer again" << std::endl;
    }
  }
}

}  // namespace

void ask_free(Io& io, Layout layout, std::initializer_list<Value> values,
              std::initializer_list<Target> targets) {
  read_until_good(io, &layout, values, targets);
}

std::string ask_name(Io& io, Layout layout, std::initializer_list<Value> values, int n) {
  write(io.con(), layout, values);
  return read_console_name(io, n);
}

void read_console_free(Io& io, std::initializer_list<Target> targets) {
  read_until_good(io, nullptr, {}, targets);
}

std::string read_console_name(Io& io, int n) {
  ConsoleLines console(*io.terminal);
  return read_name(console, n);
}

void ConsoleAnswers::numbers(Io& io, Question /*q*/, int /*index*/, Layout layout,
                             std::initializer_list<Value> values,
                             std::initializer_list<Target> targets) {
  ask_free(io, layout, values, targets);
}

char ConsoleAnswers::letter(Io& io, Question /*q*/, int /*index*/, Layout layout,
                            std::initializer_list<Value> values) {
  return ask_name(io, layout, values, 1)[0];
}

FileLines ConsoleAnswers::file(Io& io, Question /*q*/, Layout layout) {
  // A blank name is a file that cannot be opened.
  return FileLines(without_trailing_blanks(ask_name(io, layout, {}, CONSOLE_NAME_WIDTH)));
}

FileLines ConsoleAnswers::library(const std::string& path) { return FileLines(path); }

}  // namespace zeplix
