// The run of the budget's tests: the first radionuclide and scintillator
// of the examples' library with the analytic spectrum and the trial kB
// values that the dialog offers, and the analyses of a measurement on it.
#pragma once

#include <memory>
#include <string>

#include "budget/run_figures.hpp"
#include "driver/analyse.hpp"
#include "driver/run_inputs.hpp"
#include "input/input.hpp"
#include "input/library_entries.hpp"

namespace zeplix::testing {

struct TestRun {
  RunParameters p;
  std::shared_ptr<const EfficiencyModel> model;
};

inline TestRun example_run(const std::string& library) {
  const std::optional<LibraryEntries> e = read_library_entries(library);
  TestRun r;
  r.p = run_parameters(e->nuclides.at(0), e->scintillators.at(0));
  r.model = std::make_shared<const BirksPoissonModel>(legacy_model(r.p, spectrum_grid(r.p)));
  return r;
}

// The eight passes of every source of the counts `m`.
inline AnalysisFigures analysed(const TestRun& r, const MeasurementCounts& m, const AnalysisOptions& o = {}) {
  return figures_of(analyse(r.p, *r.model, net_rates(m), o));
}

// The activity of every source of `m` at kb and kb +- u.
inline AnalysisFigures analysed_at_kb(const TestRun& r, const MeasurementCounts& m, double kb, double u) {
  return figures_of(analyse_at_kb(r.p, *r.model, net_rates(m), kb, u));
}

}  // namespace zeplix::testing
