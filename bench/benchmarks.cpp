// Benchmarks of the hot path of an activity run (not run by the tests):
//
//   exp_floor            the 3 x 500 exponentials of one evaluation of the
//                        model alone (our exponential, four at a time where
//                        the processor has AVX2 and FMA), on its arguments:
//                        the cost of one exponential, the floor of them all
//   efficiency_model     one EFFIC2 call on the 500-bin tritium grid
//   jacobian             one evaluation of Newton's Jacobian on that grid
//   jacobian_activity    the same with CED, as where a search is expected
//                        to converge
//   search               one figure-of-merit search (FIT) on a typical point
//   activity_run/T       the whole dialog of an activity run, in process, on
//                        a generated measurement of 12 sources x 30 points,
//                        with T threads (1, 2, 4 and one per hardware thread),
//                        its model's evaluations counted
//   program_run/T        the same run as a separate zeplix7 process, for its
//                        peak resident memory (its own, from wait4)
//   monte_carlo_draw     one Monte Carlo draw of the example on one thread:
//                        the budget command in process at two numbers of
//                        draws, the difference per draw, evaluations counted
//
// After the table it prints the figures that matter: each workload's time
// beside its exponential floor (the exponentials it computed, counted, times
// the cost of one), the speed-up and parallel efficiency of the whole run
// per thread count with the processor time, the peak memory, and the same
// as the README's table. Every figure is the minimum over the repetitions:
// on a shared machine the noise only ever adds time.
//
//   bench [--benchmark_filter=REGEX] [other Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/command_line.hpp"
#include "child_process.hpp"
#include "counting_model.hpp"
#include "detector/efficiency_model.hpp"
#include "numerics/exp.hpp"
#include "numerics/exp_avx2.hpp"
#include "paired.hpp"
#include "driver/driver.hpp"
#include "spectrum/spectrum.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zeplix;

// The tritium spectrum and the toluene cocktail of examples/DONNE.TAB, at
// the kB of the generated measurements (0.0105 cm/MeV).
struct TritiumGrid {
  int NCAN = 500;
  Grid EB, SPEB, FE;
  TritiumGrid() {
    const float NA = 1.0f, NM = 3.0f, EMAX = 18.591f;  // Z, A, keV
    const int ISIGNE = -1, IFORBN = 1;                 // beta minus, allowed shape
    const float R = 1.30f, H = 1.88f, RO = 0.87f, ZA = 0.5435f, EJ = 0.0625f;
    const double XKB = 0.0105;
    SPECTB(NA, NM, ISIGNE, EMAX, IFORBN, NCAN, EB, SPEB);
    FJON(NCAN, EB, XKB, R, H, RO, ZA, EJ, FE);
  }
};

const TritiumGrid& grid() {
  static const TritiumGrid g;
  return g;
}

// A counting point of the middle of an efficiency series: ETA0 = 2.5
// photoelectrons/keV over three slightly different tubes.
constexpr double ETA1 = 0.86, ETA2 = 0.80, ETA3 = 0.84;

void efficiency_model(benchmark::State& state) {
  const TritiumGrid& g = grid();
  double e1 = ETA1, e2 = ETA2, e3 = ETA3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e1);  // the inputs are not known to the compiler
    benchmark::DoNotOptimize(e2);
    benchmark::DoNotOptimize(e3);
    const Efficiencies e = EFFIC2(e1, e2, e3, g.NCAN, g.FE, g.SPEB);
    benchmark::DoNotOptimize(e.CED);
    benchmark::DoNotOptimize(e.PHEL);
  }
  state.counters["exp_per_call"] = 3.0 * g.NCAN;
}

// Our exponential on x[0 .. n), four at a time where the processor runs
// AVX2 and FMA (as the model does), and their sum.
__attribute__((target("avx2,fma"))) double exp_sum_avx2(const double* x, std::size_t n) {
  __m256d s = _mm256_setzero_pd();
  for (std::size_t i = 0; i + 4 <= n; i += 4) s = _mm256_add_pd(s, exp_portable_avx2(_mm256_loadu_pd(x + i)));
  alignas(32) double l[4];
  _mm256_store_pd(l, s);
  return (l[0] + l[1]) + (l[2] + l[3]);
}

double exp_sum(const std::vector<double>& x) {
  if (cpu_has_avx2_fma()) return exp_sum_avx2(x.data(), x.size());
  double sum = 0.0;
  for (const double v : x) sum += exp_portable(v);
  return sum;
}

