// Writing records to a channel, and the buffer that replays them.
#include "records/channel.hpp"

namespace zeplix {

void write(Channel& ch, Layout layout, std::span<const Value> values) {
  ch.put(format(layout.text(), values));
}

void write(Channel& ch, Layout layout, std::initializer_list<Value> values) {
  ch.put(format(layout.text(), values));
}

void RecordBuffer::replay(Channel& to) const {
  for (const Formatted& f : items_) to.put(f);
}

}  // namespace zeplix
