// The identity check of the portable exponential against the system's exp
// on many arguments (too many for the tests, which run 10^7):
//
//   zeplix-exp-identity [--count N] [--threads T] [--seed S]
//
// Argument i is drawn from a generator seeded with (S, block of i), so the
// arguments do not depend on T. Of every five arguments three are uniform
// over [-745.2, 0] (the range of -(FE ETA)/3 in the efficiency model, down
// to the underflow), one uniform over [-1100, 710] (overflow and
// underflow), one +-2^u with u uniform in [-60, 9]. Each is computed by the
// scalar routine and, where the processor runs AVX2 and FMA, by the vector
// one, and both are compared bit for bit with std::exp. Prints the counts
// and exits 1 on any difference.
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "numerics/exp.hpp"
#include "numerics/exp_avx2.hpp"
#include "support/exit_status.hpp"

namespace {

using zeplix::exp_portable;

constexpr std::uint64_t BLOCK = 1u << 20;  // arguments per task

struct Counts {
  std::uint64_t checked = 0, scalar_wrong = 0, vector_wrong = 0;
};

__attribute__((target("avx2,fma"))) void vector4(const double* x, double* y) {
  _mm256_storeu_pd(y, zeplix::exp_portable_avx2(_mm256_loadu_pd(x)));
}

Counts check_block(std::uint64_t seed, std::uint64_t block, std::uint64_t n, bool vector) {
  std::mt19937_64 g(seed * 0x9E3779B97F4A7C15ULL + block);
  std::uniform_real_distribution<double> model(-745.2, 0.0), whole(-1100.0, 710.0), e(-60.0, 9.0);
  Counts c;
  double x[4], y[4];
  for (std::uint64_t i = 0; i < n; i += 4) {
    for (int j = 0; j < 4; ++j) {
      const std::uint64_t k = (i + static_cast<std::uint64_t>(j)) % 5;
      x[j] = k < 3 ? model(g) : k == 3 ? whole(g) : ((g() & 1) ? 1.0 : -1.0) * std::exp2(e(g));
    }
    if (vector) vector4(x, y);
    for (int j = 0; j < 4; ++j) {
      const std::uint64_t want = std::bit_cast<std::uint64_t>(std::exp(x[j]));
      if (std::bit_cast<std::uint64_t>(exp_portable(x[j])) != want) {
        if (c.scalar_wrong++ < 5) std::printf("scalar differs at %a\n", x[j]);
      }
      if (vector && std::bit_cast<std::uint64_t>(y[j]) != want) {
        if (c.vector_wrong++ < 5) std::printf("vector differs at %a\n", x[j]);
      }
    }
    c.checked += 4;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 1'000'000'000, seed = 1;
  int threads = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--count")) count = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: zeplix-exp-identity [--count N] [--threads T] [--seed S]\n");
      return zeplix::EXIT_INPUT;
    }
  }
  if (threads < 1) threads = 1;
  const bool vector = zeplix::cpu_has_avx2_fma();
  const std::uint64_t blocks = (count + BLOCK - 1) / BLOCK;
  std::atomic<std::uint64_t> next{0}, checked{0}, scalar_wrong{0}, vector_wrong{0};
  const auto start = std::chrono::steady_clock::now();
  const auto work = [&] {
    for (std::uint64_t b = next++; b < blocks; b = next++) {
      const std::uint64_t n = b + 1 == blocks ? count - b * BLOCK : BLOCK;
      const Counts c = check_block(seed, b, (n + 3) / 4 * 4, vector);
      checked += c.checked;
      scalar_wrong += c.scalar_wrong;
      vector_wrong += c.vector_wrong;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("arguments %llu, seed %llu, %d threads, %.1f s\n",
              static_cast<unsigned long long>(checked.load()), static_cast<unsigned long long>(seed),
              threads, s);
  std::printf("scalar: %llu differ from std::exp\n", static_cast<unsigned long long>(scalar_wrong.load()));
  if (vector)
    std::printf("vector (AVX2 + FMA): %llu differ from std::exp\n",
                static_cast<unsigned long long>(vector_wrong.load()));
  else
    std::printf("vector: not run (no AVX2 and FMA)\n");
  return scalar_wrong == 0 && vector_wrong == 0 ? zeplix::EXIT_DONE : zeplix::EXIT_TOOL_FAILED;
}
