// The exact quenching rule (each Simpson point of a bin with the quenched
// energy of its own energy), the model of a grid under each rule, and the
// weighted sum of models of a mixture.
#include "detector/quenching_model.hpp"

#include <algorithm>

#include "spectrum/evaluated.hpp"
#include "types/precision.hpp"

namespace zeplix {

namespace {

// Points of the exact rule, MAXCAN at a time: EFFIC2 and
// efficiency_jacobian take grids of at most MAXCAN bins.
struct PointBlock {
  // Only entries 1 to n of FE and W are filled, so every sum over a block has to be told n and
  // must not run to the capacity of the grid.
  int n = 0;
  Grid FE, W;
};

// Adds the sums of one block of points to a running total. PHEL is added in double and rounded to
// single at each step, so its last bits can depend on the order of the blocks.
Efficiencies& operator+=(Efficiencies& a, const Efficiencies& b) {
  a.CEAB += b.CEAB;
  a.CEBC += b.CEBC;
  a.CEAC += b.CEAC;
  a.CET += b.CET;
  a.CED += b.CED;
  a.PHEL = single(static_cast<double>(a.PHEL) + static_cast<double>(b.PHEL));
  return a;
}

// Adds w times b to a: w is 1 when the blocks of one grid are joined and the member's weight in a
// mixture. The fields are written out by hand, so a field added to EfficiencyJacobian has to be
// added here too, or it is left out of both sums.
void add(EfficiencyJacobian& a, const EfficiencyJacobian& b, double w) {
  a.CEAB += w * b.CEAB;
  a.CEBC += w * b.CEBC;
  a.CEAC += w * b.CEAC;
  a.CET += w * b.CET;
  a.D_AB1 += w * b.D_AB1;
  a.D_AB2 += w * b.D_AB2;
  a.D_BC2 += w * b.D_BC2;
  a.D_BC3 += w * b.D_BC3;
  a.D_AC1 += w * b.D_AC1;
  a.D_AC3 += w * b.D_AC3;
  a.D_T1 += w * b.D_T1;
  a.D_T2 += w * b.D_T2;
  a.D_T3 += w * b.D_T3;
  a.CED += w * b.CED;
  a.PHEL = single(static_cast<double>(a.PHEL) + w * static_cast<double>(b.PHEL));
}

class PointsAtKb final : public ModelAtKb {
 public:
  explicit PointsAtKb(std::vector<PointBlock> blocks) : blocks_(std::move(blocks)) {}
  Efficiencies efficiencies(double ETA1, double ETA2, double ETA3,
                            EfficiencyParts parts = EfficiencyParts::all) const override {
    Efficiencies e;
    // Each point lies in exactly one block and carries its own weight, so the block results simply
    // add up, with no division by the number of blocks.
    for (const PointBlock& b : blocks_) e += EFFIC2(ETA1, ETA2, ETA3, b.n, b.FE, b.W, parts);
    return e;
  }
  EfficiencyJacobian jacobian(double ETA1, double ETA2, double ETA3,
                              EfficiencyParts parts = EfficiencyParts::ratios) const override {
    EfficiencyJacobian J;
    for (const PointBlock& b : blocks_)
      add(J, efficiency_jacobian(ETA1, ETA2, ETA3, b.n, b.FE, b.W, parts), 1.0);
    return J;
  }

 private:
  std::vector<PointBlock> blocks_;
};

class WeightedAtKb final : public ModelAtKb {
 public:
  struct Member {
    double weight;
    std::unique_ptr<const ModelAtKb> at;
  };
  explicit WeightedAtKb(std::vector<Member> members) : members_(std::move(members)) {}
  Efficiencies efficiencies(double ETA1, double ETA2, double ETA3,
                            EfficiencyParts parts = EfficiencyParts::all) const override {
    Efficiencies e;
    for (const Member& m : members_) {
      // The member is evaluated without its weight, which is applied only here; a member that is
      // itself a sum would therefore have its weights multiplied.
      const Efficiencies x = m.at->efficiencies(ETA1, ETA2, ETA3, parts);
      const double w = m.weight;
      e.CEAB += w * x.CEAB;
      e.CEBC += w * x.CEBC;
      e.CEAC += w * x.CEAC;
      e.CET += w * x.CET;
      e.CED += w * x.CED;
      e.PHEL = single(static_cast<double>(e.PHEL) + w * static_cast<double>(x.PHEL));
    }
    return e;
  }
  EfficiencyJacobian jacobian(double ETA1, double ETA2, double ETA3,
                              EfficiencyParts parts = EfficiencyParts::ratios) const override {
    EfficiencyJacobian J;
    for (const Member& m : members_) add(J, m.at->jacobian(ETA1, ETA2, ETA3, parts), m.weight);
    return J;
  }

