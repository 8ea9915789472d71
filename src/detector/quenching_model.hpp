// The models of the quenching rules beyond the bin table: the exact rule,
// where every Simpson point of a bin has the quenched energy of its own
// energy, and the model of a run's grid under any rule.
#pragma once

#include <memory>
#include <vector>

#include "detector/efficiency_model.hpp"

namespace zeplix {

struct MixtureMember;

// The exact rule on a grid of NCAN bins (centres EB, weights SPEB): at a kB
// the electron energies are the 4 NCAN + 1 Simpson points E_k = k PAS / 4,
// each with its own quenched energy QE(E_k) times its wall-effect factor
// (quenching_at_simpson_points), and the weight SPEB(N) of bin N is spread
// over its five points with Simpson's weights 1, 4, 2, 4, 1 (over 12), a
// point shared by two bins taking from both. The efficiencies are then the
// SPEB-weighted Simpson means over each bin of the channel probabilities,
// with the bin's weight as tabulated: only the quenching is resolved within
// the bin. They are EFFIC2's sums over the points, taken MAXCAN points at a
// time, and the derivatives efficiency_jacobian's, summed the same way.
class ExactQuenchingModel final : public EfficiencyModel {
 public:
  ExactQuenchingModel(int NCAN, const Grid& EB, const Grid& SPEB, const Scintillator& scintillator,
                      const QuenchingChoice& quenching);
  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override;

 private:
  int NCAN_ = 0;
  Grid EB_, SPEB_;
  Scintillator scintillator_;
  QuenchingChoice quenching_;
};

// The model of a grid under the rule of `quenching`: BirksPoissonModel for
// the rules edge and centre (FJON's table of the rule), ExactQuenchingModel
// for exact.
std::unique_ptr<const EfficiencyModel> grid_model(int NCAN, const Grid& EB, const Grid& SPEB,
                                                  const Scintillator& scintillator,
                                                  const QuenchingChoice& quenching);

// A model that is the weighted sum of others: a mixture of emitters, each
// with its own spectrum on its own grid. At a kB every efficiency and its
// derivatives are the sum over the members of weight times the member's
// (PHEL in single precision), so that with weights per decay of the first
// member the efficiencies are per decay of it.
class WeightedModel final : public EfficiencyModel {
 public:
  struct Member {
    double weight = 1;
    std::shared_ptr<const EfficiencyModel> model;
  };
  explicit WeightedModel(std::vector<Member> members);
  std::unique_ptr<const ModelAtKb> at_kb(double XKB) const override;

 private:
  std::vector<Member> members_;
};

// The model of a mixture of emitters: each member's spectrum on its own grid
// of NCAN bins up to its own endpoint (member_grid), under the rule of
// `quenching` (grid_model), added with its weight per decay of the first
// member (member_weight), so that no member is resolved by fewer bins than
// alone.
std::unique_ptr<const EfficiencyModel> mixture_model(const std::vector<MixtureMember>& members, int NCAN,
                                                     const Scintillator& scintillator,
                                                     const QuenchingChoice& quenching);

}  // namespace zeplix
