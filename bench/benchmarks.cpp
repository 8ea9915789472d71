// Benchmarks of the hot path of an activity run (not run by the tests):
//
//   efficiency_model     one EFFIC2 call on the 500-bin tritium grid
//   exp_floor            the 3 x 500 std::exp calls of that call alone, on
//                        the same arguments: the floor of the model's cost
//   search               one figure-of-merit search (FIT) on a typical point
//   activity_run/T       the whole dialog of an activity run, in process, on
//                        a generated measurement of 12 sources x 30 points,
//                        with T threads (1, 2, 4 and one per hardware thread)
//   program_run/T        the same run as a separate zeplix7 process with T =
//                        one per hardware thread, for its peak resident memory
//
// After the table it prints the figures that matter: the model's cost in
// exponentials, the speed-up and parallel efficiency of the whole run per
// thread count, and the peak memory. Every figure is the minimum over the
// repetitions: on a shared machine the noise only ever adds time.
//
//   bench [--benchmark_filter=REGEX] [other Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "detector/efficiency_model.hpp"
#include "paired.hpp"
#include "driver/driver.hpp"
#include "spectrum/spectrum.hpp"

extern char** environ;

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

void exp_floor(benchmark::State& state) {
  const TritiumGrid& g = grid();
  // The arguments of the model's exponentials, in its order, computed
  // outside the timed loop.
  std::vector<double> x;
  for (int i = 1; i <= g.NCAN; ++i)
    for (const double e : {ETA1, ETA2, ETA3}) x.push_back(-(g.FE(i) * e) / 3.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    double sum = 0.0;
    for (const double v : x) sum += std::exp(v);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["exp_per_call"] = static_cast<double>(x.size());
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
          spawn_and_wait({ZEPLIX_GENERATOR, "--library", "DONNE.TAB", "--sources", "12",
                          "--points", "30", "--seed", "7"},
                         "/dev/null", {}) == 0;
  }
  ~Measurement() {
    std::error_code ec;
    fs::current_path(home_, ec);
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const fs::path& dir() const { return dir_; }
  const std::string& answers() const { return answers_; }
  std::string answers_file() const {
    return (fs::path(ZEPLIX_SOURCE_DIR) / "examples/activity.answers").string();
  }

  // Runs argv (no shell) with standard input from `input` and standard
  // output and error to /dev/null, `env` added to the environment; returns
  // the exit status (-1 when it could not run) and the child's usage.
  static int spawn_and_wait(const std::vector<std::string>& argv, const std::string& input,
                            const std::vector<std::string>& env, rusage* usage = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings(env);
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
      if (errno != EINTR) return -1;
    }
    if (usage) *usage = ru;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path home_, dir_;
  std::string answers_;
  bool ok_ = false;
};

Measurement* measurement = nullptr;

void activity_run(benchmark::State& state, int threads) {
  if (!measurement || !measurement->ok()) {
    state.SkipWithError("no generated measurement");
    return;
  }
  RunOptions options;
  options.threads = threads;
  for (auto _ : state) {
    std::istringstream in(measurement->answers());
    std::ostringstream out, err;
    if (run_dialog(in, out, err, options) != 0) {
      state.SkipWithError("the run did not end with a stop");
      break;
    }
    benchmark::DoNotOptimize(out.str().size());
  }
  state.counters["threads"] = threads;
}

double peak_rss_mb = 0;  // largest of the program runs

void program_run(benchmark::State& state, int threads) {
  if (!measurement || !measurement->ok()) {
    state.SkipWithError("no generated measurement");
    return;
  }
  const std::vector<std::string> env{"ZEPLIX_THREADS=" + std::to_string(threads)};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rusage ru{};
    const int status =
        Measurement::spawn_and_wait({ZEPLIX_BINARY}, measurement->answers_file(), env, &ru);
    const auto stop = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("the program did not end with a stop");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    peak_rss_mb = std::max(peak_rss_mb, static_cast<double>(ru.ru_maxrss) / 1024.0);  // KiB
  }
  state.counters["peak_RSS_MB"] = peak_rss_mb;
  state.counters["threads"] = threads;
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

void print_figures(const Collector& c, const std::vector<int>& counts) {
  const auto get = [&](const std::string& n) {
    const auto it = c.best.find(n);
    return it == c.best.end() ? -1.0 : it->second;
  };
  std::printf("\nFigures (minimum over the repetitions, %u hardware threads)\n",
              std::thread::hardware_concurrency());
  const double model = get("efficiency_model"), floor = get("exp_floor");
  if (model > 0 && floor > 0)
    std::printf("  efficiency model %.2f us, its %d exponentials %.2f us: ratio %.3f\n",
                model * 1e6, 3 * grid().NCAN, floor * 1e6, model / floor);
  if (get("search") > 0) std::printf("  one search %.0f us\n", get("search") * 1e6);
  const double t1 = get(run_name("activity_run", 1));
  if (t1 > 0) {
    std::printf("  activity run, 12 sources x 30 points:\n");
    std::printf("    threads   seconds   speed-up   parallel efficiency\n");
    for (const int n : counts) {
      const double tn = get(run_name("activity_run", n));
      if (tn <= 0) continue;
      std::printf("    %7d   %7.3f   %8.2f   %19.2f\n", n, tn, t1 / tn, t1 / tn / n);
    }
  }
  if (peak_rss_mb > 0)
    std::printf("  peak resident memory of the program run: %.1f MB\n", peak_rss_mb);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::set<int> unique{1, 2, 4, hardware};
  const std::vector<int> counts(unique.begin(), unique.end());

  benchmark::RegisterBenchmark("exp_floor", exp_floor)->Repetitions(5)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("efficiency_model", efficiency_model)
      ->Repetitions(5)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("search", search)->Repetitions(3)->Unit(benchmark::kMicrosecond);
  for (const int n : counts)
    benchmark::RegisterBenchmark(run_name("activity_run", n).c_str(), activity_run, n)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(run_name("program_run", hardware).c_str(), program_run, hardware)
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
  print_figures(collector, counts);

  // The paired figures (ZEPLIX_BENCH_PAIRS pairs each, 0 for none).
  const char* pairs = std::getenv("ZEPLIX_BENCH_PAIRS");
  zeplix::bench::PairedSettings ps;
  ps.pairs = pairs ? std::atoi(pairs) : 5;
  if (const char* ref = std::getenv("ZEPLIX_BENCH_REFERENCE")) ps.reference = ref;
  if (ps.pairs > 0 && m.ok()) {
    ps.program = ZEPLIX_BINARY;
    ps.measurement = m.dir().string();
    ps.answers = m.answers_file();
    const fs::path ex = m.dir() / "example";
    std::error_code ec;
    fs::create_directories(ex, ec);
    for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"})
      fs::copy_file(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / f, ex / f,
                    fs::copy_options::overwrite_existing, ec);
    ps.examples = ex.string();
    zeplix::bench::run_paired_benchmarks(ps);
  }
  measurement = nullptr;
  return 0;
}
