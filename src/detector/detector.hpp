// The detector model: Birks quenching with the wall effect, the counting
// efficiencies of the five channels, and the figure-of-merit search. The
// model as a type, which the searches take, is in efficiency_model.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/capacities.hpp"

namespace zeplix {

// stopping_table.cpp

// The electron stopping power of the scintillator as counted, tabulated
// against the kinetic energy: a file of two columns, energy in keV and
// stopping power in MeV/cm. Between two rows the value is interpolated
// linearly in energy; below the first row it is held at the first row's
// value (as the formula is held below 0.1 keV), and above the last row at
// the last row's value (a run refuses a table that ends below its
// spectrum's endpoint, so only a rounding of the grid reaches there).
struct StoppingTable {
  std::string file;            // the name it was read under
  std::vector<double> energy;  // keV, 0 or more, increasing
  std::vector<double> power;   // MeV/cm, above 0
  std::vector<int> line;       // the line of each row in the file
  double at(double E) const;   // MeV/cm at E keV
};

// Reads the table from the bytes of a file named `file`: one row per line,
// the energy and the stopping power separated by blanks, tabs or a comma,
// '#' to the end of the line a comment, blank lines passed over, a line
// ending in CR LF taken as ending in LF. Throws an Error naming the file and the line
// (0 when the fault is not on one line), for example
//   sp.txt, line 7: increasing energies were expected, found "4.5" after 5
StoppingTable parse_stopping_table(std::string_view bytes, const std::string& file);

// Which electron energy of a bin the quenched energy belongs to:
//   edge    every electron of bin N gets the quenched energy of the bin's
//           upper edge N*PAS (the model's own table);
//   centre  it gets that of the bin's centre EB(N);
//   exact   each of the bin's five Simpson points (the energies at which
//           the Birks integrand is evaluated) gets the quenched energy of its
//           own energy, and the bin's channel probabilities are the Simpson
//           mean of theirs; this is no longer one table on the grid, and is
//           the model of quenching_model.hpp.
enum class QuenchingRule { edge, centre, exact };

// The physics of the quenching table besides kB: which stopping power the
// Birks integral uses, whether the wall-effect factor is applied, and at
// which energy of a bin the quenched energy is taken. The default is the
// model's own: the Bethe formula of the scintillator's parameters, the wall
// effect on, the upper edge. Two choices are equal when they name the same
// table object, wall effect and rule, so that a table of FE can be kept per
// (kB, choice). The table is shared by every choice that names it (and by
// the plan that read it): it lives as long as the last of them.
struct QuenchingChoice {
  std::shared_ptr<const StoppingTable> stopping = nullptr;  // none: the Bethe formula
  bool wall_effect = true;
  QuenchingRule rule = QuenchingRule::edge;
  bool operator==(const QuenchingChoice&) const = default;
};

// quenching.cpp

// The two integrals of BIRKS over one bin.
struct BirksIntegrals {
  double S1 = 0;  // integral of dE / (1 + kB S(E)), keV
  double S2 = 0;  // path length, cm
};
BirksIntegrals BIRKS(double EN, double PAS, double XKB, float RO, float ZA, float EJ);
void FJON(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          Grid& FE);
// FJON that also returns the quenched energies QE, the wall-effect factors WE
// and the range RNG after the last bin, cm; the FJON above calls it.
void FJON(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          Grid& FE, Grid& QE, Grid& WE, double& RNG);
// A change of the stopping power that the quenching integrates, to study how
// much a result depends on it: below 10 keV it is multiplied by
// scale_below_10keV (the value held below 0.1 keV too), and at and below
// 0.1 keV it is held at held_below_0_1keV MeV/cm instead of the formula's
// value at 0.1 keV. The default changes nothing, to the last bit.
struct StoppingVariation {
  double scale_below_10keV = 1.0;
  std::optional<double> held_below_0_1keV;
};
// FJON with the stopping power changed by V.
void FJON(int NCAN, const Grid& EB, double XKB, float R, float H, float RO, float ZA, float EJ,
          const StoppingVariation& V, Grid& FE, Grid& QE, Grid& WE, double& RNG);
// FJON with the physics of Q: a tabulated stopping power in place of the
// formula (RO, ZA and EJ are then not used), without the wall effect
// WE(N) = 1, so FE = QE, and with the rule centre (or exact, whose table on
// the grid is the centre's) QE(N) and RNG taken at the bin centre EB(N)
// instead of the upper edge. The default choice gives FJON's bits; RNG is
// returned at the last upper edge under every rule.
void FJON(int NCAN, const Grid& EB, double XKB, const QuenchingChoice& Q, float R, float H, float RO,
          float ZA, float EJ, Grid& FE);
void FJON(int NCAN, const Grid& EB, double XKB, const QuenchingChoice& Q, float R, float H, float RO,
          float ZA, float EJ, Grid& FE, Grid& QE, Grid& WE, double& RNG);
// FJON's table in two steps: what does not depend on kB (the stopping
// power at every Simpson point of the grid, the ranges and so the
// wall-effect factors), made once for a grid, a scintillator, a quenching
// choice and a variation of the stopping power; then the table at any kB
// from it, with one division per point in place of the stopping power's
// logarithms. Its tables are FJON's bits (FJON makes its table through it).
class QuenchingKernel {
 public:
  QuenchingKernel(int NCAN, const Grid& EB, const QuenchingChoice& Q, float R, float H, float RO, float ZA,
                  float EJ, const StoppingVariation& V = {});
  void table(double XKB, Grid& FE) const;
  void table(double XKB, Grid& FE, Grid& QE, Grid& WE, double& RNG) const;

