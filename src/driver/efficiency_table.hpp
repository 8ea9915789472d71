// The figure of merit that the first efficiency table starts from.
#pragma once

namespace zeplix {

// ETAI = 102.1 exp(ln 10 (1.335 - log10 EMAX) / 0.925), EMAX in keV, with
// 10, 1.335 and 0.925 single-precision values: about 120 for 18.6 keV and
// 12.1 for 156 keV, so that the 22 rows of the table, falling by 1.5 and
// 1.333 in turn, span the efficiencies from near 1 to a few percent.
double first_eta0(float EMAX);

}  // namespace zeplix
