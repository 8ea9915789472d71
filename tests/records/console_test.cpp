// Carriage control on the console: sequences of records, reads and stops,
// and the exact bytes that reach the terminal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "records/channel.hpp"
#include "records/console.hpp"

namespace zeplix {
namespace {

// One step of a console session.
struct Step {
  // Selects the Console call that run makes. Put uses records and open, Own uses text, and Read
  // and Finish leave the other fields at their defaults.
  enum Kind { Put, Read, Own, Finish } kind;
  std::vector<std::string> records{};
  // When true, the last record stays unfinished: the next record continues its line and has its
  // first character printed, not taken as carriage control.
  bool open = false;
  std::string text{};
};

Step put(std::vector<std::string> r) { return {Step::Put, std::move(r), false, {}}; }
Step prompt(std::vector<std::string> r) { return {Step::Put, std::move(r), true, {}}; }
Step read() { return {Step::Read}; }
Step own(std::string t) { return {Step::Own, {}, false, std::move(t)}; }
Step finish() { return {Step::Finish}; }

// Replays the steps on a fresh Console, so no line state passes between cases. The input can be
// empty because a Read step calls begin_read, never read_line.
std::string run(const std::vector<Step>& steps) {
  std::istringstream in;
  std::ostringstream out;
  Console con(in, out);
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Put: con.put(Formatted{s.records, s.open}); break;
      case Step::Read: con.begin_read(); break;
      case Step::Own: con.line_of_its_own(s.text); break;
      case Step::Finish: con.finish(); break;
    }
  }
  return out.str();
}

TEST(CarriageControl, Sequences) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* bytes;
  };
  // Breaks go ahead of a record, not after it. {" a"} then {"0b"} gives "a", two breaks for the 0,
  // then "b". A read after a closed record adds its own break, so "a", read, "b" has two as well;
  // after an open prompt it adds none, and " x" follows "Q? " with its blank kept.
  const std::vector<Case> cases = {
      {"no break before the first record", {put({" a"})}, "a"},
      {"break before each later record", {put({" a", " b"}), put({"xc"})}, "a\nb\nc"},
      {"empty records are empty lines", {put({"", " a", "", " b"})}, "\na\n\nb"},
      {"an empty first record writes nothing", {put({""})}, ""},
      {"0 first", {put({"0a"})}, "\na"},
      {"0 later", {put({" a"}), put({"0b"})}, "a\n\nb"},
      {"1 first", {put({"1a"})}, "\fa"},
      {"1 later", {put({" a", "1b"})}, "a\fb"},
      {"+ first", {put({"+a"})}, "a"},
      {"+ later", {put({" a", "+b"})}, "a\rb"},
      {"open prompt continued, first character printed",
       {prompt({"", " Q? "}), put({"1x", " y"})}, "\nQ? 1x\ny"},
      {"read before a closed record moves to a new line",
       {put({" a"}), read(), put({" b"})}, "a\n\nb"},
      {"read keeps an open prompt open", {prompt({" Q? "}), read(), put({" x"})}, "Q?  x"},
      {"two reads after a prompt", {prompt({" Q? "}), read(), read(), put({"0x"})}, "Q? 0x"},
      {"read as the first thing", {read(), put({" a"})}, "\n\na"},
      {"line of its own after an open prompt",
       {prompt({" Q? "}), read(), own("Stop - Program terminated.")},
       "Q? \nStop - Program terminated."},
      {"line of its own closes the prompt", {prompt({" Q? "}), own("T"), put({" z"})},
       "Q? \nT\nz"},
      {"line of its own first", {own("T")}, "T"},
      {"finish once", {put({" a"}), finish(), finish()}, "a\n"},
      {"finish with nothing written", {finish()}, ""},
      {"finish after an open prompt", {prompt({" Q? "}), finish()}, "Q? \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.steps), c.bytes) << c.name;
}

TEST(CarriageControl, WrittenLayoutsOnTheConsole) {
  std::istringstream in("2\n");
  std::ostringstream out;
  Console con(in, out);
  write(con, R"~(/, " >>>>   PROGRAM ZEPLIX-7   <<<<")~");
  // The leading slash makes an empty record, hence the blank line expected before "==>". Carriage
  // control takes one of the six blanks of 6X, so five are printed.
  write(con, R"~(/, 1X, "==>  Print (1)", /, 6X, "or save (2) ", \)~");
  con.begin_read();
  EXPECT_EQ(con.read_line(), "2");
  // This continues the open prompt, so the blank from 1X is printed and two blanks stand before
  // "next".
  write(con, R"~(1X, "next")~");
  con.finish();
  EXPECT_EQ(out.str(), "\n>>>>   PROGRAM ZEPLIX-7   <<<<\n\n==>  Print (1)\n     or save (2)  next\n");
}

TEST(Console, ReadLine) {
  std::istringstream in("abc\r\n\nde\r\r\nlast");
  std::ostringstream out;
  Console con(in, out);
  // Only one carriage return before the line feed is dropped, so "de\r\r\n" gives "de\r". An empty
  // line is "" and not the end of input; a last line without a line feed still counts, and reads
  // past the end keep giving nullopt.
  const std::vector<std::optional<std::string>> expected = {
      "abc", "", "de\r", "last", std::nullopt, std::nullopt};
  for (const auto& e : expected) EXPECT_EQ(con.read_line(), e);
}

TEST(Console, StopMessage) {
  std::istringstream in;
  std::ostringstream out;
  Console con(in, out);
  write(con, R"~(/, 1X, "==>  Do you want to STOP the program ? (Y/N)", \)~");
  con.begin_read();
  // The prompt is still open here, so the message has to begin with a line break.
  con.stop_message();
  con.finish();
  EXPECT_EQ(out.str(), "\n==>  Do you want to STOP the program ? (Y/N)\nStop - Program terminated.\n");
}

}  // namespace
}  // namespace zeplix
