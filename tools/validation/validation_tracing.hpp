// The validation page's section on two-tube counters (section 9): the
// tracing curves of C-14 and Ni-63 against H-3 beside NUR's tables with the
// peer's inputs, and the two-tube against the three-tube efficiency of H-3
// beside EFFY's.
#pragma once

#include "validation/validation_common.hpp"

namespace zeplix::validation {

Section section_two_tube(const Inputs& in);

}  // namespace zeplix::validation
