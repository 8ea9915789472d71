// The portable exponential: the recorded bits of the system exponential it
// reproduces (on every machine), its portable fused multiply-add, the same bits as this machine's exp on a
// large sample where the system exp is the variant it was recorded from,
// the vector path lane for lane, and the derivation of its table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/exp.hpp"
#include "numerics/exp_avx2.hpp"

namespace zeplix {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Pair {
  double x;
  std::uint64_t y;
};

std::vector<Pair> reference() {
  std::ifstream in(std::string(ZEPLIX_SOURCE_DIR) + "/tests/numerics/exp_reference.txt");
  std::vector<Pair> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::uint64_t x = 0, y = 0;
    s >> std::hex >> x >> y;
    out.push_back({std::bit_cast<double>(x), y});
  }
  return out;
}

__attribute__((target("avx2,fma"))) std::vector<double> avx2_of(const std::vector<double>& x) {
  std::vector<double> y(x.size());
  std::size_t i = 0;
  for (; i + 4 <= x.size(); i += 4)
    _mm256_storeu_pd(&y[i], exp_portable_avx2(_mm256_loadu_pd(&x[i])));
  for (; i < x.size(); ++i) y[i] = exp_portable(x[i]);
  return y;
}

// The recorded pairs hold every special case and draws over the model's
// range; they do not depend on this machine's libm.
TEST(ExpPortable, GivesTheRecordedBitsOfTheReferenceExponential) {
  const std::vector<Pair> ref = reference();
  ASSERT_GT(ref.size(), 1000u);
  std::vector<double> xs;
  int wrong = 0;
  for (const Pair& p : ref) {
    xs.push_back(p.x);
    if (bits(exp_portable(p.x)) != p.y && ++wrong <= 5)
      ADD_FAILURE() << std::hexfloat << "x = " << p.x << ": " << exp_portable(p.x)
                    << ", recorded " << std::bit_cast<double>(p.y);
  }
  EXPECT_EQ(wrong, 0);
  if (!cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA: the vector path is not run";
  const std::vector<double> ys = avx2_of(xs);
  for (std::size_t i = 0; i < ref.size(); ++i)
    EXPECT_EQ(bits(ys[i]), ref[i].y) << std::hexfloat << "x = " << xs[i];
}

TEST(ExpPortable, SpecialCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y;
  } cases[] = {
      {0.0, 1.0},          {-0.0, 1.0},           {0x1p-1074, 1.0},     {-0x1p-60, 1.0},
      {inf, inf},          {-inf, 0.0},           {709.79, inf},        {1024.0, inf},
      {1e308, inf},        {-745.2, 0.0},         {-1024.0, 0.0},       {-1e308, 0.0},
      {-745.1332191019411, 0x1p-1074},  // the smallest subnormal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bits(exp_portable(c.x)), bits(c.y)) << std::hexfloat << c.x << " -> " << exp_portable(c.x);
    EXPECT_FALSE(std::signbit(exp_portable(c.x)));
  }
  EXPECT_TRUE(std::isnan(exp_portable(std::numeric_limits<double>::quiet_NaN())));
  // Subnormal results are rounded once: exp(x) for x near -740 is a
  // multiple of 2^-1074 within half of it of the true value.
  const double y = exp_portable(-740.0);
  EXPECT_GT(y, 0.0);
  EXPECT_LT(y, 0x1p-1022);
  EXPECT_NEAR(y / 0x1p-1074, std::exp(-740.0L) / 0x1p-1074L, 0.5);
}

// The arguments of the sample: over the range the model uses (x = -(FE
// ETA)/3 from 0 to beyond the underflow), the whole range with overflow,
// and magnitudes 2^-60 .. 2^9 of either sign.
std::vector<double> sample(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> model(-745.2, 0.0), whole(-1100.0, 710.0), e(-60.0, 9.0);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int kind = static_cast<int>(i % 5);
    if (kind < 3) x[i] = model(g);
    else if (kind == 3) x[i] = whole(g);
    else x[i] = (g() & 1 ? 1.0 : -1.0) * std::exp2(e(g));
  }
  return x;
}

// The system exp of a processor with AVX2 and FMA is the variant whose bits
// exp_portable reproduces (zeplix-exp-identity checks 10^9 arguments, README);
// elsewhere the system exp may differ in the last bit, and the recorded
// pairs above are the check.
TEST(ExpPortable, SameBitsAsTheSystemExpOnTenMillionArguments) {
  if (!cpu_has_avx2_fma())
    GTEST_SKIP() << "no FMA: this machine's exp is not the variant that is reproduced";
  const std::vector<double> x = sample(10'000'000, 0x5eed2025);
  const std::vector<double> v = avx2_of(x);
  std::size_t scalar_wrong = 0, vector_wrong = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::uint64_t want = bits(std::exp(x[i]));
    if (bits(exp_portable(x[i])) != want && ++scalar_wrong <= 3)
      ADD_FAILURE() << std::hexfloat << "scalar, x = " << x[i];
    if (bits(v[i]) != want && ++vector_wrong <= 3)
      ADD_FAILURE() << std::hexfloat << "vector, x = " << x[i];
  }
  EXPECT_EQ(scalar_wrong, 0u);
  EXPECT_EQ(vector_wrong, 0u);
}

