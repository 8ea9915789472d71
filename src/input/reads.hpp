// The two line reads of the program, for files and for the console alike.
//
// Name read: one whole line, of which the first n characters are kept; a
// shorter line is filled with blanks.
//
// Free-form read: the listed numbers in order, separated by blanks, tabs or
// commas (a run of separators counts as one). It starts on a new line, goes
// on over as many lines as it needs (blank lines are passed over) and
// ignores what follows its last number on the line where it stops; a read
// of no values skips exactly one line. Exponents may be written with E or
// D. A single-precision value is converted from its decimal text straight
// to float, never through double.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zeplix {

class Console;

// A source of lines: a text file or the console.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line end (a CR before the LF is dropped);
  // nullopt at the end.
  virtual std::optional<std::string> next_line() = 0;
  // Called once at the start of each read statement.
  virtual void begin_read() {}
  // Name shown in messages ("DONNE.TAB", "the console").
  virtual std::string name() const = 0;
  // Number of the line last returned by next_line (1 for the first).
  virtual int line_number() const = 0;
  // What an exhausted source does: a file throws an Error ("...found the
  // end of the file"), the console throws EndOfInput.
  [[noreturn]] virtual void ended(const std::string& expected) = 0;
};

// A text file read line by line from its start. Opened by path, the file is
// streamed: only the line being read is held in memory, and of a line only
// its first MAX_LINE characters (the rest of it is read and dropped, as for
// a console answer), so a huge file costs no more memory than a small one.
// Held, the file's bytes as they were read once are kept, so that every
// reader of it reads the same text whatever the file holds later.
class FileLines : public LineSource {
 public:
  static constexpr std::size_t MAX_LINE = std::size_t{1} << 20;
  // The largest file that is held in memory: far more than any library or
  // measurement the program can hold.
  static constexpr std::uintmax_t MAX_HELD = std::uintmax_t{64} << 20;

  // Opens `path` (a regular file that can be read); ok() tells whether that
  // worked. name() is `path` as given.
  explicit FileLines(const std::string& path);
  // The text of a file that was read before, under its name: it reads as
  // the file did then, whatever the file holds now.
  FileLines(std::string name, std::string text);
  // Reads the regular file `path` whole, if it holds at most MAX_HELD
  // bytes; otherwise ok() is false and why() says why.
  static FileLines held(const std::string& path);
  // A copy reads from the start: a held file's own bytes, a streamed file
  // opened again.
  FileLines(const FileLines& other);
  FileLines& operator=(const FileLines& other);
  FileLines(FileLines&&) noexcept = default;
  FileLines& operator=(FileLines&&) noexcept = default;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }  // why ok() is false, when known
  // A held file's bytes as they were read (null for a streamed file).
  const std::string* held_bytes() const { return text_ ? &*text_ : nullptr; }
  void rewind();
  std::optional<std::string> next_line() override;
  std::string name() const override { return name_; }
  int line_number() const override { return line_; }
  [[noreturn]] void ended(const std::string& expected) override;

 private:
  std::string name_;
  std::filebuf file_;                 // a streamed file
  std::optional<std::string> text_;   // a held file's bytes
  std::size_t pos_ = 0;               // the next byte of text_
  int line_ = 0;
  bool ok_ = false;
  std::string why_;
};

// The console as a line source.
class ConsoleLines : public LineSource {
 public:
  explicit ConsoleLines(Console& c) : console_(c) {}
  std::optional<std::string> next_line() override;
  void begin_read() override;
  std::string name() const override { return "the console"; }
  int line_number() const override { return line_; }
  [[noreturn]] void ended(const std::string& expected) override;

 private:
  Console& console_;
  int line_ = 0;
};

// Where a free-form read stores one value.
using Target = std::variant<int*, float*, double*>;

// Name read of n characters.
std::string read_name(LineSource& src, int n);

// Free-form read of the targets in order. Text where a number is expected
// throws an Error naming the source, the line and what was expected; the
// end of the source calls src.ended().
void read_free(LineSource& src, std::initializer_list<Target> targets);
// The same for a list whose length is known only when the file is read (NS
// masses, NP values on one line).
void read_free(LineSource& src, std::span<const Target> targets);

}  // namespace zeplix
