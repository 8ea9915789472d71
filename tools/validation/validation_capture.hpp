// The validation page's section on the decay data: Fe-55 against the
// stochastic peer and NUR, the part of each piece of the decay model, the
// capture branches of F-18 and Cl-36, a simulated Fe-55 measurement.
#pragma once

#include "validation/validation_common.hpp"

namespace zeplix::validation {

Section section_capture(const Inputs& in);

}  // namespace zeplix::validation
