// Accidental coincidences of a three-tube coincidence counter: the chance
// coincidences of uncorrelated pulses (noise, pulses of other decays) that
// fall within the resolving time of an event, from the rates of the single
// tubes, the estimate from two windows, and the uncertainty of the
// correction.
#include "import/import.hpp"

#include <cmath>

namespace zeplix::import {

AccidentalRates accidental_rates(const std::array<double, 4>& m, const std::array<double, 3>& r, double w) {
  enum { AB, BC, AC, T };
  const double rA = r[0], rB = r[1], rC = r[2];
  std::array<double, 4> t = m;  // the true rates, first taken as registered
  AccidentalRates acc{};
  // Each pass takes the true rates of the last; three passes leave a
  // change of order (w r)^3 of the rates.
  for (int pass = 0; pass < 3; ++pass) {
    const double aA = rA - t[AB] - t[AC] + t[T];  // pulses of A in no coincidence
    const double aB = rB - t[AB] - t[BC] + t[T];
    const double aC = rC - t[BC] - t[AC] + t[T];
    acc[AB] = w * ((rA - t[AB]) * rB + (rB - t[AB]) * rA + aC * t[AB]);
    acc[BC] = w * ((rB - t[BC]) * rC + (rC - t[BC]) * rB + aA * t[BC]);
    acc[AC] = w * ((rA - t[AC]) * rC + (rC - t[AC]) * rA + aB * t[AC]);
    acc[T] = w * (aA * t[BC] + aB * t[AC] + aC * t[AB] + (t[AB] - t[T]) * rC + (t[BC] - t[T]) * rA +
                  (t[AC] - t[T]) * rB);
    for (int j = 0; j < 4; ++j) t[static_cast<std::size_t>(j)] = m[static_cast<std::size_t>(j)] - acc[static_cast<std::size_t>(j)];
  }
  return acc;
}

AccidentalRates two_window_accidentals(const std::array<double, 4>& m1, double w1, const std::array<double, 4>& m2,
                                       double w2) {
  AccidentalRates acc{};
  for (std::size_t j = 0; j < 4; ++j) acc[j] = (m2[j] - m1[j]) * w1 / (w2 - w1);
  return acc;
}

AccidentalsUncertainty accidentals_uncertainty(const std::array<double, 4>& m, const std::array<double, 3>& r,
                                               const std::array<double, 3>& n, double w, double u_w) {
  AccidentalsUncertainty u;
  const AccidentalRates acc = accidental_rates(m, r, w);
  // d acc / d r_X by central differences (acc is a quadratic form in the
  // singles, so a small step is exact to rounding), times u(r_X) = r_X / sqrt(n_X).
  std::array<double, 4> var{};
  for (std::size_t x = 0; x < 3; ++x) {
    if (!(n[x] > 0) || !(r[x] > 0)) continue;
    const double h = 1e-4 * r[x];
    std::array<double, 3> up = r, down = r;
    up[x] += h;
    down[x] -= h;
    const AccidentalRates a = accidental_rates(m, up, w), b = accidental_rates(m, down, w);
    for (std::size_t j = 0; j < 4; ++j) {
      const double d = (a[j] - b[j]) / (2.0 * h) * r[x] / std::sqrt(n[x]);
      var[j] += d * d;
    }
  }
  // The largest relative part among the channels whose accidentals are not
  // negligible (a triple of noise alone has none to first order).
  const double largest = std::fmax(std::fmax(acc[0], acc[1]), std::fmax(acc[2], acc[3]));
  for (std::size_t j = 0; j < 4; ++j)
    if (acc[j] > 0 && acc[j] >= 1e-3 * largest) u.counting = std::fmax(u.counting, std::sqrt(var[j]) / acc[j]);
  u.window = w > 0 ? u_w / w : 0.0;
  u.model = w * (r[0] + r[1] + r[2]);
  u.combined = std::sqrt(u.counting * u.counting + u.window * u.window + u.model * u.model);
  return u;
}

}  // namespace zeplix::import
