// Fuzz target of the two line reads (name read and free-form read), from a
// file and from the console, checked against a plain reference model of the
// same rules:
//   - lines end at LF, one CR before it is dropped, a last line without a
//     line end counts;
//   - a name read takes the next line, cut or filled with blanks to n;
//   - a free-form read takes tokens separated by blanks, tabs and commas,
//     over as many lines as needed, and drops the rest of its last line; a
//     read of no values skips one line;
//   - an integer token is [+-]digits within 32 bits, a real token
//     [+-](digits[.[digits]] | .digits)[(E|e|D|d)[+-]digits], its value the
//     correctly rounded one (strtof / strtod give the reference);
//   - a token that is not a number is an input error on its line; the end
//     of a file is an input error on the line after the last, the end of
//     the console ends the input.
//
// Input: byte 0 picks the source (bit 0: console) and the number of read
// statements of the program (bits 1-3, plus one); the next bytes are the
// statements, run in turn up to 64 times; the rest is the text read.
// Statement byte b: b >> 6 = 0 name read of n = b & 63 characters; 1, 2, 3
// a free-form read of b & 7 integers, floats, or integers, floats and
// doubles in turn.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "input/dialog_end.hpp"
#include "input/reads.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

// ---- the reference model ----

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return lines;
}

bool separator(char c) { return c == ' ' || c == '\t' || c == ','; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<int> reference_int(const std::string& tok) {
  std::size_t i = (tok[0] == '+' || tok[0] == '-') ? 1 : 0;
  if (i == tok.size()) return std::nullopt;
  for (std::size_t k = i; k < tok.size(); ++k)
    if (!digit(tok[k])) return std::nullopt;
  errno = 0;
  const long long v = std::strtoll(tok.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// The token in the real grammar, D written as E; nullopt when it is not.
std::optional<std::string> real_grammar(const std::string& tok) {
  std::size_t i = (tok[0] == '+' || tok[0] == '-') ? 1 : 0;
  std::size_t mantissa = 0;
  while (i < tok.size() && digit(tok[i])) ++i, ++mantissa;
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    while (i < tok.size() && digit(tok[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) return std::nullopt;
  if (i < tok.size()) {
    if (tok[i] != 'E' && tok[i] != 'e' && tok[i] != 'D' && tok[i] != 'd') return std::nullopt;
    ++i;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < tok.size() && digit(tok[i])) ++i, ++exponent;
    if (exponent == 0 || i != tok.size()) return std::nullopt;
  }
  std::string text = tok;
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'E';
  return text;
}

enum class Kind { Int, Float, Double };

// A token and its reference reading. `in_range` is false when the value
// overflows or underflows (strtod's ERANGE): the reader may then refuse it.
struct Expected {
  bool number = false;
  bool in_range = true;
  int i = 0;
  float f = 0;
  double d = 0;
};

Expected reference(const std::string& tok, Kind kind) {
  Expected e;
  if (kind == Kind::Int) {
    const std::optional<int> v = reference_int(tok);
    e.number = v.has_value();
    e.i = v.value_or(0);
    return e;
  }
  const std::optional<std::string> text = real_grammar(tok);
  if (!text) return e;
  e.number = true;
  errno = 0;
  if (kind == Kind::Float) {
    e.f = std::strtof(text->c_str(), nullptr);
  } else {
    e.d = std::strtod(text->c_str(), nullptr);
  }
  e.in_range = errno != ERANGE;
  return e;
}

// The reference reader: the lines and the index of the next one.
struct Model {
  std::vector<std::string> lines;
  std::size_t next = 0;
};

// ---- the line sources under test ----

struct Source {
  bool console = false;
  std::string path;
  std::optional<FileLines> file;
  std::optional<Session> session;
  std::optional<ConsoleLines> con;
  LineSource& get() { return console ? static_cast<LineSource&>(*con) : *file; }
};

const char* expected_noun(Kind k) { return k == Kind::Int ? "an integer" : "a real number"; }

// The read ended: at the end of a file an input error on the line after
// the last, at the end of the console EndOfInput.
template <class F>
void expect_end(Source& src, const Model& m, const char* noun, F&& read) {
  try {
    read();
  } catch (const Error& e) {
    if (src.console) fail("the console's end raised an input error");
    check_input_error(e, src.path);
    if (e.line() != static_cast<int>(m.lines.size()) + 1)
      fail("end of file reported at line " + std::to_string(e.line()));
    if (e.detail() != std::string(noun) + " was expected, found the end of the file")
      fail("end of file reported as: " + e.detail());
    return;
  } catch (const EndOfInput&) {
    if (!src.console) fail("a file's end raised EndOfInput");
    return;
  }
  fail("the read went on past the end of its lines");
}

// One name read; false when the source has ended.
bool name_read(Source& src, Model& m, int n) {
  if (m.next >= m.lines.size()) {
    expect_end(src, m, "a line of text", [&] { read_name(src.get(), n); });
    return false;
  }
  std::string want = m.lines[m.next++].substr(0, static_cast<std::size_t>(n));
  want.resize(static_cast<std::size_t>(n), ' ');
  const std::string got = read_name(src.get(), n);
  if (got != want) fail("name read of " + std::to_string(n) + " gave \"" + got + "\"");
  return true;
}

// One free-form read of `kinds`; false when it ended (by an error or the end).
bool free_read(Source& src, Model& m, const std::vector<Kind>& kinds) {
  std::vector<int> ints(kinds.size());
  std::vector<float> floats(kinds.size());
  std::vector<double> doubles(kinds.size());
  std::vector<Target> targets;
  for (std::size_t t = 0; t < kinds.size(); ++t) {
    if (kinds[t] == Kind::Int) targets.emplace_back(&ints[t]);
    if (kinds[t] == Kind::Float) targets.emplace_back(&floats[t]);
    if (kinds[t] == Kind::Double) targets.emplace_back(&doubles[t]);
  }
  const auto read = [&] { read_free(src.get(), std::span<const Target>(targets)); };

  if (kinds.empty()) {  // skips exactly one line
    if (m.next >= m.lines.size()) {
      expect_end(src, m, "a line of text", read);
      return false;
    }
    ++m.next;
    read();
    return true;
  }

  // The reference walk over the tokens, up to the first one that is not a
  // number or to the end of the lines.
  struct Token {
    Expected e;
    std::size_t line;  // index into m.lines
  };
  std::vector<Token> tokens;
  std::size_t line = m.next;
  bool have_line = false, ended = false, bad = false;
  std::size_t pos = 0;
  while (tokens.size() < kinds.size()) {
    if (!have_line) {
      if (line >= m.lines.size()) {
        ended = true;
        break;
      }
      have_line = true;
      pos = 0;
    }
    const std::string& l = m.lines[line];
    while (pos < l.size() && separator(l[pos])) ++pos;
    if (pos == l.size()) {
      have_line = false;
      ++line;
      continue;
    }
    std::size_t end = pos;
    while (end < l.size() && !separator(l[end])) ++end;
    const Expected e = reference(l.substr(pos, end - pos), kinds[tokens.size()]);
    pos = end;
    tokens.push_back({e, line});
    if (!e.number) {
      bad = true;
      break;
    }
  }

  try {
    read();
  } catch (const Error& err) {
    // The reader stops at the first token it refuses: the bad one, one
    // whose value is out of range, or the end of the file.
    if (ended && err.detail().ends_with("found the end of the file")) {
      expect_end(src, m, expected_noun(kinds[tokens.size()]), [&] { throw err; });
      return false;
    }
    check_input_error(err, src.console ? "the console" : src.path);
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      const bool may_refuse = !tokens[t].e.number || !tokens[t].e.in_range;
      if (may_refuse && err.line() == static_cast<int>(tokens[t].line) + 1 &&
          err.detail().rfind(expected_noun(kinds[t]), 0) == 0)
        return false;
    }
    fail("refused at line " + std::to_string(err.line()) + ": " + err.detail());
  } catch (const EndOfInput&) {
    if (!ended || !src.console) fail("EndOfInput where the model did not end");
    return false;
  }
  if (ended || bad) fail("the read succeeded where the model ends or refuses a token");
  for (std::size_t t = 0; t < kinds.size(); ++t) {
    const Expected& e = tokens[t].e;
    const bool same = kinds[t] == Kind::Int     ? ints[t] == e.i
                      : kinds[t] == Kind::Float ? std::memcmp(&floats[t], &e.f, sizeof(float)) == 0
                                                : std::memcmp(&doubles[t], &e.d, sizeof(double)) == 0;
    if (!same) fail("value " + std::to_string(t + 1) + " differs from the reference");
  }
  // What follows the last value on its line is dropped.
  m.next = tokens.back().line + 1;
  return true;
}

}  // namespace

int reads_one(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool console = (data[0] & 1) != 0;
  const std::size_t statements = 1 + ((data[0] >> 1) & 7);
  if (size < 1 + statements) return 0;
  const std::uint8_t* program = data + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + statements),
                              size - 1 - statements);

  Source src;
  src.console = console;
  if (console) {
    src.session.emplace(std::string(text));
    src.con.emplace(*src.session->io.terminal);
  } else {
    src.path = scratch_dir() + "/reads";
    write_file(src.path, text);
    src.file.emplace(src.path);
    if (!src.file->ok()) fail("the text file did not open");
  }
  Model m;
  m.lines = lines_of(text);

  for (int run = 0; run < 64; ++run) {
    const std::uint8_t b = program[static_cast<std::size_t>(run) % statements];
    const int kind = b >> 6;
    bool more = false;
    if (kind == 0) {
      more = name_read(src, m, b & 63);
    } else {
      std::vector<Kind> kinds;
      for (int t = 0; t < (b & 7); ++t) {
        kinds.push_back(kind == 1   ? Kind::Int
                        : kind == 2 ? Kind::Float
                                    : (t % 3 == 0 ? Kind::Int : t % 3 == 1 ? Kind::Float : Kind::Double));
      }
      more = free_read(src, m, kinds);
    }
    if (!more) break;
    if (!console && src.file->line_number() != static_cast<int>(m.next))
      fail("the file is at line " + std::to_string(src.file->line_number()) + ", the model at " +
           std::to_string(m.next));
  }
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::reads_one(data, size);
}
#endif
