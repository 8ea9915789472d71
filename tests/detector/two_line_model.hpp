// A second efficiency model for the tests, in closed form and unlike the
// program's in each of its parts: the spectrum is two electron lines, the
// quenching a closed-form Birks factor with a stopping power falling as
// 1/E, and a tube's photoelectrons follow geometric (Bose-Einstein)
// statistics, so that a tube with the mean m stays dark with probability
// 1 / (1 + m), not exp(-m). It gives only its efficiencies: its derivatives
// are the interface's default differences.
#pragma once

#include <array>
#include <memory>

#include "detector/efficiency_model.hpp"
#include "types/precision.hpp"

namespace zeplix::testing {

struct Line {
  double E = 0;  // keV
  double w = 0;  // share of the decays
};

// The quenched energy of an electron of E keV: E / (1 + kB S(E)) with
// S(E) = S_E / E MeV/cm (S_E in MeV keV/cm), kB in cm/MeV.
inline double quenched(double E, double XKB, double S_E) { return E / (1.0 + XKB * S_E / E); }

class TwoLineAtKb final : public ModelAtKb {
 public:
  TwoLineAtKb(const std::array<Line, 2>& lines, double XKB, double S_E) {
    for (int k = 0; k < 2; ++k) {
      Q_[k] = quenched(lines[k].E, XKB, S_E);
      w_[k] = lines[k].w;
    }
  }

  // Channel probabilities of each line from the firing probabilities
  // q = m / (1 + m), m = ETA Q / 3, weighted by the line shares.
  Efficiencies efficiencies(double ETA1, double ETA2, double ETA3,
                            EfficiencyParts = EfficiencyParts::all) const override {
    Efficiencies e;
    double phel = 0;
    for (int k = 0; k < 2; ++k) {
      const double qa = fire(ETA1, k), qb = fire(ETA2, k), qc = fire(ETA3, k);
      const double AB = qa * qb, BC = qb * qc, AC = qa * qc, T = qa * qb * qc;
      e.CEAB += w_[k] * AB;
      e.CEBC += w_[k] * BC;
      e.CEAC += w_[k] * AC;
      e.CET += w_[k] * T;
      e.CED += w_[k] * (AB + BC + AC - 2.0 * T);
      phel += w_[k] * Q_[k] * (ETA1 + ETA2 + ETA3);
    }
    e.PHEL = single(phel);
    return e;
  }

  // The derivatives in closed form, for checking the default differences:
  // dq/dETA = (Q/3) / (1 + m)^2.
  EfficiencyJacobian exact_jacobian(double ETA1, double ETA2, double ETA3) const {
    EfficiencyJacobian j;
    const Efficiencies e = efficiencies(ETA1, ETA2, ETA3);
    j.CEAB = e.CEAB, j.CEBC = e.CEBC, j.CEAC = e.CEAC, j.CET = e.CET;
    for (int k = 0; k < 2; ++k) {
      const double qa = fire(ETA1, k), qb = fire(ETA2, k), qc = fire(ETA3, k);
      const double da = slope(ETA1, k), db = slope(ETA2, k), dc = slope(ETA3, k);
      const double w = w_[k];
      j.D_AB1 += w * da * qb, j.D_AB2 += w * qa * db;
      j.D_BC2 += w * db * qc, j.D_BC3 += w * qb * dc;
      j.D_AC1 += w * da * qc, j.D_AC3 += w * qa * dc;
      j.D_T1 += w * da * qb * qc, j.D_T2 += w * qa * db * qc, j.D_T3 += w * qa * qb * dc;
    }
    return j;
  }

 private:
  double fire(double ETA, int k) const {
    const double m = ETA * Q_[k] / 3.0;
    return m / (1.0 + m);
  }
  double slope(double ETA, int k) const {
    const double m = ETA * Q_[k] / 3.0;
    return (Q_[k] / 3.0) / ((1.0 + m) * (1.0 + m));
  }

  double Q_[2] = {0, 0}, w_[2] = {0, 0};
};

// The run's model: a tritium-like pair of lines, 4 and 14 keV.
class TwoLineModel final : public EfficiencyModel {
 public:
  std::array<Line, 2> lines = {{{4.0, 0.55}, {14.0, 0.45}}};
  double S_E = 200.0;  // MeV keV/cm: kB S = 0.5 at 4 keV for kB = 0.01 cm/MeV

  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override { return concrete(XKB); }
  std::unique_ptr<const TwoLineAtKb> concrete(double XKB) const {
    return std::make_unique<TwoLineAtKb>(lines, XKB, S_E);
  }
};

}  // namespace zeplix::testing
