// `zeplix7 import MANIFEST`: counter output turned into the program's
// measurement files (see src/import/import.hpp).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zeplix {

// Runs `import` with argv[1..argc-1] its options (argv[0] is "import"):
// returns 0 when both files are written, 2 when anything is refused (then
// nothing is written).
int run_import_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The measurement files that an import would write, given by their lines,
// read back with the analysis's own measurement reader: why it refuses
// them ("FILE: reason"), or nothing. The import command hands it to the
// import (import::ImportOptions::read_back).
std::optional<std::string> read_back_measurement(const std::string& sources_name,
                                                 const std::vector<std::string>& sources,
                                                 const std::string& background_name,
                                                 const std::vector<std::string>* background);

}  // namespace zeplix
