// EFFIC2 and the Jacobian four bins at a time with AVX2 and FMA: the
// exponentials, the products and the channel probabilities of bins
// i .. i + 3 in the four lanes of a vector, each lane doing exactly the
// operations of the portable loop (efficiency.cpp) on its bin. EFFIC2's
// running sums take the four lanes' terms in bin order, so every efficiency
// is the bits of the portable loop's; the Jacobian's sums are kept lane by
// lane, as its portable loop keeps them. Called only where the processor
// runs AVX2 and FMA.
//
// The bins are taken in chunks: a first loop forms the exponentials of the
// chunk, a second does the arithmetic on them. The first loop's
// exponentials are independent of each other and keep the processor's
// units busy; a single loop with all the arithmetic of a bin between its
// exponentials and the next bin's leaves them idle about a third of the
// time.
#include <immintrin.h>

#include <algorithm>

#include "detector/efficiency_paths.hpp"
#include "types/precision.hpp"
#include "numerics/exp_avx2.hpp"

namespace zeplix {

namespace {

constexpr int LANES = 4;
constexpr int CHUNK = 32;  // bins per chunk, a multiple of LANES

// The zero probabilities PA, PB, PC of the bins of one chunk.
struct ChunkExps {
  alignas(32) double PA[CHUNK], PB[CHUNK], PC[CHUNK];
};

// The arguments of the exponentials, minus the Poisson means, of one tube
// with figure of merit E, in each lane: EFFIC2's -(f E) / 3 (the negation
// exact), or the Jacobian's f (-(E / 3)), one multiplication.
struct ExactMean {
  double E;
  __attribute__((target("avx2,fma"))) __m256d operator()(__m256d f) const {
    return _mm256_div_pd(_mm256_xor_pd(_mm256_mul_pd(f, _mm256_set1_pd(E)), _mm256_set1_pd(-0.0)),
                         _mm256_set1_pd(3.0));
  }
};
struct FoldedMean {
  double c;  // -(E / 3)
  __attribute__((target("avx2,fma"))) __m256d operator()(__m256d f) const {
    return _mm256_mul_pd(f, _mm256_set1_pd(c));
  }
};

// The quenched energies of four bins from `v` on, the lanes beyond the
// grid's n-th bin 0 (their terms are not added).
__attribute__((target("avx2,fma"))) inline __m256d load_lanes(const double* v, int n) {
  if (n >= LANES) return _mm256_loadu_pd(v);
  double out[LANES];
  for (int j = 0; j < LANES; ++j) out[j] = j < n ? v[j] : 0.0;
  return _mm256_loadu_pd(out);
}

// True when the exponential of every mean of a whole chunk takes its main
// path, 2^-54 <= (f E)/3 < 512 (exp_avx2.hpp), in either rounding of the
// mean: every f of the chunk is at least 2^-48 / Emin and below
// 1400 / Emax, bounds with room to spare for the roundings (a NaN passes
// neither).
__attribute__((target("avx2,fma"))) inline bool main_path(const double* fe, double E1, double E2, double E3) {
  const double emin = std::min(std::min(E1, E2), E3), emax = std::max(std::max(E1, E2), E3);
  if (!(emin > 0.0 && emax < 1e300)) return false;
  const __m256d lo = _mm256_set1_pd(0x1p-48 / emin), hi = _mm256_set1_pd(1400.0 / emax);
  __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (int i = 0; i < CHUNK; i += LANES) {
    const __m256d f = _mm256_loadu_pd(fe + i);
    ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(f, lo, _CMP_GE_OQ), _mm256_cmp_pd(f, hi, _CMP_LT_OQ)));
  }
  return _mm256_movemask_pd(ok) == 0xf;
}

// The exponentials of the n bins of a chunk that starts at `fe`, of the
// means that Mean forms; the lanes beyond the grid in the last four are 0
// (their terms are not added, and they are not NaN where a figure of merit
// is infinite).
template <bool Main>
__attribute__((target("avx2,fma"))) inline __m256d chunk_exp(__m256d v) {
  if constexpr (Main) return exp_main_path_avx2(v);
  else return exp_portable_avx2(v);
}

