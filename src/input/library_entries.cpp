#include "input/library_entries.hpp"

#include "input/reads.hpp"
#include "support/strings.hpp"

namespace zeplix {

std::optional<LibraryEntries> read_library_entries(const std::string& path) {
  const FileLines f(path);
  if (!f.ok()) return std::nullopt;
  return read_library_entries(f);
}

EmissionClass emission_class(int INTER) {
  EmissionClass c;
  c.ISIGNE = INTER < 0 ? -1 : +1;
  // |INTER| formed in 64 bits: |-2^31| wraps to -2^31 (a magnitude that no
  // shape class has) instead of overflowing an int.
  c.IFORBN = static_cast<int>(INTER < 0 ? -static_cast<long long>(INTER) : INTER);
  return c;
}

LibraryEntries read_library_entries(const FileLines& library) {
  FileLines f = library;
  f.rewind();
  LibraryEntries out;
  int JB = 0;
  read_free(f, {&JB});
  for (int I = 1; I <= JB; ++I) {
    NuclideEntry e;
    e.name = without_trailing_blanks(read_name(f, 9));
    read_free(f, {&e.A, &e.Z, &e.INTER, &e.EMA});
    out.nuclides.push_back(e);
  }
  read_free(f, {});  // the line after the last radionuclide entry
  int JS = 0;
  read_free(f, {&JS});
  for (int I = 1; I <= JS; ++I) {
    ScintillatorEntry e;
    e.description = without_trailing_blanks(read_name(f, 70));
    read_free(f, {&e.RX, &e.HX, &e.ROX, &e.ZAX, &e.EJX});
    out.scintillators.push_back(e);
  }
  return out;
}

}  // namespace zeplix
