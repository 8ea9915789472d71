// The record of what the import corrected, at the end of a measurement
// file's description line: written and read back, and what is no record.
#include <gtest/gtest.h>

#include <string>

#include "import/import.hpp"
#include "support/corrections.hpp"
#include "support/time.hpp"

namespace zeplix {
namespace {

TEST(Corrections, TheNotesOfTheImportReadBackAsTheirRecord) {
  const double t = utc_seconds(2026, 12, 22, 8, 0, 0);
  // The notes the import writes, with the description before them.
  const ImportCorrections plain = corrections_of("H-3 solution" + std::string(import::RATE_NOTE));
  EXPECT_TRUE(plain.recorded);
  EXPECT_FALSE(plain.any());
  EXPECT_FALSE(plain.decay_reference);
  const std::string line = "F-18, 8 runs" + import::decay_note(t);
  EXPECT_EQ(line, "F-18, 8 runs (rate x T, decay-corrected to 2026-12-22T08:00:00Z)");
  const ImportCorrections decayed = corrections_of(line + "    ");  // the blanks of the 80-character field
  EXPECT_TRUE(decayed.recorded);
  ASSERT_TRUE(decayed.decay_reference);
  EXPECT_EQ(*decayed.decay_reference, t);
  EXPECT_EQ(correction_note(decayed), import::decay_note(t));
  // A correction not known here is kept, and sets nothing else.
  const ImportCorrections other = corrections_of("x (rate x T, something else, decay-corrected to 2026-12-22T08:00:00Z)");
  ASSERT_EQ(other.items.size(), 2u);
  EXPECT_EQ(other.items[0], "something else");
  EXPECT_EQ(*other.decay_reference, t);
}

// The compact spelling of the same items, for a description too long for
// the note in full: read as the full one is, an instant to the millisecond
// too.
TEST(Corrections, TheCompactNoteReadsBackAsItsRecord) {
  for (const double t : {utc_seconds(2026, 12, 22, 8, 0, 0), utc_seconds(2026, 12, 22, 8, 0, 0.25)}) {
    ImportCorrections c;
    c.decay_reference = t;
    c.items = {decay_item(t), std::string(ACCIDENTALS_ITEM)};
    c.accidentals = true;
    const std::string note = compact_correction_note(c);
    SCOPED_TRACE(note);
    const ImportCorrections back = corrections_of("F-18, simulated, decaying" + note);
    EXPECT_TRUE(back.recorded);
    ASSERT_TRUE(back.decay_reference);
    EXPECT_EQ(*back.decay_reference, t);
    EXPECT_TRUE(back.accidentals);
  }
  ImportCorrections both;
  both.decay_reference = utc_seconds(2026, 12, 22, 8, 0, 0);
  both.items = {decay_item(*both.decay_reference), std::string(ACCIDENTALS_ITEM)};
  const std::string line = "F-18, simulated, decaying" + compact_correction_note(both);
  EXPECT_EQ(line, "F-18, simulated, decaying (rate x T, decay to 20261222T080000Z, net of acc.)");
  EXPECT_EQ(compact_correction_note(both).size(), 51u);  // 29 characters for the description
  // The full spelling of the accidentals, and that of a file of the import
  // before, are still read.
  EXPECT_TRUE(corrections_of("H-3 solution (rate x T, net of accidentals)").accidentals);
  EXPECT_TRUE(corrections_of("x (rate x T, decay-corrected to 2026-12-22T08:00:00Z, net of accidentals)").accidentals);
}

TEST(Corrections, ADescriptionWithoutTheNoteHoldsNoRecord) {
  for (const char* d : {"", "H-3 solution, typed by hand", "x (rate x T)", "x (rate x T, )",
                        "x (rate x T, decay-corrected to yesterday)", "x (rate x T, decay-corrected to 2026-12-22",
                        "x (live-time corrected rate x T) and more", "x (rate x T, decay to 2026-12-22T08:00:00Z)",
                        "x (rate x T, decay to 20261222T0800Z)", "x (rate x T, decay to 20261222T080000)",
                        "x (rate x T, decay to 20261322T080000Z)", "x (rate x T, decay to 20261222T080000.Z)"}) {
    SCOPED_TRACE(d);
    const ImportCorrections c = corrections_of(d);
    EXPECT_FALSE(c.recorded);
    EXPECT_FALSE(c.decay_reference);
  }
}

}  // namespace
}  // namespace zeplix
