/*
 * Compares two ways of doing a piece of work by running them in turn, so that a drift in the
 * machine's load falls on both, and prints the median ratio with its extremes. Every measurement
 * becomes a Sample, from time_in_process for functions called in this thread or from time_program
 * for child processes. pair_up gathers the samples and their ratios, and print_pair prints them.
 * run_paired_benchmarks does the in-process pairs first, then the activity run and, when an
 * examples directory is set, the Monte Carlo; all of them work one after another, since a
 * concurrent run would disturb the timing.
 */
#include "paired.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "child_process.hpp"
#include "detector/detector.hpp"
#include "detector/efficiency_paths.hpp"
#include "numerics/exp.hpp"
#include "numerics/exp_avx2.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix::bench {

namespace {

namespace fs = std::filesystem;

// For work in this process the times are per call and peak_mib stays 0, which print_pair takes as
// the sign to print no memory line.
struct Sample {
  double wall = 0, cpu = 0;  // seconds
  double peak_mib = 0;       // a child's peak resident memory
  bool ok = false;
};

// The one-minute average, or -1 where the system gives none.
double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Counts the calling thread alone, so it suits work that starts no threads; programs get their
// processor time from run_child instead.
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// `f` run `n` times in this thread: wall and processor time per run.
Sample time_in_process(const std::function<void()>& f, int n) {
  // The clocks are read once around all n calls, so their resolution and cost are spread over n. n
  // must be positive, as both times are divided by it.
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = thread_cpu();
  for (int i = 0; i < n; ++i) f();
  Sample s;
  s.cpu = (thread_cpu() - c0) / n;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count() / n;
  s.ok = true;
  return s;
}

// argv run in `dir` (no shell) with standard input from `input` and
// standard output to `out`, standard error to /dev/null: wall time and the
// child's processor time (user + system) and peak memory.
Sample time_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& input, const std::string& out) {
  // No extra environment is passed here; a caller that needs a variable puts /usr/bin/env in front
  // of the program in argv.
  const ChildUsage u = run_child(argv, dir, input, out);
  Sample s;
  s.wall = u.wall;
  s.cpu = u.cpu;
  s.peak_mib = u.peak_mib;
  s.ok = u.ok;
  return s;
}

// Binary mode keeps the bytes as they are for the comparison of two builds. A file that cannot be
// opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works on a copy, since sorting the caller's vector would lose the order of the pairs. For 4, 1,
// 2, 3 it gives 0.5 * (2 + 3) = 2.5, and for an empty vector 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Pairs of a and b, interleaved, the order alternating; per pair the ratio
// a/b of the wall times and of the processor times (scaled by `scale`).
struct Paired {
  // a[i] and b[i] belong to the same pair, whichever of them ran first.
  std::vector<Sample> a, b;
  std::vector<double> wall_ratio, cpu_ratio;
  bool ok = true;
};

// Stops after the first pair with a failed run; that pair's samples and ratios are still stored,
// and ok tells the caller not to use them. `scale` multiplies both ratios but leaves the samples
// alone.
Paired pair_up(int pairs, const std::function<Sample()>& a, const std::function<Sample()>& b,
               double scale = 1.0) {
  Paired p;
  for (int i = 0; i < pairs && p.ok; ++i) {
    Sample x, y;
    // Three pairs run as a b, b a, a b, so neither side always gains or loses by going first.
    if (i % 2 == 0) {
      x = a();
      y = b();
    } else {
      y = b();
      x = a();
    }
    p.ok = x.ok && y.ok;
    p.a.push_back(x);
    p.b.push_back(y);
    p.wall_ratio.push_back(x.wall / y.wall * scale);
    p.cpu_ratio.push_back(x.cpu / y.cpu * scale);
  }
  return p;
}

