// The two-tube coincidence counter: the efficiency of the coincidence of
// its two tubes, from the same spectrum, quenching table and Poisson
// photoelectron statistics as the three-tube model.
//
// A tube of figure of merit ETA gives on average FE * ETA / 3
// photoelectrons for an electron of quenched energy FE (keV), in either
// counter. The light of the detector, FE * ETA0 / 3 with ETA0 the sum of
// its tubes' figures of merit, is then the same measure in both: a vial
// counted at the detector figure of merit ETA0 in a three-tube counter (each
// tube ETA0 / 3) gives the same light in a two-tube counter at ETA0 (each
// tube ETA0 / 2). The two-tube efficiency at tubes ETA1 and ETA2 is the
// three-tube counter's double coincidence AB at the same ETA1 and ETA2 (a
// coincidence of two tubes does not see the third), to the bit.
#pragma once

#include <memory>
#include <optional>

#include "detector/efficiency_model.hpp"
#include "types/capacities.hpp"

namespace zeplix {

// The coincidence efficiency of two tubes of figures of merit ETA1 and ETA2
// (photoelectrons per keV): the SPEB-weighted sum over the NCAN bins of
// (1 - PA)(1 - PB), PA = exp(-(FE(i) * ETA1) / 3), formed as 1 - ((PA + PB)
// - PAB) with the three-tube model's exponential, so that it equals EFFIC2's
// CEAB at the same tubes.
double two_tube_efficiency(double ETA1, double ETA2, int NCAN, const Grid& FE, const Grid& SPEB);

// The model of a two-tube counter at one kB. As a model at a kB it gives
// the channels that a counter of two tubes A and B has: CEAB its
// coincidence, and CED the same (the logical sum of its one double); BC, AC
// and T need a third tube and are 0, ETA3 is not used. PHEL is the light of
// the two tubes, (ETA1 + ETA2) times the mean of FE, summed in single
// precision as EFFIC2 sums it.
class TwoTubeAtKb final : public ModelAtKb {
 public:
  TwoTubeAtKb(int NCAN, const Grid& FE, const Grid& SPEB);

  Efficiencies efficiencies(double ETA1, double ETA2, double ETA3,
                            EfficiencyParts parts = EfficiencyParts::all) const override;
  // The coincidence efficiency at tubes ETA1 and ETA2.
  double coincidence(double ETA1, double ETA2) const;
  // The same at symmetric tubes of detector figure of merit ETA0 (each tube
  // ETA0 / 2).
  double symmetric(double ETA0) const { return coincidence(ETA0 / 2.0, ETA0 / 2.0); }
  // The detector figure of merit ETA0 of symmetric tubes at which the
  // coincidence efficiency is `efficiency`: the efficiency rises strictly
  // with ETA0 from 0 towards the weight of the bins with FE > 0, so the
  // root is unique; found by Brent's method in ln ETA0 to a relative 1e-12.
  // None when the efficiency is not in (0, that limit), or is not reached
  // below ETA0 = 1e6.
  std::optional<double> figure_of_merit(double efficiency) const;
  // The limit of the efficiency at infinite light: the weight of the bins
  // that give light.
  double limit() const;

 private:
  friend class TwoTubeModel;
  TwoTubeAtKb() = default;
  int NCAN_ = 0;
  Grid FE_, SPEB_;
};

// The two-tube model of a run: the spectrum grid, the scintillator and the
// quenching choice, kept as BirksPoissonModel keeps them (QuenchedGrid); at
// a kB the same table FE, FJON's bits.
class TwoTubeModel final : public EfficiencyModel {
 public:
  TwoTubeModel(int NCAN, const Grid& EB, const Grid& SPEB, const Scintillator& scintillator,
               const QuenchingChoice& quenching = {});

  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override { return two_tube_at_kb(XKB); }
  std::unique_ptr<const TwoTubeAtKb> two_tube_at_kb(double XKB) const;

 private:
  QuenchedGrid grid_;
};

}  // namespace zeplix
