// `zeplix7 import MANIFEST`: counter output turned into the program's
// measurement files (see src/import/import.hpp).
#pragma once

#include <iosfwd>

namespace zeplix {

// Runs `import` with argv[1..argc-1] its options (argv[0] is "import"):
// returns 0 when both files are written, 2 when anything is refused (then
// nothing is written).
int run_import_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zeplix
