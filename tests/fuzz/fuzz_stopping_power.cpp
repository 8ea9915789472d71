// Fuzz target of the reader of the --stopping-power table: the fuzzed
// bytes are the table, read from memory as the command line holds it, and
// planned for the spectrum of a radionuclide of the library.
//
// Input: byte 0 chooses the endpoint that the table must reach (modulo 3:
// 18.6 keV, 156.5 keV or 2280 keV, the endpoints of H-3, C-14 and Y-90)
// and, with bit 2, the wall effect off; the rest is the table.
//
// An accepted table has two rows or more, energies finite, not below zero
// and increasing, stopping powers finite and above zero, and a stopping
// power at any energy (between rows, below the first, above the last) that
// is finite and above zero. A table that is planned (it reaches the
// endpoint) gives, on a grid of 50 bins up to the endpoint with kB = 0.01
// cm/MeV, quenched energies that are finite, not below zero and at most the
// bins' upper edges, wall-effect factors from 0 to 1 and a finite range. A
// refusal names the option and the file and line.
#include <cmath>
#include <string>

#include "app/quenching_options.hpp"
#include "detector/detector.hpp"
#include "fuzz_support.hpp"
#include "input/reads.hpp"
#include "spectrum/evaluated.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

constexpr int BINS = 50;
constexpr double XKB = 0.01;  // cm/MeV

void check_table(const StoppingTable& t) {
  const std::size_t n = t.energy.size();
  if (n < 2 || t.power.size() != n || t.line.size() != n) fail("a stopping-power table of fewer than two rows");
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite_not_negative(t.energy[i]) || !finite_positive(t.power[i])) fail("a row that is not finite");
    if (i > 0 && !(t.energy[i] > t.energy[i - 1])) fail("energies that do not increase");
  }
  // Below, at, between and above the rows.
  for (std::size_t i = 0; i < n; ++i) {
    const double next = i + 1 < n ? t.energy[i + 1] : 2 * t.energy[i] + 1;
    for (const double E : {t.energy[i] - 1, t.energy[i], (t.energy[i] + next) / 2, next})
      if (!finite_positive(t.at(E))) fail("a stopping power at " + std::to_string(E) + " keV that is not above 0");
  }
}

}  // namespace

int stopping_power_one(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr double ENDPOINTS[3] = {18.6, 156.5, 2280.0};
  const double endpoint = ENDPOINTS[data[0] % 3];
  QuenchingRequest rq;
  rq.stopping_power = "sp.txt";
  if ((data[0] & 4) != 0) rq.wall_effect = "off";
  const FileLines file("sp.txt", std::string(as_text(data + 1, size - 1)));

  try {
    check_table(parse_stopping_table(as_text(data + 1, size - 1), "sp.txt"));
  } catch (const Error& e) {
    trace(std::string("refused: ") + e.what());
    const std::string head = e.line() > 0 ? "sp.txt, line " + std::to_string(e.line()) + ": " : "sp.txt: ";
    if (e.file() != "sp.txt" || std::string(e.what()).rfind(head, 0) != 0)
      fail(std::string("a stopping-power refusal without its file and line: ") + e.what());
  }
  QuenchingPlan plan;
  try {
    plan = plan_quenching(rq, &file, std::string(64, '0'), endpoint);
  } catch (const Error& r) {
    trace("refused: " + std::string(r.what()));
    if (std::string(r.what()).rfind("--stopping-power: sp.txt", 0) != 0)
      fail("a refusal that names neither option nor file: " + std::string(r.what()));
    return 0;
  }
  if (!plan.table) fail("a stopping-power table accepted but not planned");
  trace("planned, " + std::to_string(plan.table->energy.size()) + " rows");

  Grid EB, FE, QE, WE;
  const double PAS = grid_centres(static_cast<float>(endpoint), BINS, EB);
  double RNG = 0;
  // The scintillator of examples/DONNE.TAB's first entry (a 20 ml vial).
  FJON(BINS, EB, XKB, plan.choice(), 1.30f, 1.88f, 0.87f, 0.5435f, 0.0625f, FE, QE, WE, RNG);
  for (int i = 1; i <= BINS; ++i) {
    const double edge = i * PAS;
    if (!finite_not_negative(QE(i)) || QE(i) > edge * (1 + 1e-12))
      fail("bin " + std::to_string(i) + ": a quenched energy of " + std::to_string(QE(i)) + " keV at " +
           std::to_string(edge) + " keV");
    if (!(WE(i) >= 0 && WE(i) <= 1)) fail("bin " + std::to_string(i) + ": a wall-effect factor outside 0 to 1");
    if (!finite_not_negative(FE(i))) fail("bin " + std::to_string(i) + ": an effective energy that is not finite");
  }
  if (!finite_not_negative(RNG)) fail("a range of " + std::to_string(RNG) + " cm");
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::stopping_power_one(data, size);
}
#endif
