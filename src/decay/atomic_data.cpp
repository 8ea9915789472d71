// The atomic data of an element read from xraylib, each call checked.

#include "decay/atomic_data.hpp"

#include <xraylib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/error.hpp"

namespace zeplix::decay {
namespace {

// xraylib's K lines: KL1 = -1 ... KM5 = -8, then KN1 = -9 to KP5 = -29,
// with the sums KO (-16) and KP (-24) among them, which are not lines of
// their own. Its K Auger transitions: index x * 30 + y, the first vacancy
// x in L1..M5 (0..7), the second y in L1, L2, L3, M1..M5, N1..N7, O1..O7,
// P1..P5, Q1..Q3 (0..29).
constexpr int K_LINE_FIRST = KL1_LINE, K_LINE_LAST = KP5_LINE;
constexpr int K_AUGER_SECOND_SHELLS = 30;
constexpr int K_AUGER_FIRST_SHELLS = 8;
static_assert(K_L1M1_AUGER == 3 && K_M1M1_AUGER == 3 * K_AUGER_SECOND_SHELLS + 3 &&
                  K_M5Q3_AUGER == K_AUGER_FIRST_SHELLS * K_AUGER_SECOND_SHELLS - 1,
              "xraylib's numbering of the K Auger transitions");
static_assert(KL3_LINE == -3 && KM5_LINE == -8 && L1M1_LINE == -32 && L2M1_LINE == -60 && L3M1_LINE == -86,
              "xraylib's numbering of the lines");

// A value xraylib gives, with its error report: nullopt-like NaN when it
// reports one (an unknown line, a shell the element lacks).
template <class F>
double call(F&& f) {
  xrl_error* error = nullptr;
  double v = f(&error);
  if (error) {
    xrl_error_free(error);
    return std::nan("");
  }
  return v;
}

// A value that must exist.
template <class F>
double required(int Z, const char* what, F&& f) {
  double v = call(f);
  if (!std::isfinite(v) || v < 0.0)
    throw Error("xraylib has no " + std::string(what) + " for Z = " + std::to_string(Z));
  return v;
}

// A value that may be missing (0 then).
template <class F>
double optional(F&& f) {
  double v = call(f);
  return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

Destination destination_of_line(int line) {
  switch (line) {
    case KL1_LINE: return Destination::L1;
    case KL2_LINE: return Destination::L2;
    case KL3_LINE: return Destination::L3;
    default: return Destination::outer;
  }
}

Destination destination_of_auger_shell(int index) {  // 0..29 as in the K Auger numbering
  return index < 3 ? static_cast<Destination>(index) : Destination::outer;
}

int xrl(AtomicShell s) { return static_cast<int>(s); }

}  // namespace

AtomicData::AtomicData(int Z) : Z_(Z) {
  if (Z < 1 || Z > 100) throw Error("no atomic data for Z = " + std::to_string(Z) + " (1 to 100 are known)");
  required(Z, "K-shell binding energy", [&](xrl_error** e) { return EdgeEnergy(Z, K_SHELL, e); });

  // The M shell as one: edges weighted by the electrons of the ground state.
  double electrons = 0.0, weighted = 0.0;
  for (AtomicShell s : M_SHELLS) {
    double n = optional([&](xrl_error** e) { return ElectronConfig(Z, xrl(s), e); });
    electrons += n;
    weighted += n * optional([&](xrl_error** e) { return EdgeEnergy(Z, xrl(s), e); });
  }
  outer_keV_ = electrons > 0.0 ? weighted / electrons : 0.0;

  // K X-rays by destination, from the radiative rates.
  double total = 0.0;
  for (int line = K_LINE_FIRST; line >= K_LINE_LAST; --line) {
    if (line == KO_LINE || line == KP_LINE) continue;
    double rate = optional([&](xrl_error** e) { return RadRate(Z, line, e); });
    if (rate == 0.0) continue;
    double energy = optional([&](xrl_error** e) { return LineEnergy(Z, line, e); });
    int d = static_cast<int>(destination_of_line(line));
    k_radiative_.fraction[d] += rate;
    k_radiative_.energy_keV[d] += rate * energy;
    total += rate;
  }
  if (!(total > 0.0)) throw Error("xraylib has no K X-ray rates for Z = " + std::to_string(Z));
  for (int d = 0; d < DESTINATIONS; ++d) {
    if (k_radiative_.fraction[d] > 0.0) k_radiative_.energy_keV[d] /= k_radiative_.fraction[d];
    k_radiative_.fraction[d] /= total;
  }

  // K Auger transitions by the pair of destinations of their two vacancies.
  total = 0.0;
  for (int x = 0; x < K_AUGER_FIRST_SHELLS; ++x)
    for (int y = 0; y < K_AUGER_SECOND_SHELLS; ++y) {
      int trans = x * K_AUGER_SECOND_SHELLS + y;
      double rate = optional([&](xrl_error** e) { return AugerRate(Z, trans, e); });
      if (rate == 0.0) continue;
      int a = static_cast<int>(destination_of_auger_shell(x)), b = static_cast<int>(destination_of_auger_shell(y));
      if (a > b) std::swap(a, b);
      k_auger_.fraction[a][b] += rate;
      total += rate;
    }
  if (!(total > 0.0)) throw Error("xraylib has no K Auger rates for Z = " + std::to_string(Z));
  for (auto& row : k_auger_.fraction)
    for (double& f : row) f /= total;
}

double AtomicData::edge_keV(int Z, AtomicShell s) {
  return optional([&](xrl_error** e) { return EdgeEnergy(Z, xrl(s), e); });
}

double AtomicData::binding_energy_keV(AtomicShell s) const {
  return required(Z_, "binding energy", [&](xrl_error** e) { return EdgeEnergy(Z_, xrl(s), e); });
}

double AtomicData::fluorescence_yield(AtomicShell s) const {
  const double omega = optional([&](xrl_error** e) { return FluorYield(Z_, xrl(s), e); });
  switch (s) {
    case AtomicShell::K: return std::min(omega * k_factor_, 1.0);
    case AtomicShell::L1:
      return std::min(omega * l_factor_, std::max(0.0, 1.0 - coster_kronig(CosterKronig::f12) -
                                                           coster_kronig(CosterKronig::f13)));
    case AtomicShell::L2: return std::min(omega * l_factor_, std::max(0.0, 1.0 - coster_kronig(CosterKronig::f23)));
    case AtomicShell::L3: return std::min(omega * l_factor_, 1.0);
    default: return omega;
  }
}

void AtomicData::scale_fluorescence_yields(double k, double l) {
  if (!(std::isfinite(k) && k >= 0.0 && std::isfinite(l) && l >= 0.0))
    throw Error("a factor of the fluorescence yields must be finite and not negative");
  k_factor_ = k;
  l_factor_ = l;
}

double AtomicData::auger_yield(AtomicShell s) const {
  return optional([&](xrl_error** e) { return AugerYield(Z_, xrl(s), e); });
}

double AtomicData::coster_kronig(CosterKronig t) const {
  int trans = t == CosterKronig::f12 ? FL12_TRANS : t == CosterKronig::f13 ? FL13_TRANS : FL23_TRANS;
  return optional([&](xrl_error** e) { return CosKronTransProb(Z_, trans, e); });
}

double AtomicData::line_energy_keV(AtomicShell upper, AtomicShell lower) const {
  int u = xrl(upper), l = xrl(lower);
  int line = 0;
  if (upper == AtomicShell::K && l >= 1) line = -l;                                  // KL1 = -1 ... KM5 = -8
  else if (upper == AtomicShell::L1 && l >= 2) line = L1L2_LINE - (l - 2);           // L1L2 = -30 ...
  else if (upper == AtomicShell::L2 && l >= 4) line = L2M1_LINE - (l - 4);           // L2M1 = -60 ...
  else if (upper == AtomicShell::L2 && l == 3) line = L2L3_LINE;
  else if (upper == AtomicShell::L3 && l >= 4) line = L3M1_LINE - (l - 4);           // L3M1 = -86 ...
  if (line == 0 || u >= l) return 0.0;
  return optional([&](xrl_error** e) { return LineEnergy(Z_, line, e); });
}

}  // namespace zeplix::decay
