#include "driver/pass.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/analysis.hpp"
#include "detector/detector.hpp"
#include "output/io.hpp"
#include "driver/out_of_memory.hpp"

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

namespace {

QuenchingTables::Key quenching_key(const RunState& st, double XKB) {
  return {XKB, st.quenching, st.NCAN, st.R, st.H, st.RO, st.ZA, st.EJ};
}

bool same_grid(const Grid& a, const Grid& b, int NCAN) {
  for (int i = 1; i <= NCAN; ++i)
    if (a(i) != b(i)) return false;
  return true;
}

}  // namespace

std::unique_ptr<const QuenchingTables> trial_quenching_tables(const RunState& st) {
  auto t = std::make_unique<QuenchingTables>();
  t->EB = st.EB;
  for (int K = 1; K < st.NKB && K <= MAXKB; ++K) {
    t->key(K) = quenching_key(st, st.KB(K));
    FJON(st.NCAN, st.EB, st.KB(K), st.quenching, st.R, st.H, st.RO, st.ZA, st.EJ, t->FE(K));
    t->count = K;
  }
  return t;
}

void prepare_pass(const RunState& st, double XKB, PassResult& out, const QuenchingTables* tables) {
  out.XKB = XKB;
  // The quenching function is computed once per pass and shared by all
  // counting points of the pass; a table built earlier for the same inputs
  // is the same numbers.
  if (tables) {
    const QuenchingTables::Key key = quenching_key(st, XKB);
    for (int K = 1; K <= tables->count; ++K)
      if (tables->key(K) == key && same_grid(tables->EB, st.EB, st.NCAN)) {
        out.FE = tables->FE(K);
        return;
      }
  }
  FJON(st.NCAN, st.EB, out.XKB, st.quenching, st.R, st.H, st.RO, st.ZA, st.EJ, out.FE);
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

void compute_point(const RunState& st, const SourceData& src, int IP, PassResult& out) {
  const double S1 = src.SCOUNT(1, IP), S2 = src.SCOUNT(2, IP), S3 = src.SCOUNT(3, IP),
               S4 = src.SCOUNT(4, IP);
  // Quotients of single-precision rates, kept in double precision.
  const double TDCR1 = S4 / S1, TDCR2 = S4 / S2, TDCR3 = S4 / S3;
  const FitResult fit = FIT(st.NCAN, out.FE, st.SPEB, TDCR1, TDCR2, TDCR3, st.DEL);
  out.ITER(IP) = fit.search.ITER;
  out.ETA1M(IP) = fit.search.ETA1M;
  out.ETA2M(IP) = fit.search.ETA2M;
  out.ETA3M(IP) = fit.search.ETA3M;
  out.PHEL(IP) = fit.eff.PHEL;
  const PointActivity p = point_activity(src, IP, fit.eff.CED);
  out.A(IP) = p.A;
  out.ERRK(IP) = p.ERRK;
  out.DIFF(IP) = p.DIFF;
  out.EFFAB(IP) = fit.eff.CEAB;
  out.EFFBC(IP) = fit.eff.CEBC;
  out.EFFAC(IP) = fit.eff.CEAC;
  out.EFFT(IP) = fit.eff.CET;
  out.EFFD(IP) = fit.eff.CED;
}

void finish_pass(const RunState& st, const SourceData& src, PassResult& out) {
  const ActivityLine line = fit_activity_line(st.NP, out.A, src.TDCR);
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
  // Slot 6 is the kB of zero slope; 7 and 8 the ends of its uncertainty band.
  const PassResult &zero = sp.pass(6), &plus = sp.pass(7), &minus = sp.pass(8);
  SourceOutcome r;
  r.SKB = sp.KB(6);
  r.SACT = zero.ACT;
  const double half = (minus.ACT - plus.ACT) / 2.0;
  r.SSIGMA = std::sqrt(zero.SIGMA * zero.SIGMA + half * half);
  r.SIGMAK = std::fabs(sp.KB(8) - sp.KB(7)) / 2.0;
  return r;
}

namespace {

// The kB at relative slope SLOPEX, interpolated over the trial passes of
// the source; a negative kB is replaced by 0. Warnings go to `warnings`.
double interpolate(const RunState& st, SourcePasses& sp, double SLOPEX, RecordBuffer& warnings) {
  SlotD SLOPE;
  for (int K = 1; K < st.NKB; ++K) SLOPE(K) = sp.pass(K).SLOPE;
  return interpolated_kb(warnings, st.NKB, SLOPE, sp.KB, SLOPEX);
}

// The passes of a source come in three stages: the trial passes (slots 1
// to NKB - 1) are independent of each other; the pass at the kB of zero
// slope (slot NKB) needs the slopes of them all; the two passes at the ends
// of the kB uncertainty band (slots NKB + 1 and NKB + 2) need the
// uncertainty of the slope at slot NKB. Sources are independent.
constexpr int STAGES = 3;

struct Slots {
  int first = 0, last = 0;
  int count() const { return last - first + 1; }
};

Slots stage_slots(const RunState& st, int stage) {
  if (stage == 0) return {1, st.NKB - 1};
  if (stage == 1) return {st.NKB, st.NKB};
  return {st.NKB + 1, st.NKB + 2};
}

// Before the searches of a stage: the kB values that it takes from the
// stages before (with the interpolation warnings of their slots), then the
// quenching table of each of its passes.
void open_stage(const RunState& st, SourcePasses& sp, int stage, const QuenchingTables* tables) {
  const int NKB = st.NKB;
  if (stage == 1) sp.KB(NKB) = interpolate(st, sp, 0.0, sp.warnings(NKB));
  if (stage == 2) {
    int JJ = -1;
    for (int K = NKB + 1; K <= NKB + 2; ++K) {
      JJ = -JJ;
      const double SLOPEX = sp.pass(NKB).SIGAX * JJ;
      sp.KB(K) = interpolate(st, sp, SLOPEX, sp.warnings(K));
    }
  }
  const Slots s = stage_slots(st, stage);
  for (int K = s.first; K <= s.last; ++K) prepare_pass(st, sp.KB(K), sp.pass(K), tables);
}

// Search `index` of a stage: slot first + index / NP, point index % NP + 1.
void stage_search(const RunState& st, SourcePasses& sp, int stage, int index) {
  const Slots s = stage_slots(st, stage);
  compute_point(st, sp.src, index % st.NP + 1, sp.pass(s.first + index / st.NP));
}

// After the searches of a stage: the activity line of each of its passes.
void close_stage(const RunState& st, SourcePasses& sp, int stage) {
  const Slots s = stage_slots(st, stage);
  for (int K = s.first; K <= s.last; ++K) finish_pass(st, sp.src, sp.pass(K));
}

// The searches of all sources on a pool of threads, with no barrier between
// the stages: as soon as the last search of a stage of a source is done,
// the thread that did it closes the stage and opens the next one of that
// source, whose searches join the work. Ready work is taken last in, first
// out, so that a source goes through its stages while the trial passes of
// the other sources keep every thread busy. Every task writes only the
// results of its own pass and point, so the order in which they run
// changes nothing in the results.
class StagePool {
 public:
  StagePool(const RunState& st, const QuenchingTables* tables, Vec<SourcePasses, MAXS>& out,
            std::atomic<int>& searches, std::atomic<int>& passes)
      : st_(st), tables_(tables), out_(out), searches_(searches), passes_(passes), open_(st.NS) {
    // The first stage of every source is opened by the pool itself.
    for (int IS = st.NS; IS >= 1; --IS) ready_.push_back({IS, 0, -1});
  }

  // Takes tasks until every stage of every source is closed; `after_task`
  // runs after each task that this thread did.
  template <class AfterTask>
  void work(const AfterTask& after_task) {
    for (;;) {
      Task t;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return !ready_.empty() || open_ == 0; });
        if (ready_.empty()) return;  // nothing left open
        t = ready_.back();
        ready_.pop_back();
      }
      SourcePasses& sp = out_(t.IS);
      if (t.index < 0) {
        open_stage(st_, sp, t.stage, tables_);
        start(t.IS, t.stage);
      } else {
        stage_search(st_, sp, t.stage, t.index);
        searches_.fetch_add(1, std::memory_order_relaxed);
        bool last = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          last = --left_(t.IS) == 0;
        }
        if (last) finish(t.IS, t.stage);
      }
      after_task();
    }
  }

 private:
  struct Task {
    int IS = 0;
    int stage = 0;
    int index = -1;  // a search of the stage; -1: open the stage
  };

  // Makes the searches of an opened stage ready (or closes a stage that has
  // none).
  void start(int IS, int stage) {
    const int n = stage_slots(st_, stage).count() * st_.NP;
    if (n <= 0) {
      finish(IS, stage);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      left_(IS) = n;
      for (int i = n - 1; i >= 0; --i) ready_.push_back({IS, stage, i});
    }
    wake_.notify_all();
  }

  // Closes a stage whose searches are all done and opens the next one.
  void finish(int IS, int stage) {
    SourcePasses& sp = out_(IS);
    close_stage(st_, sp, stage);
    passes_.fetch_add(stage_slots(st_, stage).count(), std::memory_order_relaxed);
    if (stage + 1 < STAGES) {
      open_stage(st_, sp, stage + 1, tables_);
      start(IS, stage + 1);
      return;
    }
    bool all_closed = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_(IS) = 1;
      all_closed = --open_ == 0;
    }
    if (all_closed) wake_.notify_all();
    source_closed_.notify_all();
  }

 public:
  // Waits until every stage of source IS is closed, calling `tick` about
  // every tenth of a second meanwhile.
  template <class Tick>
  void wait_closed(int IS, const Tick& tick) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (closed_(IS) == 0) {
      if (!source_closed_.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return closed_(IS) != 0; })) {
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }

 private:

  const RunState& st_;
  const QuenchingTables* tables_;
  Vec<SourcePasses, MAXS>& out_;
  std::atomic<int>& searches_;
  std::atomic<int>& passes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable source_closed_;
  Vec<int, MAXS> closed_;    // 1 once every stage of the source is closed
  std::vector<Task> ready_;  // taken from the back
  Vec<int, MAXS> left_;      // searches of the open stage of each source not yet done
  int open_;                 // sources with a stage not yet closed
};

}  // namespace

