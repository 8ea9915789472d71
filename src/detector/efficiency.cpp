// Counting efficiencies of the three-tube coincidence counter: a Poisson
// photoelectron model evaluated bin by bin on the spectrum grid and averaged
// with the spectrum weights.
#include "detector/efficiency_paths.hpp"
#include "types/precision.hpp"
#include "numerics/exp.hpp"
#include "numerics/exp_avx2.hpp"

namespace zeplix {

namespace {

// Bins per block of the portable loop. Small enough that the arithmetic of
// one block overlaps the exponentials of the next in the processor's
// out-of-order window (8 to 32 bins do about equally well, whole-grid
// blocks are slower).
constexpr int BLOCK = 8;

}  // namespace

// For each bin the probability that tube X gives no photoelectron is the
// Poisson zero term exp(-m) with the mean m = FE(i)*ETAX/3 (the divisor is 3
// for every tube, also when the parameters differ). The tubes are
// independent, so the joint zero probabilities are products; the channel
// probabilities follow by inclusion-exclusion in the fixed groupings below.
// The efficiencies are the SPEB-weighted sums of the bin probabilities
// (SPEB sums to 1, nothing is divided by the total weight).
//
// This is the innermost loop of the figure-of-merit search, and its three
// exponentials per bin are most of its cost. The exponential is our own
// (numerics/exp.hpp), so that its bits are the same on every machine. The
// bins are taken in blocks: a first loop forms the exponentials of the
// block (and carries PHEL, whose single-precision rounding chain then costs
// nothing), and a second loop does the products, the channel probabilities
// and the weighted sums with every sum in a register. Every operation is
// the one of the formula and every running sum takes its terms bin after
// bin, so the blocking changes no value. The sums are local and returned in
// the record at the end.
//
// A negative parameter gives zero probabilities above 1 and channel values
// outside 0..1, returned as computed. When -(FE*ETA)/3 is so large that exp
// overflows, exp returns +inf and the formulas go on with inf and NaN
// values; nothing is checked or reported.
Efficiencies efficiency_paths::scalar(double ETA1, double ETA2, double ETA3, int NCAN,
                                      const Grid& FE, const Grid& SPEB, EfficiencyParts parts) {
  const double E1 = ETA1;
  const double E2 = ETA2;
  const double E3 = ETA3;
  const int N = NCAN;
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  const bool d_too = parts != EfficiencyParts::ratios;
  const bool phel_too = parts == EfficiencyParts::all;

  double ceab = 0.0;
  double cebc = 0.0;
  double ceac = 0.0;
  double cet = 0.0;
  double ced = 0.0;
  float phel = 0.0f;

  const double ETA0 = (E1 + E2) + E3;

  double pa[BLOCK];  // PA, PB, PC of the bins of the current block
  double pb[BLOCK];
  double pc[BLOCK];

  for (int first = 0; first < N; first += BLOCK) {  // no bin when N < 1
    const int n = N - first < BLOCK ? N - first : BLOCK;
    const double* const f = fe + first;  // bins first + 1 .. first + n
    const double* const w = speb + first;

    for (int j = 0; j < n; ++j) {
      // PHEL is single precision: the running sum is rounded after every addition.
      if (phel_too) phel = single(static_cast<double>(phel) + (f[j] * w[j]) * ETA0);
      pa[j] = exp_portable(-(f[j] * E1) / 3.0);
      pb[j] = exp_portable(-(f[j] * E2) / 3.0);
      pc[j] = exp_portable(-(f[j] * E3) / 3.0);
    }

    for (int j = 0; j < n; ++j) {
      const double PA = pa[j];
      const double PB = pb[j];
      const double PC = pc[j];

      const double PAB = PA * PB;
      const double PAC = PA * PC;
      const double PBC = PB * PC;
      const double PT = PAB * PC;

      const double AB = 1.0 - ((PA + PB) - PAB);  // (1-PA)(1-PB)
      const double BC = 1.0 - ((PB + PC) - PBC);  // (1-PB)(1-PC)
      const double AC = 1.0 - ((PA + PC) - PAC);  // (1-PA)(1-PC)
      // (1-PA)(1-PB)(1-PC)
      const double T = 1.0 - (((((PC - PAB) - PBC) - PAC) + PT) + (PA + PB));

      ceab += AB * w[j];
      cebc += BC * w[j];
      ceac += AC * w[j];
      cet += T * w[j];
      if (d_too) {
        // at least two tubes fire: AB + BC + AC - 2T
        const double D = 1.0 - (((PAB - 2.0 * PT) + PBC) + PAC);
        ced += D * w[j];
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

// With g = FE/3 and the zero probabilities P = exp(-g ETA), dP/dETA = -g P:
// each term's derivative is its exponential times the factor of its
// argument. So d(1 - PA)/d ETA1 = g PA, and each channel's derivative is
// g P of the tube times the firing probabilities of the others, e.g.
// d[(1-PA)(1-PB)(1-PC)]/d ETA1 = g PA (1-PB)(1-PC). Multiplied out, the
// nine derivatives are sums and differences of seven weighted sums over the
// bins, of w g times PA, PB, PC, PA PB, PA PC, PB PC and PA PB PC (w the
// bin's weight):
//   D_AB1 = A - AB,  D_AC1 = A - AC,  D_T1 = ((A - AB) - AC) + T,
//   D_AB2 = B - AB,  D_BC2 = B - BC,  D_T2 = ((B - AB) - BC) + T,
//   D_BC3 = C - BC,  D_AC3 = C - AC,  D_T3 = ((C - AC) - BC) + T,
// seven products a bin instead of the nine products of the factored form
// and the three complements. The differences lose a few digits where the
// tubes' zero probabilities are all near 1, which only the steps of
// Newton's method read (they steer it, the efficiencies decide when it has
// converged).
//
// The mean of a bin is formed as f (ETA / 3), one multiplication per
// exponential where EFFIC2 divides (f ETA) by 3: the two differ by a unit
// in the last place or two of the exponential's argument.
//
// The channel probabilities are formed as in EFFIC2, but for T, which is
// AB (1 - PC) in one fused multiply-add; CED is the channels' sum
// CEAB + CEBC + CEAC - 2 CET (the identity of the D channel), which loses
// no more than a unit or two in its last place.
//
// Every sum, of the efficiencies as of the derivatives, is kept in four
// partial sums, bin i in partial sum (i - 1) mod 4, each term added by one
// fused multiply-add, the four added as (s1 + s2) + (s3 + s4) at the end:
// the order of the four lanes of the vector path (efficiency_avx2.cpp), so
// that both paths give the same bits. The efficiencies are then EFFIC2's to
// rounding, not to the bit (EFFIC2 sums bin after bin); PHEL, summed bin
// after bin in single precision, is EFFIC2's.
EfficiencyJacobian efficiency_paths::jacobian_scalar(double ETA1, double ETA2, double ETA3,
                                                     int NCAN, const Grid& FE, const Grid& SPEB,
                                                     EfficiencyParts parts) {
  constexpr int LANES = 4;
  constexpr double THIRD = 1.0 / 3.0;
  const bool d_too = parts != EfficiencyParts::ratios;
  const bool phel_too = parts == EfficiencyParts::all;
  const double* const fe = FE.data();
  const double* const speb = SPEB.data();
  const double ETA0 = (ETA1 + ETA2) + ETA3;
  // Minus the Poisson mean of a bin is f times these.
  const double cA = -(ETA1 / 3.0), cB = -(ETA2 / 3.0), cC = -(ETA3 / 3.0);
  float phel = 0.0f;
  // The partial sums of AB, BC, AC, T and of the seven sums of the
  // derivatives, in the order of jacobian_record.
  double e[4][LANES] = {}, g[7][LANES] = {};
  const auto add = [](double& sum, double x, double y) { sum = exp_detail::fma_certified(x, y, sum); };
  for (int i = 0; i < NCAN; ++i) {
    const int lane = i % LANES;
    const double f = fe[i];
    const double w = speb[i];
    const double PA = exp_portable(f * cA);
    const double PB = exp_portable(f * cB);
    const double PC = exp_portable(f * cC);
    const double PAB = PA * PB;
    const double PAC = PA * PC;
    const double PBC = PB * PC;
    const double PT = PAB * PC;
    const double AB = 1.0 - ((PA + PB) - PAB);
    const double BC = 1.0 - ((PB + PC) - PBC);
    const double AC = 1.0 - ((PA + PC) - PAC);
    const double T = exp_detail::fma_certified(-AB, PC, AB);  // AB (1 - PC)
    add(e[0][lane], AB, w);
    add(e[1][lane], BC, w);
    add(e[2][lane], AC, w);
    add(e[3][lane], T, w);
    // PHEL is single precision: the running sum is rounded after every addition.
    if (phel_too) phel = single(static_cast<double>(phel) + (f * w) * ETA0);
    const double wg = (f * THIRD) * w;
    const double P[7] = {PA, PB, PC, PAB, PAC, PBC, PT};
    for (int k = 0; k < 7; ++k) add(g[k][lane], wg, P[k]);
  }
  const auto added = [](const double (&l)[LANES]) { return (l[0] + l[1]) + (l[2] + l[3]); };
  double G[7];
  for (int k = 0; k < 7; ++k) G[k] = added(g[k]);
  return jacobian_record({added(e[0]), added(e[1]), added(e[2]), added(e[3])}, G, d_too, phel);
}

EfficiencyJacobian efficiency_paths::jacobian_record(const double (&S)[4], const double (&G)[7], bool CED,
                                                     float PHEL) {
  const double A = G[0], B = G[1], C = G[2], AB = G[3], AC = G[4], BC = G[5], T = G[6];
  EfficiencyJacobian r;
  r.CEAB = S[0];
  r.CEBC = S[1];
  r.CEAC = S[2];
  r.CET = S[3];
  r.D_AB1 = A - AB;
  r.D_AB2 = B - AB;
  r.D_BC2 = B - BC;
  r.D_BC3 = C - BC;
  r.D_AC1 = A - AC;
  r.D_AC3 = C - AC;
  r.D_T1 = ((A - AB) - AC) + T;
  r.D_T2 = ((B - AB) - BC) + T;
  r.D_T3 = ((C - AC) - BC) + T;
  // At least two tubes fire: AB + BC + AC - 2T, from the channels' sums.
  if (CED) r.CED = ((S[0] + S[1]) + S[2]) - 2.0 * S[3];
  r.PHEL = PHEL;
  return r;
}

EfficiencyJacobian efficiency_jacobian(double ETA1, double ETA2, double ETA3, int NCAN,
                                       const Grid& FE, const Grid& SPEB, EfficiencyParts parts) {
  if (cpu_has_avx2_fma())
    return efficiency_paths::jacobian_avx2(ETA1, ETA2, ETA3, NCAN, FE, SPEB, parts);
  return efficiency_paths::jacobian_scalar(ETA1, ETA2, ETA3, NCAN, FE, SPEB, parts);
}

Efficiencies EFFIC2(double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE,
                    const Grid& SPEB, EfficiencyParts parts) {
  if (cpu_has_avx2_fma()) return efficiency_paths::avx2(ETA1, ETA2, ETA3, NCAN, FE, SPEB, parts);
  return efficiency_paths::scalar(ETA1, ETA2, ETA3, NCAN, FE, SPEB, parts);
}

}  // namespace zeplix
