// The counter settings of a measurement file that the import wrote, read
// from the run table beside it, for the traceability of a run.
#pragma once

#include <optional>
#include <string>

#include "export/trace.hpp"

namespace zeplix {

// Nothing when there is no run table beside `measurement`.
std::optional<CounterSettings> counter_settings(const std::string& measurement, const std::string& sha256);

}  // namespace zeplix
