// The property of an accepted spectrum file, shared by the targets that
// read one: a table from 0 keV with increasing finite energies and finite
// densities not below zero, 0 at the endpoint; and its bin weights on the
// program's grid finite, not below zero and summing to 1.
#pragma once

#include "spectrum/evaluated.hpp"

namespace zeplix::fuzz {

// The sum of the weights may differ from 1 by the rounding of the NCAN
// divisions and additions: NCAN half units of the last place, far below.
inline constexpr double WEIGHT_SUM_TOLERANCE = 1e-12;

void check_accepted_spectrum(const TabulatedSpectrum& t);

}  // namespace zeplix::fuzz
