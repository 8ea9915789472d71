// `zeplix7 tracing MANIFEST`: the activity concentration of a nuclide by
// efficiency tracing with a two-tube counter (src/tracing/tracing.hpp).
#pragma once

#include <iosfwd>

namespace zeplix {

// Runs `tracing` with argv[1..argc-1] its options (argv[0] is "tracing"):
// returns 0 with a result, 2 when the manifest or an option is refused
// (nothing is written), 4 when an output cannot be written, 8 when the
// analysis fails (its outputs say why).
int run_tracing_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zeplix
