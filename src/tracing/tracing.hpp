// Efficiency tracing with a two-tube counter: a tracer of certified
// activity (H-3), counted in the same cocktail at several quench levels,
// fixes the detector figure of merit of the two-tube model as a function of
// the counter's quench-indicating parameter; the model then gives the
// efficiency of the nuclide measured at the quench level of each sample
// vial, and so its activity concentration.
//
// The chain, for one set of input quantities:
//
//   1. The background rate Rb: the mean of the blank vials' rates (none: 0).
//   2. Each tracer vial i: the net rate R_i - Rb over the activity in the
//      vial during its counting, A0 m_i / F_i (F the decay factor from the
//      counting interval to the tracer's reference time,
//      support/decay.hpp), is its efficiency eps_i; the figure of merit
//      ETA_i of symmetric tubes at which the two-tube model at kB gives
//      eps_i (TwoTubeAtKb::figure_of_merit).
//   3. The fit: y = ln ETA0 as a polynomial of degree d in the quench
//      parameter q, by weighted least squares with the weights of the
//      nominal analysis (1 / u(y_i)^2: the counting statistics of the vial
//      and its quench parameter's noise times the slope of the curve, the
//      effective variance), with the covariance (X'WX)^-1 of the
//      coefficients and chi^2 on n - d - 1 degrees of freedom.
//   4. Each sample vial j: ETA_j = exp(y(q_j)), the nuclide's two-tube
//      efficiency eps_j = the model of the nuclide at kB at ETA_j (the same
//      light: equal ETA0), and the activity concentration
//      (R_j - Rb) F_j / (eps_j m_j) at the nuclide's reference time,
//      kBq/g (= Bq/mg).
//   5. The result: the mean of the sample vials' activities.
//
// The uncertainty budget follows the law of propagation of uncertainty: the
// sensitivity of the result to every input quantity (the certificate, each
// vial's rate, mass and quench parameter, the blanks, kB, the two
// half-lives) by central differences of the whole chain, the fit's weights
// held; the inputs are independent. When chi^2 of the fit is above its
// degrees of freedom, the scatter that the statistics do not explain is a
// component of its own: (chi^2/nu - 1) g'Cg, g the sensitivity to the
// coefficients. The Monte Carlo draws every input and runs the whole chain
// per draw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector/detector.hpp"
#include "detector/two_tube.hpp"
#include "driver/run_inputs.hpp"
#include "input/library_entries.hpp"

