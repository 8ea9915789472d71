// Mixtures of beta emitters (for example a parent and its daughter in
// secular equilibrium) on one grid up to the largest endpoint, and the
// choice of the run's spectrum.
#include <algorithm>
#include <cmath>

#include "spectrum/constants.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

void member_weights(const MixtureMember& m, const float& GRID_EMAX, const int& NCAN, Grid& S) {
  if (m.table) {
    Grid EB;
    const double DEM = grid_centres(GRID_EMAX, NCAN, EB);
    for (int i = 1; i <= NCAN; ++i) S(i) = linear_integral(*m.table, (i - 1) * DEM, i * DEM);
  } else {
    // The analytic density of the member's library entry at the centres of
    // the common grid, as the analytic tabulation samples it; nothing at
    // and beyond the member's own endpoint.
    const double AM = static_cast<double>(m.NM);
    const double Z = static_cast<double>(m.NA) - static_cast<double>(m.ISIGNE);
    const int NSIGNE = -m.ISIGNE;
    const double UNTIER = 1.0 / 3.0;
    const double PI = phys::PI_SINGLE;
    const double ALPHA = phys::ALPHA;
    const double EM = phys::EM_MEV;
    const double ZALPHA = Z * ALPHA;
    const double GAMMA = std::pow(1.0 - ZALPHA * ZALPHA, 0.5);
    const double R = phys::R13 * std::pow(AM, UNTIER) - phys::RM13 * std::pow(AM, -UNTIER);
    const double WMA = static_cast<double>(m.EMAX) * phys::KEV_TO_MEV_SINGLE / EM + 1.0;
    const double DW = static_cast<double>(GRID_EMAX) * phys::KEV_TO_MEV_SINGLE / EM / NCAN;
    for (int i = 1; i <= NCAN; ++i) {
      const double W = static_cast<double>(2 * i - 1) * DW / 2.0 + 1.0;
      S(i) = W < WMA ? DNSDW(Z, NSIGNE, WMA, W, ALPHA, PI, GAMMA, R, m.IFORBN) : 0.0;
    }
  }
  double SOM = 0.0;
  for (int i = 1; i <= NCAN; ++i) SOM = SOM + S(i);
  for (int i = 1; i <= NCAN; ++i) S(i) = S(i) / SOM;
}

void tabulate_mixture(const std::vector<MixtureMember>& members, const int& NCAN, Grid& EB,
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

void tabulate_choice(const SpectrumChoice& c, const float& NA, const float& NM, const int& ISIGNE,
                     const float& EMAX, const int& IFORBN, const int& NCAN, Grid& EB, Grid& SPEB) {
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
