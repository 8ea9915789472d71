/*
 * Builds an import from a manifest and judges how it ends. An Error thrown by the build must carry
 * a message; a result is turned into measurement lines, read back from memory and compared with
 * what the import reported. A mismatch aborts through fail.
 */
#include "import_check.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/import_command.hpp"
#include "fuzz_support.hpp"
#include "input/input.hpp"
#include "input/reads.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

}  // namespace

void check_accepted_import(const import::ImportResult& r) {
  const FileLines sources("SOURCES.DAT", joined(import::measurement_lines(r.sources)));
  std::optional<FileLines> background;
  // Stays unset without a background, and the reader is then given a null pointer.
  if (r.background) background.emplace("BACKGR.DAT", joined(import::measurement_lines(*r.background)));
  MeasurementSet set;
  std::optional<MeasurementRefusal> refusal;
  try {
    refusal = read_measurement_files(background ? &*background : nullptr, sources, set);
  } catch (const Error& e) {
    fail(std::string("the reader cannot read what the import accepted: ") + e.what());
  }
  trace("import accepted, " + std::to_string(r.NS) + " sources of " + std::to_string(r.NP) + " points");
  if (refusal) fail("the reader refuses what the import accepted: " + refusal->file + ": " + refusal->reason());
  // The sizes must agree before the loop, which runs to set.NS but also indexes the vectors of r.
  if (set.NS != r.NS || set.NP != r.NP)
    fail("the import reported " + std::to_string(r.NS) + " sources of " + std::to_string(r.NP) +
         " points, the reader read " + std::to_string(set.NS) + " of " + std::to_string(set.NP));
  for (int IS = 1; IS <= set.NS; ++IS) {
    // The set counts sources from 1, the vectors of r from 0: IS = 1 is k = 0.
    const auto k = static_cast<std::size_t>(IS - 1);
    if (set.NR(IS) != r.NR[k]) fail("source " + std::to_string(IS) + ": other repetitions read back");
    // An exact comparison: the time must survive being written as text and read again.
    if (set.T(IS) != r.sources.sources[k].T) fail("source " + std::to_string(IS) + ": another counting time read back");
    if (!finite_positive(set.MASS(IS))) fail("source " + std::to_string(IS) + ": a mass read back that is not positive");
    // A COUNT may be negative as long as it is finite; an ERRC may not.
    for (int L = 1; L <= set.NP; ++L)
      for (int J = 1; J <= MAXCH; ++J)
        if (!std::isfinite(set.COUNT(J, L, IS)) || !finite_not_negative(set.ERRC(J, L, IS)))
          fail("source " + std::to_string(IS) + ", point " + std::to_string(L) + ": a rate read back that is not finite");
  }
}

void check_import_error(const Error& e) {
  const std::string what = e.what();
  trace("refused: " + what);
  if (what.empty()) fail("an import refusal without a message");
}

void build_and_check(const import::Manifest& m) {
  import::ImportResult r;
  try {
    // As the import command runs it: with the read-back by the analysis's
    // reader, whose refusals are the import's.
    import::ImportOptions o;
    o.read_back = read_back_measurement;
    r = import::build_import(m, o);
  } catch (const Error& e) {
    check_import_error(e);
    return;
  }
  // Outside the try block, so that an Error thrown during this check does not pass for a refusal.
  check_accepted_import(r);
}

}  // namespace zeplix::fuzz