void analyse_sources(const RunState& caller_state, int threads, Vec<SourcePasses, MAXS>& out,
                     const ProgressFn& progress, const SourceReadyFn& ready) {
  // The computation reads its own copy of the run state, so that the caller
  // may print (and so change its run state) while later sources are computed.
  const auto copy = std::make_unique<const RunState>(caller_state);
  const RunState& st = *copy;
  const int NS = st.NS, NP = st.NP, NKB = st.NKB;
  // Counted by every thread; only the calling thread reports.
  std::atomic<int> searches{0};
  std::atomic<int> passes{0};
  PassProgress done;
  done.sources = NS;
  done.passes_total = NS * (NKB + 2);
  done.searches_total = done.passes_total * NP;
  const auto report = [&] {
    if (!progress) return;
    done.searches_done = searches.load(std::memory_order_relaxed);
    done.passes_done = passes.load(std::memory_order_relaxed);
    progress(done);
  };
  for (int IS = 1; IS <= NS; ++IS) {
    load_source(st, IS, out(IS).src);
    out(IS).KB = st.KB;
    for (int K = 1; K <= MAXKB; ++K) out(IS).warnings(K).clear();
  }
  // The trial passes of every source read the same tables.
  const auto tables = trial_quenching_tables(st);

  if (threads <= 1) {  // in order, in the calling thread
    for (int IS = 1; IS <= NS; ++IS) {
      SourcePasses& sp = out(IS);
      for (int stage = 0; stage < STAGES; ++stage) {
        open_stage(st, sp, stage, tables.get());
        const int n = stage_slots(st, stage).count() * NP;
        for (int i = 0; i < n; ++i) {
          stage_search(st, sp, stage, i);
          searches.fetch_add(1, std::memory_order_relaxed);
          report();
        }
        close_stage(st, sp, stage);
        passes.fetch_add(stage_slots(st, stage).count(), std::memory_order_relaxed);
        report();
      }
      if (ready) ready(IS);
    }
    return;
  }

  // More threads than searches would only wait.
  const int workers = std::min(threads, std::max(1, done.searches_total));
  StagePool pool(st, tables.get(), out, searches, passes);
  std::vector<std::thread> helpers;
  // With a reader of the results, all `workers` threads of the pool compute
  // and the calling thread hands each source on as soon as it is complete;
  // otherwise the calling thread is one of the workers.
  const int started = ready ? workers : workers - 1;
  helpers.reserve(static_cast<std::size_t>(started));
  for (int t = 0; t < started; ++t) {
    try {
      helpers.emplace_back([&pool] { ending_for_lack_of_memory([&pool] { pool.work([] {}); }); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running finish the work
    }
  }
  const auto join_all = [&helpers] {
    for (auto& h : helpers) h.join();
  };
  if (!ready || helpers.empty()) {
    pool.work(report);
    join_all();
    if (ready)
      for (int IS = 1; IS <= NS; ++IS) ready(IS);
    report();
    return;
  }
  try {
    for (int IS = 1; IS <= NS; ++IS) {
      pool.wait_closed(IS, report);
      ready(IS);
    }
  } catch (...) {
    join_all();  // the pool runs to its end; no thread outlives the call
    throw;
  }
  join_all();
  report();
}

}  // namespace zeplix
