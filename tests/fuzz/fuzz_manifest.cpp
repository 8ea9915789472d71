// Fuzz target of the import manifest reader: the fuzzed bytes are the TOML
// manifest, in a directory that holds the counter files of examples/counter
// and a small generic table, table.csv (one source, three points, with
// start times), so that a manifest can list real inputs.
//
// A manifest that is refused must be refused with an Error that names
// the manifest; an accepted manifest is built into the measurement (the inputs are
// read from the directory), and an accepted measurement must be one that
// the program's measurement reader accepts (import_check.hpp). Nothing is
// written.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "import/import.hpp"
#include "import_check.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

// The directory with the inputs, set up once per process.
const std::string& inputs_dir() {
  static const std::string dir = [] {
    const std::string d = scratch_subdir("import");
    for (const char* kind : {"b", "s01", "s02"})
      for (int p = 1; p <= 5; ++p)
        for (int r = 1; r <= (kind[0] == 'b' ? 1 : 2); ++r) {
          const std::string name =
              std::string(kind) + "_p0" + std::to_string(p) + "_r0" + std::to_string(r) + ".txt";
          write_file(d + "/" + name, source_file("examples/counter/" + name));
        }
    write_file(d + "/table.csv",
               "role,source,point,repetition,live_time,real_time,AB,BC,AC,T,D,start_time\n"
               "source,1,1,1,99.2,100,101794,101878,103569,86109,135023,2026-12-22T08:00:00Z\n"
               "source,1,2,1,99.3,100,91794,91878,93569,76109,125023,2026-12-22T09:00:00Z\n"
               "source,1,3,1,99.4,100,81794,81878,83569,66109,115023,2026-12-22T10:00:00Z\n"
               "background,,1,1,99.9,100,94,98,99,61,169,\n"
               "background,,2,1,99.9,100,95,97,98,60,170,\n"
               "background,,3,1,99.9,100,93,99,97,62,165,\n");
    return d;
  }();
  return dir;
}

}  // namespace

int manifest_one(const std::uint8_t* data, std::size_t size) {
  const std::string path = inputs_dir() + "/import.toml";
  import::Manifest m;
  try {
    m = import::parse_manifest(path, std::string(as_text(data, size)));
  } catch (const Error& e) {
    check_import_error(e);
    if (std::string(e.what()).rfind(path, 0) != 0) fail("a manifest refusal that does not name the manifest: " + std::string(e.what()));
    return 0;
  }
  if (m.masses_mg.empty()) fail("a manifest accepted without masses");
  for (const double mass : m.masses_mg)
    if (!finite_positive(mass)) fail("a manifest accepted with a mass that is not positive");
  if (m.point_values)
    for (const double v : *m.point_values)
      if (!std::isfinite(v)) fail("a manifest accepted with a point value that is not finite");
  if (m.table.has_value() == !m.runs.empty()) fail("a manifest accepted with both or neither of runs and table");
  m.sha256 = std::string(64, '0');
  build_and_check(m);
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::manifest_one(data, size);
}
#endif
