// The run state: every variable that the driver owns for the whole life of
// the process and hands by reference to the other routines. All capacities
// are fixed; nothing is allocated while the program runs.
#pragma once

#include "detector/detector.hpp"
#include "types/capacities.hpp"

namespace zeplix {

struct RunState {
  // Dialog and report control.
  int IEFF = 0;
  int IPRINT = 0;
  int NOPRINT = 0;
  char REP = ' ';

  // Nuclide, scintillator and model parameters.
  float NA = 0, NM = 0;
  int ISIGNE = 0, IFORBN = 0;
  float EMAX = 0;
  float R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
  double DEL = 0;
  int NCAN = 0;
  // The stopping power and the wall effect of every quenching table of the
  // run, besides its kB: the model's own unless a batch run chose others.
  QuenchingChoice quenching;
  SlotD KB;
  int NKB = 0, NKB2 = 0;

  // Spectrum grid and quenching table.
  Grid EB, SPEB, FE;

  // Measurement set.
  int NS = 0, NP = 0;
  SourceF MASS, T;
  SourceI NR;
  Rates COUNT, ERRC;

  // The source being printed, and its largest TDCR. Its rates and the
  // results of its passes are in the pass records (types/pass_records.hpp).
  int IS = 0;
  SourceD TDCRM;

  // The activity line of each kB pass (slot K) of each source, kept for the
  // final results: its activity ACT with uncertainty SIGMA, its slope AQ
  // (kBq/g per unit of TDCR) and the relative slope's uncertainty SIGAX, %.
  int K = 0;
  SlotSource ACT, SIGMA, AQ, SIGAX;

  // Per-source results.
  SourceD SKB, SIGMAK, SACT, SSIGMA;

  // Solution result.
  double N0SOL1 = 0, ER1 = 0;

  // Efficiency table.
  double XKB = 0;
  double CEAB = 0, CEBC = 0, CEAC = 0, CET = 0, CED = 0;
  int IX = 0, I = 0;
  double ETAI = 0, ETAX = 0;
  float X0 = 0, X1 = 0, X2 = 0;
  double ETA1 = 0, ETA2 = 0, ETA3 = 0;
  double TDCRI = 0;
  float PHELI = 0;
};

}  // namespace zeplix
