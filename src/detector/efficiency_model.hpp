// The efficiency model of a run as a type: what the figure-of-merit
// searches and the efficiency tables evaluate, behind one interface, so
// that another model (a tabulated stopping power with efficiency tracing, a
// different photoelectron statistics) can be put in its place without a
// change to the searches or their callers.
//
// A run's model (EfficiencyModel) holds what it needs for every kB: the
// spectrum grid, the scintillator, the quenching choice. For one kB it gives
// the model at that kB (ModelAtKb), whose operation is the counting
// efficiencies of the five channels for three tube figures of merit. The
// searches take the model at a kB.
//
// The legacy model is BirksPoissonModel: Birks' law with the wall effect
// tabulated by FJON into the quenched-energy table FE of a kB, and the
// Poisson photoelectron statistics of EFFIC2 averaged over the spectrum.
#pragma once

#include <memory>

#include "detector/detector.hpp"
#include "types/capacities.hpp"

namespace zeplix {

// The model at one kB. It is read by several searches at once, on several
// threads: its operations change nothing in it and keep nothing between
// calls.
class ModelAtKb {
 public:
  virtual ~ModelAtKb() = default;

  // The efficiencies of the channels AB, BC, AC, T and D and PHEL at the
  // tube figures of merit ETA1, ETA2, ETA3 (photoelectrons per keV). With
  // EfficiencyParts::ratios only CEAB, CEBC, CEAC and CET are needed (the
  // search's ratios), with activity those and CED; a model may fill the
  // rest anyway, and the four must be the same bits either way.
  virtual Efficiencies efficiencies(double ETA1, double ETA2, double ETA3,
                                    EfficiencyParts parts = EfficiencyParts::all) const = 0;

  // CEAB, CEBC, CEAC, CET and their derivatives with respect to the three
  // figures of merit, for Newton's search, and with EfficiencyParts::activity
  // CED too, with all CED and PHEL. The efficiencies must be those of
  // efficiencies() at the same point, to rounding (a model may sum them in
  // another order; the search's result is the Jacobian's record where it
  // converged). A double coincidence
  // depends only on its own two tubes (the record has no d CEAB / d ETA3).
  // By default the derivatives are central differences of efficiencies()
  // (a model need give nothing else); a model that has them in closed form
  // overrides it.
  virtual EfficiencyJacobian jacobian(double ETA1, double ETA2, double ETA3,
                                      EfficiencyParts parts = EfficiencyParts::ratios) const;

 protected:
  ModelAtKb() = default;
  ModelAtKb(const ModelAtKb&) = default;
  ModelAtKb& operator=(const ModelAtKb&) = default;
};

// The model of a run: gives the model at each kB (cm/MeV) that the run
// evaluates. It keeps nothing between calls; each call gives a model of its
// own, which does not depend on the run's model any longer.
class EfficiencyModel {
 public:
  virtual ~EfficiencyModel() = default;
  virtual std::unique_ptr<const ModelAtKb> at_kb(double XKB) const = 0;

 protected:
  EfficiencyModel() = default;
  EfficiencyModel(const EfficiencyModel&) = default;
  EfficiencyModel& operator=(const EfficiencyModel&) = default;
};

// The scintillator as the quenching sees it: the radius R and height H of
// the volume of the vial (cm), the density RO (g/cm^3), Z/A, and the mean
// excitation energy EJ (keV).
struct Scintillator {
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
};

// What a model of binned quenching keeps for every kB: the weights SPEB of
// its NCAN bins and the part of FJON's table that does not depend on kB
// (QuenchingKernel, shared by copies); at a kB, the quenched-energy table
// FE of the bins, FJON's bits.
class QuenchedGrid {
 public:
  QuenchedGrid(int NCAN, const Grid& EB, const Grid& SPEB, const Scintillator& scintillator,
               const QuenchingChoice& quenching);
  // The grid's table at XKB, tabulated straight into the model at that kB
  // (its NCAN, FE and SPEB; not copied).
  void at_kb(double XKB, int& NCAN, Grid& FE, Grid& SPEB) const;

 private:
  int NCAN_ = 0;
  Grid SPEB_;
  std::shared_ptr<const QuenchingKernel> kernel_;
};

// The legacy model at one kB: the quenched-energy table FE of that kB and
// the spectrum weights SPEB on NCAN bins; its efficiencies are EFFIC2's and
// its Jacobian efficiency_jacobian's, to the bit.
class BirksPoissonAtKb final : public ModelAtKb {
 public:
  // From a quenching table made elsewhere (FE and SPEB are copied).
  BirksPoissonAtKb(int NCAN, const Grid& FE, const Grid& SPEB);

  Efficiencies efficiencies(double ETA1, double ETA2, double ETA3,
                            EfficiencyParts parts = EfficiencyParts::all) const override;
  EfficiencyJacobian jacobian(double ETA1, double ETA2, double ETA3,
                              EfficiencyParts parts = EfficiencyParts::ratios) const override;

 private:
  friend class BirksPoissonModel;
  BirksPoissonAtKb() = default;

  int NCAN_ = 0;
  Grid FE_, SPEB_;
};

// The legacy model of a run: the spectrum grid (NCAN bins, centres EB in
// keV, weights SPEB), the scintillator and the quenching choice; at_kb
// tabulates FE as FJON does, to the bit, from the part of FJON's table that
// does not depend on kB, made once with the model (QuenchingKernel). The
// stopping table that the choice names, if any, must outlive the model (a
// model at a kB holds its table and no more).
class BirksPoissonModel final : public EfficiencyModel {
 public:
  BirksPoissonModel(int NCAN, const Grid& EB, const Grid& SPEB, const Scintillator& scintillator,
                    const QuenchingChoice& quenching = {});

  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override;

 private:
  QuenchedGrid grid_;
};

}  // namespace zeplix