  // The five Simpson points of one interval: their stopping powers (MeV/cm;
  // a point at or below 0 keV is not inside and contributes nothing), the
  // step HH between them (keV) and the path length over the interval (cm).
  struct Points {
    double DEDX[5] = {};
    bool inside[5] = {};
    double HH = 0, S2 = 0;
  };

 private:
  // The points of every bin by column: the stopping power at point I of
  // bin i is DEDX[I][i], keep[I][i] all ones where the point is inside,
  // else 0 (a mask of the bits of its integrand).
  struct Columns {
    std::vector<double> DEDX[5];
    std::vector<std::uint64_t> keep[5];
    double HH = 0;
    void add(const Points& p);
    void S1(double XKB, int n, double* out) const;  // Birks' integral of each bin
  };

  int NCAN_ = 0;
  bool at_edge_ = true;
  Columns full_, lower_;  // the whole bins, their lower halves (rule centre)
  std::vector<double> WE_;
  double RNG_ = 0;
};
// The quenched energy QE(k) (keV) and the range RNG(k) (cm) of an electron
// starting at each Simpson point of the grid, E_k = k PAS / 4 for k = 0 ..
// 4 NCAN (point j = 0..4 of bin N is k = 4 (N - 1) + j): the Birks integral
// and the path length from 0 to E_k, each quarter bin by the five-point
// Gauss-Legendre rule, exact to rounding (unlike BIRKS, the integrand at 0
// keV is not dropped: the stopping power is held there as below 0.1 keV).
// No wall effect is applied; the point 0 has both 0.
void quenching_at_simpson_points(int NCAN, const Grid& EB, double XKB, const QuenchingChoice& Q, float RO,
                                 float ZA, float EJ, std::vector<double>& QE, std::vector<double>& RNG);
// Collision stopping power of an electron of kinetic energy E keV, MeV/cm
// (the formula that BIRKS integrates).
double stopping_power(double E, float RO, float ZA, float EJ);

// efficiency.cpp

// The efficiency record: the counting efficiencies of the five channels and
// PHEL, the expected number of photoelectrons in the whole detector.
struct Efficiencies {
  double CEAB = 0, CEBC = 0, CEAC = 0, CET = 0, CED = 0;
  float PHEL = 0;
};
// What EFFIC2 computes: everything; only CEAB, CEBC, CEAC and CET (the
// search's ratios; CED and PHEL are then left at 0); or those and CED, what
// a counting point's activity needs (PHEL, the expected number of
// photoelectrons, left at 0: its single-precision running sum is a chain of
// roundings that would cost as much as a third of the evaluation). The four
// are the same bits either way, and CED is with activity and all.
enum class EfficiencyParts { all, ratios, activity };
Efficiencies EFFIC2(double ETA1, double ETA2, double ETA3, int NCAN, const Grid& FE,
                    const Grid& SPEB, EfficiencyParts parts = EfficiencyParts::all);

// The efficiencies of the search's ratios and their derivatives with
// respect to the three figures of merit, from the same three exponentials
// per bin: d CEAB / d ETA1 is D_AB1, and so on (AB does not depend on ETA3,
// BC not on ETA1, AC not on ETA2). With EfficiencyParts::activity the
// record also has CED, with all CED and PHEL. The efficiencies are EFFIC2's
// at the same point to rounding (their sums are kept in four partial sums,
// EFFIC2's bin after bin), PHEL is EFFIC2's bits; the portable and the
// vector path give the same bits.
struct EfficiencyJacobian {
  double CEAB = 0, CEBC = 0, CEAC = 0, CET = 0;
  double D_AB1 = 0, D_AB2 = 0, D_BC2 = 0, D_BC3 = 0, D_AC1 = 0, D_AC3 = 0;
  double D_T1 = 0, D_T2 = 0, D_T3 = 0;
  double CED = 0;
  float PHEL = 0;
  // The efficiency record of the same point.
  Efficiencies efficiencies() const { return {CEAB, CEBC, CEAC, CET, CED, PHEL}; }
};
EfficiencyJacobian efficiency_jacobian(double ETA1, double ETA2, double ETA3, int NCAN,
                                       const Grid& FE, const Grid& SPEB,
                                       EfficiencyParts parts = EfficiencyParts::ratios);

// search.cpp
//
// The searches evaluate the model at one kB (efficiency_model.hpp) and
// nothing else: any model behind that interface is searched the same way.
class ModelAtKb;
using Simplex = Mat<double, 4, 3>;  // P(vertex, parameter)
inline constexpr int ITMAX = 500;   // step limit of the simplex search
// The mismatch of a point for both searches: the plain sum of the squared
// differences between the model's partial ratios CET/CEAB, CET/CEBC,
// CET/CEAC and the measured ones (no weights, no root; the overall T/D
// takes no part).
inline double ratio_mismatch(const Efficiencies& e, double TDCR1, double TDCR2, double TDCR3) {
  const double D1 = e.CET / e.CEAB - TDCR1;
  const double D2 = e.CET / e.CEBC - TDCR2;
  const double D3 = e.CET / e.CEAC - TDCR3;
  return (D1 * D1 + D2 * D2) + D3 * D3;
}
// How a search ended: the steps done (ITMAX when the limit was reached) and
// the tube figures of merit found.
struct SearchResult {
  int ITER = 0;
  double ETA1M = 0, ETA2M = 0, ETA3M = 0;
};
// Moves the simplex P (its final vertices are left in it).
SearchResult AMOEBA(Simplex& P, double DEL, const ModelAtKb& M, double TDCR1, double TDCR2,
                    double TDCR3);
// The search from the fixed starting simplex, with the efficiency record of
// the figures of merit found; writes nothing.
struct FitResult {
  SearchResult search;
  Efficiencies eff;
};
FitResult FIT(const ModelAtKb& M, double TDCR1, double TDCR2, double TDCR3, double DEL);

// newton.cpp
inline constexpr int NEWTON_MAX_STEPS = 12;  // step limit of the Newton search
// How a Newton search ended: converged or not, the iterates evaluated and
// the figures of merit found (the last iterate when it did not converge),
// and when it converged the efficiency record there (CEAB to CED; PHEL 0),
// and the model evaluations it made (each Jacobian and each efficiency
// record).
struct NewtonResult {
  bool converged = false;
  int steps = 0;
  double ETA1M = 0, ETA2M = 0, ETA3M = 0;
  Efficiencies eff;
  int evaluations = 0;
};
// Newton's method on the three equations CET/CEAB = TDCR1, CET/CEBC =
// TDCR2, CET/CEAC = TDCR3 from (ETA1, ETA2, ETA3): converged when the sum
// of the squared mismatches is at most DEL^2. It gives up (converged
// false) at NEWTON_MAX_STEPS, on a singular or undefined Jacobian, and
// when a figure of merit leaves (0, inf).
NewtonResult newton_search(double ETA1, double ETA2, double ETA3, const ModelAtKb& M,
                           double TDCR1, double TDCR2, double TDCR3, double DEL);

}  // namespace zeplix
