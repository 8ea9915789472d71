// The radionuclide and the scintillator of a batch run, chosen in the
// library as the options name them: a radionuclide by its name (any case),
// a scintillator by its number or a text of its description. The command
// line and the Python module choose the same way.
#pragma once

#include <string>
#include <vector>

#include "input/library_entries.hpp"
#include "input/reads.hpp"

namespace zeplix {

// The entries of the library, read as the dialog reads them.
struct Library {
  std::vector<std::string> nuclides;       // names, trailing blanks removed
  std::vector<std::string> scintillators;  // descriptions, trailing blanks removed
  LibraryEntries entries;
};

Library read_library(const FileLines& file);

// The position (1-based) of the radionuclide named `name`: the first entry
// of that name, or else the first whose name differs only in case. Throws
// an Error (key --nuclide) that lists the names of the library `path`.
int find_nuclide(const Library& lib, const std::string& path, const std::string& name);

// The position (1-based) of the scintillator given by its number or by a
// text that its description contains (in any case); the text must fit one
// entry only. Throws an Error (key --scintillator) that lists the entries.
int find_scintillator(const Library& lib, const std::string& path, const std::string& what);

}  // namespace zeplix
