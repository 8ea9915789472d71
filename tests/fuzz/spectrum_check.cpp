/*
 * Tests a spectrum in two stages, first the table itself and then the bin weights that
 * tabulate_table makes from it, and aborts through fail at the first broken rule.
 */
#include "spectrum_check.hpp"

#include <cmath>
#include <string>

#include "fuzz_support.hpp"

namespace zeplix::fuzz {

void check_accepted_spectrum(const TabulatedSpectrum& t) {
  const std::size_t n = t.energy.size();
  // Comes first because the lines below index energy and density up to n.
  if (n < 2 || t.density.size() != n || t.line.size() != n) fail("a spectrum of fewer than two points");
  if (t.energy[0] != 0) fail("a spectrum that does not start at 0 keV");
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(t.energy[i]) || !finite_not_negative(t.density[i])) fail("a spectrum point that is not finite");
    // Strictly above: a repeated energy fails too.
    if (i > 0 && !(t.energy[i] > t.energy[i - 1])) fail("energies that do not increase");
  }
  if (t.density.back() != 0) fail("a density that is not 0 at the endpoint");
  if (t.sha256.size() != 64) fail("a spectrum without its SHA-256");

  Grid EB, SPEB;
  tabulate_table(t, MAXCAN, EB, SPEB);
  double sum = 0;
  for (int i = 1; i <= MAXCAN; ++i) {
    if (!finite_not_negative(SPEB(i))) fail("bin " + std::to_string(i) + " has a weight that is negative or not finite");
    if (!finite_positive(EB(i))) fail("bin " + std::to_string(i) + " has a centre that is not above 0 keV");
    sum += SPEB(i);
  }
  // to_string gives six decimals, so a sum off by 1e-9 fails but prints as 1.000000.
  if (!(std::fabs(sum - 1.0) <= WEIGHT_SUM_TOLERANCE)) fail("bin weights that sum to " + std::to_string(sum));
}

}  // namespace zeplix::fuzz
