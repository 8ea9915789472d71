#include "driver/analyse.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/out_of_memory.hpp"

namespace zeplix {

namespace {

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

// What every task of one analysis reads, and the counts that they add to.
struct Run {
  const RunParameters& p;
  const EfficiencyModel& model;
  const MeasurementSet& set;
  const AnalysisOptions& options;
  const TrialModels* trial;
  RunOutcome& out;
  // The model at the kB of each slot of each source, made when its stage
  // opens and read by that stage's searches.
  Mat<std::shared_ptr<const ModelAtKb>, MAXKB, MAXS> at;
  std::atomic<int> searches{0}, passes{0};
  std::atomic<int> newton{0}, fallbacks{0};

  Slots stage_slots(int stage) const {
    if (stage == 0) return {1, p.NKB - 1};
    if (stage == 1) return {p.NKB, p.NKB};
    return {p.NKB + 1, p.NKB + 2};
  }
  int stage_searches(int stage) const { return stage_slots(stage).count() * set.NP; }
};

// The kB at relative slope SLOPEX, interpolated over the trial passes of
// the source; a negative kB is replaced by 0. Warnings go to `warnings`.
double interpolate(int NKB, SourcePasses& sp, double SLOPEX, RecordBuffer& warnings) {
  SlotD SLOPE;
  for (int K = 1; K < NKB; ++K) SLOPE(K) = sp.pass(K).SLOPE;
  return interpolated_kb(warnings, NKB, SLOPE, sp.KB, SLOPEX);
}

// Before the searches of a stage: the kB values that it takes from the
// stages before (with the interpolation warnings of their slots), then the
// model at the kB of each of its passes.
void open_stage(Run& run, SourcePasses& sp, int stage) {
  const int NKB = run.p.NKB;
  if (stage == 1) sp.KB(NKB) = interpolate(NKB, sp, 0.0, sp.warnings(NKB));
  if (stage == 2) {
    int JJ = -1;
    for (int K = NKB + 1; K <= NKB + 2; ++K) {
      JJ = -JJ;
      const double SLOPEX = sp.pass(NKB).SIGAX * JJ;
      sp.KB(K) = interpolate(NKB, sp, SLOPEX, sp.warnings(K));
    }
  }
  const Slots s = run.stage_slots(stage);
  for (int K = s.first; K <= s.last; ++K) {
    sp.pass(K).XKB = sp.KB(K);
    run.at(K, sp.src.IS) = model_at(run.model, sp.KB(K), run.trial);
  }
}

// Search `index` of a stage: slot first + index / NP, point index % NP + 1.
void stage_search(Run& run, SourcePasses& sp, int stage, int index) {
  const int K = run.stage_slots(stage).first + index / run.set.NP, IP = index % run.set.NP + 1;
  PassResult& pass = sp.pass(K);
  const ModelAtKb& M = *run.at(K, sp.src.IS);
  if (!run.options.nominal) {
    compute_point(M, run.p.DEL, sp.src, IP, pass);
  } else {
    const PassResult& n = run.options.nominal->sources(sp.src.IS).pass(K);
    const StartedSearch s =
        compute_point_from(M, run.p.DEL, sp.src, IP, {n.ETA1M(IP), n.ETA2M(IP), n.ETA3M(IP)}, run.options.search, pass);
    if (s.newton) run.newton.fetch_add(1, std::memory_order_relaxed);
    if (s.fallback) run.fallbacks.fetch_add(1, std::memory_order_relaxed);
  }
  run.searches.fetch_add(1, std::memory_order_relaxed);
}

// After the searches of a stage: the activity line of each of its passes.
void close_stage(Run& run, SourcePasses& sp, int stage) {
  const Slots s = run.stage_slots(stage);
  for (int K = s.first; K <= s.last; ++K) finish_pass(run.set.NP, sp.src, sp.pass(K));
  run.passes.fetch_add(s.count(), std::memory_order_relaxed);
}

// Once every pass of source IS is computed: the activity line of each slot
// and the source's outcome, as the final results read them.
void summarise_source(RunOutcome& out, int IS) {
  const SourcePasses& sp = out.sources(IS);
  SourceSummary& s = out.summary;
  for (int K = 1; K <= out.NKB + 2; ++K) {
    const PassResult& pass = sp.pass(K);
    s.ACT(K, IS) = pass.ACT;
    s.SIGMA(K, IS) = pass.SIGMA;
    s.SIGAX(K, IS) = pass.SIGAX;
    s.AQ(K, IS) = pass.AX;
  }
  const SourceOutcome r = source_outcome(sp);
  s.SKB(IS) = r.SKB;
  s.SIGMAK(IS) = r.SIGMAK;
  s.SACT(IS) = r.SACT;
  s.SSIGMA(IS) = r.SSIGMA;
  s.TDCRM(IS) = sp.src.TDCRM;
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
  explicit StagePool(Run& run) : run_(run), open_(run.set.NS) {
    // The first stage of every source is opened by the pool itself.
    for (int IS = run.set.NS; IS >= 1; --IS) ready_.push_back({IS, 0, -1});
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
      SourcePasses& sp = run_.out.sources(t.IS);
      if (t.index < 0) {
        open_stage(run_, sp, t.stage);
        start(t.IS, t.stage);
      } else {
        stage_search(run_, sp, t.stage, t.index);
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
  struct Task {
    int IS = 0;
    int stage = 0;
    int index = -1;  // a search of the stage; -1: open the stage
  };

  // Makes the searches of an opened stage ready (or closes a stage that has
  // none).
  void start(int IS, int stage) {
    const int n = run_.stage_searches(stage);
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
    SourcePasses& sp = run_.out.sources(IS);
    close_stage(run_, sp, stage);
    if (stage + 1 < STAGES) {
      open_stage(run_, sp, stage + 1);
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

  Run& run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable source_closed_;
  Vec<int, MAXS> closed_;    // 1 once every stage of the source is closed
  std::vector<Task> ready_;  // taken from the back
  Vec<int, MAXS> left_;      // searches of the open stage of each source not yet done
  int open_;                 // sources with a stage not yet closed
};

// Every pass of every source, on the threads the options ask for; the
// calling thread summarises each source and hands it to `ready` in order.
void run_passes(Run& run) {
  const AnalysisOptions& o = run.options;
  const int NS = run.set.NS;
  PassProgress done;
  done.sources = NS;
  done.passes_total = NS * (run.p.NKB + 2);
  done.searches_total = done.passes_total * run.set.NP;
  // Counted by every thread; only the calling thread reports.
  const auto report = [&] {
    if (!o.progress) return;
    done.searches_done = run.searches.load(std::memory_order_relaxed);
    done.passes_done = run.passes.load(std::memory_order_relaxed);
    o.progress(done);
  };
  const auto hand_on = [&](int IS) {
    summarise_source(run.out, IS);
    if (o.ready) o.ready(IS);
  };

  if (o.threads <= 1) {  // in order, in the calling thread
    for (int IS = 1; IS <= NS; ++IS) {
      SourcePasses& sp = run.out.sources(IS);
      for (int stage = 0; stage < STAGES; ++stage) {
        open_stage(run, sp, stage);
        const int n = run.stage_searches(stage);
        for (int i = 0; i < n; ++i) {
          stage_search(run, sp, stage, i);
          report();
        }
        close_stage(run, sp, stage);
        report();
      }
      hand_on(IS);
    }
    return;
  }

  // More threads than searches would only wait.
  const int workers = std::min(o.threads, std::max(1, done.searches_total));
  StagePool pool(run);
  std::vector<std::thread> helpers;
  // With a reader of the results, all `workers` threads of the pool compute
  // and the calling thread hands each source on as soon as it is complete;
  // otherwise the calling thread is one of the workers.
  const bool reader = static_cast<bool>(o.ready);
  const int started = reader ? workers : workers - 1;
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
  if (!reader || helpers.empty()) {
    pool.work(report);
    join_all();
    for (int IS = 1; IS <= NS; ++IS) hand_on(IS);
    report();
    return;
  }
  try {
    for (int IS = 1; IS <= NS; ++IS) {
      pool.wait_closed(IS, report);
      hand_on(IS);
    }
  } catch (...) {
    join_all();  // the pool runs to its end; no thread outlives the call
    throw;
  }
  join_all();
  report();
}

void start_outcome(const RunParameters& p, const MeasurementSet& set, bool given_kb, RunOutcome& out) {
  out.NS = set.NS;
  out.NP = set.NP;
  out.NKB = p.NKB;
  out.given_kb = given_kb;
  out.solution = {};
  out.conclusions = {};
  out.newton_searches = out.newton_fallbacks = 0;
  for (int IS = 1; IS <= set.NS; ++IS) {
    SourcePasses& sp = out.sources(IS);
    load_source(set, IS, sp.src);
    sp.KB = p.KB;
    sp.NKB = p.NKB;
    for (int K = 1; K <= MAXKB; ++K) sp.warnings(K).clear();
  }
}

}  // namespace

BirksPoissonModel legacy_model(const RunParameters& p, const SpectrumGrid& g) {
  return BirksPoissonModel(p.NCAN, g.EB, g.SPEB, Scintillator{p.R, p.H, p.RO, p.ZA, p.EJ}, p.quenching);
}

void analyse(const RunParameters& p, const EfficiencyModel& model, const MeasurementSet& set,
             const AnalysisOptions& options, RunOutcome& out) {
  start_outcome(p, set, false, out);
  // The trial passes of every source read the same models.
  std::unique_ptr<const TrialModels> own;
  if (!options.trial || options.trial->model != &model) own = trial_models(p, model);
  auto run = std::make_unique<Run>(p, model, set, options, own ? own.get() : options.trial, out);
  run_passes(*run);
  out.newton_searches = run->newton.load();
  out.newton_fallbacks = run->fallbacks.load();
  out.solution = SETSOUR(set.NS, out.summary.SACT, out.summary.SSIGMA);
  out.conclusions = draw_conclusions(set.NS, out.summary.SKB, out.summary.ACT, out.summary.AQ);
}

std::unique_ptr<RunOutcome> analyse(const RunParameters& p, const EfficiencyModel& model,
                                    const MeasurementSet& set, const AnalysisOptions& options) {
  auto out = std::make_unique<RunOutcome>();
  analyse(p, model, set, options, *out);
  return out;
}

void analyse_at_kb(const RunParameters& p, const EfficiencyModel& model, const MeasurementSet& set,
                   double kb, double u, GivenKbActivity activity, RunOutcome& out) {
  start_outcome(p, set, true, out);
  const int NKB = p.NKB, NP = set.NP;
  // Every source is analysed at the same three kB values: the model at each
  // (for the legacy model its quenching table) is made once, for all of
  // them (the model at a kB is the same numbers however often it is made).
  const double given[3] = {kb, kb + u, kb - u < 0 ? 0.0 : kb - u};
  std::unique_ptr<const ModelAtKb> made[3];
  const ModelAtKb* at[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < k; ++j)
      if (given[j] == given[k]) at[k] = at[j];
    if (!at[k]) {
      made[k] = model.at_kb(given[k]);
      at[k] = made[k].get();
    }
  }
  for (int IS = 1; IS <= set.NS; ++IS) {
    SourcePasses& sp = out.sources(IS);
    for (int k = 0; k < 3; ++k) sp.KB(NKB + k) = given[k];
    for (int K = NKB; K <= NKB + 2; ++K) {
      PassResult& pass = sp.pass(K);
      pass.XKB = sp.KB(K);
      const ModelAtKb* const M = at[K - NKB];
      for (int IP = 1; IP <= NP; ++IP) compute_point(*M, p.DEL, sp.src, IP, pass);
      if (activity == GivenKbActivity::activity_line) {
        finish_pass(NP, sp.src, pass);
        continue;
      }
      // The plain mean of the point activities, summed in point order, and
      // their scatter about it.
      double sum = 0;
      for (int IP = 1; IP <= NP; ++IP) sum += pass.A(IP);
      pass.ACT = sum / NP;
      double s2 = 0;
      for (int IP = 1; IP <= NP; ++IP) s2 += (pass.A(IP) - pass.ACT) * (pass.A(IP) - pass.ACT);
      pass.SIGMA = NP > 1 ? std::sqrt(s2 / (NP * (NP - 1.0))) : 0.0;
      pass.AX = pass.SIGAXK = pass.SLOPE = pass.SIGAX = 0;
    }
    summarise_source(out, IS);
  }
  out.solution = SETSOUR(set.NS, out.summary.SACT, out.summary.SSIGMA);
}

std::unique_ptr<RunOutcome> analyse_at_kb(const RunParameters& p, const EfficiencyModel& model,
                                          const MeasurementSet& set, double kb, double u,
                                          GivenKbActivity activity) {
  auto out = std::make_unique<RunOutcome>();
  analyse_at_kb(p, model, set, kb, u, activity, *out);
  return out;
}

}  // namespace zeplix
