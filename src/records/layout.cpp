// The record engine: a layout is parsed into a list of edits (the parser and
// the grammar are in records/layout_parser.hpp, where the compiler runs them
// too), and the list is applied to the values, record by record.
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

namespace layout_detail {

void layout_fault(std::string_view layout, std::size_t at, const char* what) {
  throw std::logic_error("malformed layout at column " + std::to_string(at + 1) + " (" + what +
                         "): " + std::string(layout));
}

}  // namespace layout_detail

namespace {

using layout_detail::Edit;
using layout_detail::EditKind;
using layout_detail::Parser;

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
