#include "budget/analysis_run.hpp"

#include <cmath>
#include <memory>

#include "analysis/analysis.hpp"
#include "detector/detector.hpp"
#include "output/io.hpp"
#include "records/channel.hpp"
#include "driver/pass.hpp"
#include "support/error.hpp"
#include "input/library_entries.hpp"
#include "types/precision.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

namespace {

void keep_start(int NP, const PassResult& p, SourceFigures& f) {
  std::vector<std::array<double, 3>> v;
  for (int IP = 1; IP <= NP; ++IP) v.push_back({p.ETA1M(IP), p.ETA2M(IP), p.ETA3M(IP)});
  f.start.push_back(std::move(v));
}

void keep_points(int NP, const PassResult& p, SourceFigures& f) {
  f.NP = NP;
  for (int IP = 1; IP <= NP; ++IP) {
    f.point_activity.push_back(p.A(IP));
    f.point_efficiency_d.push_back(p.EFFD(IP));
    f.eta1.push_back(p.ETA1M(IP));
    f.eta2.push_back(p.ETA2M(IP));
    f.eta3.push_back(p.ETA3M(IP));
  }
}

// The combination of the sources, as the report does it.
void combine_sources(AnalysisFigures& a) {
  SourceD SACT, SSIGMA;
  const int NS = static_cast<int>(a.source.size());
  for (int IS = 1; IS <= NS; ++IS) {
    const SourceFigures& f = a.source[static_cast<std::size_t>(IS - 1)];
    SACT(IS) = f.activity;
    const double half = (f.activity_minus - f.activity_plus) / 2.0;
    SSIGMA(IS) = std::sqrt(f.sigma * f.sigma + half * half);
  }
  const SolutionActivity solution = SETSOUR(NS, SACT, SSIGMA);
  a.solution = solution.N0SOL1;
  a.report_uncertainty = solution.ER1;
}

}  // namespace

SourceFigures source_figures(const Vec<PassResult, MAXKB>& pass, const SlotD& KB, int NKB, int NP) {
  SourceFigures f;
  f.kb = KB(NKB);
  f.kb_plus = KB(NKB + 1);
  f.kb_minus = KB(NKB + 2);
  f.activity = pass(NKB).ACT;
  f.sigma = pass(NKB).SIGMA;
  f.activity_plus = pass(NKB + 1).ACT;
  f.activity_minus = pass(NKB + 2).ACT;
  keep_points(NP, pass(NKB), f);
  for (int K = 1; K <= NKB + 2; ++K) keep_start(NP, pass(K), f);
  return f;
}

AnalysisFigures analyse_run(const RunState& st, int threads) {
  auto passes = std::make_unique<Vec<SourcePasses, MAXS>>();
  analyse_sources(st, threads, *passes);
  AnalysisFigures a;
  for (int IS = 1; IS <= st.NS; ++IS)
    a.source.push_back(source_figures((*passes)(IS).pass, (*passes)(IS).KB, st.NKB, st.NP));
  combine_sources(a);
  return a;
}

