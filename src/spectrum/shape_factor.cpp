// The allowed beta shape times an experimental shape factor, the usual form
// for forbidden non-unique transitions:
//   C(W) = 1 + a/W + b W + c W^2 + d W^3,
// W the total energy of the electron in units of m_e c^2.
#include <cmath>

#include "spectrum/constants.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

double shape_factor_value(const ShapeFactor& C, double W) {
  return 1.0 + C[0] / W + C[1] * W + C[2] * W * W + C[3] * W * W * W;
}

// The same steps as the analytic tabulation with the allowed shape, each
// bin-centre density multiplied by C(W) before the normalisation.
void tabulate_shape_factor(float NA, float NM, int ISIGNE, float EMAX, const ShapeFactor& C, int NCAN,
                           Grid& EB, Grid& SPEB) {
  const FermiParameters F = fermi_parameters(NA, NM, ISIGNE);
  const int ALLOWED = 1;
  const double PI = phys::PI_SINGLE;
  const double ALPHA = phys::ALPHA;
  tabulate_at_bin_centres(
      EMAX, NCAN,
      [&](double W, double WMA) {
        return DNSDW(F.Z, F.NSIGNE, WMA, W, ALPHA, PI, F.GAMMA, F.R, ALLOWED) * shape_factor_value(C, W);
      },
      EB, SPEB);
}

std::pair<double, double> shape_factor_minimum(const ShapeFactor& C, float EMAX, int NCAN) {
  const double EMA = static_cast<double>(EMAX) * phys::KEV_TO_MEV_SINGLE;
  const double DW = EMA / phys::EM_MEV / NCAN;
  double lowest = 0.0, at = 0.0;
  for (int i = 1; i <= NCAN; ++i) {
    const double W = static_cast<double>(2 * i - 1) * DW / 2.0 + 1.0;
    const double v = shape_factor_value(C, W);
    if (i == 1 || std::isnan(v) || (!std::isnan(lowest) && v < lowest)) {  // a NaN stays
      lowest = v;
      at = (i - 0.5) * EMA * 1000.0 / NCAN;
    }
  }
  return {lowest, at};
}

}  // namespace zeplix
