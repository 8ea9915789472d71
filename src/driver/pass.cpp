#include "driver/pass.hpp"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "analysis/analysis.hpp"
#include "detector/detector.hpp"
#include "records/io.hpp"

namespace zeplix {

void load_source(const RunState& st, int IS, SourceData& src) {
  src.IS = IS;
  src.TDCRM = 0;
  for (int IP = 1; IP <= st.NP; ++IP) {
    src.TDCR(IP) = static_cast<double>(st.COUNT(4, IP, IS)) / st.COUNT(5, IP, IS);
    if (src.TDCR(IP) > src.TDCRM) src.TDCRM = src.TDCR(IP);
    src.ERR(IP) = st.ERRC(5, IP, IS);
    for (int J = 1; J <= MAXCH; ++J) src.SCOUNT(J, IP) = st.COUNT(J, IP, IS);
  }
}

void prepare_pass(const RunState& st, double XKB, PassResult& out) {
  out.XKB = XKB;
  // The quenching function is computed once per pass and shared by all
  // counting points of the pass.
  FJON(st.NCAN, st.EB, out.XKB, st.R, st.H, st.RO, st.ZA, st.EJ, out.FE);
}

void compute_point(const RunState& st, const SourceData& src, int IP, PassResult& out) {
  const double S1 = src.SCOUNT(1, IP), S2 = src.SCOUNT(2, IP), S3 = src.SCOUNT(3, IP),
               S4 = src.SCOUNT(4, IP), S5 = src.SCOUNT(5, IP);
  // Quotients of single-precision rates, kept in double precision.
  const double TDCR1 = S4 / S1, TDCR2 = S4 / S2, TDCR3 = S4 / S3;
  double CEAB = 0, CEBC = 0, CEAC = 0, CET = 0, CED = 0;
  out.ITER(IP) = FIT(st.NCAN, out.FE, st.SPEB, TDCR1, TDCR2, TDCR3, st.DEL, CEAB, CEBC, CEAC,
                     CET, CED, out.PHEL(IP), out.ETA1M(IP), out.ETA2M(IP), out.ETA3M(IP));
  // Rates are per mg, so the D rate over the D efficiency is in Bq/mg = kBq/g.
  out.A(IP) = S5 / CED;
  out.ERRK(IP) = src.ERR(IP) / CED;
  // Zero when the counts obey D = AB + BC + AC - 2T.
  out.DIFF(IP) = ((S1 + S2) + S3) / (2.0 * S4 + S5) - 1.0;
  out.EFFAB(IP) = CEAB;
  out.EFFBC(IP) = CEBC;
  out.EFFAC(IP) = CEAC;
  out.EFFT(IP) = CET;
  out.EFFD(IP) = CED;
}

void finish_pass(const RunState& st, const SourceData& src, PassResult& out) {
  SOURCE(st.NP, out.A, src.TDCR, out.ACT, out.SIGMA, out.AX, out.SIGAXK);
  // Relative slope in percent per unit of TDCR, and its standard uncertainty.
  out.SLOPE = out.AX / out.ACT * 100.0;
  const double t = out.SIGMA * out.AX / out.ACT;
  out.SIGAX = std::sqrt(t * t + out.SIGAXK * out.SIGAXK) * 100.0 / out.ACT;
}

namespace {

// Runs task(0) .. task(n - 1) on `threads` threads; with one thread, in
// order in the calling thread. Each task writes only its own results.
template <class Task>
void parallel_for(int n, int threads, const Task& task) {
  if (threads <= 1 || n <= 1) {
    for (int i = 0; i < n; ++i) task(i);
    return;
  }
  std::atomic<int> next{0};
  auto worker = [&]() {
    for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) task(i);
  };
  std::vector<std::thread> pool;
  const int extra = std::min(threads, n) - 1;
  pool.reserve(static_cast<std::size_t>(extra));
  for (int t = 0; t < extra; ++t) pool.emplace_back(worker);
  worker();
  for (auto& th : pool) th.join();
}

// The kB at relative slope SLOPEX, interpolated over the trial passes of
// the source; a negative kB is replaced by 0. Warnings go to `warnings`.
double interpolate(const RunState& st, SourcePasses& sp, double SLOPEX, RecordBuffer& warnings) {
  SlotD SLOPE;
  for (int K = 1; K < st.NKB; ++K) SLOPE(K) = sp.pass(K).SLOPE;
  Io io;
  io.report = &warnings;
  const int IK = st.NKB - 1;
  double value = 0;
  INTRP(io, st.NOUT, IK, SLOPE, sp.KB, SLOPEX, value);
  return value < 0 ? 0.0 : value;
}

}  // namespace

void analyse_sources(const RunState& st, int threads, Vec<SourcePasses, MAXS>& out) {
  const int NS = st.NS, NP = st.NP, NKB = st.NKB;
  for (int IS = 1; IS <= NS; ++IS) {
    load_source(st, IS, out(IS).src);
    out(IS).KB = st.KB;
    for (int K = 1; K <= MAXKB; ++K) out(IS).warnings(K).clear();
  }

  // Runs the passes of slots [first, last] of every source: the quenching
  // tables, then every point's search, then the activity lines.
  auto run_slots = [&](int first, int last) {
    const int nslots = last - first + 1;
    parallel_for(NS * nslots, threads, [&](int i) {
      SourcePasses& sp = out(i / nslots + 1);
      const int K = first + i % nslots;
      prepare_pass(st, sp.KB(K), sp.pass(K));
    });
    parallel_for(NS * nslots * NP, threads, [&](int i) {
      const int IP = i % NP + 1;
      const int rest = i / NP;
      SourcePasses& sp = out(rest / nslots + 1);
      compute_point(st, sp.src, IP, sp.pass(first + rest % nslots));
    });
    for (int IS = 1; IS <= NS; ++IS)
      for (int K = first; K <= last; ++K) finish_pass(st, out(IS).src, out(IS).pass(K));
  };

  // The trial passes are independent of each other; the pass at the kB of
  // zero slope needs them all; the two passes at the ends of the kB
  // uncertainty band need the uncertainty of the slope there.
  run_slots(1, NKB - 1);
  for (int IS = 1; IS <= NS; ++IS) {
    SourcePasses& sp = out(IS);
    sp.KB(NKB) = interpolate(st, sp, 0.0, sp.warnings(NKB));
  }
  run_slots(NKB, NKB);
  for (int IS = 1; IS <= NS; ++IS) {
    SourcePasses& sp = out(IS);
    int JJ = -1;
    for (int K = NKB + 1; K <= NKB + 2; ++K) {
      JJ = -JJ;
      const double SLOPEX = sp.pass(NKB).SIGAX * JJ;
      sp.KB(K) = interpolate(st, sp, SLOPEX, sp.warnings(K));
    }
  }
  run_slots(NKB + 1, NKB + 2);
}

}  // namespace zeplix
