/*
 * Evaluates three equal tubes at a given ETA0 and inverts their TDCR by a root search over those
 * same efficiencies.
 */
#include "detector/symmetric_tubes.hpp"

#include <cmath>

#include "numerics/brent.hpp"

namespace zeplix {

Efficiencies symmetric_efficiencies(const ModelAtKb& M, double ETA0) {
  const double ETA1 = ETA0 / 3.0;
  return M.efficiencies(ETA1, ETA1, ETA1);
}

std::optional<double> symmetric_figure_of_merit(const ModelAtKb& M, double tdcr) {
  // Ratios of 0 and 1 are refused before the search, as are NaN and infinity.
  if (!std::isfinite(tdcr) || !(tdcr > 0.0) || !(tdcr < 1.0)) return std::nullopt;
  const auto mismatch = [&](double x) {
    const Efficiencies e = symmetric_efficiencies(M, std::exp(x));
    return e.CET / e.CED - tdcr;
  };
  const std::optional<double> x =
      brent_root(mismatch, std::log(SYMMETRIC_ETA0_LOW), std::log(SYMMETRIC_ETA0_HIGH), 1e-12);
  if (!x) return std::nullopt;
  return std::exp(*x);
}

}  // namespace zeplix
