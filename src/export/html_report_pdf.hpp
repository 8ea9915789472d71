// The HTML report printed to an A4 PDF by headless Chromium: the same
// document, laid out by its print style sheet (numbered pages, the report's
// identity in every footer), without the browser's own header and footer.
#pragma once

#include <string>

namespace zeplix {

// The program that prints ("chromium").
inline constexpr const char* PDF_PRINTER = "chromium";

// The path of PDF_PRINTER on PATH, or "" when it is not there.
std::string find_pdf_printer();

// Prints the document `html` to `path` with the program `printer`: in a
// private scratch folder (the document, a new empty browser profile, the
// PDF), then written to `path` whole or not at all. Throws an Error naming
// `path` and what went wrong (the program's exit, a time limit of
// `seconds`, no PDF written).
void print_pdf(const std::string& html, const std::string& path, const std::string& printer, int seconds = 120);

}  // namespace zeplix
