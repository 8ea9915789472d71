#include "budget/monte_carlo.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

namespace zeplix {

namespace {

// SplitMix64 (Steele, Lea and Flood): decorrelates neighbouring seeds and
// draw indices before they seed the generator.
std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

std::mt19937_64 draw_generator(std::uint64_t seed, std::uint64_t index) {
  const std::uint64_t a = splitmix(seed), b = splitmix(a ^ splitmix(index + 1));
  std::seed_seq seq{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32),
                    static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32)};
  return std::mt19937_64(seq);
}

double normal(std::mt19937_64& g) { return std::normal_distribution<double>(0.0, 1.0)(g); }

double uniform(std::mt19937_64& g) { return std::uniform_real_distribution<double>(0.0, 1.0)(g); }

double student_t(std::mt19937_64& g, double nu) { return std::student_t_distribution<double>(nu)(g); }

double poisson(std::mt19937_64& g, double mean) {
  if (!(mean > 0)) return 0;
  // Beyond what a counter registers in a run the standard library's law
  // runs on without bound (its result no longer fits its integer type):
  // there the normal law of the same mean and variance stands for it, to
  // a relative 1e-6 of its standard deviation, in one deviate.
  if (!(mean <= POISSON_EXACT_MEAN)) return std::isfinite(mean) ? mean + std::sqrt(mean) * normal(g) : mean;
  // The standard library's Poisson law calls lgamma, which POSIX does not
  // require to be thread-safe (the C library writes the global signgam):
  // the draws of several threads take it one at a time. Each draws from
  // its own generator, so the values are the same.
  static std::mutex lgamma_is_not_thread_safe;
  const std::lock_guard<std::mutex> lock(lgamma_is_not_thread_safe);
  return static_cast<double>(std::poisson_distribution<long long>(mean)(g));
}

std::vector<double> run_draws(int draws, std::uint64_t seed, int threads, const DrawModel& model) {
  return run_draws_per_thread(draws, seed, threads, [&model] { return model; });
}

std::vector<double> run_draws_per_thread(int draws, std::uint64_t seed, int threads,
                                         const std::function<DrawModel()>& make_model, long long first) {
  return parallel_values(static_cast<std::size_t>(std::max(draws, 0)), threads, [&make_model, seed, first]() -> IndexedValue {
    DrawModel model = make_model();
    return [model = std::move(model), seed, first](std::size_t d) {
      std::mt19937_64 g = draw_generator(seed, static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(d));
      return model(g);
    };
  });
}

std::vector<double> parallel_values(std::size_t n, int threads, const std::function<IndexedValue()>& make_value) {
  std::vector<double> values(n);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    const IndexedValue value = make_value();
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) values[i] = value(i);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < std::min(static_cast<std::size_t>(std::max(threads, 1)), n); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that run finish the work
    }
  }
  work();
  for (auto& t : pool) t.join();
  return values;
}

McSummary summarise(std::vector<double> values, std::uint64_t seed, double p) {
  McSummary s;
  s.seed = seed;
  s.probability = p;
  const std::size_t all = values.size();
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
               values.end());
  s.failed = static_cast<int>(all - values.size());
  std::sort(values.begin(), values.end());
  const std::size_t M = values.size();
  s.draws = static_cast<int>(M);
  if (M == 0) return s;
  double sum = 0;
  for (const double v : values) sum += v;
  s.mean = sum / static_cast<double>(M);
  double s2 = 0;
  for (const double v : values) s2 += (v - s.mean) * (v - s.mean);
  s.uncertainty = M > 1 ? std::sqrt(s2 / static_cast<double>(M - 1)) : 0.0;
  s.mean_uncertainty = s.uncertainty / std::sqrt(static_cast<double>(M));
  s.uncertainty_uncertainty = M > 1 ? s.uncertainty / std::sqrt(2.0 * static_cast<double>(M - 1)) : 0.0;
  // GUM-S1 7.7.2: q = pM when that is an integer, else the integer part
  // of pM + 1/2; the shortest of the intervals [y_(r), y_(r+q)].
  const double pM = p * static_cast<double>(M);
  std::size_t q = static_cast<std::size_t>(pM == std::floor(pM) ? pM : std::floor(pM + 0.5));
  q = std::min(q, M - 1);
  std::size_t best = 0;
  for (std::size_t r = 1; r + q < M; ++r)
    if (values[r + q] - values[r] < values[best + q] - values[best]) best = r;
  s.low = values[best];
  s.high = values[best + q];
  // GUM-S1 7.7.1: the probabilistically symmetric interval [y_(r), y_(r+q)]
  // with r = (M - q)/2 when that is an integer, else the integer part of
  // (M - q + 1)/2 (1-based order statistics).
  const std::size_t r1 = std::max<std::size_t>(1, (M - q) % 2 == 0 ? (M - q) / 2 : (M - q + 1) / 2);
  s.symmetric_low = values[std::min(r1 - 1, M - 1)];
  s.symmetric_high = values[std::min(r1 - 1 + q, M - 1)];
  s.values = std::move(values);
  return s;
}

namespace {

// The standard deviation of the values over the square root of their
// number: the standard uncertainty of their mean (GUM-S1 7.9.4 e).
double spread_of_mean(const std::vector<double>& v) {
  const double h = static_cast<double>(v.size());
  double mean = 0;
  for (const double x : v) mean += x;
  mean /= h;
  double s2 = 0;
  for (const double x : v) s2 += (x - mean) * (x - mean);
  return std::sqrt(s2 / (h - 1)) / std::sqrt(h);
}

}  // namespace

AdaptiveRun run_adaptive(const BatchDraws& batch, const AdaptiveSettings& settings) {
  AdaptiveRun run;
  AdaptiveOutcome& o = run.outcome;
  o.tolerance = settings.tolerance;
  o.stated = settings.stated;
  o.batch_size = settings.batch;
  std::vector<double> means, uncertainties, lows, highs;
  // Capped: at most max_draws / M batches.
  for (long long first = 0; first + settings.batch <= std::max<long long>(settings.max_draws, settings.batch);
       first += settings.batch) {
    std::vector<double> values = batch(first, settings.batch);
    run.draws.insert(run.draws.end(), values.begin(), values.end());
    const McSummary s = summarise(std::move(values), 0, settings.probability);
    ++o.batches;
    if (s.draws < 2) continue;  // a batch without a result adds nothing to the spread
    means.push_back(s.mean);
    uncertainties.push_back(s.uncertainty);
    lows.push_back(s.low);
    highs.push_back(s.high);
    if (means.size() < 2) continue;
    o.mean_spread = 2 * spread_of_mean(means);
    o.uncertainty_spread = 2 * spread_of_mean(uncertainties);
    o.low_spread = 2 * spread_of_mean(lows);
    o.high_spread = 2 * spread_of_mean(highs);
    const double d = settings.tolerance;
    o.stabilised = (settings.ends_only || (o.mean_spread <= d && o.uncertainty_spread <= d)) && o.low_spread <= d &&
                   o.high_spread <= d;
    if (o.stabilised) break;
  }
  return run;
}

}  // namespace zeplix
