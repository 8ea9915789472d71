#include "budget/analysis_run.hpp"

#include <cmath>
#include <memory>

#include "analysis/analysis.hpp"
#include "driver/pass.hpp"
#include "input/input_error.hpp"
#include "input/library_entries.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

namespace {

void keep_points(const RunState& st, const PassResult& p, SourceFigures& f) {
  f.NP = st.NP;
  for (int IP = 1; IP <= st.NP; ++IP) {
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
  double N0SOL1 = 0, ER1 = 0;
  SETSOUR(NS, SACT, SSIGMA, N0SOL1, ER1);
  a.solution = N0SOL1;
  a.report_uncertainty = ER1;
}

}  // namespace

AnalysisFigures analyse_run(const RunState& st, int threads) {
  auto passes = std::make_unique<Vec<SourcePasses, MAXS>>();
  analyse_sources(st, threads, *passes);
  AnalysisFigures a;
  const int NKB = st.NKB;
  for (int IS = 1; IS <= st.NS; ++IS) {
    const SourcePasses& sp = (*passes)(IS);
    SourceFigures f;
    f.kb = sp.KB(NKB);
    f.kb_plus = sp.KB(NKB + 1);
    f.kb_minus = sp.KB(NKB + 2);
    f.activity = sp.pass(NKB).ACT;
    f.sigma = sp.pass(NKB).SIGMA;
    f.activity_plus = sp.pass(NKB + 1).ACT;
    f.activity_minus = sp.pass(NKB + 2).ACT;
    keep_points(st, sp.pass(NKB), f);
    a.source.push_back(f);
  }
  combine_sources(a);
  return a;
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
    keep_points(st, *pass, f);
    a.source.push_back(f);
  }
  combine_sources(a);
  return a;
}

void prepare_state(const std::string& library, int nuclide, int scintillator, RunState& st) {
  const auto entries = read_library_entries(library);
  if (!entries) throw InputError(library, 0, "a library that can be read", "no such file");
  const NuclideEntry& n = entries->nuclides.at(static_cast<std::size_t>(nuclide - 1));
  const ScintillatorEntry& s = entries->scintillators.at(static_cast<std::size_t>(scintillator - 1));
  // The library's parameters as the dialog's reader stores them.
  st.NM = n.A;
  st.NA = n.Z;
  st.ISIGNE = n.INTER < 0 ? -1 : +1;
  st.IFORBN = static_cast<int>(n.INTER < 0 ? -static_cast<long long>(n.INTER) : n.INTER);
  st.EMAX = n.EMA;
  st.R = s.RX;
  st.H = s.HX;
  st.RO = s.ROX;
  st.ZA = s.ZAX;
  st.EJ = s.EJX;
  st.DEL = 1.0E-8;
  st.NCAN = 500;
  SPECTB(st.NA, st.NM, st.ISIGNE, st.EMAX, st.IFORBN, st.NCAN, st.EB, st.SPEB);
}

void load_rates(const NetRates& r, RunState& st) {
  st.NS = r.NS;
  st.NP = r.NP;
  st.MASS = r.MASS;
  st.T = r.T;
  st.NR = r.NR;
  st.COUNT = r.COUNT;
  st.ERRC = r.ERRC;
}

}  // namespace zeplix
