// The exponential of a double, computed the same way on every machine.
//
// exp(x) = 2^(k/N) exp(r): k = round(x N / ln 2) with N = 128, the
// reduced argument r = x - k ln 2 / N (|r| <= ln 2 / 256) in two fused
// steps with ln 2 / N split into a high part (exact times k) and a low
// part, 2^(k/N) = 2^(k div N) 2^(i/N) with i = k mod N from a table that
// holds 2^(i/N) as hi (1 + tail), and exp(r) - 1 from a degree-5
// polynomial (exp_data.hpp). The result is scale + scale tmp with
// scale = 2^(k div N) hi and tmp = tail + r + r^2 (C2 + r C3) + r^4 (C4 + r C5),
// rounded once by a fused multiply-add; the error is below 0.51 ulp.
//
// Every fused multiply-add is written as std::fma and every other
// operation is a separate IEEE rounding (the program is compiled without
// contraction), so the bits of the result do not depend on the processor
// or on the compiler's choices. They are those of the system exponential
// of the machine the program is validated on (the GNU C library's, in its
// variant for processors with fused multiply-add), which the tests check.
//
// Special cases: |x| < 2^-54 gives 1 + x; NaN gives 1 + x (a quiet NaN);
// +inf gives +inf and -inf gives +0; x >= 1024 gives +inf and x <= -1024
// gives +0. For 512 <= |x| < 1024 the scale 2^(k div N) could leave the
// exponent range, so it is applied in two steps, and a subnormal result is
// rounded once, exactly as a subnormal, through a compensated sum.
// Nothing sets errno; no floating-point trap is expected to be enabled.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numerics/exp_data.hpp"

namespace zeplix {

namespace exp_detail {

inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// The exponent field (with the sign bit) of x.
inline std::uint32_t top12(double x) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 52);
}

inline constexpr std::uint32_t TOP_TINY = 0x3c9;  // top12(2^-54)
inline constexpr std::uint32_t TOP_512 = 0x408;   // top12(512)
inline constexpr std::uint32_t TOP_1024 = 0x409;  // top12(1024)
inline constexpr std::uint32_t TOP_INF = 0x7ff;   // top12(inf)

// scale + scale tmp for 512 <= |x| < 1024, where the bits sbits of
// 2^(k div N) hi may have wrapped the exponent field.
inline double scaled_out_of_range(double tmp, std::uint64_t sbits, std::uint64_t ki) {
  if ((ki & 0x80000000u) == 0) {
    // k > 0: scale by 2^-1009 first, then multiply back (exactly) by 2^1009;
    // a result beyond the range becomes +inf.
    const double scale = from_bits(sbits - (std::uint64_t{1009} << 52));
    return 0x1p1009 * std::fma(scale, tmp, scale);
  }
  // k < 0: scale by 2^1022 first. When the result is below 2^-1022 (a
  // subnormal after the final scaling), y = scale + scale tmp is rounded
  // to the subnormal's precision before it is scaled: hi = 1 + y rounds at
  // the right place, lo carries the errors of both additions, and
  // (hi + lo) - 1 is exact; scaling it by 2^-1022 then rounds nothing.
  const double scale = from_bits(sbits + (std::uint64_t{1022} << 52));
  const double st = scale * tmp;
  double y = scale + st;
  if (y < 1.0) {
    double lo = (scale - y) + st;
    const double hi = 1.0 + y;
    lo = ((1.0 - hi) + y) + lo;
    y = (hi + lo) - 1.0;
    if (y == 0.0) y = 0.0;  // +0, never -0
  }
  return 0x1p-1022 * y;
}

}  // namespace exp_detail

// e^x, the same bits on every machine (see the top of this file).
inline double exp_portable(double x) {
  using namespace exp_detail;
  namespace d = exp_data;
  std::uint32_t abstop = top12(x) & 0x7ff;
  // One unsigned comparison for |x| < 2^-54, |x| >= 512 and NaN.
  if (abstop - TOP_TINY >= TOP_512 - TOP_TINY) {
    if (abstop - TOP_TINY >= 0x80000000u) return 1.0 + x;  // |x| < 2^-54, also 0
    if (abstop >= TOP_1024) {
      if (std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(
                                                  -std::numeric_limits<double>::infinity()))
        return 0.0;
      if (abstop >= TOP_INF) return 1.0 + x;  // NaN, +inf
      return std::signbit(x) ? 0.0 : std::numeric_limits<double>::infinity();
    }
    abstop = 0;  // 512 <= |x| < 1024: the two-step scaling below
  }
  // k = round(x N / ln 2): adding 1.5 * 2^52 leaves k in the low bits of
  // the significand (two's complement), in one rounding with the product.
  const double kshift = std::fma(x, from_bits(d::INV_LN2_N), from_bits(d::SHIFT));
  const std::uint64_t ki = std::bit_cast<std::uint64_t>(kshift);
  const double kd = kshift - from_bits(d::SHIFT);
  const double r = std::fma(kd, from_bits(d::NEG_LN2_LO_N), std::fma(kd, from_bits(d::NEG_LN2_HI_N), x));
  const std::uint64_t idx = 2 * (ki % d::N);
  const std::uint64_t top = ki << (52 - d::TABLE_BITS);  // k div N into the exponent field
  const double tail = from_bits(d::TABLE[idx]);
  const std::uint64_t sbits = d::TABLE[idx + 1] + top;
  const double r2 = r * r;
  const double p23 = std::fma(r, from_bits(d::C3), from_bits(d::C2));
  const double p45 = std::fma(r, from_bits(d::C5), from_bits(d::C4));
  const double tmp = std::fma(r2 * r2, p45, std::fma(p23, r2, tail + r));
  if (abstop == 0) return scaled_out_of_range(tmp, sbits, ki);
  const double scale = from_bits(sbits);
  return std::fma(scale, tmp, scale);
}

}  // namespace zeplix
