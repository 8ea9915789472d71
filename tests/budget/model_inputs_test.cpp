// The rows of the efficiency model's own inputs: each through the whole
// analysis on a model moved by its uncertainty, and drawn by the Monte
// Carlo along its sensitivity.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_run.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "budget/model_inputs.hpp"

namespace zeplix {
namespace {

const std::string EXAMPLES = std::string(ZEPLIX_SOURCE_DIR) + "/examples/";

// Every efficiency of the model times c: the ratios of the channels, and so
// the figures of merit the searches find, stay; every activity is divided
// by c, at every kB.
class ScaledAtKb final : public ModelAtKb {
 public:
  ScaledAtKb(std::unique_ptr<const ModelAtKb> m, double c) : m_(std::move(m)), c_(c) {}
  Efficiencies efficiencies(double e1, double e2, double e3, EfficiencyParts parts) const override {
    Efficiencies e = m_->efficiencies(e1, e2, e3, parts);
    for (double* x : {&e.CEAB, &e.CEBC, &e.CEAC, &e.CET, &e.CED}) *x *= c_;
    return e;
  }

 private:
  std::unique_ptr<const ModelAtKb> m_;
  double c_;
};
class Scaled final : public EfficiencyModel {
 public:
  Scaled(std::shared_ptr<const EfficiencyModel> m, double c) : m_(std::move(m)), c_(c) {}
  std::unique_ptr<const ModelAtKb> at_kb(double kb) const override {
    return std::make_unique<ScaledAtKb>(m_->at_kb(kb), c_);
  }

 private:
  std::shared_ptr<const EfficiencyModel> m_;
  double c_;
};

TEST(ModelInputs, SensitivityThroughTheWholeAnalysisAndTheMonteCarloDrawsIt) {
  const MeasurementCounts m = read_counts(EXAMPLES + "BACKGR.DAT", EXAMPLES + "SOURCES.DAT");
  const testing::TestRun run = testing::example_run(EXAMPLES + "DONNE.TAB");
  AnalysisOptions two;
  two.threads = 2;
  const AnalysisFigures a = testing::analysed(run, m, two);
  const BudgetInputs inputs = read_budget_file(EXAMPLES + "budget.toml");
  // An input of 1 % relative standard uncertainty on the efficiency scale:
  // y(z) = y(0) / (1 + 0.01 z), so dy/dz = -0.01 y(0) / (1 - 1e-4) by
  // central differences.
  const std::vector<ModelInput> in = {{"efficiency scale", [&](double z) {
                                         return std::make_unique<const Scaled>(run.model, 1.0 + 0.01 * z);
                                       }}};
  BudgetSettings settings;
  settings.threads = 2;
  const Budget plain = make_budget(inputs, m, a, run.p, *run.model, settings);
  settings.model_inputs = &in;
  const Budget b = make_budget(inputs, m, a, run.p, *run.model, settings);
  ASSERT_EQ(b.model_rows.size(), 1u);
  const BudgetComponent& r = b.model_rows[0];
  EXPECT_EQ(r.name, "efficiency scale");
  EXPECT_EQ(r.unit, MODEL_INPUT_UNIT);
  EXPECT_EQ(r.value, 0.0);
  EXPECT_EQ(r.uncertainty, 1.0);
  const double y = b.combined.value;
  EXPECT_NEAR(r.sensitivity, -0.01 * y / (1.0 - 1e-4), 1e-6 * y);
  ASSERT_EQ(b.components.size(), plain.components.size() + 1);
  EXPECT_EQ(b.components.back().name, "efficiency scale");
  EXPECT_NEAR(b.combined.uncertainty * b.combined.uncertainty,
              plain.combined.uncertainty * plain.combined.uncertainty + r.contribution() * r.contribution(),
              1e-9 * y * y);
  // At a fixed kB the moved analyses are at that kB.
  const AnalysisFigures at = testing::analysed_at_kb(run, m, 0.0125, 0.001);
  settings.fixed_kb = true;
  settings.kb_uncertainty = 0.001;
  const Budget fixed = make_budget(inputs, m, at, run.p, *run.model, settings);
  ASSERT_EQ(fixed.model_rows.size(), 1u);
  EXPECT_NEAR(fixed.model_rows[0].sensitivity, -0.01 * fixed.combined.value / (1.0 - 1e-4),
              1e-6 * fixed.combined.value);

  // The Monte Carlo draws the row last: with the same seed every draw
  // differs from the one without it by c z, z a standard normal deviate.
  const auto draws = [&](const Budget& bb) {
    McSetup setup{.parameters = run.p, .model = *run.model, .counts = m, .inputs = inputs, .budget = bb,
                  .nominal = *a.outcome};
    return measurement_mc(setup, 16, 7, 2).draws;
  };
  const std::vector<double> without = draws(plain), with = draws(b);
  ASSERT_EQ(with.size(), without.size());
  double ss = 0;
  for (std::size_t i = 0; i < with.size(); ++i) {
    const double z = (with[i] - without[i]) / r.sensitivity;
    EXPECT_LT(std::fabs(z), 5.0);
    ss += z * z;
  }
  const double sd = std::sqrt(ss / with.size());
  EXPECT_GT(sd, 0.4);
  EXPECT_LT(sd, 1.7);
}

}  // namespace
}  // namespace zeplix