namespace zeplix::tracing {

enum class Role { tracer, sample, blank };
const char* role_name(Role r);

struct Vial {
  std::string name;
  Role role = Role::sample;
  int line = 0;                   // of its table in the manifest
  double mass_mg = 0, mass_uncertainty_mg = 0;
  // The gross rate, cps, and its standard uncertainty: counts / live time
  // and sqrt(counts) / live time, or as given.
  double rate = 0, rate_uncertainty = 0;
  std::optional<double> counts;   // when the manifest gave counts
  double live_time_s = 0;         // the counting interval of the decay correction
  std::optional<double> qip;      // the quench-indicating parameter (blanks: optional)
  double start = 0;               // UTC seconds
};

struct HalfLife {
  double value_s = 0, uncertainty_s = 0;
};

// What the manifest says (docs/formats.md, "Tracing manifest").
struct Manifest {
  std::string path;
  std::string title;
  std::string library;  // as resolved against the manifest's folder
  std::string tracer_nuclide, nuclide;
  // The nuclide's decay data (a nuclide's name or a PenNuc file, as
  // written; a file relative to the manifest's folder): its two-tube model
  // is then the decay model of every branch. Empty: the library entry's
  // spectrum.
  std::string nuclide_decay_data;
  double certified_activity = 0, certified_uncertainty = 0;  // kBq/g
  double tracer_reference = 0;                                // UTC seconds
  HalfLife tracer_half_life, nuclide_half_life;
  double reference_time = 0;  // of the result, UTC seconds
  std::string scintillator;   // the entry's number or a word of its description
  double kb = 0, kb_uncertainty = 0;  // cm/MeV
  int fit_degree = 2;
  double qip_uncertainty = 0;  // standard uncertainty of one reading of the quench parameter
  bool wall_effect = true;
  int monte_carlo_draws = 0;   // 0: none
  std::uint64_t seed = 1;
  std::vector<Vial> vials;
};

// Reads the manifest from its bytes; throws an Error naming the file, the
// line and the key. Unknown keys are refused; every number is checked
// finite and in range after its unit.
Manifest parse_manifest(const std::string& bytes, const std::string& path);

// The analysis's setting: the two spectra and the scintillator from the
// library, and the manifest.
struct Setup {
  Manifest manifest;
  NuclideEntry tracer, nuclide;
  ScintillatorEntry scintillator;
  int scintillator_number = 0;
  RunParameters tracer_parameters, nuclide_parameters;
  SpectrumGrid tracer_grid, nuclide_grid;
  // The nuclide's model when it is not its spectrum on the grid (its decay
  // data's); null: the grid's.
  std::shared_ptr<const EfficiencyModel> nuclide_model;
};
// Chooses the library entries; throws an Error naming the manifest's key.
// `nuclide`, when given, is the nuclide's entry in place of the library's
// (a nuclide of the decay data that the library need not list).
Setup make_setup(const Manifest& m, const LibraryEntries& library, const NuclideEntry* nuclide = nullptr);

// The two-tube model of a nuclide's parameters and spectrum grid.
std::unique_ptr<const TwoTubeModel> two_tube_model(const RunParameters& p, const SpectrumGrid& g);

// The nuclide's two-tube coincidence efficiency at kB as a function of the
// detector figure of merit ETA0 of symmetric tubes (each ETA0 / 2): its
// TwoTubeAtKb on the grid, or for a model of its own (the decay data's)
// that model's double AB at the same two tubes, which is the same
// coincidence.
std::function<double(double)> nuclide_efficiency(const Setup& s, double kb);

// One input quantity of the chain.
struct Quantity {
  std::string name;   // "tracer certificate", "T1 rate", ...
  std::string group;  // the budget's line: "tracer certificate", "tracer counting", ...
  std::string unit;
  double value = 0, uncertainty = 0;
};

// The input quantities of a setup, in a fixed order: the certificate, the
// two half-lives, kB, then per vial its rate, mass (not for blanks) and
// quench parameter (not for blanks).
std::vector<Quantity> quantities(const Setup& s);

struct TracerPoint {
  std::string vial;
  double qip = 0, net_rate = 0, activity_bq = 0, efficiency = 0, eta0 = 0;
  double y_uncertainty = 0;  // u(ln ETA0) of its weight
};
struct SamplePoint {
  std::string vial;
  double qip = 0, net_rate = 0, eta0 = 0, tracer_efficiency = 0, efficiency = 0, activity = 0;
  bool outside_range = false;
};
struct Fit {
  int degree = 0;
  // ln ETA0 = c0 + c1 z + c2 z^2 + ..., z = (q - centre) / scale: the
  // quench parameter centred and scaled on the tracer's range, so that the
  // normal equations stay well conditioned whatever the parameter's size.
  double centre = 0, scale = 1;
  std::vector<double> coefficients;
  std::vector<std::vector<double>> covariance;  // (X'WX)^-1
  double chi2 = 0;
  int dof = 0;
  double p_value = 1;   // P(chi^2_dof >= chi2)
  double q_min = 0, q_max = 0;
  double eval(double q) const;
};
struct Warning {
  std::string code, text;
  bool failure = false;
};
// What the chain gives for one set of input values.
struct Evaluation {
  double background_rate = 0;
  std::vector<TracerPoint> tracer;
  Fit fit;
  std::vector<SamplePoint> samples;
  double activity = 0;  // kBq/g, the mean of the samples
  std::vector<Warning> warnings;
  bool failed() const;
};
// The fixed weights of the fit: u(ln ETA0) per tracer vial, from the
// nominal analysis.
using FitWeights = std::vector<double>;

// The chain at `values` (quantities() order). With `weights` empty the
// weights are made from the values (the nominal analysis) and returned in
// the evaluation's tracer points, and the fit is tested (chi^2 with
// P < 0.001 fails it); with weights given (a step of the budget, a draw of
// the Monte Carlo) it is not.
// `offsets`, when given, are added to the fit's coefficients before the
// samples are evaluated (the budget's fit-scatter component).
Evaluation evaluate(const Setup& s, const std::vector<double>& values, const FitWeights& weights = {},
                    const std::vector<double>* offsets = nullptr);

struct BudgetLine {
  std::string group;
  double contribution = 0;  // to u_c^2, (kBq/g)^2
};
struct SensitivityRow {
  std::string quantity, group, unit;
  double value = 0, uncertainty = 0, sensitivity = 0, contribution = 0;  // contribution = (c u)^2
};
struct MonteCarlo {
  int draws = 0, failed_draws = 0;
  std::uint64_t seed = 0;
  double mean = 0, standard_deviation = 0, low = 0, high = 0;  // 95 % probabilistically symmetric
};
struct Analysis {
  Evaluation nominal;
  std::vector<SensitivityRow> rows;
  std::vector<BudgetLine> lines;
  double fit_scatter = 0;   // the fit's excess scatter component, (kBq/g)^2
  double u_c = 0, k = 2, U = 0;
  std::optional<MonteCarlo> monte_carlo;
};
// The nominal chain, its budget and (with draws > 0) its Monte Carlo;
// `threads` draws at once (0: the hardware's).
Analysis analyse(const Setup& s, int draws, std::uint64_t seed, int threads = 0);

// The polynomial weighted least-squares fit of y against x, degree d, with
// weights 1/u^2; nullopt when the normal equations are singular.
std::optional<Fit> polynomial_fit(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& u, int degree);

}  // namespace zeplix::tracing
