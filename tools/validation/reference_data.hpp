// Readers of the reference data committed under data/: the peer Monte Carlo
// efficiency curves (data/tdcr-curves/) and the evaluated beta spectra
// (data/betashape/). A file that does not read as expected is refused with
// its name, its line and what was expected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zeplix::validation {

// One row of a peer curve: the peer model's free parameter, the T and D
// efficiencies with their Monte Carlo standard uncertainties, and TDCR = T/D.
struct PeerPoint {
  double param = 0, T = 0, uT = 0, D = 0, uD = 0, TDCR = 0;
};

struct PeerCurve {
  std::string nuclide;   // "H-3"
  double kb = 0;         // cm/MeV
  std::string d_file, t_file;  // file names in the folder
  std::vector<PeerPoint> points;
};

// Every pair EffD_<nuclide>_kB<k>.txt, EffT_<nuclide>_kB<k>.txt of the
// folder (k in cm/keV), sorted by nuclide (in the order of `nuclides`) and
// then by kB. A D file without its T file, or a pair whose free parameters
// differ, is refused.
std::vector<PeerCurve> read_peer_curves(const std::filesystem::path& folder,
                                        const std::vector<std::string>& nuclides);

// An evaluated spectrum: what its header says about its source, its stated
// mean energy with the uncertainty, and the endpoint (the last row).
struct EvaluatedSpectrum {
  std::string file;             // the file name in the folder
  std::string nuclide;          // as in the header, "H-3"
  std::vector<std::string> source;  // the header lines that name the source
  double mean = 0, u_mean = 0;  // keV
  std::string mean_text;        // as written, "5.69565 (32)"
  double endpoint = 0;          // keV
};

// The file of `nuclide` ("H-3" -> H3.bs) in the folder; `found` false when
// there is none.
EvaluatedSpectrum read_evaluated_spectrum(const std::filesystem::path& folder,
                                          const std::string& nuclide, bool& found);

// One row of a table of the peer program NUR (data/peer-two-tube/,
// data/peer-capture/): FOM (keV per photoelectron), the two-tube
// efficiency, the three-tube T and D, and TDCR, as fractions.
struct PeerRow {
  double fom = 0, two = 0, triple = 0, dbl = 0, tdcr = 0;
};

// The rows of a NUR table, the efficiencies divided by `scale` (100 for a
// table in percent); at least 10 of them, or the file is refused.
std::vector<PeerRow> read_peer_table(const std::filesystem::path& path, double scale);

}  // namespace zeplix::validation
