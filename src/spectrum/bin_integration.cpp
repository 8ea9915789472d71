// A tabulated density on the program's grid: each bin's weight is the exact
// integral of the piecewise-linear interpolant of the table over the bin.
#include <algorithm>

#include "spectrum/constants.hpp"
#include "spectrum/evaluated.hpp"

namespace zeplix {

double linear_integral(const TabulatedSpectrum& s, double a, double b) {
  const std::vector<double>& x = s.energy;
  const std::vector<double>& y = s.density;
  if (x.size() < 2) return 0.0;
  a = std::max(a, x.front());
  b = std::min(b, x.back());
  if (!(a < b)) return 0.0;
  // The first piece [x(j), x(j+1)] that reaches beyond a.
  std::size_t j = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), a) - x.begin());
  j = j == 0 ? 0 : j - 1;
  double sum = 0.0;
  for (; j + 1 < x.size() && x[j] < b; ++j) {
    const double x0 = x[j], x1 = x[j + 1];
    const double u = std::max(a, x0), v = std::min(b, x1);
    if (!(u < v)) continue;
    const double slope = (y[j + 1] - y[j]) / (x1 - x0);
    const double yu = y[j] + slope * (u - x0);
    const double yv = y[j] + slope * (v - x0);
    sum += (v - u) * (yu + yv) / 2.0;  // a straight line: the trapezoid is exact
  }
  return sum;
}

double grid_centres(float EMAX, int NCAN, Grid& EB) {
  const double EMA = static_cast<double>(EMAX) * phys::KEV_TO_MEV_SINGLE;
  const double DEM = EMA * 1000.0 / NCAN;
  for (int i = 1; i <= NCAN; ++i) EB(i) = (i - 0.5) * DEM;
  return DEM;
}

void tabulate_table(const TabulatedSpectrum& s, int NCAN, Grid& EB, Grid& SPEB) {
  const float EMAX = static_cast<float>(s.endpoint());
  const double DEM = grid_centres(EMAX, NCAN, EB);
  for (int i = 1; i <= NCAN; ++i) SPEB(i) = linear_integral(s, (i - 1) * DEM, i * DEM);
  double SOM = 0.0;
  for (int i = 1; i <= NCAN; ++i) SOM = SOM + SPEB(i);
  for (int i = 1; i <= NCAN; ++i) SPEB(i) = SPEB(i) / SOM;
}

double bins_mean_energy(const Grid& EB, const Grid& SPEB, int NCAN) {
  double m = 0.0, n = 0.0;
  for (int i = 1; i <= NCAN; ++i) {
    m += EB(i) * SPEB(i);
    n += SPEB(i);
  }
  return m / n;
}

}  // namespace zeplix
