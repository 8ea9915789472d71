// Every entry of a nuclide and scintillator library, read in one pass with
// the same reads as the dialog, for tools and commands that choose an entry
// without the dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zeplix {

struct NuclideEntry {
  std::string name;  // the 9-character name, trailing blanks removed
  float A = 0, Z = 0;
  int INTER = 0;
  float EMA = 0;
};

// What the signed shape code INTER of a radionuclide entry says: the sign of
// the emission, ISIGNE (-1 for beta-minus, a negative INTER; +1 otherwise),
// and the shape class, IFORBN = |INTER| (1 allowed, 2 to 4 unique first- to
// third-forbidden; any other is computed with the allowed shape).
struct EmissionClass {
  int ISIGNE = 1;
  int IFORBN = 0;
};
EmissionClass emission_class(int INTER);

struct ScintillatorEntry {
  std::string description;  // the 70-character description, trailing blanks removed
  float RX = 0, HX = 0, ROX = 0, ZAX = 0, EJX = 0;
};

struct LibraryEntries {
  std::vector<NuclideEntry> nuclides;
  std::vector<ScintillatorEntry> scintillators;
};

// Reads the library at `path`; nullopt when the file cannot be opened. A
// number that cannot be read, or a file shorter than it announces, throws
// an Error.
std::optional<LibraryEntries> read_library_entries(const std::string& path);

class FileLines;
// The same for a library that was read before; it is read from its start
// and left as it was.
LibraryEntries read_library_entries(const FileLines& library);

}  // namespace zeplix
