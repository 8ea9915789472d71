// Accidental coincidences of a three-tube coincidence counter: the chance
// coincidences of uncorrelated pulses (noise, pulses of other decays) that
// fall within the resolving time of an event, from the rates of the single
// tubes, and the estimate from two windows.
#include "import/import.hpp"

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

}  // namespace zeplix::import
