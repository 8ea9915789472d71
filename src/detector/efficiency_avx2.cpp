// EFFIC2 and the Jacobian four bins at a time with AVX2 and FMA: the
// exponentials, the products and the channel probabilities of bins
// i .. i + 3 in the four lanes of a vector, each lane doing exactly the
// operations of the portable loop (efficiency.cpp) on its bin. The running
// sums of the efficiencies take the four lanes' terms in bin order, so every
// efficiency is the bits of the portable loop's. Called only where the
// processor runs AVX2 and FMA.
//
// The bins are taken in chunks: a first loop forms the exponentials of the
// chunk, a second does the arithmetic on them. The first loop's
// exponentials are independent of each other and keep the processor's
// units busy; a single loop with all the arithmetic of a bin between its
// exponentials and the next bin's leaves them idle about a third of the
// time.
#include <immintrin.h>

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

// -(f E) / 3 in each lane, the negation exact.
__attribute__((target("avx2,fma"))) inline __m256d minus_mean(__m256d f, double E) {
  return _mm256_div_pd(_mm256_xor_pd(_mm256_mul_pd(f, _mm256_set1_pd(E)), _mm256_set1_pd(-0.0)),
                       _mm256_set1_pd(3.0));
}

// The quenched energies of four bins from `v` on, the lanes beyond the
// grid's n-th bin 0 (their terms are not added).
__attribute__((target("avx2,fma"))) inline __m256d load_lanes(const double* v, int n) {
  if (n >= LANES) return _mm256_loadu_pd(v);
  double out[LANES];
  for (int j = 0; j < LANES; ++j) out[j] = j < n ? v[j] : 0.0;
  return _mm256_loadu_pd(out);
}

// The exponentials of the n bins of a chunk that starts at `fe`.
__attribute__((target("avx2,fma"))) inline void chunk_exps(const double* fe, int n, double E1,
                                                           double E2, double E3, ChunkExps& x) {
  for (int i = 0; i < n; i += LANES) {
    const __m256d f = load_lanes(fe + i, n - i);
    _mm256_store_pd(x.PA + i, exp_portable_avx2(minus_mean(f, E1)));
    _mm256_store_pd(x.PB + i, exp_portable_avx2(minus_mean(f, E2)));
    _mm256_store_pd(x.PC + i, exp_portable_avx2(minus_mean(f, E3)));
  }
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
__attribute__((target("avx2,fma"))) inline void add_d_and_phel(double& ced, float& phel, __m256d Dw,
                                                               __m256d f, __m256d w, double ETA0,
                                                               int n) {
  alignas(32) double dw[LANES], fw[LANES];
  _mm256_store_pd(dw, Dw);
  _mm256_store_pd(fw, _mm256_mul_pd(_mm256_mul_pd(f, w), _mm256_set1_pd(ETA0)));
  for (int j = 0; j < n && j < LANES; ++j) {
    ced += dw[j];
    // PHEL is single precision: the running sum is rounded after every addition.
    phel = single(static_cast<double>(phel) + fw[j]);
  }
}

// sum + x y, lane by lane; with fewer than four bins left (n < LANES), only
// in the lanes of bins.
__attribute__((target("avx2,fma"))) inline void add_product(__m256d& sum, __m256d x, __m256d y,
                                                            int n, __m256d keep) {
  const __m256d p = _mm256_mul_pd(x, y);
  sum = _mm256_add_pd(sum, n < LANES ? _mm256_and_pd(p, keep) : p);
}

}  // namespace

