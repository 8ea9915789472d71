// The fixed parameters of every run, which the dialog does not ask for: the
// admissible mismatch of the search's ratios, the number of spectrum
// intervals, and the trial kB values that the dialog offers (the user may
// type others). The dialog's reader and the runs made without a dialog take
// them from here.
#pragma once

#include <array>

namespace zeplix {

// Admissible difference between calculated and measured TDCR.
inline constexpr double FIXED_DEL = 1.0E-8;
// Intervals of the beta spectrum.
inline constexpr int FIXED_NCAN = 500;
// The five trial kB values, cm/MeV, in slots 1 to 5.
inline constexpr std::array<double, 5> TRIAL_KB = {0.006, 0.009, 0.012, 0.015, 0.018};
// The slot of the kB of zero slope, after the trial values; the ends of its
// uncertainty band follow in NKB + 1 and NKB + 2.
inline constexpr int TRIAL_NKB = static_cast<int>(TRIAL_KB.size()) + 1;

}  // namespace zeplix