namespace {

// Relative size of the starting simplex about the nominal figures of merit:
// a few times the change that the counting statistics make to them.
constexpr double START_STEP = 0.01;

// The search of point IP from ETA, the nominal solution: by Newton's
// method when asked and when it converges, else from a simplex about ETA
// (the nominal solution and three vertices each with one figure of merit
// larger by START_STEP); then the point activity as the dialog's pass
// forms it.
void point_from(const RunState& st, const SourceData& src, int IP, const std::array<double, 3>& ETA,
                DrawSearch search, PassResult& out, AnalysisFigures& counts) {
  const double S1 = src.SCOUNT(1, IP), S2 = src.SCOUNT(2, IP), S3 = src.SCOUNT(3, IP),
               S4 = src.SCOUNT(4, IP);
  const double TDCR1 = S4 / S1, TDCR2 = S4 / S2, TDCR3 = S4 / S3;
  SearchResult r;
  Efficiencies e;
  bool found = false;
  if (search == DrawSearch::newton) {
    ++counts.newton_searches;
    const NewtonResult n = newton_search(ETA[0], ETA[1], ETA[2], st.NCAN, out.FE, st.SPEB, TDCR1,
                                         TDCR2, TDCR3, st.DEL);
    found = n.converged;
    if (found) {
      r = {n.steps, n.ETA1M, n.ETA2M, n.ETA3M};
      e = n.eff;  // EFFIC2's record at the result
    } else {
      ++counts.newton_fallbacks;
    }
  }
  if (!found) {
    Simplex P;
    for (int I = 1; I <= 4; ++I)
      for (int J = 1; J <= 3; ++J)
        P(I, J) = ETA[static_cast<std::size_t>(J - 1)] * (I == J + 1 ? 1.0 + START_STEP : 1.0);
    r = AMOEBA(P, st.DEL, st.NCAN, out.FE, st.SPEB, TDCR1, TDCR2, TDCR3);
    e = EFFIC2(r.ETA1M, r.ETA2M, r.ETA3M, st.NCAN, out.FE, st.SPEB);
  }
  out.ITER(IP) = r.ITER;
  out.ETA1M(IP) = r.ETA1M;
  out.ETA2M(IP) = r.ETA2M;
  out.ETA3M(IP) = r.ETA3M;
  out.PHEL(IP) = e.PHEL;
  const PointActivity pa = point_activity(src, IP, e.CED);
  out.A(IP) = pa.A;
  out.ERRK(IP) = pa.ERRK;
  out.DIFF(IP) = pa.DIFF;
  out.EFFAB(IP) = e.CEAB;
  out.EFFBC(IP) = e.CEBC;
  out.EFFAC(IP) = e.CEAC;
  out.EFFT(IP) = e.CET;
  out.EFFD(IP) = e.CED;
}

// The kB at relative slope SLOPEX over the trial passes, 0 for a negative
// one (the warnings of the interpolation are not kept).
double kb_at(const RunState& st, const Vec<PassResult, MAXKB>& pass, const SlotD& KB, double SLOPEX) {
  SlotD SLOPE;
  for (int K = 1; K < st.NKB; ++K) SLOPE(K) = pass(K).SLOPE;
  RecordBuffer warnings;
  return interpolated_kb(warnings, st.NKB, SLOPE, KB, SLOPEX);
}

}  // namespace

AnalysisFigures analyse_run_from(const RunState& st, const AnalysisFigures* nominal,
                                 DrawSearch search, const QuenchingTables* tables) {
  AnalysisFigures a;
  auto pass = std::make_unique<Vec<PassResult, MAXKB>>();
  auto src = std::make_unique<SourceData>();
  const int NKB = st.NKB;
  for (int IS = 1; IS <= st.NS; ++IS) {
    load_source(st, IS, *src);
    SlotD KB = st.KB;
    const auto run = [&](int K) {
      PassResult& p = (*pass)(K);
      prepare_pass(st, KB(K), p, tables);
      for (int IP = 1; IP <= st.NP; ++IP) {
        if (nominal)
          point_from(st, *src, IP,
                     nominal->source[static_cast<std::size_t>(IS - 1)]
                         .start[static_cast<std::size_t>(K - 1)][static_cast<std::size_t>(IP - 1)],
                     search, p, a);
        else
          compute_point(st, *src, IP, p);
      }
      finish_pass(st, *src, p);
    };
    // The order of the dialog's stages: the trial passes, the pass at the
    // kB of zero slope, then the two at the ends of its band.
    for (int K = 1; K < NKB; ++K) run(K);
    KB(NKB) = kb_at(st, *pass, KB, 0.0);
    run(NKB);
    int JJ = -1;
    for (int K = NKB + 1; K <= NKB + 2; ++K) {
      JJ = -JJ;
      KB(K) = kb_at(st, *pass, KB, (*pass)(NKB).SIGAX * JJ);
    }
    run(NKB + 1);
    run(NKB + 2);
    a.source.push_back(source_figures(*pass, KB, NKB, st.NP));
  }
  combine_sources(a);
  return a;
}

PointModel::PointModel(const RunState& st, double kb)
    : st_(&st), pass_(std::make_unique<PassResult>()), src_(std::make_unique<SourceData>()) {
  prepare_pass(st, kb, *pass_);
}
PointModel::~PointModel() = default;
PointModel::PointModel(PointModel&&) noexcept = default;

