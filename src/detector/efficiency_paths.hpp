// The two paths of EFFIC2 and of efficiency_jacobian (efficiency.cpp): the
// portable one, and the one for processors with AVX2 and FMA, four bins at
// a time. Both give the same bits; the second is taken where the processor
// runs it. Declared here for the tests, which compare them.
#pragma once

#include "detector/detector.hpp"

namespace zeplix::efficiency_paths {

Efficiencies scalar(double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE,
                    const Grid& SPEB, EfficiencyParts parts);
// Only on a processor where cpu_has_avx2_fma() (numerics/exp_avx2.hpp).
Efficiencies avx2(double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE,
                  const Grid& SPEB, EfficiencyParts parts);

EfficiencyJacobian jacobian_scalar(double ETA1, double ETA2, double ETA3, int NCAN,
                                   const Grid& FE, const Grid& SPEB, EfficiencyParts parts);
EfficiencyJacobian jacobian_avx2(double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE,
                                 const Grid& SPEB, EfficiencyParts parts);

// The record of both Jacobian paths: the efficiencies CEAB, CEBC, CEAC,
// CET (S), the derivatives from their seven sums of w g times PA, PB, PC,
// PA PB, PA PC, PB PC and PA PB PC (G), CED from S when asked, and PHEL.
EfficiencyJacobian jacobian_record(const double (&S)[4], const double (&G)[7], bool CED, float PHEL);

}  // namespace zeplix::efficiency_paths