template <bool Main, class Mean>
__attribute__((target("avx2,fma"))) inline void chunk_exps_by(const double* fe, int n, const Mean (&m)[3],
                                                              ChunkExps& x) {
  for (int i = 0; i < n; i += LANES) {
    const __m256d f = load_lanes(fe + i, n - i);
    __m256d a = chunk_exp<Main>(m[0](f)), b = chunk_exp<Main>(m[1](f)), c = chunk_exp<Main>(m[2](f));
    if (n - i < LANES) {
      const __m256d keep =
          _mm256_castsi256_pd(_mm256_set_epi64x(0, n - i > 2 ? -1 : 0, n - i > 1 ? -1 : 0, -1));
      a = _mm256_and_pd(a, keep);
      b = _mm256_and_pd(b, keep);
      c = _mm256_and_pd(c, keep);
    }
    _mm256_store_pd(x.PA + i, a);
    _mm256_store_pd(x.PB + i, b);
    _mm256_store_pd(x.PC + i, c);
  }
}

// Where no lane of the chunk needs the special cases, the exponential
// without their test.
template <class Mean>
__attribute__((target("avx2,fma"))) inline void chunk_exps(const double* fe, int n, double E1, double E2,
                                                           double E3, const Mean (&m)[3], ChunkExps& x) {
  if (n == CHUNK && main_path(fe, E1, E2, E3))
    chunk_exps_by<true>(fe, n, m, x);
  else
    chunk_exps_by<false>(fe, n, m, x);
}

// The products of the zero probabilities and the channel probabilities of
// four bins, in the groupings of the portable loop.
struct Channels {
  __m256d PA, PB, PC, PAB, PAC, PBC, PT, AB, BC, AC, T;
};

__attribute__((target("avx2,fma"))) inline Channels channels(const ChunkExps& x, int i) {
  const __m256d one = _mm256_set1_pd(1.0);
  Channels c;
  c.PA = _mm256_load_pd(x.PA + i);
  c.PB = _mm256_load_pd(x.PB + i);
  c.PC = _mm256_load_pd(x.PC + i);
  c.PAB = _mm256_mul_pd(c.PA, c.PB);
  c.PAC = _mm256_mul_pd(c.PA, c.PC);
  c.PBC = _mm256_mul_pd(c.PB, c.PC);
  c.PT = _mm256_mul_pd(c.PAB, c.PC);
  c.AB = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_add_pd(c.PA, c.PB), c.PAB));
  c.BC = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_add_pd(c.PB, c.PC), c.PBC));
  c.AC = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_add_pd(c.PA, c.PC), c.PAC));
  c.T = _mm256_sub_pd(
      one, _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(c.PC, c.PAB), c.PBC),
                                                     c.PAC),
                                       c.PT),
                         _mm256_add_pd(c.PA, c.PB)));
  return c;
}

// The D channel probability: at least two tubes fire, AB + BC + AC - 2T.
__attribute__((target("avx2,fma"))) inline __m256d channel_d(const Channels& c) {
  return _mm256_sub_pd(
      _mm256_set1_pd(1.0),
      _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(c.PAB, _mm256_mul_pd(_mm256_set1_pd(2.0), c.PT)), c.PBC),
                    c.PAC));
}

// The four running sums of CEAB, CEBC, CEAC and CET as one vector (lane 0
// CEAB, ..., lane 3 CET) take the terms of the first n bins of four: the
// 4 x 4 block of terms transposed, so that each addition adds one bin's
// four terms to the four sums, bin after bin as in the portable loop.
__attribute__((target("avx2,fma"))) inline __m256d add_in_bin_order(__m256d S, __m256d ab,
                                                                    __m256d bc, __m256d ac,
                                                                    __m256d t, int n) {
  const __m256d lo1 = _mm256_unpacklo_pd(ab, bc);  // ab0 bc0 ab2 bc2
  const __m256d hi1 = _mm256_unpackhi_pd(ab, bc);  // ab1 bc1 ab3 bc3
  const __m256d lo2 = _mm256_unpacklo_pd(ac, t);   // ac0 t0 ac2 t2
  const __m256d hi2 = _mm256_unpackhi_pd(ac, t);   // ac1 t1 ac3 t3
  S = _mm256_add_pd(S, _mm256_permute2f128_pd(lo1, lo2, 0x20));
  if (n > 1) S = _mm256_add_pd(S, _mm256_permute2f128_pd(hi1, hi2, 0x20));
  if (n > 2) S = _mm256_add_pd(S, _mm256_permute2f128_pd(lo1, lo2, 0x31));
  if (n > 3) S = _mm256_add_pd(S, _mm256_permute2f128_pd(hi1, hi2, 0x31));
  return S;
}

