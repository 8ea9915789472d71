/*
 * Turns library entries into what an analysis reads: the parameters first, then the spectrum grid
 * tabulated from them, then the efficiency model built on both. Grid and model need the same
 * parameters and the same spectrum choice, since both depend on NCAN and on that choice. No state
 * is kept between calls.
 */
#include "driver/run_inputs.hpp"

#include "detector/quenching_model.hpp"
#include "input/fixed_parameters.hpp"
#include "input/library_entries.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {

RunParameters run_parameters(const NuclideEntry& n, const ScintillatorEntry& s, QuenchingChoice quenching) {
  RunParameters p;
  // The library's parameters as the dialog's reader stores them.
  p.NM = n.A;
  p.NA = n.Z;
  const EmissionClass emission = emission_class(n.INTER);
  p.ISIGNE = emission.ISIGNE;
  p.IFORBN = emission.IFORBN;
  p.EMAX = n.EMA;
  p.R = s.RX;
  p.H = s.HX;
  p.RO = s.ROX;
  p.ZA = s.ZAX;
  p.EJ = s.EJX;
  p.DEL = FIXED_DEL;
  p.NCAN = FIXED_NCAN;
  p.quenching = quenching;
  // The trial kB values that the dialog offers.
  for (int K = 1; K <= 5; ++K) p.KB(K) = TRIAL_KB[static_cast<std::size_t>(K - 1)];
  // Slots below NKB count as trial passes, so NKB must be one past the five values just stored.
  p.NKB = TRIAL_NKB;
  return p;
}

MixtureMember mixture_member(const NuclideEntry& e) {
  MixtureMember m;
  m.name = e.name;
  m.NA = e.Z;
  m.NM = e.A;
  const EmissionClass emission = emission_class(e.INTER);
  m.ISIGNE = emission.ISIGNE;
  m.IFORBN = emission.IFORBN;
  m.EMAX = e.EMA;
  return m;
}

SpectrumGrid spectrum_grid(const RunParameters& p, const SpectrumChoice* choice) {
  SpectrumGrid g;
  if (choice)
    tabulate_choice(*choice, p.NA, p.NM, p.ISIGNE, p.EMAX, p.IFORBN, p.NCAN, g.EB, g.SPEB);
  else
    SPECTB(p.NA, p.NM, p.ISIGNE, p.EMAX, p.IFORBN, p.NCAN, g.EB, g.SPEB);
  return g;
}

std::unique_ptr<const EfficiencyModel> run_model(const RunParameters& p, const SpectrumGrid& g,
                                                 const SpectrumChoice* choice) {
  const Scintillator scintillator{p.R, p.H, p.RO, p.ZA, p.EJ};
  // A choice without mixture members is already tabulated in g, so it shares the analytic
  // spectrum's path; a mixture leaves g unread.
  if (!choice || choice->mixture.empty()) return grid_model(p.NCAN, g.EB, g.SPEB, scintillator, p.quenching);
  return mixture_model(choice->mixture, p.NCAN, scintillator, p.quenching);
}

}  // namespace zeplix
