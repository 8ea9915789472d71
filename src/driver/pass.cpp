#include "driver/pass.hpp"

#include <cmath>

#include "analysis/analysis.hpp"
#include "detector/detector.hpp"
#include "detector/efficiency_model.hpp"

namespace zeplix {

void load_source(const MeasurementSet& set, int IS, SourceData& src) {
  src.IS = IS;
  src.TDCRM = 0;
  for (int IP = 1; IP <= set.NP; ++IP) {
    src.TDCR(IP) = static_cast<double>(set.COUNT(4, IP, IS)) / set.COUNT(5, IP, IS);
    if (src.TDCR(IP) > src.TDCRM) src.TDCRM = src.TDCR(IP);
    src.ERR(IP) = set.ERRC(5, IP, IS);
    for (int J = 1; J <= MAXCH; ++J) src.SCOUNT(J, IP) = set.COUNT(J, IP, IS);
  }
}

std::unique_ptr<const TrialModels> trial_models(const RunParameters& p, const EfficiencyModel& model) {
  auto t = std::make_unique<TrialModels>();
  t->model = &model;
  for (int K = 1; K < p.NKB && K <= MAXKB; ++K) {
    t->XKB(K) = p.KB(K);
    t->at(K) = model.at_kb(p.KB(K));
    t->count = K;
  }
  return t;
}

std::shared_ptr<const ModelAtKb> model_at(const EfficiencyModel& model, double XKB, const TrialModels* trial) {
  // The model at a kB is the same numbers however often it is made.
  if (trial && trial->model == &model)
    for (int K = 1; K <= trial->count; ++K)
      if (trial->XKB(K) == XKB) return trial->at(K);
  return model.at_kb(XKB);
}

PointActivity point_activity(const SourceData& src, int IP, double CED) {
  const double S1 = src.SCOUNT(1, IP), S2 = src.SCOUNT(2, IP), S3 = src.SCOUNT(3, IP),
               S4 = src.SCOUNT(4, IP), S5 = src.SCOUNT(5, IP);
  PointActivity p;
  // Rates are per mg, so the D rate over the D efficiency is in Bq/mg = kBq/g.
  p.A = S5 / CED;
  p.ERRK = src.ERR(IP) / CED;
  // Zero when the counts obey D = AB + BC + AC - 2T.
  p.DIFF = ((S1 + S2) + S3) / (2.0 * S4 + S5) - 1.0;
  return p;
}

int pass_noprint(int IPRINT, int K, int NKB) { return (IPRINT == 3 && K < NKB) ? 0 : 1; }

MeasuredRatios measured_ratios(const SourceData& src, int IP) {
  const double S1 = src.SCOUNT(1, IP), S2 = src.SCOUNT(2, IP), S3 = src.SCOUNT(3, IP),
               S4 = src.SCOUNT(4, IP);
  return {S4 / S1, S4 / S2, S4 / S3};
}

namespace {

// What a search found at point IP, and the point activity from it.
void store_point(const SourceData& src, int IP, const SearchResult& r, const Efficiencies& e,
                 PassResult& out) {
  out.ITER(IP) = r.ITER;
  out.ETA1M(IP) = r.ETA1M;
  out.ETA2M(IP) = r.ETA2M;
  out.ETA3M(IP) = r.ETA3M;
  out.PHEL(IP) = e.PHEL;
  const PointActivity a = point_activity(src, IP, e.CED);
  out.A(IP) = a.A;
  out.ERRK(IP) = a.ERRK;
  out.DIFF(IP) = a.DIFF;
  out.EFFAB(IP) = e.CEAB;
  out.EFFBC(IP) = e.CEBC;
  out.EFFAC(IP) = e.CEAC;
  out.EFFT(IP) = e.CET;
  out.EFFD(IP) = e.CED;
}

// Relative size of the starting simplex about the nominal figures of merit:
// a few times the change that the counting statistics make to them.
constexpr double START_STEP = 0.01;

}  // namespace

void compute_point(const ModelAtKb& M, double DEL, const SourceData& src, int IP, PassResult& out) {
  const MeasuredRatios m = measured_ratios(src, IP);
  const FitResult fit = FIT(M, m.TDCR1, m.TDCR2, m.TDCR3, DEL);
  store_point(src, IP, fit.search, fit.eff, out);
}

// By Newton's method when asked and when it converges, else from a simplex
// about ETA (ETA itself and three vertices each with one figure of merit
// larger by START_STEP).
StartedSearch compute_point_from(const ModelAtKb& M, double DEL, const SourceData& src, int IP,
                                 const std::array<double, 3>& ETA, NominalSearch search, PassResult& out) {
  const MeasuredRatios m = measured_ratios(src, IP);
  StartedSearch done;
  if (search == NominalSearch::newton) {
    done.newton = true;
    const NewtonResult n = newton_search(ETA[0], ETA[1], ETA[2], M, m.TDCR1, m.TDCR2, m.TDCR3, DEL);
    if (n.converged) {
      store_point(src, IP, {n.steps, n.ETA1M, n.ETA2M, n.ETA3M}, n.eff, out);  // the model's record there
      return done;
    }
    done.fallback = true;
  }
  Simplex P;
  for (int I = 1; I <= 4; ++I)
    for (int J = 1; J <= 3; ++J)
      P(I, J) = ETA[static_cast<std::size_t>(J - 1)] * (I == J + 1 ? 1.0 + START_STEP : 1.0);
  const SearchResult r = AMOEBA(P, DEL, M, m.TDCR1, m.TDCR2, m.TDCR3);
  store_point(src, IP, r, M.efficiencies(r.ETA1M, r.ETA2M, r.ETA3M), out);
  return done;
}

void finish_pass(int NP, const SourceData& src, PassResult& out) {
  const ActivityLine line = fit_activity_line(NP, out.A, src.TDCR);
  out.ACT = line.ACT;
  out.SIGMA = line.SIGMA;
  out.AX = line.AX;
  out.SIGAXK = line.SIGAX;
  // Relative slope in percent per unit of TDCR, and its standard uncertainty.
  out.SLOPE = out.AX / out.ACT * 100.0;
  const double t = out.SIGMA * out.AX / out.ACT;
  out.SIGAX = std::sqrt(t * t + out.SIGAXK * out.SIGAXK) * 100.0 / out.ACT;
}

SourceOutcome source_outcome(const SourcePasses& sp) {
  const PassResult &zero = sp.zero_slope(), &plus = sp.band_plus(), &minus = sp.band_minus();
  SourceOutcome r;
  r.SKB = sp.kb_zero_slope();
  r.SACT = zero.ACT;
  const double half = (minus.ACT - plus.ACT) / 2.0;
  r.SSIGMA = std::sqrt(zero.SIGMA * zero.SIGMA + half * half);
  r.SIGMAK = std::fabs(sp.kb_band_minus() - sp.kb_band_plus()) / 2.0;
  return r;
}

}  // namespace zeplix
