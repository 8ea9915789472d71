// The escape probability of a photon from the cylinder by the chord
// integral (photon_escape.hpp).

#include "decay/photon_escape.hpp"

#include <boost/math/quadrature/gauss.hpp>
#include <cmath>
#include <numbers>

#include "support/error.hpp"

namespace zeplix::decay {
namespace {

// 1 - (1 - exp(-x)) / x, the mean of 1 - exp(-mu c) over a ramp of chords
// rising linearly from 0 to cmax (x = mu cmax), without cancellation at
// small x (x/2 - x^2/6 + ...).
double ramp_mean(double x) {
  if (x < 1e-4) return x / 2.0 - x * x / 6.0;
  return 1.0 + std::expm1(-x) / x;
}

// The integral over the transverse coordinate of 1 - exp(-mu c) across a
// rectangle of width w and height H seen at angle theta to its height.
double across_rectangle(double w, double H, double cos_t, double sin_t, double mu) {
  const double across_w = w * cos_t, across_h = H * sin_t;
  const double cmax = across_w <= across_h ? w / sin_t : H / cos_t;  // sin_t = 0 takes the second
  const double ramp = std::min(across_w, across_h);
  const double plateau = std::abs(across_w - across_h);
  const double x = mu * cmax;
  return 2.0 * ramp * ramp_mean(x) - plateau * std::expm1(-x);
}

template <unsigned NODES>
double escape_by_chords(double R, double H, double mu) {
  using Gauss = boost::math::quadrature::gauss<double, NODES>;
  if (!(std::isfinite(R) && R > 0.0 && std::isfinite(H) && H > 0.0))
    throw Error("the vial's radius and height must be positive to follow a photon in it");
  if (!(std::isfinite(mu) && mu >= 0.0)) throw Error("a photon's attenuation coefficient must be finite and not negative");
  if (mu == 0.0) return 1.0;
  const double half_pi = std::numbers::pi / 2.0;
  auto over_cos_theta = [&](double phi) {
    const double w = 2.0 * R * std::cos(phi);
    auto f = [&](double u) { return across_rectangle(w, H, u, std::sqrt(std::max(0.0, 1.0 - u * u)), mu); };
    // The ramps and the plateau change roles at w cos theta = H sin theta.
    const double u_switch = H / std::hypot(H, w);
    double sum = 0.0;
    if (u_switch > 0.0) sum += Gauss::integrate(f, 0.0, u_switch);
    if (u_switch < 1.0) sum += Gauss::integrate(f, u_switch, 1.0);
    return sum * R * std::cos(phi);  // db = R cos(phi) dphi
  };
  // Both sides of the axis (b and -b) alike: twice the integral over [0, pi/2].
  const double integral = 2.0 * Gauss::integrate(over_cos_theta, 0.0, half_pi);
  const double V = std::numbers::pi * R * R * H;
  return integral / (mu * V);
}

}  // namespace

double escape_probability(double R, double H, double mu) { return escape_by_chords<ESCAPE_NODES>(R, H, mu); }

double escape_probability_finer(double R, double H, double mu) {
  return escape_by_chords<2 * ESCAPE_NODES>(R, H, mu);
}

}  // namespace zeplix::decay
