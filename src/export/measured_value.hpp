// A measured value as text, for the summary and the plots.
#pragma once

#include <string>

namespace zeplix {

// A value and its standard uncertainty, the uncertainty to two significant
// digits and the value to the same decimal place: "12.346 ± 0.012".
std::string with_uncertainty(double value, double uncertainty);

}  // namespace zeplix
