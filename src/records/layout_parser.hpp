// The parser of layouts: a layout string into its list of edits. Everything
// here is constexpr, so that the compiler parses every layout written in the
// code (see Layout in records/layout.hpp) and a malformed one does not build;
// the record engine runs the same parser on the same text at run time.
//
// Grammar of a layout (blanks between tokens are ignored):
//
//   layout := [ item { "," item } ]
//   item   := [count] "I" w
//           | [count] "F" w "." d
//           | [count] "A" [w]          (bare A: the text's whole length)
//           | [count] "X"              (count blanks, one when omitted)
//           | [count] text             (the text repeated count times)
//           | [count] "(" layout ")"   (the group repeated count times)
//           | "/"                      (ends the record, starts the next)
//           | "\"                      (last item only: the record stays open)
//   text   := '"' { char } '"'
//
// A double quote closes a text only when what follows it is blanks, any
// number of ")" (each with blanks after it), and then "," or the end of the
// layout; any other double quote belongs to the text, so that a text can
// hold a quoted letter such as (by "Y").
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zeplix::layout_detail {

enum class EditKind { Integer, Real, Text, Blanks, Literal, Slash, Open, Group };

struct Edit {
  static constexpr Edit of(EditKind k) {
    Edit e;
    e.kind = k;
    return e;
  }
  EditKind kind = EditKind::Literal;
  int count = 1;       // repeat count (blanks for X)
  int width = 0;       // w of Iw, Fw.d, Aw; 0 for a bare A
  int decimals = 0;    // d of Fw.d
  // A literal text: a view into the layout, which outlives its edits. Not a
  // std::string: clang cannot build one of libstdc++ 12 in a constant
  // expression, and the compilers of the fuzz build must parse the layouts too.
  std::string_view text;
  std::vector<Edit> items;  // the edits of a group
};

// Throws std::logic_error naming the column and the fault. It is not
// constexpr on purpose: reached while the compiler parses a layout, it makes
// the parse fail to be a constant expression, so the layout does not build.
[[noreturn]] void layout_fault(std::string_view layout, std::size_t at, const char* what);

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parser: an explicit state machine over the characters of the layout,
// with one level of the group stack per open parenthesis.
class Parser {
 public:
  constexpr explicit Parser(std::string_view layout) : s_(layout) {}

  constexpr std::vector<Edit> parse() {
    enum class State { ItemOrEnd, Item, AfterItem };
    std::vector<std::vector<Edit>*> stack;
    std::vector<Edit> top;
    std::vector<Edit>* list = &top;
    State state = State::ItemOrEnd;
    bool saw_open = false;

    for (;;) {
      skip_blanks();
      const bool at_end = pos_ >= s_.size();
      switch (state) {
        case State::ItemOrEnd:
        case State::Item: {
          if (at_end) {
            if (state == State::Item) fault("an item is missing at the end");
            if (!stack.empty()) fault("a group is not closed");
            return top;
          }
          if (saw_open) fault("\"\\\" must be the last item");
          const char c = s_[pos_];
          if (c == ')' && state == State::ItemOrEnd && !stack.empty()) {
            // An empty group "()" closes at once.
            ++pos_;
            list = pop(stack);
            state = State::AfterItem;
            break;
          }
          if (c == '/') {
            ++pos_;
            list->push_back(Edit::of(EditKind::Slash));
            state = State::AfterItem;
            break;
          }
          if (c == '\\') {
            if (!stack.empty()) fault("\"\\\" inside a group");
            ++pos_;
            list->push_back(Edit::of(EditKind::Open));
            saw_open = true;
            state = State::AfterItem;
            break;
          }
          const int count = is_digit(c) ? number() : 1;
          if (count < 1) fault("a repeat count must be at least 1");
          skip_blanks();
          if (pos_ >= s_.size()) fault("a repeat count without an item");
          const char k = s_[pos_];
          if (k == '(') {
            ++pos_;
            Edit g = Edit::of(EditKind::Group);
            g.count = count;
            list->push_back(std::move(g));
            stack.push_back(list);
            list = &list->back().items;
            state = State::ItemOrEnd;
            break;
          }
          if (k == '"') {
            Edit t = Edit::of(EditKind::Literal);
            t.count = count;
            t.text = text();
            list->push_back(std::move(t));
            state = State::AfterItem;
            break;
          }
          list->push_back(descriptor(count));
          state = State::AfterItem;
          break;
        }
        case State::AfterItem: {
          if (at_end) {
            if (!stack.empty()) fault("a group is not closed");
            return top;
          }
          const char c = s_[pos_];
          if (c == ',') {
            ++pos_;
            state = State::Item;
          } else if (c == ')') {
            if (stack.empty()) fault("a \")\" without its \"(\"");
            ++pos_;
            list = pop(stack);
          } else {
            fault("a \",\" is expected between items");
          }
          break;
        }
      }
    }
  }

 private:
  // A template, so that the compiler accepts a constexpr function whose one
  // statement is a call that is never constant: reaching it is the fault.
  template <class = void>
  [[noreturn]] constexpr void fault(const char* what) const {
    layout_fault(s_, pos_, what);
  }

  static constexpr std::vector<Edit>* pop(std::vector<std::vector<Edit>*>& stack) {
    std::vector<Edit>* up = stack.back();
    stack.pop_back();
    return up;
  }

  constexpr void skip_blanks() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }

  constexpr int number() {
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) fault("a number is expected");
    long v = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      v = v * 10 + (s_[pos_] - '0');
      if (v > 100000) fault("a number is too large");
      ++pos_;
    }
    return static_cast<int>(v);
  }

  // A double quote closes the text only when blanks, closing parentheses
  // and then a comma or the end of the layout follow it.
  constexpr bool closes_text(std::size_t quote) const {
    std::size_t p = quote + 1;
    for (;;) {
      while (p < s_.size() && is_blank(s_[p])) ++p;
      if (p >= s_.size() || s_[p] == ',') return true;
      if (s_[p] != ')') return false;
      ++p;
    }
  }

  constexpr std::string_view text() {
    const std::size_t open = pos_;
    for (std::size_t p = open + 1; p < s_.size(); ++p) {
      if (s_[p] == '"' && closes_text(p)) {
        pos_ = p + 1;
        return s_.substr(open + 1, p - open - 1);
      }
    }
    fault("a text is not closed");
  }

  constexpr Edit descriptor(int count) {
    const char k = s_[pos_];
    ++pos_;
    Edit e;
    e.count = count;
    switch (k) {
      case 'I':
        e.kind = EditKind::Integer;
        e.width = width();
        break;
      case 'F':
        e.kind = EditKind::Real;
        e.width = width();
        if (pos_ >= s_.size() || s_[pos_] != '.') fault("Fw.d needs its \".d\"");
        ++pos_;
        e.decimals = number();
        if (e.decimals > 1000) fault("too many decimals");
        break;
      case 'A':
        e.kind = EditKind::Text;
        e.width = (pos_ < s_.size() && is_digit(s_[pos_])) ? width() : 0;
        break;
      case 'X':
        e.kind = EditKind::Blanks;
        break;
      default:
        --pos_;
        fault("an unknown descriptor");
    }
    return e;
  }

  constexpr int width() {
    const int w = number();
    if (w < 1) fault("a field width must be at least 1");
    return w;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace zeplix::layout_detail
