// The spectrum options of the batch commands: an evaluated spectrum file
// (--spectrum), a side file that attaches spectrum files to library entries
// (--spectra), a shape factor (--shape-factor) and a mixture (--mixture).
// They are turned into the spectrum of the run, the lines that tell the user
// which spectrum it is, and the description that the exports carry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/results.hpp"
#include "input/library_entries.hpp"
#include "spectrum/evaluated.hpp"

namespace zeplix {

// The range of a --mixture weight (per decay of the first member).
inline constexpr double MIN_MIXTURE_WEIGHT = 1e-6;
inline constexpr double MAX_MIXTURE_WEIGHT = 1e6;
// The largest magnitude of a shape-factor coefficient. Measured shape
// factors have coefficients of order 1 or below; with W at most about 30
// (15 MeV), C(W) then stays below about 3e10 and the weighted spectrum is
// finite, where a coefficient of 1e308 makes its sum infinite.
inline constexpr double MAX_SHAPE_COEFFICIENT = 1e6;

struct SpectrumRequest {
  std::string spectrum;                   // --spectrum FILE
  std::string spectra;                    // --spectra FILE
  std::vector<std::string> shape_factor;  // --shape-factor a,b,c,d
  std::vector<std::string> mixture;       // --mixture NUCLIDE:WEIGHT,...
};

struct SpectrumPlan {
  std::optional<SpectrumChoice> choice;  // none: the analytic spectrum of the library entry
  SpectrumUsed used;                     // for the exports
  std::vector<std::string> lines;        // what the run tells on standard error
};

// The spectrum of a run of radionuclide `nuclide` (1-based position in
// `lib`, read from `library`). Throws an Error
// naming the option, or the file and line.
SpectrumPlan plan_spectrum(const SpectrumRequest& rq, const LibraryEntries& lib,
                           const std::string& library, int nuclide);

// The side file: one line per attachment, "NAME = FILE" (NAME a radionuclide
// of the library, FILE relative to the side file's directory unless it is
// absolute), blank lines and '#' comments passed over. Returns the file of
// each radionuclide by its position in the library (empty: none).
std::vector<std::string> read_spectrum_attachments(const std::string& path, const LibraryEntries& lib,
                                                   const std::string& library);

}  // namespace zeplix
