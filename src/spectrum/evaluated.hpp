// Spectra other than the analytic one: a tabulated (evaluated) spectrum read
// from a file, the allowed shape times an experimental shape factor, and a
// mixture of several emitters (a parent and its daughter in equilibrium).
// Each fills the program's own grid: the same NCAN bins of equal width from
// 0 to the endpoint, EB at the bin centres, SPEB the bin weights, so every
// later step of the analysis runs on them unchanged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "types/capacities.hpp"

namespace zeplix {

// A tabulated density dN/dE on a grid of kinetic energies (keV), read from
// a file: either the output of an evaluation program (free-text header up
// to a line beginning "E(keV)", then energy, density and its uncertainty)
// or a plain table of energy and density with '#' comments.
struct TabulatedSpectrum {
  std::string file;                  // the path as given
  std::string sha256;                // of the file's bytes, lower-case hex
  std::optional<double> stated_mean; // "Mean energy ... : M (u) keV", keV
  std::vector<double> energy;        // keV, from 0, increasing; the last one is the endpoint
  std::vector<double> density;       // at each energy, >= 0, 0 at the endpoint
  std::vector<int> line;             // line number of each point in the file
  double endpoint() const { return energy.back(); }
};

// The widest step between two successive energies of a file, in bins of the
// program's grid: a wider step would give several bins their weights from
// one straight line instead of from the spectrum. The file is then too
// coarse for the grid and is refused.
inline constexpr double MAX_STEP_IN_BINS = 4.0;

// The endpoint of a spectrum file, keV: from 1 keV (the lowest endpoint
// known is 2.5 keV) to 15 MeV (beyond the beta emitters counted by
// liquid scintillation).
inline constexpr double MIN_ENDPOINT = 1.0;
inline constexpr double MAX_ENDPOINT = 15000.0;
// The largest density of a file: its scale is free (per decay, per keV, counts
// of a channel), but products of densities and energies must stay finite
// in double precision, and no normalisation of a real spectrum reaches 1e30.
inline constexpr double MAX_DENSITY = 1e30;

// Reads and checks a spectrum file; throws an Error naming the file and the
// line. The grid of NCAN bins up to the file's endpoint must be resolved by
// the file (no step wider than MAX_STEP_IN_BINS bins).
TabulatedSpectrum read_spectrum_file(const std::string& path, int NCAN = MAXCAN);


// The integral from a to b (a <= b, keV) of the piecewise-linear
// interpolant of the table, exactly (trapezoids of the clipped pieces); 0
// outside the table's range.
double linear_integral(const TabulatedSpectrum& s, double a, double b);

// The bin centres of the grid of NCAN bins from 0 to EMAX (keV, single
// precision), built as the analytic tabulation builds them: the endpoint in
// MeV is EMAX times the single-precision 0.001, the bin width DEM that
// times 1000 / NCAN, EB(i) = (i - 0.5) DEM. Returns DEM.
double grid_centres(float EMAX, int NCAN, Grid& EB);

// SPEB(i) = the integral of the table's interpolant over bin i, from
// (i - 1) DEM to i DEM, divided by the sum of all NCAN integrals taken in
// increasing order; EB as grid_centres with EMAX the file's endpoint in
// single precision.
void tabulate_table(const TabulatedSpectrum& s, int NCAN, Grid& EB, Grid& SPEB);

// The allowed shape times the shape factor C(W) = 1 + a/W + b W + c W^2 + d W^3
// of a forbidden non-unique transition, W the total energy in units of
// m_e c^2. The coefficients are a, b, c, d in that order.
using ShapeFactor = std::array<double, 4>;
double shape_factor_value(const ShapeFactor& C, double W);

// As SPECTB with the allowed shape, each bin's density multiplied by C(W)
// at the bin centre. All zero coefficients give SPECTB's allowed weights.
void tabulate_shape_factor(float NA, float NM, int ISIGNE, float EMAX, const ShapeFactor& C, int NCAN,
                           Grid& EB, Grid& SPEB);

// The smallest value of C(W) at the bin centres of the grid up to EMAX, and
// the kinetic energy (keV) where it occurs: the factor must be positive.
std::pair<double, double> shape_factor_minimum(const ShapeFactor& C, float EMAX, int NCAN);

// One emitter of a mixture: its library parameters, its weight (emissions
// per decay of the first member's nuclide, relative to the first member's
// weight) and, when one is attached, its evaluated spectrum.
struct MixtureMember {
  std::string name;
  float NA = 0, NM = 0;
  int ISIGNE = -1;
  float EMAX = 0;
  int IFORBN = 1;
  double weight = 1;
  std::optional<TabulatedSpectrum> table;
  float endpoint() const { return table ? static_cast<float>(table->endpoint()) : EMAX; }
};

// A member's spectrum normalised to 1 on the grid of NCAN bins up to
// GRID_EMAX: the analytic density sampled at the bin centres (zero at and
// beyond the member's endpoint), or the table integrated over the bins.
void member_weights(const MixtureMember& m, float GRID_EMAX, int NCAN, Grid& S);

// A member's spectrum on its own grid of NCAN bins from 0 to its own
// endpoint, as a run of that member alone tabulates it: the analytic one of
// its library entry (SPECTB), or its table integrated over the bins
// (tabulate_table). A run on a mixture evaluates each member on such a grid
// and adds the efficiencies with the weights (member_weight).
void member_grid(const MixtureMember& m, int NCAN, Grid& EB, Grid& SPEB);
// The member's weight per decay of the first member: its weight over the
// first member's.
inline double member_weight(const std::vector<MixtureMember>& members, std::size_t i) {
  return members[i].weight / members.front().weight;
}

// SPEB = sum over the members of (weight / first weight) times the member's
// normalised weights, on one grid up to the largest endpoint (a run on a
// mixture evaluates each member on its own grid instead, member_grid; this
// common grid is the one that describes the mixture as one spectrum). SPEB then sums
// to the number of emissions per decay of the first member, so that an
// efficiency computed with it is per decay of the first member and the
// activity found is the first member's.
void tabulate_mixture(const std::vector<MixtureMember>& members, int NCAN, Grid& EB,
                      Grid& SPEB);

// The spectrum of a run when it is not the analytic one of the library
// entry: exactly one of the three is set.
struct SpectrumChoice {
  std::optional<TabulatedSpectrum> table;
  std::optional<ShapeFactor> shape;
  std::vector<MixtureMember> mixture;
};

// Fills EB and SPEB from the choice; NA, NM, ISIGNE, EMAX, IFORBN are the
// run's radionuclide (used by the shape factor, and by the analytic
// tabulation when nothing is chosen).
void tabulate_choice(const SpectrumChoice& c, float NA, float NM, int ISIGNE,
                     float EMAX, int IFORBN, int NCAN, Grid& EB, Grid& SPEB);

// Sum of EB(i) SPEB(i) divided by the sum of SPEB(i): the mean kinetic
// energy of the tabulated spectrum, keV.
double bins_mean_energy(const Grid& EB, const Grid& SPEB, int NCAN);

}  // namespace zeplix