 private:
  std::vector<Member> members_;
};

}  // namespace

ExactQuenchingModel::ExactQuenchingModel(int NCAN, const Grid& EB, const Grid& SPEB,
                                         const Scintillator& scintillator, const QuenchingChoice& quenching)
    : NCAN_(NCAN), EB_(EB), SPEB_(SPEB), scintillator_(scintillator), quenching_(quenching) {}

// Builds the points for one kB: quenched energies and ranges first, then the Simpson weights, then
// blocks that hold copies of both. The weights do not depend on kB, only the energies do.
std::unique_ptr<const ModelAtKb> ExactQuenchingModel::at_kb(double XKB) const {
  const Scintillator& s = scintillator_;
  std::vector<double> QE, RNG;
  quenching_at_simpson_points(NCAN_, EB_, XKB, quenching_, s.RO, s.ZA, s.EJ, QE, RNG);
  // Half of 1/R + 1/H: R = 1 and H = 4 give 5 / 8 = 0.625.
  const double RH = (static_cast<double>(s.R) + static_cast<double>(s.H)) /
                    (static_cast<double>(s.R) * static_cast<double>(s.H) * 2.0);  // 1/cm
  const std::size_t NP = QE.size();
  std::vector<double> W(NP, 0.0);
  const double SIMPSON[5] = {1.0, 4.0, 2.0, 4.0, 1.0};
  // Bin N covers the indices 4(N - 1) to 4N, so neighbours share an end point and the weights must
  // be added, not assigned. Two bins of weight 1 give index 4 the weight 1/12 + 1/12 = 1/6, and
  // the whole array still sums to 2.
  for (int N = 1; N <= NCAN_; ++N)
    for (int j = 0; j < 5; ++j) W[static_cast<std::size_t>(4 * (N - 1) + j)] += SPEB_(N) * SIMPSON[j] / 12.0;
  std::vector<PointBlock> blocks;
  for (std::size_t first = 0; first < NP; first += MAXCAN) {
    PointBlock b;
    // The last block takes what remains: if MAXCAN were 1000, 2001 points would make blocks of
    // 1000, 1000 and 1.
    b.n = static_cast<int>(std::min<std::size_t>(MAXCAN, NP - first));
    for (int i = 1; i <= b.n; ++i) {
      const std::size_t k = first + static_cast<std::size_t>(i - 1);
      double WE = 1.0;
      // The factor falls linearly with the range and is held at 0, since a long range would
      // otherwise give a negative energy: a range of 2 with RH = 0.625 gives 1 - 1.25 = -0.25,
      // taken as 0.
      if (quenching_.wall_effect) WE = std::max(0.0, 1.0 - RNG[k] * RH);
      b.FE(i) = QE[k] * WE;
      b.W(i) = W[k];
    }
    blocks.push_back(b);
  }
  return std::make_unique<PointsAtKb>(std::move(blocks));
}

std::unique_ptr<const EfficiencyModel> grid_model(int NCAN, const Grid& EB, const Grid& SPEB,
                                                  const Scintillator& scintillator,
                                                  const QuenchingChoice& quenching) {
  // Any rule other than exact goes to the bin table, so a new rule needs its own branch here if
  // the table does not handle it.
  if (quenching.rule == QuenchingRule::exact)
    return std::make_unique<ExactQuenchingModel>(NCAN, EB, SPEB, scintillator, quenching);
  return std::make_unique<BirksPoissonModel>(NCAN, EB, SPEB, scintillator, quenching);
}

WeightedModel::WeightedModel(std::vector<Member> members) : members_(std::move(members)) {}

// Makes every member at the same kB and keeps the order of the members, which is the order in
// which PHEL is summed and rounded.
std::unique_ptr<const ModelAtKb> WeightedModel::at_kb(double XKB) const {
  std::vector<WeightedAtKb::Member> at;
  for (const Member& m : members_) at.push_back({m.weight, m.model->at_kb(XKB)});
  return std::make_unique<WeightedAtKb>(std::move(at));
}

std::unique_ptr<const EfficiencyModel> mixture_model(const std::vector<MixtureMember>& members, int NCAN,
                                                     const Scintillator& scintillator,
                                                     const QuenchingChoice& quenching) {
  std::vector<WeightedModel::Member> weighted;
  weighted.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // New grids for each member, as the endpoints and so the bin widths differ. They end with the
    // loop step, so a model made from them has to keep its own copies, as ExactQuenchingModel
    // does.
    Grid EB, SPEB;
    member_grid(members[i], NCAN, EB, SPEB);
    weighted.push_back({member_weight(members, i), grid_model(NCAN, EB, SPEB, scintillator, quenching)});
  }
  return std::make_unique<WeightedModel>(std::move(weighted));
}

}  // namespace zeplix