double PointModel::activity(const std::array<double, MAXCH>& rates, const std::array<double, 3>& eta) {
  // The rates as the run state holds them, in single precision.
  for (int J = 1; J <= MAXCH; ++J) src_->SCOUNT(J, 1) = single(rates[static_cast<std::size_t>(J - 1)]);
  src_->ERR(1) = 0;
  AnalysisFigures counts;  // no Newton search here: the simplex about eta, as before
  point_from(*st_, *src_, 1, eta, DrawSearch::simplex, *pass_, counts);
  return pass_->A(1);
}

AnalysisFigures analyse_fixed_kb(const RunState& st, double kb, double kb_uncertainty) {
  AnalysisFigures a;
  auto pass = std::make_unique<PassResult>();
  auto src = std::make_unique<SourceData>();
  const auto activity = [&](double XKB) {
    prepare_pass(st, XKB, *pass);
    // The plain mean of the point activities (the activity line is not
    // needed, and with fewer than three points it is not defined).
    double sum = 0;
    for (int IP = 1; IP <= st.NP; ++IP) {
      compute_point(st, *src, IP, *pass);
      sum += pass->A(IP);
    }
    return sum / st.NP;
  };
  for (int IS = 1; IS <= st.NS; ++IS) {
    load_source(st, IS, *src);
    SourceFigures f;
    f.kb = kb;
    f.kb_plus = kb + kb_uncertainty;
    f.kb_minus = kb - kb_uncertainty < 0 ? 0.0 : kb - kb_uncertainty;
    f.activity_plus = activity(f.kb_plus);
    f.activity_minus = activity(f.kb_minus);
    f.activity = activity(kb);
    // The scatter of the point activities about their mean (standard
    // deviation of the mean), 0 for a single point.
    double s2 = 0;
    for (int IP = 1; IP <= st.NP; ++IP) s2 += (pass->A(IP) - f.activity) * (pass->A(IP) - f.activity);
    f.sigma = st.NP > 1 ? std::sqrt(s2 / (st.NP * (st.NP - 1.0))) : 0.0;
    keep_points(st.NP, *pass, f);
    a.source.push_back(f);
  }
  combine_sources(a);
  return a;
}

void prepare_state(const std::string& library, int nuclide, int scintillator, RunState& st) {
  const auto entries = read_library_entries(library);
  if (!entries) throw Error::unexpected(library, 0, "a library that can be read", "no such file");
  prepare_state(*entries, nuclide, scintillator, st);
}

void prepare_state(const LibraryEntries& entries, int nuclide, int scintillator, RunState& st) {
  const NuclideEntry& n = entries.nuclides.at(static_cast<std::size_t>(nuclide - 1));
  const ScintillatorEntry& s = entries.scintillators.at(static_cast<std::size_t>(scintillator - 1));
  // The library's parameters as the dialog's reader stores them.
  st.NM = n.A;
  st.NA = n.Z;
  const EmissionClass emission = emission_class(n.INTER);
  st.ISIGNE = emission.ISIGNE;
  st.IFORBN = emission.IFORBN;
  st.EMAX = n.EMA;
  st.R = s.RX;
  st.H = s.HX;
  st.RO = s.ROX;
  st.ZA = s.ZAX;
  st.EJ = s.EJX;
  st.DEL = 1.0E-8;
  st.NCAN = 500;
  // The trial kB values that the dialog offers.
  const double trial[] = {0.006, 0.009, 0.012, 0.015, 0.018};
  for (int K = 1; K <= 5; ++K) st.KB(K) = trial[K - 1];
  st.NKB = 6;
  SPECTB(st.NA, st.NM, st.ISIGNE, st.EMAX, st.IFORBN, st.NCAN, st.EB, st.SPEB);
}

void load_rates(const MeasurementSet& r, RunState& st) {
  st.NS = r.NS;
  st.NP = r.NP;
  st.MASS = r.MASS;
  st.T = r.T;
  st.NR = r.NR;
  st.COUNT = r.COUNT;
  st.ERRC = r.ERRC;
}

}  // namespace zeplix
