// Console questions: a prompt followed by a read, repeated when a number
// cannot be read (the reason goes to standard error, so the console
// transcript stays what the layouts make it).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "input/answers.hpp"
#include "input/reads.hpp"
#include "output/io.hpp"

namespace zeplix {

// Writes the prompt record(s) `layout` with `values` to the console and
// reads the targets free-form from the console; on a number that cannot be
// read, writes a one-line message to standard error and asks again. The end
// of the console input throws EndOfInput.
void ask_free(Io& io, Layout layout, std::initializer_list<Value> values,
              std::initializer_list<Target> targets);

// Writes the prompt and returns the first n characters of the answer line
// (name read); a Y/N answer is ask_name(..., 1)[0].
std::string ask_name(Io& io, Layout layout, std::initializer_list<Value> values, int n);

// Reads without writing a prompt first; a number that cannot be read is
// reported and read again, as in ask_free.
void read_console_free(Io& io, std::initializer_list<Target> targets);
std::string read_console_name(Io& io, int n);

// The answers of a person at the console (or of whatever standard input
// holds), read as above: numbers free-form, asked again when they cannot be
// read; Y/N and choices as the first character of the line; a file name as
// the first 14 characters of the line without trailing blanks. The end of
// the input throws EndOfInput.
class ConsoleAnswers : public AnswerSource {
 public:
  void numbers(Io& io, Question q, int index, Layout layout,
               std::initializer_list<Value> values, std::initializer_list<Target> targets) override;
  char letter(Io& io, Question q, int index, Layout layout,
              std::initializer_list<Value> values) override;
  FileLines file(Io& io, Question q, Layout layout) override;
  FileLines library(const std::string& path) override;
  bool asks_again_after_refusal() const override { return true; }
};

// The width of a file name typed at the console.
inline constexpr int CONSOLE_NAME_WIDTH = 14;

}  // namespace zeplix