__attribute__((target("avx2,fma"))) Efficiencies efficiency_paths::avx2(
    double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE, const Grid& SPEB,
    EfficiencyParts parts) {
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  const bool all = parts == EfficiencyParts::all;
  const double ETA0 = (ETA1 + ETA2) + ETA3;
  __m256d S = _mm256_setzero_pd();  // CEAB CEBC CEAC CET
  double ced = 0.0;
  float phel = 0.0f;
  ChunkExps x;
  for (int first = 0; first < NCAN; first += CHUNK) {  // no bin when NCAN < 1
    const int m = NCAN - first < CHUNK ? NCAN - first : CHUNK;
    chunk_exps(fe + first, m, ETA1, ETA2, ETA3, x);
    for (int i = 0; i < m; i += LANES) {
      const int n = m - i;  // bins left in the chunk
      const __m256d w = load_lanes(speb + first + i, n);
      const Channels c = channels(x, i);
      S = add_in_bin_order(S, _mm256_mul_pd(c.AB, w), _mm256_mul_pd(c.BC, w), _mm256_mul_pd(c.AC, w),
                           _mm256_mul_pd(c.T, w), n);
      if (all)
        add_d_and_phel(ced, phel, _mm256_mul_pd(channel_d(c), w), load_lanes(fe + first + i, n), w,
                       ETA0, n);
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

// jacobian_scalar (efficiency.cpp) four bins at a time: the efficiencies'
// sums in bin order, each of the nine derivatives' sums in the four lanes
// of a vector (bin i in lane (i - 1) mod 4), the lanes added as
// (l0 + l1) + (l2 + l3) at the end.
__attribute__((target("avx2,fma"))) EfficiencyJacobian efficiency_paths::jacobian_avx2(
    double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE, const Grid& SPEB,
    EfficiencyParts parts) {
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  const bool all = parts == EfficiencyParts::all;
  const double ETA0 = (ETA1 + ETA2) + ETA3;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d third = _mm256_set1_pd(1.0 / 3.0);
  __m256d S = _mm256_setzero_pd();  // CEAB CEBC CEAC CET
  __m256d d[9];
  for (__m256d& v : d) v = _mm256_setzero_pd();
  double ced = 0;
  float phel = 0.0f;
  ChunkExps x;
  for (int first = 0; first < NCAN; first += CHUNK) {
    const int m = NCAN - first < CHUNK ? NCAN - first : CHUNK;
    chunk_exps(fe + first, m, ETA1, ETA2, ETA3, x);
    for (int i = 0; i < m; i += LANES) {
      const int n = m - i;  // bins left in the chunk
      const __m256d f = load_lanes(fe + first + i, n);
      const __m256d w = load_lanes(speb + first + i, n);
      // The lanes of bins, for the last four of a grid that ends inside them.
      const __m256d keep = _mm256_castsi256_pd(
          _mm256_set_epi64x(n > 3 ? -1 : 0, n > 2 ? -1 : 0, n > 1 ? -1 : 0, -1));
      const Channels c = channels(x, i);
      S = add_in_bin_order(S, _mm256_mul_pd(c.AB, w), _mm256_mul_pd(c.BC, w), _mm256_mul_pd(c.AC, w),
                           _mm256_mul_pd(c.T, w), n);
      if (all) add_d_and_phel(ced, phel, _mm256_mul_pd(channel_d(c), w), f, w, ETA0, n);
      const __m256d wg = _mm256_mul_pd(_mm256_mul_pd(f, third), w);
      const __m256d a = _mm256_mul_pd(wg, c.PA), b = _mm256_mul_pd(wg, c.PB),
                    g = _mm256_mul_pd(wg, c.PC);
      const __m256d QA = _mm256_sub_pd(one, c.PA), QB = _mm256_sub_pd(one, c.PB),
                    QC = _mm256_sub_pd(one, c.PC);
      // The products of lanes beyond the grid are 0, or NaN where a figure
      // of merit is infinite: left out.
      add_product(d[0], a, QB, n, keep);    // D_AB1
      add_product(d[1], b, QA, n, keep);    // D_AB2
      add_product(d[2], b, QC, n, keep);    // D_BC2
      add_product(d[3], g, QB, n, keep);    // D_BC3
      add_product(d[4], a, QC, n, keep);    // D_AC1
      add_product(d[5], g, QA, n, keep);    // D_AC3
      add_product(d[6], a, c.BC, n, keep);  // D_T1
      add_product(d[7], b, c.AC, n, keep);  // D_T2
      add_product(d[8], g, c.AB, n, keep);  // D_T3
    }
  }
  alignas(32) double s[LANES];
  _mm256_store_pd(s, S);
  double D[9];
  for (int k = 0; k < 9; ++k) {
    alignas(32) double l[LANES];
    _mm256_store_pd(l, d[k]);
    D[k] = (l[0] + l[1]) + (l[2] + l[3]);
  }
  return jacobian_record(s, D, ced, phel);
}

}  // namespace zeplix
