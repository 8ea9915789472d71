// exp_portable (exp.hpp) on four doubles at once with AVX2 and FMA: the
// same operations in the same order, lane by lane, so each lane has the
// bits of the scalar routine. Only for code compiled for, or dispatched to,
// a processor with both (see cpu_has_avx2_fma).
//
// The reduction, table look-up (a 16-byte load per lane), polynomial and final fused
// multiply-add run on all four lanes; a lane whose argument needs a special
// case (|x| < 2^-54, |x| >= 512, NaN) is recomputed by the scalar routine
// (with the processor's fused multiply-add), which takes the same branch as
// for a lone argument.
#pragma once

#include <immintrin.h>

#include "numerics/exp.hpp"

namespace zeplix {

// True when this processor runs AVX2 and FMA instructions.
inline bool cpu_has_avx2_fma() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace exp_detail {

// The double of bits b in every lane.
__attribute__((target("avx2,fma"))) inline __m256d broadcast(std::uint64_t b) {
  return _mm256_set1_pd(std::bit_cast<double>(b));
}

}  // namespace exp_detail

// exp_portable with the processor's fused multiply-add: the same bits.
__attribute__((target("avx2,fma"))) inline double exp_portable_fma(double x) {
  return exp_detail::exp_kernel<true>(x);
}

// The main path alone: the bits of exp_portable_avx2 for lanes with
// 2^-54 <= |x| < 512, the caller having made sure that every lane it uses
// is one (a lane outside that range gives a value of no use).
__attribute__((target("avx2,fma"))) inline __m256d exp_main_path_avx2(__m256d x) {
  namespace d = exp_data;
  const auto c = exp_detail::broadcast;
  const __m256d shift = c(d::SHIFT);
  const __m256d kshift = _mm256_fmadd_pd(x, c(d::INV_LN2_N), shift);
  const __m256i ki = _mm256_castpd_si256(kshift);
  const __m256d kd = _mm256_sub_pd(kshift, shift);
  const __m256d r =
      _mm256_fmadd_pd(kd, c(d::NEG_LN2_LO_N), _mm256_fmadd_pd(kd, c(d::NEG_LN2_HI_N), x));
  // The byte offset 16 (k mod N) of the pair tail(i), hi(i) in the table,
  // each pair read by one 16-byte load: four loads and two interleavings
  // cost less than two gathers, which the processor runs as microcode.
  const __m256i offset =
      _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(d::N - 1)), 4);
  const char* const table = reinterpret_cast<const char*>(d::TABLE);
  const __m128i o01 = _mm256_castsi256_si128(offset), o23 = _mm256_extracti128_si256(offset, 1);
  const auto pair = [table](long long o) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + o));
  };
  const __m256i p02 = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(_mm_cvtsi128_si64(o01))),
                                              pair(_mm_cvtsi128_si64(o23)), 1);  // t0 h0 t2 h2
  const __m256i p13 = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(_mm_extract_epi64(o01, 1))),
                                              pair(_mm_extract_epi64(o23, 1)), 1);  // t1 h1 t3 h3
  const __m256d tail = _mm256_castsi256_pd(_mm256_unpacklo_epi64(p02, p13));
  const __m256i hi = _mm256_unpackhi_epi64(p02, p13);
  const __m256i sbits = _mm256_add_epi64(hi, _mm256_slli_epi64(ki, 52 - d::TABLE_BITS));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d p23 = _mm256_fmadd_pd(r, c(d::C3), c(d::C2));
  const __m256d p45 = _mm256_fmadd_pd(r, c(d::C5), c(d::C4));
  const __m256d tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), p45,
                                      _mm256_fmadd_pd(p23, r2, _mm256_add_pd(tail, r)));
  const __m256d scale = _mm256_castsi256_pd(sbits);
  return _mm256_fmadd_pd(scale, tmp, scale);
}

__attribute__((target("avx2,fma"))) inline __m256d exp_portable_avx2(__m256d x) {
  __m256d y = exp_main_path_avx2(x);

  // The lanes of the main path: 2^-54 <= |x| < 512 (false for NaN).
  const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d main = _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(0x1p-54), _CMP_GE_OQ),
                                     _mm256_cmp_pd(ax, _mm256_set1_pd(512.0), _CMP_LT_OQ));
  const int special = ~_mm256_movemask_pd(main) & 0xf;
  if (special != 0) {
    alignas(32) double xs[4];
    alignas(32) double ys[4];
    _mm256_store_pd(xs, x);
    _mm256_store_pd(ys, y);
    for (int j = 0; j < 4; ++j)
      if (special & (1 << j)) ys[j] = exp_portable_fma(xs[j]);
    y = _mm256_load_pd(ys);
  }
  return y;
}

}  // namespace zeplix
