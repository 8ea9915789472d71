// Efficiencies asked for one at a time, outside the tables: at a kB and
// three tube figures of merit, at a kB and the detector figure of merit of
// symmetric tubes, or at a kB and a TDCR (symmetric tubes, ETA0 found).
// The batch command's --at-tdcr rows and the Python module ask here; the
// model is the run's own (spectrum, quenching), made as the dialog makes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library_choice.hpp"
#include "app/quenching_options.hpp"
#include "app/spectrum_options.hpp"
#include "detector/efficiency_model.hpp"
#include "detector/two_tube.hpp"
#include "driver/run_inputs.hpp"

namespace zeplix {

// The efficiencies of one question. ETA0 is the detector figure of merit,
// ETA1 + ETA2 + ETA3 (for symmetric tubes the table's ETA0, each tube a
// third); TDCR is CET / CED.
struct EfficiencyAnswer {
  double kb = 0;                                  // cm/MeV
  double eta0 = 0, eta1 = 0, eta2 = 0, eta3 = 0;  // photoelectrons per keV
  double tdcr = 0;
  float phel = 0;                                 // photoelectrons in total, on average
  double ab = 0, bc = 0, ac = 0, t = 0, d = 0;    // counting efficiencies of the channels
};

// At three tube figures of merit.
EfficiencyAnswer efficiency_at(const ModelAtKb& M, double kb, double eta1, double eta2, double eta3);
// At symmetric tubes of detector figure of merit ETA0, the efficiency
// tables' arithmetic (each tube ETA0 / 3), so that a table's row at the
// same kB and ETA0 has the same bits.
EfficiencyAnswer efficiency_symmetric(const ModelAtKb& M, double kb, double eta0);
// At symmetric tubes whose TDCR is `tdcr`; none when no ETA0 of the
// searched range gives it.
std::optional<EfficiencyAnswer> efficiency_at_tdcr(const ModelAtKb& M, double kb, double tdcr);

// What chooses the model of an efficiency question: the library and its
// entries, the spectrum options and the quenching options of a batch run.
struct EfficiencyRequest {
  std::string library = "DONNE.TAB";
  std::string nuclide, scintillator;
  SpectrumRequest spectrum;
  QuenchingRequest quenching;
};

// The run's model of a request: the library, the spectrum files and the
// stopping-power table read once, checked as the batch command checks
// them (an Error names the option, or the file and line), and the model of
// the run made from them. It keeps nothing between questions.
class EfficiencyCalculator {
 public:
  explicit EfficiencyCalculator(const EfficiencyRequest& rq);
  ~EfficiencyCalculator();

  std::unique_ptr<const ModelAtKb> at_kb(double kb) const { return model_->at_kb(kb); }
  // The two-tube counter of the same spectrum and quenching.
  std::unique_ptr<const TwoTubeAtKb> two_tube_at_kb(double kb) const { return two_tube_->two_tube_at_kb(kb); }
  const RunParameters& parameters() const { return parameters_; }
  const std::string& radionuclide() const;
  const std::string& scintillator() const;
  // What a batch run says on standard error of its spectrum and quenching.
  std::vector<std::string> lines() const;
  const SpectrumUsed& spectrum() const { return spectrum_.used; }
  const QuenchingUsed& quenching() const { return quenching_->used; }

 private:
  Library library_;
  int nuclide_ = 0, scintillator_ = 0;
  SpectrumPlan spectrum_;
  std::unique_ptr<QuenchingPlan> quenching_;  // the models point into its table
  RunParameters parameters_;
  SpectrumGrid grid_;
  std::unique_ptr<const EfficiencyModel> model_;  // the dialog's model of the run (driver/run_inputs.hpp)
  std::unique_ptr<const TwoTubeModel> two_tube_;
};

}  // namespace zeplix
