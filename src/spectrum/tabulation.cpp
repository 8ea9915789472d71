// Tabulation of the normalised beta spectrum on NCAN bins of equal width in
// kinetic energy, from 0 to the endpoint.
#include <cmath>

#include "spectrum/constants.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

// The density dN/dW is sampled once per bin at the bin centre and divided by
// the plain sum of the samples (the midpoint rule), so SPEB(i) is the share of
// the emissions in bin i and the shares add up to 1. EB(i) is the kinetic
// energy of the centre of bin i in keV. ISIGNE is -1 for beta- and +1 for
// beta+; the daughter charge is NA - ISIGNE.
FermiParameters fermi_parameters(float NA, float NM, int ISIGNE) {
  const double AM = static_cast<double>(NM);
  FermiParameters f;
  f.Z = static_cast<double>(NA) - static_cast<double>(ISIGNE);
  f.NSIGNE = -ISIGNE;  // the Fermi function's sign: +1 electrons
  const double UNTIER = 1.0 / 3.0;
  const double ZALPHA = f.Z * phys::ALPHA;
  f.GAMMA = std::pow(1.0 - ZALPHA * ZALPHA, 0.5);
  // Nuclear radius in units of hbar/(m_e c).
  f.R = phys::R13 * std::pow(AM, UNTIER) - phys::RM13 * std::pow(AM, -UNTIER);
  return f;
}

void tabulate_at_bin_centres(float EMAX, int NCAN, const BinDensity& density, Grid& EB, Grid& SPEB) {
  // Endpoint in MeV; the single-precision 0.001 shows in every bin energy.
  const double EMA = static_cast<double>(EMAX) * phys::KEV_TO_MEV_SINGLE;
  const double EM = phys::EM_MEV;

  double W = EMA / EM;  // endpoint kinetic energy in units of m_e c^2
  const double WMA = W + 1.0;
  const double DW = W / NCAN;

  for (int i = 1; i <= NCAN; ++i) {
    W = static_cast<double>(2 * i - 1) * DW / 2.0 + 1.0;  // total energy at the bin centre
    SPEB(i) = density(W, WMA);
  }

  double SOM = 0.0;
  for (int i = 1; i <= NCAN; ++i) {
    SOM = SOM + SPEB(i);
  }

  const double DEM = EMA * 1000.0 / NCAN;  // bin width, keV
  for (int i = 1; i <= NCAN; ++i) {
    EB(i) = (i - 0.5) * DEM;
    SPEB(i) = SPEB(i) / SOM;
  }
}

void SPECTB(float NA, float NM, int ISIGNE, float EMAX, int IFORBN, int NCAN, Grid& EB,
            Grid& SPEB) {
  const FermiParameters F = fermi_parameters(NA, NM, ISIGNE);
  const double PI = phys::PI_SINGLE;
  const double ALPHA = phys::ALPHA;
  tabulate_at_bin_centres(
      EMAX, NCAN,
      [&](double W, double WMA) { return DNSDW(F.Z, F.NSIGNE, WMA, W, ALPHA, PI, F.GAMMA, F.R, IFORBN); }, EB,
      SPEB);
}

}  // namespace zeplix
