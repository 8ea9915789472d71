// The results of a run as one JSON document (layout in docs/export.md,
// schema in docs/results.schema.json).
#pragma once

#include <string>

#include "export/results.hpp"

namespace zeplix {

// The document, indented by two blanks, ending with a line break. Numbers
// are written in full precision (the shortest text that reads back as the
// same double); a value that is not finite is written as null. Text that is
// not valid UTF-8 (a library in another encoding) has its bad bytes
// replaced by U+FFFD, as in every export (export/text.hpp).
std::string results_json(const RunResults& results);

// Writes results_json to `path` (whole or not at all, through a temporary
// file beside it); returns an empty string, or why the file could not be
// written.
std::string write_results_json(const RunResults& results, const std::string& path);

}  // namespace zeplix
