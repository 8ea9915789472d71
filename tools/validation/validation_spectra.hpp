// The validation page's section on evaluated spectra: the mean energies of
// the shipped spectrum files on the program's bins, the counting efficiencies
// with the analytic and the evaluated spectra, and a simulated C-14
// measurement analysed with each.
#pragma once

#include <filesystem>
#include <string>

#include "validation/validation_common.hpp"

namespace zeplix::validation {

// The section's text, its rows of the summary table and its plots. root is
// the source tree (data/betashape/, examples/DONNE.TAB); scratch a private
// directory for the simulated measurement.
Section evaluated_spectra_section(const std::filesystem::path& root, const std::filesystem::path& scratch);

}  // namespace zeplix::validation
