// Input quantities of the efficiency model itself (the decay data of a
// radionuclide: branch probabilities, capture ratios, fluorescence yields)
// as components of the budget. Each is moved by plus and minus one of its
// standard uncertainties in a model made for it, and the whole analysis is
// run again on that model (every search, each source's kB of zero slope
// found again, as the background's rows are), so that its sensitivity holds
// everything the model feeds: dy/dz = (y(+1) - y(-1)) / 2, in kBq/g per
// standard uncertainty of the input.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "budget/gum.hpp"

namespace zeplix {

class EfficiencyModel;
struct AnalysisFigures;
struct MeasurementCounts;
struct RunParameters;

struct ModelInput {
  std::string name;  // the row's name
  // The run's model with the input moved by z of its standard
  // uncertainties (z = 0: the run's own).
  std::function<std::unique_ptr<const EfficiencyModel>(double z)> model;
};

// The unit of a model input's row: its value and uncertainty are in
// standard uncertainties of the input (value 0, uncertainty 1).
inline constexpr const char* MODEL_INPUT_UNIT = "u(input)";

// The rows of `inputs` for the budget of the analysis `a` of the counts `m`
// with the decay factors F (at its one kB when `fixed_kb`, else each
// source's found again): value 0, uncertainty 1 and the sensitivity
// `factors` dy/dz, y the mean of F A_IS; an input whose moved analysis
// gives no result has a note instead. `threads` analyses at once (the rows
// are the same for any number).
struct ModelInputRows {
  std::vector<BudgetComponent> rows;
  std::vector<std::string> notes;
};
ModelInputRows model_input_rows(const std::vector<ModelInput>& inputs, const RunParameters& p,
                                              const MeasurementCounts& m, const AnalysisFigures& a,
                                              const std::vector<double>& F, double factors, bool fixed_kb,
                                              int threads = 1);

}  // namespace zeplix
