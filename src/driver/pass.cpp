#include "driver/pass.hpp"

#include "analysis/analysis.hpp"
#include "detector/detector.hpp"

namespace zeplix {

void compute_pass(const RunState& st, double XKB, PassResult& out) {
  out.XKB = XKB;
  // The quenching function is computed once per pass and shared by all
  // counting points of the pass.
  FJON(st.NCAN, st.EB, out.XKB, st.R, st.H, st.RO, st.ZA, st.EJ, out.FE);

  for (int IP = 1; IP <= st.NP; ++IP) {
    const double S1 = st.SCOUNT(1, IP), S2 = st.SCOUNT(2, IP), S3 = st.SCOUNT(3, IP),
                 S4 = st.SCOUNT(4, IP), S5 = st.SCOUNT(5, IP);
    // Quotients of single-precision rates, kept in double precision.
    const double TDCR1 = S4 / S1, TDCR2 = S4 / S2, TDCR3 = S4 / S3;
    double CEAB = 0, CEBC = 0, CEAC = 0, CET = 0, CED = 0;
    out.ITER(IP) = FIT(st.NCAN, out.FE, st.SPEB, TDCR1, TDCR2, TDCR3, st.DEL, CEAB, CEBC, CEAC,
                       CET, CED, out.PHEL(IP), out.ETA1M(IP), out.ETA2M(IP), out.ETA3M(IP));
    // Rates are per mg, so the D rate over the D efficiency is in Bq/mg = kBq/g.
    out.A(IP) = S5 / CED;
    out.ERRK(IP) = st.ERR(IP) / CED;
    // Zero when the counts obey D = AB + BC + AC - 2T.
    out.DIFF(IP) = ((S1 + S2) + S3) / (2.0 * S4 + S5) - 1.0;
    out.EFFAB(IP) = CEAB;
    out.EFFBC(IP) = CEBC;
    out.EFFAC(IP) = CEAC;
    out.EFFT(IP) = CET;
    out.EFFD(IP) = CED;
  }
  SOURCE(st.NP, out.A, st.TDCR, out.ACT, out.SIGMA, out.AX, out.SIGAXK);
}

}  // namespace zeplix