// The portable fused multiply-add is one rounding of a*b + c: against the
// C library's fma (exact by definition on any machine) on triples of every
// magnitude, with heavy cancellation, near ties, and the special values.
TEST(FmaCertified, IsTheCorrectlyRoundedFusedMultiplyAdd) {
  std::mt19937_64 g(0xfa5e);
  std::uniform_real_distribution<double> u(-1.0, 1.0), e(-80.0, 80.0);
  long wrong = 0;
  for (int i = 0; i < 2'000'000; ++i) {
    const double a = u(g) * std::exp2(e(g)), b = u(g) * std::exp2(e(g));
    double c = 0;
    switch (i % 5) {
      case 0: c = u(g) * std::exp2(e(g)); break;
      case 1: c = -a * b * (1 + u(g) * 1e-13); break;                    // cancellation
      case 2: c = std::nextafter(-a * b, 0.0); break;                    // the last bits only
      case 3: c = std::ldexp(1.0, static_cast<int>(e(g))); break;        // a power of two
      default: c = std::ldexp(std::round(u(g) * 0x1p20), -20) + 0x1p-74; break;  // near ties
    }
    if (bits(exp_detail::fma_certified(a, b, c)) != bits(std::fma(a, b, c)) && ++wrong <= 3)
      ADD_FAILURE() << std::hexfloat << a << " * " << b << " + " << c;
  }
  EXPECT_EQ(wrong, 0);
  const double inf = std::numeric_limits<double>::infinity(), tiny = 0x1p-1074;
  const double specials[] = {0.0, -0.0, 1.0, -1.0, tiny, -tiny, 0x1p-1022, 0x1p1000, -0x1p1023, inf, -inf};
  for (const double a : specials)
    for (const double b : specials)
      for (const double c : specials) {
        const double want = std::fma(a, b, c), got = exp_detail::fma_certified(a, b, c);
        if (std::isnan(want)) EXPECT_TRUE(std::isnan(got));
        else EXPECT_EQ(bits(got), bits(want)) << a << " * " << b << " + " << c;
      }
}

// Where a*b + c falls next to a power of two the rounding interval of the
// result is not symmetric: the gap below 2^k is half the gap above. With
// a*b just beyond half the gap below (by less than its last bit, so that
// every partial sum rounds to 2^k on a tie and only the last error term
// says that the exact value lies under the midpoint) the result is the
// neighbour below; a certification against the wider gap above would keep
// 2^k. Each case, for many k and both signs, against the C library.
TEST(FmaCertified, RoundsCorrectlyNextToPowersOfTwo) {
  long wrong = 0, checked = 0;
  const double a = 1.0 + 0x1p-27, tail = 1.0 - 0x1p-27 + 0x1p-53;  // a * tail = 1 + 2^-54 + 2^-80
  for (int k = -300; k <= 300; k += 3)
    for (const int side : {-1, 1})      // toward the neighbour below or above
      for (const double f : {0.5, 1.0, 2.0, 0.75, 1.5})
        for (const double sign : {1.0, -1.0}) {
          const double c = sign * std::ldexp(1.0, k);
          const double half = std::ldexp(1.0, side < 0 ? k - 54 : k - 53);  // half the gap on that side
          const double b = sign * side * f * half * tail;
          ++checked;
          if (bits(exp_detail::fma_certified(a, b, c)) != bits(std::fma(a, b, c)) && ++wrong <= 3)
            ADD_FAILURE() << std::hexfloat << a << " * " << b << " + " << c;
        }
  EXPECT_EQ(wrong, 0) << " of " << checked;
}

// A lane that needs a special case does not disturb its neighbours.
TEST(ExpPortable, VectorLanesAreIndependent) {
  if (!cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const double inf = std::numeric_limits<double>::infinity();
  const double special[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf,
                            -600.0, 600.0, -740.0, 0x1p-60, 2000.0};
  const double normal[] = {-0.5, -3.25, -100.0, 7.0};
  for (const double s : special)
    for (int lane = 0; lane < 4; ++lane) {
      std::vector<double> x(normal, normal + 4);
      x[static_cast<std::size_t>(lane)] = s;
      const std::vector<double> y = avx2_of(x);
      for (std::size_t j = 0; j < 4; ++j) {
        const double want = exp_portable(x[j]);
        if (std::isnan(want)) EXPECT_TRUE(std::isnan(y[j]));
        else EXPECT_EQ(bits(y[j]), bits(want)) << "special " << s << " in lane " << lane;
      }
    }
}

}  // namespace
}  // namespace zeplix
