// The efficiency model behind its interface: the default derivatives of a
// model at a kB, and the legacy model (FJON's quenching table, EFFIC2's
// efficiencies).
#include "detector/efficiency_model.hpp"

#include <cmath>

namespace zeplix {

// Central differences, one figure of merit at a time: d/dETA_j is
// (f(ETA_j + h) - f(ETA_j - h)) / (2h) with h about the cube root of the
// double epsilon relative to ETA_j, where the truncation error (h^2) and the
// rounding error (epsilon / h) are of the same size, about 1e-11 relative.
// The step is taken between the two points as they are represented, so
// that the rounding of ETA_j +- h does not enter the quotient.
EfficiencyJacobian ModelAtKb::jacobian(double ETA1, double ETA2, double ETA3,
                                       EfficiencyParts parts) const {
  constexpr double STEP = 6e-6;  // ~ cbrt(2.2e-16)
  const double eta[3] = {ETA1, ETA2, ETA3};
  struct Slope {
    double AB = 0, BC = 0, AC = 0, T = 0;
  } d[3];
  for (int j = 0; j < 3; ++j) {
    const double h = STEP * (eta[j] != 0.0 ? std::fabs(eta[j]) : 1.0);
    double up[3] = {eta[0], eta[1], eta[2]}, down[3] = {eta[0], eta[1], eta[2]};
    up[j] = eta[j] + h;
    down[j] = eta[j] - h;
    const Efficiencies a = efficiencies(up[0], up[1], up[2], EfficiencyParts::ratios);
    const Efficiencies b = efficiencies(down[0], down[1], down[2], EfficiencyParts::ratios);
    const double width = up[j] - down[j];
    d[j] = {(a.CEAB - b.CEAB) / width, (a.CEBC - b.CEBC) / width, (a.CEAC - b.CEAC) / width,
            (a.CET - b.CET) / width};
  }
  const Efficiencies e = efficiencies(ETA1, ETA2, ETA3, parts);
  EfficiencyJacobian r;
  r.CEAB = e.CEAB;
  r.CEBC = e.CEBC;
  r.CEAC = e.CEAC;
  r.CET = e.CET;
  if (parts != EfficiencyParts::ratios) {
    r.CED = e.CED;
    r.PHEL = e.PHEL;
  }
  r.D_AB1 = d[0].AB;
  r.D_AB2 = d[1].AB;
  r.D_BC2 = d[1].BC;
  r.D_BC3 = d[2].BC;
  r.D_AC1 = d[0].AC;
  r.D_AC3 = d[2].AC;
  r.D_T1 = d[0].T;
  r.D_T2 = d[1].T;
  r.D_T3 = d[2].T;
  return r;
}

BirksPoissonAtKb::BirksPoissonAtKb(int NCAN, const Grid& FE, const Grid& SPEB)
    : NCAN_(NCAN), FE_(FE), SPEB_(SPEB) {}

Efficiencies BirksPoissonAtKb::efficiencies(double ETA1, double ETA2, double ETA3,
                                            EfficiencyParts parts) const {
  return EFFIC2(ETA1, ETA2, ETA3, NCAN_, FE_, SPEB_, parts);
}

EfficiencyJacobian BirksPoissonAtKb::jacobian(double ETA1, double ETA2, double ETA3,
                                              EfficiencyParts parts) const {
  return efficiency_jacobian(ETA1, ETA2, ETA3, NCAN_, FE_, SPEB_, parts);
}

QuenchedGrid::QuenchedGrid(int NCAN, const Grid& EB, const Grid& SPEB, const Scintillator& s,
                           const QuenchingChoice& quenching)
    : NCAN_(NCAN),
      SPEB_(SPEB),
      kernel_(std::make_shared<const QuenchingKernel>(NCAN, EB, quenching, s.R, s.H, s.RO, s.ZA, s.EJ)) {}

void QuenchedGrid::at_kb(double XKB, int& NCAN, Grid& FE, Grid& SPEB) const {
  NCAN = NCAN_;
  SPEB = SPEB_;
  kernel_->table(XKB, FE);
}

BirksPoissonModel::BirksPoissonModel(int NCAN, const Grid& EB, const Grid& SPEB,
                                     const Scintillator& s, const QuenchingChoice& quenching)
    : grid_(NCAN, EB, SPEB, s, quenching) {}

std::unique_ptr<const ModelAtKb> BirksPoissonModel::at_kb(double XKB) const {
  // Made in place, so that the table is tabulated straight into the model
  // at the kB and not copied.
  std::unique_ptr<BirksPoissonAtKb> m(new BirksPoissonAtKb());
  grid_.at_kb(XKB, m->NCAN_, m->FE_, m->SPEB_);
  return m;
}

}  // namespace zeplix
