// An efficiency model that counts the evaluations of the model it wraps, so
// that the benchmarks can state the exponentials a workload computes (three
// per bin of each evaluation, an efficiency record or a Jacobian alike)
// instead of guessing them. The counts are shared by every model at a kB it
// makes and every thread that evaluates them.
#pragma once

#include <atomic>
#include <memory>

#include "detector/efficiency_model.hpp"
#include "driver/driver.hpp"
#include "driver/run_inputs.hpp"

namespace zeplix::bench {

struct EvaluationCounts {
  std::atomic<long long> records{0}, jacobians{0};
  int bins = 0;  // of the grid of the last model made
  long long exps() const { return 3LL * bins * (records.load() + jacobians.load()); }
  void clear() {
    records = 0;
    jacobians = 0;
  }
};

class CountingAtKb final : public ModelAtKb {
 public:
  CountingAtKb(std::unique_ptr<const ModelAtKb> m, EvaluationCounts& c) : m_(std::move(m)), c_(c) {}
  Efficiencies efficiencies(double e1, double e2, double e3, EfficiencyParts parts) const override {
    c_.records.fetch_add(1, std::memory_order_relaxed);
    return m_->efficiencies(e1, e2, e3, parts);
  }
  EfficiencyJacobian jacobian(double e1, double e2, double e3, EfficiencyParts parts) const override {
    c_.jacobians.fetch_add(1, std::memory_order_relaxed);
    return m_->jacobian(e1, e2, e3, parts);
  }

 private:
  std::unique_ptr<const ModelAtKb> m_;
  EvaluationCounts& c_;
};

class CountingModel final : public EfficiencyModel {
 public:
  CountingModel(std::unique_ptr<const EfficiencyModel> m, EvaluationCounts& c) : m_(std::move(m)), c_(c) {}
  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override {
    return std::make_unique<CountingAtKb>(m_->at_kb(XKB), c_);
  }

 private:
  std::unique_ptr<const EfficiencyModel> m_;
  EvaluationCounts& c_;
};

// The run's own model (for an analytic spectrum and the default quenching,
// as the benchmarks' runs have), counted in `c`.
inline ModelMaker counting_maker(EvaluationCounts& c) {
  return [&c](const RunParameters& p, const SpectrumGrid& g) -> std::unique_ptr<const EfficiencyModel> {
    c.bins = p.NCAN;
    return std::make_unique<CountingModel>(run_model(p, g), c);
  };
}

}  // namespace zeplix::bench
