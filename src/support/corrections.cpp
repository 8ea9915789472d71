#include "support/corrections.hpp"

#include "support/strings.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace {

constexpr std::string_view PLAIN_NOTE = " (live-time corrected rate x T)";
constexpr std::string_view CORRECTED_START = " (rate x T, ";
constexpr std::string_view DECAY_START = "decay-corrected to ";

}  // namespace

std::string decay_item(double reference_time) { return std::string(DECAY_START) + iso_utc(reference_time); }

std::string correction_note(const ImportCorrections& c) {
  if (c.items.empty()) return std::string(PLAIN_NOTE);
  std::string note(CORRECTED_START);
  for (std::size_t i = 0; i < c.items.size(); ++i) note += (i ? ", " : "") + c.items[i];
  return note + ")";
}

ImportCorrections corrections_of(std::string_view description) {
  ImportCorrections c;
  const std::string d = without_trailing_blanks(std::string(description));
  if (d.ends_with(PLAIN_NOTE)) {
    c.recorded = true;
    return c;
  }
  const std::size_t start = d.rfind(CORRECTED_START);
  if (start == std::string::npos || !d.ends_with(")")) return c;
  std::string_view rest(d);
  rest = rest.substr(start + CORRECTED_START.size());
  rest.remove_suffix(1);
  if (rest.empty()) return c;
  std::vector<std::string> items;
  for (;;) {
    const std::size_t comma = rest.find(", ");
    items.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 2);
  }
  for (const std::string& item : items) {
    if (item.empty()) return ImportCorrections{};
    if (item.starts_with(DECAY_START)) {
      const std::optional<double> when = iso_utc_seconds(std::string_view(item).substr(DECAY_START.size()));
      // A decay item whose instant cannot be read is no record: the rates
      // cannot be said to be corrected to any time.
      if (!when) return ImportCorrections{};
      c.decay_reference = when;
    }
    if (item == ACCIDENTALS_ITEM) c.accidentals = true;
  }
  c.recorded = true;
  c.items = std::move(items);
  return c;
}

}  // namespace zeplix
