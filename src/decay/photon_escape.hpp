// The probability that a photon escapes from a cylinder of liquid (the
// scintillator in its vial) without interacting, when it is emitted at a
// point drawn uniformly in the volume, in a direction drawn isotropically,
// and is removed by interactions of linear attenuation coefficient mu.
//
// The volume integral is turned into one over chords. For a fixed direction
// the points of the volume lie on the chords parallel to it; a chord of
// length c contributes the integral of exp(-mu s) from 0 to c, that is
// (1 - exp(-mu c)) / mu, per unit of the area it crosses. So
//   P = 1/(mu V) < integral over the projected area of (1 - exp(-mu c)) dA >
// with the mean over directions (Dirac's chord method). For the cylinder of
// radius R and height H and a direction at angle theta to its axis, the
// lines at horizontal offset b from the axis cross a rectangle of width
// w = 2 sqrt(R^2 - b^2) and height H; across that rectangle the chord
// length is a trapezoid in the transverse coordinate (two ramps of length
// min(w cos theta, H sin theta) up to cmax = min(H / cos theta, w / sin theta)
// and a plateau between), integrated in closed form. The remaining double
// integral over cos theta in [0, 1] (both hemispheres alike) and over b = R
// sin(phi), phi in [0, pi/2] (the sine takes away the square root's
// singularity at the rim; both sides alike), is taken by Gauss-Legendre
// quadrature of ESCAPE_NODES nodes per piece, cos theta split where the
// ramps and the plateau change roles (w cos theta = H sin theta), so that
// each piece is smooth. It is deterministic: the same bits for the same
// arguments.
//
// Accuracy: within 2e-7 (absolute; 1e-7 at worst near mu R = 1.6 for the
// vial of 1.30 x 1.88 cm) of the same quadrature with twice the nodes from
// mu R = 1e-4 to 1e5 (tested), and within the Monte Carlo
// uncertainty of a direct simulation; the limits are exact: P -> 1 as mu
// -> 0, and P -> S / (4 mu V) as mu -> infinity (S the surface: Cauchy's
// mean projected area).
#pragma once

namespace zeplix::decay {

inline constexpr int ESCAPE_NODES = 32;

// R, H in cm, mu in 1/cm (mu >= 0; 0 gives 1). Throws Error when R or H is
// not positive and finite or mu is negative or not finite.
double escape_probability(double R_cm, double H_cm, double mu_per_cm);
// The same with twice the nodes per piece: the check of the accuracy.
double escape_probability_finer(double R_cm, double H_cm, double mu_per_cm);

}  // namespace zeplix::decay
