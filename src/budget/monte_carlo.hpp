// Propagation of distributions by the Monte Carlo method (GUM Supplement 1):
// M draws of the model, the estimate (mean), its standard uncertainty
// (standard deviation of the draws) and the shortest 95 % coverage
// interval (GUM-S1 7.7.3).
//
// Draw d uses its own generator, seeded from (seed, d) only, so that the
// values are the same for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace zeplix {

// The generator of draw `index` for a run seeded with `seed`.
std::mt19937_64 draw_generator(std::uint64_t seed, std::uint64_t index);

// Evaluates model(generator of draw d) for d = 0 .. draws - 1 on `threads`
// threads; value d of the result is draw d's.
using DrawModel = std::function<double(std::mt19937_64&)>;
std::vector<double> run_draws(int draws, std::uint64_t seed, int threads, const DrawModel& model);
// The same with the model made once on each thread by `make_model`, for a
// model that works in a workspace of its own (the same draws, bit for bit).
// `first` is the index of the first draw: a batch of an adaptive run
// continues where the one before it ended.
std::vector<double> run_draws_per_thread(int draws, std::uint64_t seed, int threads,
                                         const std::function<DrawModel()>& make_model, long long first = 0);

// Evaluates value(i) for i = 0 .. n - 1 on `threads` threads, each thread
// with the function that `make_value` gives it once; value i of the result
// is value(i)'s, whatever the number of threads.
using IndexedValue = std::function<double(std::size_t)>;
std::vector<double> parallel_values(std::size_t n, int threads, const std::function<IndexedValue()>& make_value);

struct McSummary {
  int draws = 0;               // M
  int failed = 0;              // draws whose model value was not a finite number (left out)
  std::uint64_t seed = 0;
  double mean = 0;             // estimate y
  double uncertainty = 0;      // u(y), standard deviation of the draws
  double low = 0, high = 0;    // shortest coverage interval
  double symmetric_low = 0, symmetric_high = 0;  // probabilistically symmetric one (GUM-S1 7.7.1)
  double probability = 0.95;
  double mean_uncertainty = 0;         // s / sqrt(M), the Monte Carlo's own
  double uncertainty_uncertainty = 0;  // s / sqrt(2 (M - 1))
  std::vector<double> values;  // the finite draws, sorted
  // The searches of the draws: by Newton's method (with the number of
  // searches and of those that fell back to the simplex), or not.
  bool newton = false;
  long long newton_searches = 0, newton_fallbacks = 0;
};

// How an adaptive Monte Carlo run ended (GUM-S1 7.9): the numerical
// tolerance it sought, the batches it drew and whether the mean, the
// standard uncertainty and both ends of the interval were stable to it.
struct AdaptiveOutcome {
  double tolerance = 0;      // delta, kBq/g
  bool stated = false;       // given by --mc-tolerance, not from u(y)'s two significant digits
  int batches = 0;           // h
  int batch_size = 0;        // M per batch
  bool stabilised = false;   // 2 s of every estimate at most delta
  double mean_spread = 0, uncertainty_spread = 0, low_spread = 0, high_spread = 0;  // 2 s of each
};

// The summary of the draws (GUM-S1 7.6, 7.7).
McSummary summarise(std::vector<double> values, std::uint64_t seed, double p = 0.95);

// The adaptive Monte Carlo procedure (GUM-S1 7.9): batches of M draws,
// batch k with the draws k M to (k + 1) M - 1 (so its first batch is the
// run of M draws with the same seed), until twice the standard deviation of
// the batches' means, standard uncertainties and interval ends over the
// square root of the number of batches is at most the tolerance for each of
// the four, or the next batch would pass `max_draws`. The results are
// those of all the draws together (GUM-S1 7.9.4 g).
struct AdaptiveSettings {
  int batch = 10000;            // M = max(100 / (1 - p), 10^4) for p = 0.95
  long long max_draws = 10000000;
  double tolerance = 0;         // delta, in the unit of the draws
  bool stated = false;          // the tolerance was given, not taken from u_c
  double probability = 0.95;
  // The law of the draws has no variance (a Student t of one or two degrees
  // of freedom): the batches' means and standard deviations never settle,
  // and only the interval's ends are asked to be stable.
  bool ends_only = false;
};
// Draws `count` draws from the draw index `first`, in draw order.
using BatchDraws = std::function<std::vector<double>(long long first, int count)>;
struct AdaptiveRun {
  std::vector<double> draws;  // every draw in draw order
  AdaptiveOutcome outcome;
};
AdaptiveRun run_adaptive(const BatchDraws& batch, const AdaptiveSettings& settings);

// A standard normal deviate and a Poisson count with mean `mean` (0 for a
// mean of 0 or less), from the generator.
double normal(std::mt19937_64& g);
double poisson(std::mt19937_64& g, double mean);
// The largest mean drawn from the Poisson law itself (1e12, what a counter
// registers in one run); a larger one is drawn from its normal limit.
inline constexpr double POISSON_EXACT_MEAN = 1e12;
// A uniform deviate on [0, 1) and a Student t deviate with nu degrees of
// freedom.
double uniform(std::mt19937_64& g);
double student_t(std::mt19937_64& g, double nu);

}  // namespace zeplix
