// Where records go: the console, the report file CALC.RES, the printer, or a
// buffer that keeps them to be replayed later in a fixed order.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/layout.hpp"

namespace zeplix {

class Channel {
 public:
  virtual ~Channel() = default;
  virtual void put(const Formatted& f) = 0;
  virtual void flush() {}
};

// Formats and writes one record set: write(ch, layout, {values...}).
void write(Channel& ch, Layout layout, std::initializer_list<Value> values = {});
void write(Channel& ch, Layout layout, std::span<const Value> values);

// Keeps what is put into it, to be replayed into another channel.
class RecordBuffer : public Channel {
 public:
  void put(const Formatted& f) override { items_.push_back(f); }
  void replay(Channel& to) const;
  const std::vector<Formatted>& items() const { return items_; }
  void clear() { items_.clear(); }

 private:
  std::vector<Formatted> items_;
};

}  // namespace zeplix
