// The validation page's section on evaluated spectra: the mean energies of
// the shipped spectrum files on the program's bins, the counting efficiencies
// with the analytic and the evaluated spectra, and a simulated C-14
// measurement analysed with each.
#pragma once

#include <filesystem>
#include <string>

#include "validation/validation_common.hpp"

namespace zeplix::validation {


// Writes the section's plots into out/validation/ and returns its text and
// its rows of the summary table.
// root is the source tree (data/betashape/, examples/DONNE.TAB); scratch a
// private directory for the simulated measurement.
Section evaluated_spectra_section(const std::filesystem::path& root, const std::filesystem::path& out,
                                         const std::filesystem::path& scratch);

}  // namespace zeplix::validation
