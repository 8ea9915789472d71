// The property of every import target: an import that is accepted gives a
// source file (and a background file) that the program's own measurement
// reader accepts, with the sizes, times and repetitions that the import
// reported and finite rates.
#pragma once

#include <string>

#include "import/import.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

// Writes the lines of the accepted import's files into memory, reads them
// back with the measurement reader and aborts when they are refused, cannot
// be read, or differ from what the import reported.
void check_accepted_import(const import::ImportResult& r);

// A refused import: a message that says something.
void check_import_error(const Error& e);

// Builds the import of `m` (without writing anything) and checks its
// outcome: an accepted import against the reader, a refusal's message.
void build_and_check(const import::Manifest& m);

}  // namespace zeplix::fuzz