// Ratios 1.9, 2.1 and 2.0 give "2.000 [1.900, 2.100]". The empty case is caught first because
// min_element would return the end iterator, which must not be dereferenced.
std::string spread(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f [%.3f, %.3f]", median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

// The pointer to member lets one helper pull out wall, processor or memory figures for median.
std::vector<double> field(const std::vector<Sample>& v, double Sample::*m) {
  std::vector<double> out;
  for (const Sample& s : v) out.push_back(s.*m);
  return out;
}

// With processor_ratio false the ratio of the processor times is left out
// (where the ratio is scaled, as the parallel efficiency, it means nothing).
void print_pair(const char* what, const char* a, const char* b, const Paired& p, const char* ratio,
                double unit, const char* unit_name, bool processor_ratio = true) {
  if (!p.ok) {
    std::printf("  %s: a run failed\n", what);
    return;
  }
  std::printf("  %s\n", what);
  // `unit` turns seconds into the printed unit, 1e6 for us. The medians of the two sides are taken
  // separately, so their quotient can differ from the median ratio below: walls 2, 4, 9 against 2,
  // 1, 3 have medians 4 and 2, but the ratios 1, 4, 3 have the median 3.
  std::printf("    %-28s wall %9.3f %s, processor %9.3f %s (medians)\n", a,
              median(field(p.a, &Sample::wall)) * unit, unit_name, median(field(p.a, &Sample::cpu)) * unit,
              unit_name);
  std::printf("    %-28s wall %9.3f %s, processor %9.3f %s\n", b, median(field(p.b, &Sample::wall)) * unit,
              unit_name, median(field(p.b, &Sample::cpu)) * unit, unit_name);
  if (processor_ratio)
    std::printf("    %s: wall %s, processor %s\n", ratio, spread(p.wall_ratio).c_str(),
                spread(p.cpu_ratio).c_str());
  else
    std::printf("    %s: %s\n", ratio, spread(p.wall_ratio).c_str());
  // front() needs at least one pair, so callers must ask for one or more.
  if (p.a.front().peak_mib > 0)
    std::printf("    peak memory of the program (its own, from wait4): %.1f MiB and %.1f MiB (medians)\n",
                median(field(p.a, &Sample::peak_mib)), median(field(p.b, &Sample::peak_mib)));
  std::fflush(stdout);  // each figure as soon as it is measured
}

// The tritium grid of the benchmarks and a typical counting point.
struct Tritium {
  int NCAN = 500;
  Grid EB, SPEB, FE;
  Tritium() {
    // SPECTB fills EB, which FJON then reads to fill FE, so the two calls must stay in this order.
    SPECTB(1.0f, 3.0f, -1, 18.591f, 1, NCAN, EB, SPEB);
    FJON(NCAN, EB, 0.0105, 1.30f, 1.88f, 0.87f, 0.5435f, 0.0625f, FE);
  }
};

// The model evaluated with the system exp, as before our own exponential:
// the reference of the in-process pairs.
Efficiencies effic2_system_exp(double E1, double E2, double E3, int N, const Grid& FE, const Grid& SPEB) {
  Efficiencies r;
  // The grids are indexed from 1 to N.
  for (int i = 1; i <= N; ++i) {
    const double PA = std::exp(-(FE(i) * E1) / 3.0), PB = std::exp(-(FE(i) * E2) / 3.0),
                 PC = std::exp(-(FE(i) * E3) / 3.0);
    const double PAB = PA * PB, PAC = PA * PC, PBC = PB * PC, PT = PAB * PC;
    // With PA, PB and PC as the chances that a tube stays silent, this is (1 - PA)(1 - PB)
    // multiplied out: both tubes respond. At 0.5 each it is 1 - (1 - 0.25) = 0.25.
    r.CEAB += (1.0 - ((PA + PB) - PAB)) * SPEB(i);
    r.CEBC += (1.0 - ((PB + PC) - PBC)) * SPEB(i);
    r.CEAC += (1.0 - ((PA + PC) - PAC)) * SPEB(i);
    // The triple coincidence (1 - PA)(1 - PB)(1 - PC) multiplied out, 0.125 at 0.5 each. The
    // parentheses fix the order of the floating-point operations; regrouping them can change the
    // last digits.
    r.CET += (1.0 - (((((PC - PAB) - PBC) - PAC) + PT) + (PA + PB))) * SPEB(i);
    // At least two of the three tubes respond: at 0.5 each, 1 - (0.75 - 2 * 0.125) = 0.5.
    r.CED += (1.0 - (((PAB - 2.0 * PT) + PBC) + PAC)) * SPEB(i);
  }
  return r;
}

// The target attribute allows AVX2 and FMA instructions in this function alone, so call it only
// after cpu_has_avx2_fma. It adds whole blocks of four, so the length must be a multiple of four,
// as 1500 = 375 * 4 is.
__attribute__((target("avx2,fma"))) double exp_avx2_sum(const std::vector<double>& x) {
  __m256d s = _mm256_setzero_pd();
  for (std::size_t i = 0; i + 4 <= x.size(); i += 4)
    s = _mm256_add_pd(s, exp_portable_avx2(_mm256_loadu_pd(&x[i])));
  // _mm256_store_pd needs an address aligned to 32 bytes.
  alignas(32) double l[4];
  _mm256_store_pd(l, s);
  return l[0] + l[1] + l[2] + l[3];
}

// Results are written here because the compiler must keep a volatile write, and with it the work
// being timed.
volatile double sink = 0;

void in_process(int pairs) {
  const Tritium g;
  const double E1 = 0.86, E2 = 0.80, E3 = 0.84;
  // The same arguments the model forms, 3 for each of 500 bins, computed beforehand so that only
  // the exponentials and their sum are timed.
  std::vector<double> x;
  for (int i = 1; i <= g.NCAN; ++i)
    for (const double e : {E1, E2, E3}) x.push_back(-(g.FE(i) * e) / 3.0);
  // Each sample averages 2000 calls, which for the bare exponentials makes 3 million of them.
  const int n = 2000;
  const auto system_exp = [&] {
    return time_in_process([&] {
      double s = 0;
      for (const double v : x) s += std::exp(v);
      sink = s;
    }, n);
  };
  const auto our_scalar = [&] {
    return time_in_process([&] {
      double s = 0;
      for (const double v : x) s += exp_portable(v);
      sink = s;
    }, n);
  };
  print_pair("the 1500 exponentials of one evaluation (12 x 30 grid point)", "std::exp", "exp_portable (scalar)",
             pair_up(pairs, system_exp, our_scalar), "std::exp / ours", 1e6, "us");
  if (cpu_has_avx2_fma()) {
    const auto our_vector = [&] { return time_in_process([&] { sink = exp_avx2_sum(x); }, n); };
    print_pair("the same, four at a time", "std::exp", "exp_portable (AVX2 + FMA)",
               pair_up(pairs, system_exp, our_vector), "std::exp / ours", 1e6, "us");
  }
  // The common yardstick of the next three pairs, measured afresh within each of them so that both
  // sides see the same load.
  const auto old_model = [&] {
    return time_in_process([&] { sink = effic2_system_exp(E1, E2, E3, g.NCAN, g.FE, g.SPEB).CED; }, n);
  };
  const auto model = [&] {
    return time_in_process([&] { sink = EFFIC2(E1, E2, E3, g.NCAN, g.FE, g.SPEB).CED; }, n);
  };
  const auto ratios = [&] {
    return time_in_process(
        [&] { sink = EFFIC2(E1, E2, E3, g.NCAN, g.FE, g.SPEB, EfficiencyParts::ratios).CET; }, n);
  };
  const auto jac = [&] {
    return time_in_process([&] { sink = efficiency_jacobian(E1, E2, E3, g.NCAN, g.FE, g.SPEB).D_T1; }, n);
  };
  print_pair("one evaluation of the model, 500 bins", "with std::exp, bin by bin", "EFFIC2",
             pair_up(pairs, old_model, model), "speed-up", 1e6, "us");
  print_pair("the search's evaluation (the four sums of the ratios)", "with std::exp, bin by bin",
             "EFFIC2 ratios", pair_up(pairs, old_model, ratios), "speed-up", 1e6, "us");
  // The ratio is still a over b, so a value below 1 means that the derivatives cost more than a
  // plain evaluation with std::exp.
  print_pair("Newton's evaluation, with the 9 derivatives", "with std::exp, bin by bin",
             "efficiency_jacobian", pair_up(pairs, old_model, jac), "cost ratio", 1e6, "us");
}

}  // namespace