void exp_floor(benchmark::State& state) {
  const TritiumGrid& g = grid();
  // The arguments of the model's exponentials, computed outside the timed
  // loop.
  std::vector<double> x;
  for (const double e : {ETA1, ETA2, ETA3})
    for (int i = 1; i <= g.NCAN; ++i) x.push_back(-(g.FE(i) * e) / 3.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(exp_sum(x));
  }
  state.counters["exp_per_call"] = static_cast<double>(x.size());
}

void jacobian(benchmark::State& state, EfficiencyParts parts) {
  const TritiumGrid& g = grid();
  double e1 = ETA1, e2 = ETA2, e3 = ETA3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e1);
    benchmark::DoNotOptimize(e2);
    benchmark::DoNotOptimize(e3);
    const EfficiencyJacobian j = efficiency_jacobian(e1, e2, e3, g.NCAN, g.FE, g.SPEB, parts);
    benchmark::DoNotOptimize(j.D_T1);
    benchmark::DoNotOptimize(j.CED);
  }
  state.counters["exp_per_call"] = 3.0 * g.NCAN;
}

void search(benchmark::State& state) {
  const TritiumGrid& g = grid();
  const Efficiencies e = EFFIC2(ETA1, ETA2, ETA3, g.NCAN, g.FE, g.SPEB);
  // The measured ratios T/AB, T/BC, T/AC of the point.
  const double TDCR1 = e.CET / e.CEAB, TDCR2 = e.CET / e.CEBC, TDCR3 = e.CET / e.CEAC;
  const double DEL = 1e-8;
  const BirksPoissonAtKb model(g.NCAN, g.FE, g.SPEB);
  int ITER = 0;
  for (auto _ : state) {
    const FitResult r = FIT(model, TDCR1, TDCR2, TDCR3, DEL);
    ITER = r.search.ITER;
    benchmark::DoNotOptimize(r.search.ETA1M);
  }
  state.counters["ITER"] = ITER;
}

// A generated measurement in a scratch directory that is the working
// directory of the in-process runs.
class Measurement {
 public:
  Measurement() : home_(fs::current_path()) {
    std::string t = (fs::temp_directory_path() / "zeplix-bench-XXXXXX").string();  // a private name
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + t);
    dir_ = t;
    fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples/DONNE.TAB", dir_ / "DONNE.TAB",
                  fs::copy_options::overwrite_existing);
    std::ifstream a(fs::path(ZEPLIX_SOURCE_DIR) / "examples/activity.answers");
    answers_.assign(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>());
    fs::current_path(dir_);
    ok_ = !answers_.empty() &&
          bench::run_child({ZEPLIX_GENERATOR, "--library", "DONNE.TAB", "--sources", "12", "--points", "30",
                            "--seed", "7"},
                           dir_.string(), "/dev/null", (dir_ / "generator.txt").string())
              .ok;
    // The example measurement, for the Monte Carlo.
    std::error_code ec;
    fs::create_directories(example(), ec);
    for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"})
      fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / f, example() / f,
                    fs::copy_options::overwrite_existing, ec);
  }
  ~Measurement() {
    std::error_code ec;
    fs::current_path(home_, ec);
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path example() const { return dir_ / "example"; }
  bool ok() const { return ok_; }
  const fs::path& dir() const { return dir_; }
  const std::string& answers() const { return answers_; }
  std::string answers_file() const {
    return (fs::path(ZEPLIX_SOURCE_DIR) / "examples/activity.answers").string();
  }

 private:
  fs::path home_, dir_;
  std::string answers_;
  bool ok_ = false;
};

Measurement* measurement = nullptr;

double process_cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Per thread count of activity_run: the smallest processor time of an
// iteration, and the exponentials of one.
std::map<int, double> cpu_of, exps_of;

