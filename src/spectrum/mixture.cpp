// Mixtures of beta emitters (for example a parent and its daughter in
// secular equilibrium) on one grid up to the largest endpoint, and the
// choice of the run's spectrum.
#include <algorithm>
#include <cmath>

#include "spectrum/constants.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

void member_weights(const MixtureMember& m, float GRID_EMAX, int NCAN, Grid& S) {
  if (m.table) {
    Grid EB;
    const double DEM = grid_centres(GRID_EMAX, NCAN, EB);
    for (int i = 1; i <= NCAN; ++i) S(i) = linear_integral(*m.table, (i - 1) * DEM, i * DEM);
  } else {
    // The analytic density of the member's library entry at the centres of
    // the common grid, as the analytic tabulation samples it; nothing at
    // and beyond the member's own endpoint.
    const FermiParameters F = fermi_parameters(m.NA, m.NM, m.ISIGNE);
    const double PI = phys::PI_SINGLE;
    const double ALPHA = phys::ALPHA;
    const double EM = phys::EM_MEV;
    const double WMA = static_cast<double>(m.EMAX) * phys::KEV_TO_MEV_SINGLE / EM + 1.0;
    const double DW = static_cast<double>(GRID_EMAX) * phys::KEV_TO_MEV_SINGLE / EM / NCAN;
    for (int i = 1; i <= NCAN; ++i) {
      const double W = static_cast<double>(2 * i - 1) * DW / 2.0 + 1.0;
      S(i) = W < WMA ? DNSDW(F.Z, F.NSIGNE, WMA, W, ALPHA, PI, F.GAMMA, F.R, m.IFORBN) : 0.0;
    }
  }
  double SOM = 0.0;
  for (int i = 1; i <= NCAN; ++i) SOM = SOM + S(i);
  for (int i = 1; i <= NCAN; ++i) S(i) = S(i) / SOM;
}

void member_grid(const MixtureMember& m, int NCAN, Grid& EB, Grid& SPEB) {
  if (m.table)
    tabulate_table(*m.table, NCAN, EB, SPEB);
  else
    SPECTB(m.NA, m.NM, m.ISIGNE, m.EMAX, m.IFORBN, NCAN, EB, SPEB);
}

void tabulate_mixture(const std::vector<MixtureMember>& members, int NCAN, Grid& EB,
                      Grid& SPEB) {
  float GRID_EMAX = 0.0f;
  for (const MixtureMember& m : members) GRID_EMAX = std::max(GRID_EMAX, m.endpoint());
  grid_centres(GRID_EMAX, NCAN, EB);
  for (int i = 1; i <= NCAN; ++i) SPEB(i) = 0.0;
  const double first = members.front().weight;
  Grid S;
  for (const MixtureMember& m : members) {
    member_weights(m, GRID_EMAX, NCAN, S);
    const double w = m.weight / first;
    for (int i = 1; i <= NCAN; ++i) SPEB(i) = SPEB(i) + w * S(i);
  }
}

void tabulate_choice(const SpectrumChoice& c, float NA, float NM, int ISIGNE,
                     float EMAX, int IFORBN, int NCAN, Grid& EB, Grid& SPEB) {
  if (c.table) {
    tabulate_table(*c.table, NCAN, EB, SPEB);
  } else if (c.shape) {
    tabulate_shape_factor(NA, NM, ISIGNE, EMAX, *c.shape, NCAN, EB, SPEB);
  } else if (!c.mixture.empty()) {
    tabulate_mixture(c.mixture, NCAN, EB, SPEB);
  } else {
    SPECTB(NA, NM, ISIGNE, EMAX, IFORBN, NCAN, EB, SPEB);
  }
}

}  // namespace zeplix
