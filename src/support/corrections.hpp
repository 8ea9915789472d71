// The record of what the import corrected in the rates of a measurement
// file, kept in the file's own bytes: the end of its description line
// (line 3, read as 80 characters), written by the import and read by every
// later step, so that no correction is made twice, whatever became of the
// files beside it.
//
//   <description> (live-time corrected rate x T)
//   <description> (rate x T, <correction>, <correction>...)
//
// Each correction is one item: "decay-corrected to 2026-12-22T08:00:00Z"
// (the rates are those at that UTC instant), "net of accidentals" (the
// accidental coincidences were subtracted from the coincidence rates). A
// description too long for that note takes the compact spelling of the
// same items, "decay to 20261222T080000Z" (the instant in the basic format
// of ISO 8601) and "net of acc.", in the same note:
//
//   <description> (rate x T, decay to 20261222T080000Z, net of acc.)
//
// which leaves 29 characters beside both corrections. Both spellings are
// read wherever they are. A description that ends with neither form holds
// no record: its rates were not made by the import, and nothing in them is
// taken as corrected.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeplix {

struct ImportCorrections {
  bool recorded = false;                  // the description ends with the import's note
  std::optional<double> decay_reference;  // decay-corrected to this instant, UTC s since 1970
  bool accidentals = false;               // the accidental coincidences were subtracted
  std::vector<std::string> items;         // every correction named, as written
  bool any() const { return !items.empty(); }
};

// The note that the import appends to a description.
std::string correction_note(const ImportCorrections& c);
// The same note with the compact spelling of each item that has one.
std::string compact_correction_note(const ImportCorrections& c);
// The item of the subtraction of the accidental coincidences, and its
// compact spelling.
inline constexpr std::string_view ACCIDENTALS_ITEM = "net of accidentals";
inline constexpr std::string_view COMPACT_ACCIDENTALS_ITEM = "net of acc.";
// The item of a decay correction to `reference_time`, and its compact
// spelling.
std::string decay_item(double reference_time);
std::string compact_decay_item(double reference_time);

// The record at the end of `description` (trailing blanks ignored); an
// item that is not known is kept in `items` and sets nothing else.
ImportCorrections corrections_of(std::string_view description);

}  // namespace zeplix