// CED and PHEL take the terms of the first n bins of four, in bin order.
// (PHEL only when asked.)
__attribute__((target("avx2,fma"))) inline void add_d_and_phel(double& ced, float& phel, __m256d Dw,
                                                               __m256d f, __m256d w, double ETA0,
                                                               int n, bool with_phel) {
  alignas(32) double dw[LANES], fw[LANES];
  _mm256_store_pd(dw, Dw);
  for (int j = 0; j < n && j < LANES; ++j) ced += dw[j];
  if (!with_phel) return;
  _mm256_store_pd(fw, _mm256_mul_pd(_mm256_mul_pd(f, w), _mm256_set1_pd(ETA0)));
  // PHEL is single precision: the running sum is rounded after every addition.
  for (int j = 0; j < n && j < LANES; ++j) phel = single(static_cast<double>(phel) + fw[j]);
}

// The four lanes of v added as (l0 + l1) + (l2 + l3).
__attribute__((target("avx2,fma"))) inline double lanes_added(__m256d v) {
  alignas(32) double l[LANES];
  _mm256_store_pd(l, v);
  return (l[0] + l[1]) + (l[2] + l[3]);
}

}  // namespace

__attribute__((target("avx2,fma"))) Efficiencies efficiency_paths::avx2(
    double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE, const Grid& SPEB,
    EfficiencyParts parts) {
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  const bool d_too = parts != EfficiencyParts::ratios;
  const bool phel_too = parts == EfficiencyParts::all;
  const double ETA0 = (ETA1 + ETA2) + ETA3;
  __m256d S = _mm256_setzero_pd();  // CEAB CEBC CEAC CET
  double ced = 0.0;
  float phel = 0.0f;
  const ExactMean means[3] = {{ETA1}, {ETA2}, {ETA3}};
  ChunkExps x;
  for (int first = 0; first < NCAN; first += CHUNK) {  // no bin when NCAN < 1
    const int m = NCAN - first < CHUNK ? NCAN - first : CHUNK;
    chunk_exps(fe + first, m, ETA1, ETA2, ETA3, means, x);
    for (int i = 0; i < m; i += LANES) {
      const int n = m - i;  // bins left in the chunk
      const __m256d w = load_lanes(speb + first + i, n);
      const Channels c = channels(x, i);
      S = add_in_bin_order(S, _mm256_mul_pd(c.AB, w), _mm256_mul_pd(c.BC, w), _mm256_mul_pd(c.AC, w),
                           _mm256_mul_pd(c.T, w), n);
      if (d_too)
        add_d_and_phel(ced, phel, _mm256_mul_pd(channel_d(c), w), load_lanes(fe + first + i, n), w,
                       ETA0, n, phel_too);
    }
  }
  alignas(32) double s[LANES];
  _mm256_store_pd(s, S);
  Efficiencies r;
  r.CEAB = s[0];
  r.CEBC = s[1];
  r.CEAC = s[2];
  r.CET = s[3];
  r.CED = ced;
  r.PHEL = phel;
  return r;
}

