/*
 * Writes and reads back the note at the end of a description that records which corrections the
 * rates already carry. The writing side joins the items of an ImportCorrections into one bracketed
 * text, in the full or the compact spelling. corrections_of reverses this for both spellings,
 * using the same constants, so a changed prefix or separator must still match what existing
 * descriptions hold.
 */
#include "support/corrections.hpp"

#include "support/strings.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace {

constexpr std::string_view PLAIN_NOTE = " (live-time corrected rate x T)";
constexpr std::string_view CORRECTED_START = " (rate x T, ";
constexpr std::string_view DECAY_START = "decay-corrected to ";
constexpr std::string_view COMPACT_DECAY_START = "decay to ";

// An instant of iso_utc (2026-12-22T08:00:00Z, 2026-12-22T08:00:00.250Z)
// in the basic format of ISO 8601: 20261222T080000Z, 20261222T080000.250Z.
std::string basic_format(const std::string& extended) {
  std::string out;
  for (const char c : extended)
    if (c != '-' && c != ':') out += c;
  return out;
}

// The instant of a time in that basic format (the fraction optional), or
// none for any other text.
std::optional<double> basic_format_seconds(std::string_view t) {
  const auto digits = [&t](std::size_t from, std::size_t n) {
    if (t.size() < from + n) return false;
    for (std::size_t i = from; i < from + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  // The length test comes before t[8] is read; 16 is 8 digits, T, 6 digits and Z.
  if (!digits(0, 8) || t.size() < 16 || t[8] != 'T' || !digits(9, 6) || t.back() != 'Z') return std::nullopt;
  // What lies between the seconds and the final Z: for 20261222T080000.250Z, 20 characters long,
  // this is the 4 characters ".250". A point without digits is refused below.
  const std::string_view fraction = t.substr(15, t.size() - 16);
  if (!fraction.empty() && (fraction[0] != '.' || !digits(16, fraction.size() - 1) || fraction.size() < 2))
    return std::nullopt;
  const std::string extended = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
                               std::string(t.substr(6, 2)) + "T" + std::string(t.substr(9, 2)) + ":" +
                               std::string(t.substr(11, 2)) + ":" + std::string(t.substr(13, 2)) +
                               std::string(fraction) + "Z";
  return iso_utc_seconds(extended);
}

}  // namespace

std::string decay_item(double reference_time) { return std::string(DECAY_START) + iso_utc(reference_time); }

std::string compact_decay_item(double reference_time) {
  return std::string(COMPACT_DECAY_START) + basic_format(iso_utc(reference_time));
}

std::string correction_note(const ImportCorrections& c) {
  if (c.items.empty()) return std::string(PLAIN_NOTE);
  std::string note(CORRECTED_START);
  // The separator is also what corrections_of splits at, so an item containing a comma and a blank
  // would come back as two.
  for (std::size_t i = 0; i < c.items.size(); ++i) note += (i ? ", " : "") + c.items[i];
  return note + ")";
}

std::string compact_correction_note(const ImportCorrections& c) {
  ImportCorrections compact = c;
  for (std::string& item : compact.items) {
    if (item == ACCIDENTALS_ITEM) item = std::string(COMPACT_ACCIDENTALS_ITEM);
    else if (item.starts_with(DECAY_START) && c.decay_reference) item = compact_decay_item(*c.decay_reference);
  }
  return correction_note(compact);
}

ImportCorrections corrections_of(std::string_view description) {
  ImportCorrections c;
  const std::string d = without_trailing_blanks(std::string(description));
  if (d.ends_with(PLAIN_NOTE)) {
    c.recorded = true;
    return c;
  }
  // The last occurrence counts, so the same words earlier in the description stay part of it.
  const std::size_t start = d.rfind(CORRECTED_START);
  if (start == std::string::npos || !d.ends_with(")")) return c;
  std::string_view rest(d);
  rest = rest.substr(start + CORRECTED_START.size());
  // CORRECTED_START ends in a blank, so the closing bracket lies after it and there is a character
  // to remove.
  rest.remove_suffix(1);
  if (rest.empty()) return c;
  std::vector<std::string> items;
  for (;;) {
    const std::size_t comma = rest.find(", ");
    // At the last item comma is npos, and substr takes all that remains.
    items.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 2);
  }
  for (const std::string& item : items) {
    // A fresh record is returned because c may already hold values from earlier items.
    if (item.empty()) return ImportCorrections{};
    const bool decay = item.starts_with(DECAY_START), compact_decay = item.starts_with(COMPACT_DECAY_START);
    if (decay || compact_decay) {
      const std::string_view at = std::string_view(item).substr(decay ? DECAY_START.size() : COMPACT_DECAY_START.size());
      const std::optional<double> when = decay ? iso_utc_seconds(at) : basic_format_seconds(at);
      // A decay item whose instant cannot be read is no record: the rates
      // cannot be said to be corrected to any time.
      if (!when) return ImportCorrections{};
      c.decay_reference = when;
    }
    if (item == ACCIDENTALS_ITEM || item == COMPACT_ACCIDENTALS_ITEM) c.accidentals = true;
  }
  c.recorded = true;
  c.items = std::move(items);
  return c;
}

}  // namespace zeplix
