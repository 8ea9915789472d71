// Input data: the nuclide and scintillator library with the run parameters,
// and the measurement files with the net count rates built from them.
#pragma once

#include <string>

#include "model/capacities.hpp"
#include "records/io.hpp"

namespace zeplix {

// The library file could not be opened: the driver shows
// " *** The DONNE.TAB file do not exist !!!" and the process ends (status 0).
struct LibraryMissing {};

// library.cpp. `LIBRARY` is the path of the library file, "DONNE.TAB" in
// the dialog.
void PARAM(Io& io, const std::string& LIBRARY, const int& NOUT, const int& IEFF, int& IPRINT,
           float& NA, float& NM, int& ISIGNE, float& EMAX, int& IFORBN, float& R, float& H,
           float& RO, float& ZA, float& EJ, double& DEL, int& NCAN, SlotD& KB, int& NKB);

// measurements.cpp
void DATAEXP(Io& io, const int& NOUT, int& NS, SourceF& MASS, SourceF& T, int& NP, SourceI& NR,
             Rates& COUNT, Rates& ERRC);

}  // namespace zeplix
