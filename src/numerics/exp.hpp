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
// Every fused multiply-add is one rounding of a*b + c (fused(), below) and
// every other operation is a separate IEEE rounding (the program is
// compiled without contraction), so the bits of the result do not depend
// on the processor or on the compiler's choices. They are those of the system exponential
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

// a*b + c rounded once, without the processor's fused multiply-add, which
// a processor without it gets from the C library's emulation at tens of
// times the cost. The exact value is formed as an unevaluated sum of
// doubles: Dekker's product a*b = p + ep (Veltkamp's splitting into
// 26-bit halves), Knuth's two-sum c + p = s + es, es + ep = t + et and
// s + t = u + eu, so a*b + c = u + eu + et exactly. u is the correctly
// rounded result when eu + et lies inside u's rounding interval with room
// to spare: |eu| at most 1 - 2^-10 of half the gap to u's neighbour (the
// smaller gap when u is a power of two) and |et| below 2^-11 of it. Where
// that cannot be certified (near a tie, about one case in a thousand),
// where an intermediate could overflow or lose bits to underflow, and for
// subnormal, infinite or NaN values, std::fma decides.
inline double fma_certified(double a, double b, double c) {
  const double p = a * b;
  if (a == 0.0 || b == 0.0) return c + p;  // an exact zero product (k = 0 in the reduction)
  const double ap = std::fabs(p);
  if (!(ap > 0x1p-900 && ap < 0x1p900 && std::fabs(a) < 0x1p500 && std::fabs(b) < 0x1p500 &&
        std::fabs(c) < 0x1p900))
    return std::fma(a, b, c);
  constexpr double SPLIT = 0x1p27 + 1.0;
  const double ca = SPLIT * a, cb = SPLIT * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  const double ep = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
  const auto two_sum = [](double x, double y, double& e) {
    const double s = x + y;
    const double yy = s - x;
    e = (x - (s - yy)) + (y - yy);
    return s;
  };
  double es = 0, et = 0, eu = 0;
  const double s = two_sum(c, p, es);
  const double t = two_sum(es, ep, et);
  const double u = two_sum(s, t, eu);
  if (eu == 0.0 && et == 0.0) return u;  // exact
  const std::uint64_t ub = std::bit_cast<std::uint64_t>(u);
  const std::uint64_t e = (ub >> 52) & 0x7ff;
  if (e <= 1 || e == 0x7ff) return std::fma(a, b, c);  // zero, subnormal, near them, inf, NaN
  // Half the gap to the neighbour, 2^(e - 1076), halved again for a power of two.
  const bool power_of_two = (ub & 0x000fffffffffffffULL) == 0;
  const double half = from_bits((e - (power_of_two ? 2 : 1)) << 52) * 0x1p-52;
  if (std::fabs(eu) <= half * (1.0 - 0x1p-10) && std::fabs(et) < half * 0x1p-11) return u;
  return std::fma(a, b, c);
}

// The exponent field (with the sign bit) of x.
inline std::uint32_t top12(double x) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 52);
}

inline constexpr std::uint32_t TOP_TINY = 0x3c9;  // top12(2^-54)
inline constexpr std::uint32_t TOP_512 = 0x408;   // top12(512)
inline constexpr std::uint32_t TOP_1024 = 0x409;  // top12(1024)
inline constexpr std::uint32_t TOP_INF = 0x7ff;   // top12(inf)

// a*b + c rounded once: the processor's instruction where the caller is
// compiled for it (Hardware), else fma_certified.
template <bool Hardware>
inline double fused(double a, double b, double c) {
  if constexpr (Hardware) return std::fma(a, b, c);
  else return fma_certified(a, b, c);
}

// scale + scale tmp for 512 <= |x| < 1024, where the bits sbits of
// 2^(k div N) hi may have wrapped the exponent field.
template <bool Hardware>
inline double scaled_out_of_range(double tmp, std::uint64_t sbits, std::uint64_t ki) {
  if ((ki & 0x80000000u) == 0) {
    // k > 0: scale by 2^-1009 first, then multiply back (exactly) by 2^1009;
    // a result beyond the range becomes +inf.
    const double scale = from_bits(sbits - (std::uint64_t{1009} << 52));
    return 0x1p1009 * fused<Hardware>(scale, tmp, scale);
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

// The algorithm of the top of this file.
template <bool Hardware>
inline double exp_kernel(double x) {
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
  const double kshift = fused<Hardware>(x, from_bits(d::INV_LN2_N), from_bits(d::SHIFT));
  const std::uint64_t ki = std::bit_cast<std::uint64_t>(kshift);
  const double kd = kshift - from_bits(d::SHIFT);
  const double r1 = fused<Hardware>(kd, from_bits(d::NEG_LN2_HI_N), x);
  const double r = fused<Hardware>(kd, from_bits(d::NEG_LN2_LO_N), r1);
  const std::uint64_t idx = 2 * (ki % d::N);
  const std::uint64_t top = ki << (52 - d::TABLE_BITS);  // k div N into the exponent field
  const double tail = from_bits(d::TABLE[idx]);
  const std::uint64_t sbits = d::TABLE[idx + 1] + top;
  const double r2 = r * r;
  const double p23 = fused<Hardware>(r, from_bits(d::C3), from_bits(d::C2));
  const double p45 = fused<Hardware>(r, from_bits(d::C5), from_bits(d::C4));
  const double tmp = fused<Hardware>(r2 * r2, p45, fused<Hardware>(p23, r2, tail + r));
  if (abstop == 0) return scaled_out_of_range<Hardware>(tmp, sbits, ki);
  const double scale = from_bits(sbits);
  return fused<Hardware>(scale, tmp, scale);
}

}  // namespace exp_detail

// e^x, the same bits on every machine (see the top of this file), with
// the portable fused multiply-add: for code compiled for any x86-64.
inline double exp_portable(double x) { return exp_detail::exp_kernel<false>(x); }


}  // namespace zeplix