void activity_run(benchmark::State& state, int threads) {
  if (!measurement || !measurement->ok()) {
    state.SkipWithError("no generated measurement");
    return;
  }
  bench::EvaluationCounts counts;
  RunOptions options;
  options.threads = threads;
  options.model = bench::counting_maker(counts);
  double cpu = 0;
  for (auto _ : state) {
    std::istringstream in(measurement->answers());
    std::ostringstream out, err;
    counts.clear();
    const double c0 = process_cpu();
    if (run_dialog(in, out, err, options) != 0) {
      state.SkipWithError("the run did not end with a stop");
      break;
    }
    cpu = process_cpu() - c0;
    benchmark::DoNotOptimize(out.str().size());
  }
  state.counters["threads"] = threads;
  state.counters["cpu_s"] = cpu;
  state.counters["exps"] = static_cast<double>(counts.exps());
  if (cpu > 0 && (cpu_of.count(threads) == 0 || cpu < cpu_of[threads])) cpu_of[threads] = cpu;
  exps_of[threads] = static_cast<double>(counts.exps());
}

// Peak memory of the program runs, MiB, by thread count, and the spawner's.
std::map<int, double> peak_mib;
double spawner_mib = 0;

void program_run(benchmark::State& state, int threads) {
  if (!measurement || !measurement->ok()) {
    state.SkipWithError("no generated measurement");
    return;
  }
  const std::vector<std::string> env{"ZEPLIX_THREADS=" + std::to_string(threads)};
  for (auto _ : state) {
    const bench::ChildUsage u = bench::run_child({ZEPLIX_BINARY}, measurement->dir().string(),
                                                 measurement->answers_file(),
                                                 (measurement->dir() / "console.program").string(), env);
    if (!u.ok) {
      state.SkipWithError("the program did not end with a stop");
      break;
    }
    state.SetIterationTime(u.wall);
    peak_mib[threads] = std::max(peak_mib[threads], u.peak_mib);
    spawner_mib = std::max(spawner_mib, u.spawner_mib);
  }
  state.counters["peak_MiB"] = peak_mib[threads];
  state.counters["threads"] = threads;
}

// The budget command of the example with a Monte Carlo of `draws` draws on
// one thread, in process, its model's evaluations counted.
bool monte_carlo_command(int draws, bench::EvaluationCounts& counts) {
  const fs::path ex = measurement->example();
  const std::string report = (ex / "mc.res").string();
  const std::string bg = (ex / "BACKGR.DAT").string(), src = (ex / "SOURCES.DAT").string(),
                    budget = (ex / "budget.toml").string(), lib = (ex / "DONNE.TAB").string(),
                    n = std::to_string(draws);
  const char* argv[] = {"zeplix7", "activity", "--library", lib.c_str(), "-n", "H-3", "-s", "1", "--background",
                        bg.c_str(), "--sources", src.c_str(), "--no-table", "--budget", budget.c_str(),
                        "--monte-carlo", n.c_str(), "--threads", "1", "--report", report.c_str()};
  CommandLineContext context;
  context.threads = 1;
  context.model = bench::counting_maker(counts);
  std::ostringstream out, err;
  return run_command_line(static_cast<int>(std::size(argv)), argv, out, err, context) == 0;
}

// One draw: the difference of two runs of the command (the nominal
// analysis and the GUM budget are the same in both), the smallest of each
// over the repetitions.
struct DrawFigures {
  double seconds = -1, exps = 0;
};
DrawFigures monte_carlo_draw(int repetitions) {
  DrawFigures f;
  if (!measurement || !measurement->ok()) return f;
  constexpr int FEW = 100, MANY = 500;
  double t[2] = {1e300, 1e300};
  long long e[2] = {0, 0};
  for (int r = 0; r < repetitions; ++r)
    for (int k = 0; k < 2; ++k) {
      bench::EvaluationCounts counts;
      const auto w0 = std::chrono::steady_clock::now();
      if (!monte_carlo_command(k == 0 ? FEW : MANY, counts)) return f;
      t[k] = std::min(t[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
      e[k] = counts.exps();
    }
  f.seconds = (t[1] - t[0]) / (MANY - FEW);
  f.exps = static_cast<double>(e[1] - e[0]) / (MANY - FEW);
  return f;
}

// The Monte Carlo of the example on every hardware thread as a separate
// process: its peak memory.
double monte_carlo_peak_mib(int threads) {
  if (!measurement || !measurement->ok()) return -1;
  const fs::path ex = measurement->example();
  const bench::ChildUsage u = bench::run_child(
      {ZEPLIX_BINARY, "activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources",
       "SOURCES.DAT", "--no-table", "--budget", "budget.toml", "--monte-carlo", "2000", "--threads",
       std::to_string(threads), "--report", (ex / "mc-peak.res").string()},
      ex.string(), "/dev/null", (ex / "mc-peak.txt").string());
  return u.ok ? u.peak_mib : -1;
}

// Shows the table as usual and keeps, per benchmark, the smallest real time
// per iteration in seconds.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      const std::string name = r.run_name.function_name;
      auto it = best.find(name);
      if (it == best.end() || t < it->second) best[name] = t;
    }
  }
  std::map<std::string, double> best;
};

