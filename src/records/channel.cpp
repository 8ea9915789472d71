// Writing records to a channel, and the buffer that replays them.
#include "records/channel.hpp"

#include "support/strings.hpp"

namespace zeplix {

namespace {

// A record set as it may be shown: a bidirectional formatting character
// taken from a file or a name (U+202E, say) is replaced, so that a console,
// a report or a printout shows every field in the order it was written.
// Text without one keeps every byte.
Formatted shown_in_order(Formatted f) {
  for (std::string& r : f.records)
    if (has_bidi_controls(r)) r = without_bidi_controls(r);
  return f;
}

}  // namespace

void write(Channel& ch, Layout layout, std::span<const Value> values) {
  ch.put(shown_in_order(format(layout.text(), values)));
}

void write(Channel& ch, Layout layout, std::initializer_list<Value> values) {
  ch.put(shown_in_order(format(layout.text(), values)));
}

void RecordBuffer::replay(Channel& to) const {
  for (const Formatted& f : items_) to.put(f);
}

}  // namespace zeplix
