// EFFIC2 four bins at a time with AVX2 and FMA: the exponentials, the
// products and the channel probabilities of bins i .. i + 3 in the four
// lanes of a vector, each lane doing exactly the operations of the portable
// loop (efficiency.cpp) on its bin. The running sums stay scalar and take
// the four lanes' terms in bin order, so every total is the bits of the
// portable loop's. Called only where the processor runs AVX2 and FMA.
#include <immintrin.h>

#include "detector/efficiency_paths.hpp"
#include "types/precision.hpp"
#include "numerics/exp_avx2.hpp"

namespace zeplix {

namespace {

constexpr int LANES = 4;

// The terms of four bins: the weighted channel probabilities and PHEL's
// increments (f w) ETA0, lane j for bin first + j.
struct Terms {
  alignas(32) double ab[LANES], bc[LANES], ac[LANES], t[LANES], d[LANES], phel[LANES];
};

// The last n < LANES values of a grid, with zeros in the lanes beyond its
// end (their terms are not added).
void last_lanes(const double* v, int n, double (&out)[LANES]) {
  for (int j = 0; j < LANES; ++j) out[j] = j < n ? v[j] : 0.0;
}

// -(f E) / 3 in each lane, the negation exact.
__attribute__((target("avx2,fma"))) __m256d minus_mean(__m256d f, double E) {
  return _mm256_div_pd(_mm256_xor_pd(_mm256_mul_pd(f, _mm256_set1_pd(E)), _mm256_set1_pd(-0.0)),
                       _mm256_set1_pd(3.0));
}

// The zero probabilities of the three tubes in four bins, their products
// and the channel probabilities, in the groupings of the portable loop.
struct Channels {
  __m256d PA, PB, PC, PAB, PAC, PBC, PT, AB, BC, AC, T;
};

__attribute__((target("avx2,fma"))) inline Channels channels(__m256d f, double E1, double E2,
                                                             double E3) {
  const __m256d one = _mm256_set1_pd(1.0);
  Channels c;
  c.PA = exp_portable_avx2(minus_mean(f, E1));
  c.PB = exp_portable_avx2(minus_mean(f, E2));
  c.PC = exp_portable_avx2(minus_mean(f, E3));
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

__attribute__((target("avx2,fma"))) void bin_terms(const double* f4, const double* w4,
                                                   double E1, double E2, double E3, double ETA0,
                                                   bool all, Terms& out) {
  const __m256d f = _mm256_loadu_pd(f4);
  const __m256d w = _mm256_loadu_pd(w4);
  const __m256d one = _mm256_set1_pd(1.0);
  const Channels c = channels(f, E1, E2, E3);
  const __m256d PAB = c.PAB, PAC = c.PAC, PBC = c.PBC, PT = c.PT;
  const __m256d AB = c.AB, BC = c.BC, AC = c.AC, T = c.T;
  _mm256_store_pd(out.ab, _mm256_mul_pd(AB, w));
  _mm256_store_pd(out.bc, _mm256_mul_pd(BC, w));
  _mm256_store_pd(out.ac, _mm256_mul_pd(AC, w));
  _mm256_store_pd(out.t, _mm256_mul_pd(T, w));
  if (all) {
    const __m256d D = _mm256_sub_pd(
        one, _mm256_add_pd(
                 _mm256_add_pd(_mm256_sub_pd(PAB, _mm256_mul_pd(_mm256_set1_pd(2.0), PT)), PBC),
                 PAC));
    _mm256_store_pd(out.d, _mm256_mul_pd(D, w));
    _mm256_store_pd(out.phel, _mm256_mul_pd(_mm256_mul_pd(f, w), _mm256_set1_pd(ETA0)));
  }
}

// The terms of the Jacobian's sums for four bins (jacobian_scalar in
// efficiency.cpp, lane by lane).
struct JacobianTerms {
  alignas(32) double v[13][LANES];  // CEAB CEBC CEAC CET, D_AB1 D_AB2 D_BC2 D_BC3 D_AC1 D_AC3, D_T1..3
};

__attribute__((target("avx2,fma"))) void jacobian_terms(const double* f4, const double* w4,
                                                        double E1, double E2, double E3,
                                                        JacobianTerms& out) {
  const __m256d f = _mm256_loadu_pd(f4);
  const __m256d w = _mm256_loadu_pd(w4);
  const __m256d one = _mm256_set1_pd(1.0);
  const Channels c = channels(f, E1, E2, E3);
  const __m256d PA = c.PA, PB = c.PB, PC = c.PC;
  const __m256d AB = c.AB, BC = c.BC, AC = c.AC, T = c.T;
  const __m256d g = _mm256_div_pd(f, _mm256_set1_pd(3.0));
  const __m256d QA = _mm256_sub_pd(one, PA), QB = _mm256_sub_pd(one, PB),
                QC = _mm256_sub_pd(one, PC);
  const __m256d GA = _mm256_mul_pd(g, PA), GB = _mm256_mul_pd(g, PB), GC = _mm256_mul_pd(g, PC);
  const __m256d terms[13] = {
      AB, BC, AC, T,
      _mm256_mul_pd(GA, QB), _mm256_mul_pd(GB, QA), _mm256_mul_pd(GB, QC),
      _mm256_mul_pd(GC, QB), _mm256_mul_pd(GA, QC), _mm256_mul_pd(GC, QA),
      _mm256_mul_pd(GA, _mm256_mul_pd(QB, QC)), _mm256_mul_pd(GB, _mm256_mul_pd(QA, QC)),
      _mm256_mul_pd(GC, _mm256_mul_pd(QA, QB))};
  for (int k = 0; k < 13; ++k) _mm256_store_pd(out.v[k], _mm256_mul_pd(terms[k], w));
}

}  // namespace

__attribute__((target("avx2,fma"))) EfficiencyJacobian efficiency_paths::jacobian_avx2(
    double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE, const Grid& SPEB) {
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  double s[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  JacobianTerms terms;
  for (int first = 0; first < NCAN; first += LANES) {
    const int n = NCAN - first < LANES ? NCAN - first : LANES;
    if (n == LANES) {
      jacobian_terms(fe + first, speb + first, ETA1, ETA2, ETA3, terms);
    } else {
      double f4[LANES], w4[LANES];
      last_lanes(fe + first, n, f4);
      last_lanes(speb + first, n, w4);
      jacobian_terms(f4, w4, ETA1, ETA2, ETA3, terms);
    }
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < 13; ++k) s[k] += terms.v[k][j];
  }
  EfficiencyJacobian r;
  r.CEAB = s[0];
  r.CEBC = s[1];
  r.CEAC = s[2];
  r.CET = s[3];
  r.D_AB1 = s[4];
  r.D_AB2 = s[5];
  r.D_BC2 = s[6];
  r.D_BC3 = s[7];
  r.D_AC1 = s[8];
  r.D_AC3 = s[9];
  r.D_T1 = s[10];
  r.D_T2 = s[11];
  r.D_T3 = s[12];
  return r;
}

__attribute__((target("avx2,fma"))) Efficiencies efficiency_paths::avx2(
    double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE, const Grid& SPEB,
    EfficiencyParts parts) {
  const double E1 = ETA1;
  const double E2 = ETA2;
  const double E3 = ETA3;
  const int N = NCAN;
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  const bool all = parts == EfficiencyParts::all;

  double ceab = 0.0;
  double cebc = 0.0;
  double ceac = 0.0;
  double cet = 0.0;
  double ced = 0.0;
  float phel = 0.0f;

  const double ETA0 = (E1 + E2) + E3;

  Terms terms;
  for (int first = 0; first < N; first += LANES) {  // no bin when N < 1
    const int n = N - first < LANES ? N - first : LANES;
    if (n == LANES) {
      bin_terms(fe + first, speb + first, E1, E2, E3, ETA0, all, terms);
    } else {
      double f4[LANES], w4[LANES];
      last_lanes(fe + first, n, f4);
      last_lanes(speb + first, n, w4);
      bin_terms(f4, w4, E1, E2, E3, ETA0, all, terms);
    }
    for (int j = 0; j < n; ++j) {
      ceab += terms.ab[j];
      cebc += terms.bc[j];
      ceac += terms.ac[j];
      cet += terms.t[j];
      if (all) {
        ced += terms.d[j];
        // PHEL is single precision: the running sum is rounded after every addition.
        phel = single(static_cast<double>(phel) + terms.phel[j]);
      }
    }
  }

  Efficiencies r;
  r.CEAB = ceab;
  r.CEBC = cebc;
  r.CEAC = ceac;
  r.CET = cet;
  r.CED = ced;
  r.PHEL = phel;
  return r;
}

}  // namespace zeplix
