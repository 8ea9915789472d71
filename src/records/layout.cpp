// The record engine: a layout is parsed into a list of edits, and the list
// is applied to the values, record by record.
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
#include "records/layout.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace zeplix {
namespace {

enum class EditKind { Integer, Real, Text, Blanks, Literal, Slash, Open, Group };

struct Edit {
  static Edit of(EditKind k) {
    Edit e;
    e.kind = k;
    return e;
  }
  EditKind kind = EditKind::Literal;
  int count = 1;       // repeat count (blanks for X)
  int width = 0;       // w of Iw, Fw.d, Aw; 0 for a bare A
  int decimals = 0;    // d of Fw.d
  std::string text;    // a literal text
  std::vector<Edit> items;  // the edits of a group
};

[[noreturn]] void layout_fault(std::string_view layout, std::size_t at, const char* what) {
  throw std::logic_error("malformed layout at column " + std::to_string(at + 1) + " (" + what +
                         "): " + std::string(layout));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parser: an explicit state machine over the characters of the layout,
// with one level of the group stack per open parenthesis.
class Parser {
 public:
  explicit Parser(std::string_view layout) : s_(layout) {}

  std::vector<Edit> parse() {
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
  [[noreturn]] void fault(const char* what) const { layout_fault(s_, pos_, what); }

  static std::vector<Edit>* pop(std::vector<std::vector<Edit>*>& stack) {
    std::vector<Edit>* up = stack.back();
    stack.pop_back();
    return up;
  }

  void skip_blanks() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }

  int number() {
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
  bool closes_text(std::size_t quote) const {
    std::size_t p = quote + 1;
    for (;;) {
      while (p < s_.size() && is_blank(s_[p])) ++p;
      if (p >= s_.size() || s_[p] == ',') return true;
      if (s_[p] != ')') return false;
      ++p;
    }
  }

  std::string text() {
    const std::size_t open = pos_;
    for (std::size_t p = open + 1; p < s_.size(); ++p) {
      if (s_[p] == '"' && closes_text(p)) {
        pos_ = p + 1;
        return std::string(s_.substr(open + 1, p - open - 1));
      }
    }
    fault("a text is not closed");
  }

  Edit descriptor(int count) {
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

  int width() {
    const int w = number();
    if (w < 1) fault("a field width must be at least 1");
    return w;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string asterisks(int width) { return std::string(static_cast<std::size_t>(width), '*'); }

// Right-aligns `s` in `width` columns, or fills the field with asterisks
// when it does not fit: the one overflow rule of every numeric descriptor.
std::string fit(const std::string& s, int width) {
  const auto w = static_cast<std::size_t>(width);
  if (s.size() > w) return asterisks(width);
  return std::string(w - s.size(), ' ') + s;
}

std::string edit_integer(int v, int width) {
  // Widened so that the most negative int has a magnitude.
  const long long x = v;
  std::string s = std::to_string(x < 0 ? -x : x);
  if (x < 0) s.insert(s.begin(), '-');
  return fit(s, width);
}

// Number of binary digits after the point of a finite double: |v| is an
// odd integer over 2^k (k = 0 for an integer). Its exact decimal expansion
// then has exactly k digits after the point, the last one a 5.
int fraction_bits(double v) {
  if (v == 0.0) return 0;
  int exp = 0;
  const double f = std::frexp(std::fabs(v), &exp);  // |v| = f * 2^exp, f in [0.5, 1)
  auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  int k = 53 - exp;
  while (k > 0 && (m & 1u) == 0) {
    m >>= 1;
    --k;
  }
  return k > 0 ? k : 0;
}

// Fw.d: the exact binary value rounded to d decimals, an exact halfway case
// rounded away from zero. std::to_chars rounds the exact value to nearest;
// a halfway case is exact in d + 1 decimals (the value has d + 1 fraction
// bits), so it is printed with d + 1 decimals and its last 5 rounded up.
std::string edit_real(double v, int width, int decimals) {
  if (std::isnan(v)) return fit("NaN", width);
  if (std::isinf(v)) return fit(v < 0.0 ? "-Inf" : "Inf", width);

  const bool negative = v < 0.0;  // negative zero prints like zero
  const bool halfway = fraction_bits(v) == decimals + 1;
  char buf[1600];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed,
                               halfway ? decimals + 1 : decimals);
  if (r.ec != std::errc()) throw std::logic_error("fixed-point conversion failed");
  const std::string text(buf, r.ptr);
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string frac = point == std::string::npos ? "" : text.substr(point + 1);

  const auto d = static_cast<std::size_t>(decimals);
  std::string digits = whole + frac.substr(0, d);  // every digit kept
  if (halfway) {
    // Halfway on the exact value: the magnitude goes up.
    std::size_t i = digits.size();
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
      if (i == 0) digits.insert(digits.begin(), '1');
    }
  }
  const std::size_t n_int = digits.size() - d;  // digits before the point
  std::size_t first = 0;
  while (first < n_int && digits[first] == '0') ++first;

  std::string s;
  if (negative) s += '-';  // kept even when every digit shown is 0
  // No zero before the decimal point, unless the value has no digit at
  // all to show (F5.0 of 0.3 is "0.").
  if (first == n_int && d == 0) {
    s += '0';
  } else {
    s.append(digits, first, n_int - first);
  }
  s += '.';
  s.append(digits, n_int, d);
  return fit(s, width);
}

std::string edit_text(const std::string& v, int width) {
  if (width == 0) return v;  // bare A: the text's whole length
  const auto w = static_cast<std::size_t>(width);
  if (v.size() >= w) return v.substr(0, w);  // the leftmost w characters
  return std::string(w - v.size(), ' ') + v;
}

const char* kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::Integer: return "an integer";
    case Value::Kind::Real: return "a real";
    case Value::Kind::Text: return "a text";
  }
  return "a value";
}

bool has_data_edit(std::span<const Edit> items) {
  for (const Edit& e : items) {
    if (e.kind == EditKind::Integer || e.kind == EditKind::Real || e.kind == EditKind::Text) {
      return true;
    }
    if (e.kind == EditKind::Group && has_data_edit(e.items)) return true;
  }
  return false;
}

// Applies the edits to the values, building the records.
class RecordWriter {
 public:
  RecordWriter(std::string_view layout, std::span<const Value> values)
      : layout_(layout), values_(values) {}

  Formatted run(const std::vector<Edit>& top) {
    // The last top-level group is where the layout starts again when values
    // remain; with no top-level group it starts again from its beginning.
    std::size_t restart = 0;
    for (std::size_t i = 0; i < top.size(); ++i) {
      if (top[i].kind == EditKind::Group) restart = i;
    }
    // Without a field from the restart on, remaining values would never be
    // taken: a fault of the program, not an endless loop.
    const bool takes_values =
        has_data_edit(std::span<const Edit>(top).subspan(restart));

    std::size_t from = 0;
    for (;;) {
      apply(top, from);
      if (stopped_ || next_ == values_.size()) break;
      if (!takes_values) {
        throw std::logic_error("values remain but the layout has no field for them: " +
                               std::string(layout_));
      }
      // The layout ended with values left: a new record, from the restart.
      end_record();
      out_.open = false;
      from = restart;
    }
    end_record();
    return std::move(out_);
  }

 private:
  void end_record() {
    out_.records.push_back(std::move(record_));
    record_.clear();
  }

  // Applies items[from..]; stops at the first data edit when the values
  // have run out (the texts, blanks and "/" before it are still written).
  void apply(const std::vector<Edit>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size() && !stopped_; ++i) {
      const Edit& e = items[i];
      switch (e.kind) {
        case EditKind::Literal:
          for (int r = 0; r < e.count; ++r) record_ += e.text;
          break;
        case EditKind::Blanks:
          record_.append(static_cast<std::size_t>(e.count), ' ');
          break;
        case EditKind::Slash:
          end_record();
          break;
        case EditKind::Open:
          out_.open = true;
          break;
        case EditKind::Group:
          for (int r = 0; r < e.count && !stopped_; ++r) apply(e.items, 0);
          break;
        case EditKind::Integer:
        case EditKind::Real:
        case EditKind::Text:
          for (int r = 0; r < e.count; ++r) {
            // The values have run out: the record ends before this field.
            if (next_ == values_.size()) {
              stopped_ = true;
              break;
            }
            record_ += edit_value(e, values_[next_]);
            ++next_;
          }
          break;
      }
    }
  }

  std::string edit_value(const Edit& e, const Value& v) const {
    const Value::Kind want = e.kind == EditKind::Integer ? Value::Kind::Integer
                             : e.kind == EditKind::Real  ? Value::Kind::Real
                                                         : Value::Kind::Text;
    if (v.kind() != want) {
      throw std::logic_error("value " + std::to_string(next_ + 1) + " is " + kind_name(v.kind()) +
                             ", its field needs " + kind_name(want) + ": " + std::string(layout_));
    }
    switch (e.kind) {
      case EditKind::Integer: return edit_integer(v.integer(), e.width);
      case EditKind::Real: return edit_real(v.real(), e.width, e.decimals);
      default: return edit_text(v.text(), e.width);
    }
  }

  std::string_view layout_;
  std::span<const Value> values_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::string record_;
  Formatted out_;
};

}  // namespace

Formatted format(std::string_view layout, std::span<const Value> values) {
  const std::vector<Edit> edits = Parser(layout).parse();
  return RecordWriter(layout, values).run(edits);
}

Formatted format(std::string_view layout, std::initializer_list<Value> values) {
  return format(layout, std::span<const Value>(values.begin(), values.size()));
}

}  // namespace zeplix
