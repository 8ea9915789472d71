// Fw.d against a reference that rounds the full decimal expansion of the
// binary value by hand (glibc prints every digit with %.1100f): the two
// must agree on random values, on exact halfway cases and near them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "records/layout.hpp"

namespace {

// Rounds the exact expansion of v to d decimals, halfway away from zero,
// and lays it out as an F field of width w (no zero before the point).
std::string reference(double v, int w, int d) {
  char buf[1600];
  std::snprintf(buf, sizeof buf, "%.1100f", std::fabs(v));
  std::string exact(buf);
  const auto point = exact.find('.');
  std::string digits = exact.substr(0, point) + exact.substr(point + 1, static_cast<std::size_t>(d));
  if (exact[point + 1 + static_cast<std::size_t>(d)] >= '5') {
    std::size_t i = digits.size();
    while (i-- > 0) {
      if (digits[i] == '9') {
        digits[i] = '0';
        if (i == 0) digits.insert(digits.begin(), '1');
      } else {
        ++digits[i];
        break;
      }
    }
  }
  const std::size_t n_int = digits.size() - static_cast<std::size_t>(d);
  std::size_t first = 0;
  while (first < n_int && digits[first] == '0') ++first;
  std::string s = v < 0 ? "-" : "";
  s += (first == n_int && d == 0) ? "0" : digits.substr(first, n_int - first);
  s += "." + digits.substr(n_int);
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string field(double v, int w, int d) {
  const std::string layout = "F" + std::to_string(w) + "." + std::to_string(d);
  return zeplix::format(layout, {v}).records.at(0);
}

TEST(FixedPointReference, AgreesOnRandomAndHalfwayValues) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-30, 30), dec(0, 9), halves(1, 12);
  for (int n = 0; n < 20000; ++n) {
    const int d = dec(rng);
    double v = std::ldexp(mant(rng), expo(rng));
    if (n % 3 == 0) {
      // An exact halfway case at d decimals: an odd multiple of 10^-d / 2
      // that is a binary fraction (k / 2^m with m = d + 1).
      v = std::ldexp(std::floor(mant(rng) * 4096.0) * 2.0 + 1.0, -halves(rng));
    } else if (n % 3 == 1) {
      v = std::nextafter(std::ldexp(std::floor(mant(rng) * 512.0) + 0.5, -d), 0.0);
    }
    ASSERT_EQ(field(v, 24, d), reference(v, 24, d)) << "value " << v << " d " << d;
  }
}

}  // namespace
