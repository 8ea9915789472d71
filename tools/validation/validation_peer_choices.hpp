// The peer comparison taken apart by physics choice (section 3 of the
// validation page): the deviation of the program's D efficiency from the
// peer Monte Carlo curves for the model as it is and with the peer's
// choices added one by one, at the peer's kB and at the model's own
// best-fitting kB; and what each choice does to a simulated activity.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "spectrum/evaluated.hpp"
#include "validation/reference_data.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

// Deviations (model - peer)/u of a set of rows: the largest (signed), the
// root mean square, and how many lie beyond 2 u.
struct PeerStats {
  double worst = 0, worst_tdcr = 0, sum2 = 0, sum = 0;
  int n = 0, beyond = 0;
  void add(double dev, double tdcr) {
    if (std::fabs(dev) > std::fabs(worst)) worst = dev, worst_tdcr = tdcr;
    sum2 += dev * dev;
    sum += dev;
    beyond += std::fabs(dev) > 2.0;
    ++n;
  }
  double rms() const { return n ? std::sqrt(sum2 / n) : 0.0; }
  double mean() const { return n ? sum / n : 0.0; }
  double within() const { return n ? 100.0 * (n - beyond) / n : 0.0; }  // % within 2 u
  // The goal of two models that make the same choices: at least 90 % of the
  // rows within 2 u and an rms of at most 1.3 u.
  bool goal() const { return within() >= 90.0 && rms() <= 1.3; }
};

// One nuclide, choice and vial filling, over the five peer curves.
struct PeerCell {
  PeerStats equal;             // at the peer's kB
  PeerStats best;              // at the model's best kB of each curve
  std::vector<double> best_kb; // that kB, per peer curve, cm/MeV
  int unreached = 0;           // rows above the highest TDCR the model reaches
};

struct PeerDeviationSeries {
  double kb = 0;
  std::vector<std::pair<double, double>> points;  // TDCR, (model - peer)/u
};

// The model with the peer's inputs (its 2021 calculated spectrum, its
// stopping power, no wall effect) and with today's spectrum file and the
// same stopping power and wall effect, under each quenching rule, vial
// filling 1.
struct PeerInputsCells {
  PeerCell today[3], peer[3];  // by rule: edge, centre, exact
};

struct PeerNuclide {
  std::string name;
  std::string spectrum_2021;            // in data/betashape/2021/
  double mean_2021 = 0;                 // mean energy of its bins, keV
  PeerInputsCells inputs;
  std::string spectrum_file;            // in data/betashape/
  std::vector<double> peer_kb;          // the kB of each peer curve
  std::vector<std::vector<PeerCell>> cells;  // [choice][filling]
  // With every peer choice, vial filling 1, at the peer's kB: per curve.
  std::vector<PeerDeviationSeries> all_choices;
};

struct PeerChoices {
  std::vector<PeerNuclide> nuclides;
};

PeerChoices compare_peer_choices(const Inputs& in, const std::vector<PeerCurve>& curves,
                                 const std::vector<std::string>& nuclides);

// The calculated spectrum ("dN/dE calc.", the second column) of a 2021
// BetaShape file of one transition, as the peer's curves were computed from
// it; `found` is false when there is no such file.
TabulatedSpectrum read_calculated_spectrum(const fs::path& dir, const std::string& nuclide, bool& found);

// Appends the decomposition and the activity table to the page, their plots
// and summary rows to `out`.
void peer_choices_section(const Inputs& in, const std::vector<PeerCurve>& curves,
                          const std::vector<std::string>& nuclides, Page& p, Section& out);

}  // namespace zeplix::validation
