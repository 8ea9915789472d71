// The validation page's section on evaluated spectra: the mean energies of
// the shipped spectrum files on the program's bins, the counting efficiencies
// with the analytic and the evaluated spectra, and a simulated C-14
// measurement analysed with each.
#pragma once

#include <filesystem>
#include <string>

namespace zeplix::validation {

struct SpectraSection {
  std::string markdown;      // the section, from its "## " heading on
  std::string summary_rows;  // rows of the page's summary table
};

// Writes the section's plots into out/validation/ and returns its text.
// root is the source tree (data/betashape/, examples/DONNE.TAB); scratch a
// private directory for the simulated measurement.
SpectraSection evaluated_spectra_section(const std::filesystem::path& root, const std::filesystem::path& out,
                                         const std::filesystem::path& scratch);

}  // namespace zeplix::validation
