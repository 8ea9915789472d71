// The two-tube counter's coincidence efficiency and the inversion of it for
// symmetric tubes.
#include "detector/two_tube.hpp"

#include <cmath>

#include "numerics/brent.hpp"
#include "numerics/exp.hpp"
#include "types/precision.hpp"

namespace zeplix {

double two_tube_efficiency(double ETA1, double ETA2, int NCAN, const Grid& FE, const Grid& SPEB) {
  double ce = 0.0;
  for (int i = 1; i <= NCAN; ++i) {
    const double f = FE(i);
    const double PA = exp_portable(-(f * ETA1) / 3.0);
    const double PB = exp_portable(-(f * ETA2) / 3.0);
    const double PAB = PA * PB;
    // With f = 3 and both ETA at 1, PA = PB = 0.3679 and PAB = 0.1353, which gives 0.3996 times
    // the bin's weight. Keep this grouping: another one could change the last bits.
    ce += (1.0 - ((PA + PB) - PAB)) * SPEB(i);
  }
  return ce;
}

TwoTubeAtKb::TwoTubeAtKb(int NCAN, const Grid& FE, const Grid& SPEB) : NCAN_(NCAN), FE_(FE), SPEB_(SPEB) {}

Efficiencies TwoTubeAtKb::efficiencies(double ETA1, double ETA2, double ETA3, EfficiencyParts parts) const {
  (void)ETA3;
  Efficiencies e;
  e.CEAB = coincidence(ETA1, ETA2);
  e.CET = 0.0;
  // A search on ratios alone skips the loop for PHEL, and CED is not set either.
  if (parts != EfficiencyParts::ratios) {
    e.CED = e.CEAB;
    const double ETA0 = ETA1 + ETA2;
    float phel = 0.0f;
    for (int i = 1; i <= NCAN_; ++i) phel = single(static_cast<double>(phel) + (FE_(i) * SPEB_(i)) * ETA0);
    e.PHEL = phel;
  }
  return e;
}

double TwoTubeAtKb::coincidence(double ETA1, double ETA2) const {
  return two_tube_efficiency(ETA1, ETA2, NCAN_, FE_, SPEB_);
}

double TwoTubeAtKb::limit() const {
  double w = 0.0;
  // A bin with FE = 0 has PA = PB = 1 and adds nothing at any ETA. With weight 0.2 in such bins
  // and 0.8 elsewhere the limit is 0.8.
  for (int i = 1; i <= NCAN_; ++i)
    if (FE_(i) > 0.0) w += SPEB_(i);
  return w;
}

std::optional<double> TwoTubeAtKb::figure_of_merit(double efficiency) const {
  // The negated comparisons also refuse NaN. The limit itself is excluded because it is only
  // approached as ETA0 grows.
  if (!(efficiency > 0.0) || !(efficiency < limit())) return std::nullopt;
  // In ln ETA0 over [ln 1e-6, ln 1e6]; 0.5e-12 in ln ETA0 is a relative
  // 0.5e-12 in ETA0.
  const std::optional<double> x = brent_root([&](double v) { return symmetric(std::exp(v)) - efficiency; },
                                             std::log(1e-6), std::log(1e6), 0.5e-12);
  if (!x) return std::nullopt;
  return std::exp(*x);
}

TwoTubeModel::TwoTubeModel(int NCAN, const Grid& EB, const Grid& SPEB, const Scintillator& scintillator,
                           const QuenchingChoice& quenching)
    : grid_(NCAN, EB, SPEB, scintillator, quenching) {}

std::unique_ptr<const TwoTubeAtKb> TwoTubeModel::two_tube_at_kb(double XKB) const {
  // The default constructor is private and open to this class as a friend, so std::make_unique
  // could not call it.
  std::unique_ptr<TwoTubeAtKb> m(new TwoTubeAtKb());
  grid_.at_kb(XKB, m->NCAN_, m->FE_, m->SPEB_);
  return m;
}

}  // namespace zeplix