namespace {

// The running sums of the Jacobian, each in four lanes: the efficiencies
// AB, BC, AC, T, then the seven sums of the derivatives; PHEL in bin order.
struct JacobianSums {
  __m256d e[4], g[7];
  float phel = 0.0f;
};

// The terms of the m bins of one chunk from f and w on, with their
// exponentials x. Full: a whole chunk, every four bins in the grid; else
// the lanes beyond the grid have f = w = 0 and zero probabilities 0, so
// that their terms add nothing.
template <bool Full, bool Phel>
__attribute__((target("avx2,fma"))) inline void jacobian_terms(const double* fe, const double* speb, int m,
                                                               const ChunkExps& x, double ETA0,
                                                               JacobianSums& s) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d third = _mm256_set1_pd(1.0 / 3.0);
  for (int i = 0; i < m; i += LANES) {
    const int n = m - i;  // bins left in the chunk
    const __m256d f = Full ? _mm256_loadu_pd(fe + i) : load_lanes(fe + i, n);
    const __m256d w = Full ? _mm256_loadu_pd(speb + i) : load_lanes(speb + i, n);
    const __m256d PA = _mm256_load_pd(x.PA + i), PB = _mm256_load_pd(x.PB + i), PC = _mm256_load_pd(x.PC + i);
    const __m256d PAB = _mm256_mul_pd(PA, PB), PAC = _mm256_mul_pd(PA, PC), PBC = _mm256_mul_pd(PB, PC);
    const __m256d PT = _mm256_mul_pd(PAB, PC);
    const __m256d AB = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_add_pd(PA, PB), PAB));
    const __m256d BC = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_add_pd(PB, PC), PBC));
    const __m256d AC = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_add_pd(PA, PC), PAC));
    // AB (1 - PC) as (-AB) PC + AB, the portable loop's operands, so that a
    // NaN comes out with the same sign on both paths.
    const __m256d T = _mm256_fmadd_pd(_mm256_xor_pd(AB, _mm256_set1_pd(-0.0)), PC, AB);
    s.e[0] = _mm256_fmadd_pd(AB, w, s.e[0]);
    s.e[1] = _mm256_fmadd_pd(BC, w, s.e[1]);
    s.e[2] = _mm256_fmadd_pd(AC, w, s.e[2]);
    s.e[3] = _mm256_fmadd_pd(T, w, s.e[3]);
    if constexpr (Phel) {
      alignas(32) double fw[LANES];
      _mm256_store_pd(fw, _mm256_mul_pd(_mm256_mul_pd(f, w), _mm256_set1_pd(ETA0)));
      // PHEL is single precision: the running sum is rounded after every addition.
      for (int j = 0; j < n && j < LANES; ++j) s.phel = single(static_cast<double>(s.phel) + fw[j]);
    }
    const __m256d wg = _mm256_mul_pd(_mm256_mul_pd(f, third), w);
    s.g[0] = _mm256_fmadd_pd(wg, PA, s.g[0]);
    s.g[1] = _mm256_fmadd_pd(wg, PB, s.g[1]);
    s.g[2] = _mm256_fmadd_pd(wg, PC, s.g[2]);
    s.g[3] = _mm256_fmadd_pd(wg, PAB, s.g[3]);
    s.g[4] = _mm256_fmadd_pd(wg, PAC, s.g[4]);
    s.g[5] = _mm256_fmadd_pd(wg, PBC, s.g[5]);
    s.g[6] = _mm256_fmadd_pd(wg, PT, s.g[6]);
  }
}

template <bool Phel>
__attribute__((target("avx2,fma"))) inline void jacobian_sums(double ETA1, double ETA2, double ETA3, int NCAN,
                                                              const double* fe, const double* speb,
                                                              JacobianSums& s) {
  const double ETA0 = (ETA1 + ETA2) + ETA3;
  const FoldedMean means[3] = {{-(ETA1 / 3.0)}, {-(ETA2 / 3.0)}, {-(ETA3 / 3.0)}};
  ChunkExps x;
  for (int first = 0; first < NCAN; first += CHUNK) {
    const int m = NCAN - first < CHUNK ? NCAN - first : CHUNK;
    chunk_exps(fe + first, m, ETA1, ETA2, ETA3, means, x);
    if (m == CHUNK)
      jacobian_terms<true, Phel>(fe + first, speb + first, m, x, ETA0, s);
    else
      jacobian_terms<false, Phel>(fe + first, speb + first, m, x, ETA0, s);
  }
}

}  // namespace

// jacobian_scalar (efficiency.cpp) four bins at a time, in its operations:
// each of its sums in the four lanes of a vector (bin i in lane
// (i - 1) mod 4), the lanes added as (l0 + l1) + (l2 + l3) at the end; PHEL
// in bin order.
__attribute__((target("avx2,fma"))) EfficiencyJacobian efficiency_paths::jacobian_avx2(
    double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE, const Grid& SPEB,
    EfficiencyParts parts) {
  JacobianSums s;
  for (__m256d& v : s.e) v = _mm256_setzero_pd();
  for (__m256d& v : s.g) v = _mm256_setzero_pd();
  if (parts == EfficiencyParts::all)
    jacobian_sums<true>(ETA1, ETA2, ETA3, NCAN, FE.data(), SPEB.data(), s);
  else
    jacobian_sums<false>(ETA1, ETA2, ETA3, NCAN, FE.data(), SPEB.data(), s);
  const double S[4] = {lanes_added(s.e[0]), lanes_added(s.e[1]), lanes_added(s.e[2]), lanes_added(s.e[3])};
  double G[7];
  for (int k = 0; k < 7; ++k) G[k] = lanes_added(s.g[k]);
  return jacobian_record(S, G, parts != EfficiencyParts::ratios, s.phel);
}

}  // namespace zeplix
