// The record engine: layouts of field descriptors, interpreted at run time
// and checked at compile time.
//
// A layout is written in the code as a string of descriptors, for example
//     R"~(/, " SOURCE No.", I2, 4X, "MASS=", F9.4, " mg")~"
// and format() applies it to a list of values, giving the records it makes.
// A layout handed to write() is a Layout, whose constructor parses it while
// the program is compiled: a malformed layout does not build.
//
// Descriptors: Iw, Fw.d, nX, Aw, bare A, repeat counts (5F8.4, 62A1),
// quoted texts, "/", n(...) groups, n("-") repeated texts and a trailing
// "\" that leaves the last record open (the answer is typed after it).
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/layout_parser.hpp"

namespace zeplix {

// One value of a record: an integer (Iw), a real (Fw.d) or a text (Aw, A).
// A single-precision value is passed as float and widened exactly.
class Value {
 public:
  enum class Kind { Integer, Real, Text };

  Value(int v) : kind_(Kind::Integer), integer_(v) {}
  Value(double v) : kind_(Kind::Real), real_(v) {}
  Value(float v) : kind_(Kind::Real), real_(static_cast<double>(v)) {}
  Value(char c) : kind_(Kind::Text), text_(1, c) {}
  Value(const char* s) : kind_(Kind::Text), text_(s) {}
  Value(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Value(const std::string& s) : kind_(Kind::Text), text_(s) {}

  Kind kind() const { return kind_; }
  int integer() const { return integer_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_;
  int integer_ = 0;
  double real_ = 0.0;
  std::string text_;
};

// What one write statement produces: its records (without line ends; the
// first character of each is the control character, or the record is
// empty), and whether the last record was left open by a trailing "\".
struct Formatted {
  std::vector<std::string> records;
  bool open = false;
};

// A layout known when the program is compiled. The constructor is consteval:
// it runs the parser on the text, and a fault in the text calls the parser's
// error function, which is not constexpr, so the call does not compile (the
// message names the fault). Built only from string literals and constexpr
// strings; a text made while the program runs goes to format() instead.
class Layout {
 public:
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval Layout(const S& text) : text_(text) {
    (void)layout_detail::Parser(text_).parse();
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Applies `layout` to `values`. A malformed layout, or a value of the wrong
// kind for its descriptor, throws std::logic_error (a fault of the program,
// never of its input).
Formatted format(std::string_view layout, std::span<const Value> values);
Formatted format(std::string_view layout, std::initializer_list<Value> values = {});

}  // namespace zeplix
