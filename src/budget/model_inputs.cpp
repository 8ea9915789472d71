/*
 * Turns the uncertain inputs of an efficiency model into budget rows by central differences
 * through full analyses. The counts are reduced once to net rates, which all tasks read;
 * parallel_values then spreads two tasks per input over the threads, one with the input moved up
 * and one with it moved down. Each thread reuses one outcome workspace. A failed analysis travels
 * as NaN to the final loop, which pairs the values again and writes either a row or a note.
 */
#include "budget/model_inputs.hpp"

#include <cmath>

#include "budget/monte_carlo.hpp"
#include "budget/run_figures.hpp"
#include "driver/analyse.hpp"
#include "driver/pass.hpp"
#include "driver/verdict.hpp"
#include "input/input.hpp"

namespace zeplix {

ModelInputRows model_input_rows(const std::vector<ModelInput>& inputs, const RunParameters& p,
                                              const MeasurementCounts& m, const AnalysisFigures& a,
                                              const std::vector<double>& F, double factors, bool fixed_kb,
                                              int threads) {
  if (inputs.empty()) return {};
  const auto set = std::make_unique<const MeasurementSet>(net_rates(m));
  // Value 2i: input i at +1 standard uncertainty, 2i + 1 at -1. The
  // analyses are independent; each is Newton's search from the nominal
  // figures of merit, converged far below the changes.
  const std::vector<double> y = parallel_values(2 * inputs.size(), threads, [&]() -> IndexedValue {
    // Shared ownership because the lambda is stored in a std::function, which needs a copyable
    // callable.
    auto work = std::make_shared<RunOutcome>();
    return [&, work](std::size_t i) {
      const std::unique_ptr<const EfficiencyModel> model = inputs[i / 2].model(i % 2 == 0 ? 1.0 : -1.0);
      if (fixed_kb) {
        // At the one kB of the measurement, as its nominal analysis.
        analyse_at_kb(p, *model, *set, a.source.at(0).kb, 0.0, GivenKbActivity::point_mean, *work);
      } else {
        // Held in a local because the options keep a bare pointer to it during the analysis.
        const std::unique_ptr<const TrialModels> trial = trial_models(p, *model);
        AnalysisOptions o;
        o.nominal = a.outcome.get();
        o.search = NominalSearch::newton;
        o.trial = trial.get();
        analyse(p, *model, *set, o, *work);
      }
      if (verdict(*work).failed()) return std::nan("");
      double mean = 0;
      for (int IS = 1; IS <= work->NS; ++IS)
        mean += F[static_cast<std::size_t>(IS - 1)] * work->summary.SACT(IS) / work->NS;
      return mean;
    };
  });
  ModelInputRows out;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // With y at 10.2 and 9.8 and factors 1 the sensitivity is 0.2. NaN on either side makes c NaN,
    // so the input gets a note instead of a row.
    const double c = factors * (y[2 * i] - y[2 * i + 1]) / 2.0;
    if (!std::isfinite(c)) {
      out.notes.push_back(inputs[i].name +
                          ": not formed, the analysis with the input moved by its uncertainty gives no result");
      continue;
    }
    out.rows.push_back(
        {.name = inputs[i].name, .unit = MODEL_INPUT_UNIT, .value = 0, .uncertainty = 1, .sensitivity = c});
  }
  return out;
}

}  // namespace zeplix