void run_paired_benchmarks(const PairedSettings& s) {
  // hardware_concurrency may return 0 when the count is unknown; hw is a divisor below and must be
  // at least 1.
  const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("\nPaired figures: %d pairs each, interleaved, order alternating; median ratio [smallest, "
              "largest]\n",
              s.pairs);
  std::printf("  load average (1 min) at the start: %.1f on %d hardware threads\n", load_average(), hw);
  in_process(s.pairs);

  const fs::path dir = s.measurement;
  // Builds the callable that pair_up runs again and again. program, threads and tag are copied
  // because they are parameters of this outer lambda and are gone once it returns; s and dir
  // outlive the calls.
  const auto run = [&](const std::string& program, int threads, const std::string& tag) {
    return [&s, &dir, program, threads, tag] {
      // Each run writes its own report and console copy, kept for the comparison.
      const std::string env_threads = "ZEPLIX_THREADS=" + std::to_string(threads);
      const std::string out = (dir / ("console." + tag)).string();
      // Both sides use the same report name in the same directory, so an old report is cleared
      // before the run and the new one is renamed by tag after it. A later run with the same tag
      // replaces the earlier copy.
      fs::remove(dir / "CALC.RES");
      // env sets the variable and then becomes the program itself, so there is no further process
      // between the spawner and the program.
      Sample r = time_program({"/usr/bin/env", env_threads, program}, dir.string(), s.answers, out);
      std::error_code ec;
      fs::rename(dir / "CALC.RES", dir / ("CALC.RES." + tag), ec);
      return r;
    };
  };
  if (!s.reference.empty()) {
    const Paired p = pair_up(s.pairs, run(s.reference, 1, "reference"), run(s.program, 1, "this"));
    print_pair("the 12 x 30 activity run on one thread", "reference build", "this build", p,
               "speed-up (reference / this)", 1, "s");
    // The files compared are those of the last run of each side.
    const bool same = slurp(dir / "CALC.RES.reference") == slurp(dir / "CALC.RES.this") &&
                      slurp(dir / "console.reference") == slurp(dir / "console.this");
    std::printf("    report and console of the two builds: %s\n", same ? "byte-identical" : "DIFFERENT");
  } else {
    std::printf("  (set ZEPLIX_BENCH_REFERENCE to another build's zeplix7 to pair the runs with it)\n");
  }
  // Dividing by hw turns the speed-up into an efficiency: 8 s on one thread against 1.25 s on 8
  // gives 6.4 / 8 = 0.8.
  const Paired t = pair_up(s.pairs, run(s.program, 1, "one"), run(s.program, hw, "all"), 1.0 / hw);
  print_pair(("the 12 x 30 activity run, 1 thread against " + std::to_string(hw)).c_str(), "1 thread",
             (std::to_string(hw) + " threads").c_str(), t, "parallel efficiency T1 / (n Tn) of the wall times", 1,
             "s", false);
  if (t.ok) {
    std::vector<double> cpu;
    // Taken from the samples, not from cpu_ratio, which is scaled and the other way up. 8.4 s on
    // all threads against 8 s on one gives 1.05, so 5 % more processor time.
    for (std::size_t i = 0; i < t.a.size(); ++i) cpu.push_back(t.b[i].cpu / t.a[i].cpu);
    std::printf("    processor time of %d threads over that of 1: %s\n", hw, spread(cpu).c_str());
  }

  if (!s.examples.empty()) {
    // The reports and transcripts of these runs go to a private folder,
    // removed at the end: never a name in /tmp that another process could
    // guess or hold.
    const struct Scratch {
      fs::path path;
      Scratch() {
        std::string t = (fs::temp_directory_path() / "zeplix-bench-mc-XXXXXX").string();
        path = ::mkdtemp(t.data()) != nullptr ? fs::path(t) : fs::temp_directory_path();
      }
      ~Scratch() {
        std::error_code ec;
        // When mkdtemp fails, path is the shared temporary directory itself; without this test the
        // destructor would delete everything in it.
        if (path != fs::temp_directory_path()) fs::remove_all(path, ec);
      }
    } scratch;
    const std::string draws = std::to_string(s.mc_draws);
    // The data files are named relative to s.examples, the child's working directory, while report
    // and transcript go to the scratch folder. The inner lambda refers to scratch and draws, so it
    // must not be used outside this block.
    const auto mc = [&](const std::string& program, const std::string& tag) {
      return [&, program, tag] {
        return time_program({program, "activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                             "--sources", "SOURCES.DAT", "--no-table", "--budget", "budget.toml",
                             "--monte-carlo", draws, "--threads", std::to_string(hw), "--report",
                             (scratch.path / (tag + ".res")).string()},
                            s.examples, "/dev/null",
                            (scratch.path / (tag + ".txt")).string());
      };
    };
    // Half as many pairs as elsewhere, but at least one: 5 gives 2, and 1 gives 1.
    const int mc_pairs = std::max(1, s.pairs / 2);
    if (!s.reference.empty()) {
      print_pair(("the Monte Carlo of the example, " + draws + " draws, " + std::to_string(hw) + " threads").c_str(),
                 "reference build", "this build", pair_up(mc_pairs, mc(s.reference, "reference"), mc(s.program, "this")),
                 "speed-up (reference / this)", 1, "s");
    } else {
      // Paired with a run of the same work on one thread (draws / threads).
      const int one = std::max(1, s.mc_draws / hw);
      // One thread gets the share that each thread has on the other side: 2000 draws on 8 threads
      // are paired with 250 on one. The division rounds down, with one draw as the least.
      const auto mc_one = [&] {
        return time_program({s.program, "activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                             "--sources", "SOURCES.DAT", "--no-table", "--budget", "budget.toml",
                             "--monte-carlo", std::to_string(one), "--threads", "1", "--report",
                             (scratch.path / "one.res").string()},
                            s.examples, "/dev/null", (scratch.path / "one.txt").string());
      };
      // Only the wall ratio is expected near 1; the processor ratio grows towards the number of
      // threads, since the first side does about that many times the draws.
      print_pair(("the Monte Carlo of the example, " + draws + " draws on " + std::to_string(hw) +
                  " threads, against " + std::to_string(one) + " on one").c_str(),
                 (std::to_string(hw) + " threads").c_str(), "1 thread, draws / threads",
                 pair_up(mc_pairs, mc(s.program, "this"), mc_one), "ratio (near 1 when the threads scale)", 1, "s");
    }
  }
  std::printf("  load average (1 min) at the end: %.1f\n", load_average());
}

}  // namespace zeplix::bench
