// Tabulation of the normalised beta spectrum on the energy grid.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "spectrum/constants.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Spectrum {
  Grid EB, SPEB;
  int n;
  Spectrum(float NA, float NM, int ISIGNE, float EMAX, int IFORBN, int NCAN = 500) : n(NCAN) {
    SPECTB(NA, NM, ISIGNE, EMAX, IFORBN, NCAN, EB, SPEB);
  }
  double mean() const {
    double m = 0;
    for (int i = 1; i <= n; ++i) m += EB(i) * SPEB(i);
    return m;
  }
};

TEST(Spectb, TritiumShape) {
  const Spectrum s(1, 3, -1, 18.6f, 1);
  double sum = 0;
  int imax = 1;
  for (int i = 1; i <= s.n; ++i) {
    sum += s.SPEB(i);
    EXPECT_GT(s.SPEB(i), 0.0) << "bin " << i;
    if (s.SPEB(i) > s.SPEB(imax)) imax = i;
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
  EXPECT_NEAR(s.SPEB(imax), 0.00383, 1e-5);
  EXPECT_NEAR(s.EB(imax), 2.51, 0.02);  // within one bin of 0.0372 keV
  // The last centre lies half a bin below the endpoint: tiny but positive.
  EXPECT_GT(s.SPEB(500), 1e-9);
  EXPECT_LT(s.SPEB(500), 1e-7);
}

// The grid starts at half a bin and carries the single-precision endpoint and
// the single-precision factor 0.001 (relative excess 4.75e-8).
TEST(Spectb, GridFromTheSinglePrecisionEndpoint) {
  const Spectrum s(1, 3, -1, 18.6f, 1);
  const double DEM = static_cast<double>(18.6f) * static_cast<double>(0.001f) * 1000.0 / 500;
  EXPECT_EQ(bits(s.EB(1)), bits(DEM / 2.0));
  EXPECT_EQ(bits(s.EB(500)), bits(499.5 * DEM));
  for (int i : {1, 137, 500}) {
    const double plain = (i - 0.5) * static_cast<double>(18.6f) / 500.0;
    EXPECT_NEAR(s.EB(i) / plain - 1.0, 4.75e-8, 1e-10) << "bin " << i;
  }
}

// References: mean kinetic energy of the same density (statistical factor,
// Fermi function with exact gamma functions, shape factor) integrated with
// mpmath 1.3 Gauss-Legendre quadrature at 25 digits. The midpoint sum over
// 500 bins agrees to 1e-5 relative.
TEST(Spectb, MeanEnergiesAgainstQuadrature) {
  const struct {
    const char* what;
    float NA, NM;
    int ISIGNE;
    float EMAX;
    int IFORBN;
    double mean;
  } cases[] = {
      {"H-3", 1, 3, -1, 18.6f, 1, 5.69848894166},
      {"C-14", 6, 14, -1, 156.476f, 1, 49.3900063785},
      {"Y-90 first forbidden unique", 39, 90, -1, 2280.1f, 2, 947.21826494},
      {"F-18 positrons, daughter Z = 8", 9, 18, +1, 633.5f, 1, 250.206306397},
  };
  for (const auto& c : cases) {
    const Spectrum s(c.NA, c.NM, c.ISIGNE, c.EMAX, c.IFORBN);
    EXPECT_NEAR(s.mean(), c.mean, 1e-5 * c.mean) << c.what;
  }
}

// Bin centres W = (2i - 1) DW/2 + 1, the density at each, divided by the sum
// taken in increasing order: written out again on a small grid.
TEST(Spectb, GoldenTabulation) {
  const int n = 7;
  const Spectrum s(6, 14, -1, 156.476f, 3, n);

  const double Z = 6.0 + 1.0, AM = 14.0;
  const double EMA = static_cast<double>(156.476f) * static_cast<double>(0.001f);
  const double g = std::pow(1.0 - (Z * phys::ALPHA) * (Z * phys::ALPHA), 0.5);
  const double R =
      0.002908 * std::pow(AM, 1.0 / 3.0) - 0.002437 * std::pow(AM, -(1.0 / 3.0));
  const double W0 = EMA / phys::EM_MEV + 1.0, DW = (EMA / phys::EM_MEV) / n;
  double spi[n + 1];
  double som = 0;
  for (int i = 1; i <= n; ++i) {
    const double W = static_cast<double>(2 * i - 1) * DW / 2.0 + 1.0;
    spi[i] = DNSDW(Z, 1, W0, W, phys::ALPHA, phys::PI_SINGLE, g, R, 3);
  }
  for (int i = 1; i <= n; ++i) som = som + spi[i];
  const double DEM = EMA * 1000.0 / n;
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(bits(s.EB(i)), bits((i - 0.5) * DEM)) << i;
    EXPECT_EQ(bits(s.SPEB(i)), bits(spi[i] / som)) << i;
  }
}

}  // namespace
}  // namespace zeplix
