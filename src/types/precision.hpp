// Rounding to single precision. Every store of a value into a
// single-precision variable goes through single(), so that each such
// rounding is visible at its line and all of them can be found with one
// search; a conversion that keeps the value (a float widened to double) is
// written as a plain cast.
#pragma once

namespace zeplix {

// x rounded to the nearest single-precision value (ties to even).
constexpr float single(double x) { return static_cast<float>(x); }

}  // namespace zeplix
