// A counter of three equal tubes: each tube has a third of the detector
// figure of merit ETA0, as in the efficiency tables. Its TDCR, T / D, rises
// strictly with ETA0, so one ETA0 gives each TDCR that it reaches.
#pragma once

#include <optional>

#include "detector/efficiency_model.hpp"

namespace zeplix {

// The range of ETA0 searched, photoelectrons per keV: far below and above
// the figures of merit of real counters (about 0.5 to 5).
inline constexpr double SYMMETRIC_ETA0_LOW = 1e-4, SYMMETRIC_ETA0_HIGH = 1e4;

// The efficiencies of symmetric tubes at ETA0: each tube ETA0 / 3, the
// arithmetic of the efficiency tables' rows.
Efficiencies symmetric_efficiencies(const ModelAtKb& M, double ETA0);

// The ETA0 of symmetric tubes whose TDCR (CET / CED) is `tdcr`, by Brent's
// method in ln ETA0 to 1e-12 (a relative 1e-12 in ETA0); none when `tdcr`
// is not reached between SYMMETRIC_ETA0_LOW and SYMMETRIC_ETA0_HIGH.
std::optional<double> symmetric_figure_of_merit(const ModelAtKb& M, double tdcr);

}  // namespace zeplix