std::string run_name(const char* what, int threads) {
  return std::string(what) + "/threads:" + std::to_string(threads);
}

std::string now_utc() {
  const std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

struct Figures {
  double exp_ns = -1;                    // one exponential
  double model = -1, jac = -1, search = -1;  // seconds of one call
  DrawFigures draw;
  double mc_peak = -1;
};

void print_figures(const Collector& c, const std::vector<int>& counts, Figures& f, double load_start) {
  const auto get = [&](const std::string& n) {
    const auto it = c.best.find(n);
    return it == c.best.end() ? -1.0 : it->second;
  };
  const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double floor = get("exp_floor");
  f.exp_ns = floor > 0 ? floor / (3.0 * grid().NCAN) * 1e9 : -1;
  f.model = get("efficiency_model");
  f.jac = get("jacobian");
  const double jac_activity = get("jacobian_activity");
  f.search = get("search");
  const double load_end = load_average();
  std::printf("\nFigures (%s; minimum over the repetitions; %d hardware threads; load average %.1f at the start, "
              "%.1f at the end, the machine shared with other work)\n",
              now_utc().c_str(), hw, load_start, load_end);
  if (f.exp_ns <= 0) return;
  std::printf("  one exponential (%s): %.3f ns; the exp floor of a workload is the exponentials it computed "
              "(its model's evaluations counted, 3 per bin each) times that\n",
              cpu_has_avx2_fma() ? "four at a time, AVX2 and FMA" : "portable", f.exp_ns);
  const double per_eval = 3.0 * grid().NCAN * f.exp_ns * 1e-9;
  if (f.model > 0)
    std::printf("  efficiency model, 500 bins: %.2f us, its floor %.2f us: %.2f x\n", f.model * 1e6, per_eval * 1e6,
                f.model / per_eval);
  if (f.jac > 0)
    std::printf("  Newton's evaluation (efficiencies and 9 derivatives): %.2f us, its floor %.2f us: %.2f x\n",
                f.jac * 1e6, per_eval * 1e6, f.jac / per_eval);
  if (jac_activity > 0)
    std::printf("  the same with CED (where a search is expected to converge): %.2f us: %.2f x\n",
                jac_activity * 1e6, jac_activity / per_eval);
  if (f.search > 0) std::printf("  one search (the simplex): %.0f us\n", f.search * 1e6);
  const double t1 = get(run_name("activity_run", 1));
  if (t1 > 0 && exps_of.count(1)) {
    const double fl = exps_of[1] * f.exp_ns * 1e-9;
    std::printf("  activity run, 12 sources x 30 points, one thread: %.3f s (processor %.3f s), %.1f M exps, "
                "floor %.3f s: %.2f x its floor\n",
                t1, cpu_of[1], exps_of[1] * 1e-6, fl, t1 / fl);
    std::printf("    threads   seconds   processor s   speed-up   parallel efficiency T1 / (n Tn)\n");
    for (const int n : counts) {
      const double tn = get(run_name("activity_run", n));
      if (tn <= 0) continue;
      std::printf("    %7d   %7.3f   %11.3f   %8.2f   %8.2f\n", n, tn, cpu_of[n], t1 / tn, t1 / (n * tn));
    }
  }
  if (f.draw.seconds > 0) {
    const double fl = f.draw.exps * f.exp_ns * 1e-9;
    std::printf("  one Monte Carlo draw of the example, one thread: %.3f ms, %.0f exps, floor %.3f ms: %.2f x its "
                "floor\n",
                f.draw.seconds * 1e3, f.draw.exps, fl * 1e3, f.draw.seconds / fl);
  }
  for (const auto& [n, mib] : peak_mib)
    std::printf("  peak resident memory of the program (its own, from wait4), 12 x 30 on %d thread%s: %.1f MiB\n", n,
                n == 1 ? "" : "s", mib);
  if (f.mc_peak > 0)
    std::printf("  peak resident memory of the Monte Carlo of the example (2000 draws, %d threads): %.1f MiB\n", hw,
                f.mc_peak);
  if (spawner_mib > 0) std::printf("  (the spawner that starts them: %.1f MiB; a figure below it could not be told)\n",
                                   spawner_mib);

  // The same in the README's table.
  std::printf("\nREADME table (%s, load average %.1f to %.1f on %d hardware threads):\n\n", now_utc().c_str(),
              load_start, load_end, hw);
  std::printf("| workload | time | exponentials | exp floor | ratio |\n|---|---|---|---|---|\n");
  std::printf("| one exponential | %.3f ns | 1 | | |\n", f.exp_ns);
  if (f.model > 0)
    std::printf("| efficiency model, 500 bins | %.2f µs | 1500 | %.2f µs | %.2f |\n", f.model * 1e6, per_eval * 1e6,
                f.model / per_eval);
  if (f.jac > 0)
    std::printf("| Newton's evaluation with its 9 derivatives | %.2f µs | 1500 | %.2f µs | %.2f |\n", f.jac * 1e6,
                per_eval * 1e6, f.jac / per_eval);
  if (t1 > 0 && exps_of.count(1)) {
    const double fl = exps_of[1] * f.exp_ns * 1e-9;
    std::printf("| 12 x 30 activity run, one thread | %.3f s (processor %.3f s) | %.1f M | %.3f s | %.2f |\n", t1,
                cpu_of[1], exps_of[1] * 1e-6, fl, t1 / fl);
    const double tn = get(run_name("activity_run", hw));
    if (tn > 0)
      std::printf("| the same on %d threads | %.3f s (processor %.3f s) | | | parallel efficiency %.2f |\n", hw, tn,
                  cpu_of[hw], t1 / (hw * tn));
  }
  if (f.draw.seconds > 0) {
    const double fl = f.draw.exps * f.exp_ns * 1e-9;
    std::printf("| one Monte Carlo draw of the example, one thread | %.3f ms | %.0f | %.3f ms | %.2f |\n",
                f.draw.seconds * 1e3, f.draw.exps, fl * 1e3, f.draw.seconds / fl);
  }
  std::printf("\n| peak resident memory (the program's own) | MiB |\n|---|---|\n");
  for (const auto& [n, mib] : peak_mib) std::printf("| 12 x 30 activity run, %d thread%s | %.1f |\n", n, n == 1 ? "" : "s", mib);
  if (f.mc_peak > 0) std::printf("| Monte Carlo of the example, 2000 draws, %d threads | %.1f |\n", hw, f.mc_peak);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const double load_start = load_average();

  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::set<int> unique{1, 2, 4, hardware};
  const std::vector<int> counts(unique.begin(), unique.end());

  benchmark::RegisterBenchmark("exp_floor", exp_floor)->Repetitions(5)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("efficiency_model", efficiency_model)
      ->Repetitions(5)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("jacobian", jacobian, EfficiencyParts::ratios)
      ->Repetitions(5)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("jacobian_activity", jacobian, EfficiencyParts::activity)
      ->Repetitions(5)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("search", search)->Repetitions(3)->Unit(benchmark::kMicrosecond);
  for (const int n : counts)
    benchmark::RegisterBenchmark(run_name("activity_run", n).c_str(), activity_run, n)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  for (const int n : std::set<int>{1, hardware})
    benchmark::RegisterBenchmark(run_name("program_run", n).c_str(), program_run, n)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

  Measurement m;
  measurement = &m;
  if (!m.ok()) std::fprintf(stderr, "bench: the measurement could not be generated\n");
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  Figures figures;
  figures.draw = monte_carlo_draw(3);
  figures.mc_peak = monte_carlo_peak_mib(hardware);
  print_figures(collector, counts, figures, load_start);

  // The paired figures (ZEPLIX_BENCH_PAIRS pairs each, 0 for none).
  const char* pairs = std::getenv("ZEPLIX_BENCH_PAIRS");
  zeplix::bench::PairedSettings ps;
  ps.pairs = pairs ? std::atoi(pairs) : 5;
  if (const char* ref = std::getenv("ZEPLIX_BENCH_REFERENCE")) ps.reference = ref;
  if (ps.pairs > 0 && m.ok()) {
    ps.program = ZEPLIX_BINARY;
    ps.measurement = m.dir().string();
    ps.answers = m.answers_file();
    ps.examples = m.example().string();
    zeplix::bench::run_paired_benchmarks(ps);
  }
  measurement = nullptr;
  return 0;
}
