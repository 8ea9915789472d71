// The console line that reports how one figure-of-merit search ended.
#pragma once

#include "records/channel.hpp"

namespace zeplix {

// Writes " ITER =" and the step count, or, when the search used all 500
// steps, the "exceeds maximum iterations" line with ETA1M. The choice
// depends on ITER alone.
void write_search_line(Channel& console, int ITER, double ETA1M);

}  // namespace zeplix
