// Fuzz target of the run-table reader: the fuzzed bytes are a run table
// (FILE.runs.csv beside a measurement file), read from memory.
//
// A table that is accepted holds usable numbers only: whole source, point
// and repetition numbers; a real time and every live time above zero and
// finite; every count a finite whole number from 0 to what a counter
// registers in one run; a decay factor above zero. Written again and read
// back, it is accepted, and writing that gives the same lines again (the
// writer's form is a fixed point: names with control characters are
// written escaped once). A refusal is an Error that names the table.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "import/import.hpp"
#include "import/run_table.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) (s += l) += '\n';
  return s;
}

void check_record(const import::RunRecord& r) {
  if (r.source < 0 || r.point < 0 || r.repetition < 0) fail("a negative source, point or repetition number");
  if (!finite_positive(r.real_time)) fail("a real time that is not a finite time above zero");
  for (const auto& l : r.live)
    if (l && !finite_positive(*l)) fail("a live time that is not a finite time above zero");
  for (const auto& c : r.counts)
    if (c && !(std::isfinite(*c) && *c >= 0 && *c == std::floor(*c) && *c <= import::MAX_REGISTERED_COUNTS))
      fail("a count that is not a whole number from 0 to what a counter registers");
  if (!finite_positive(r.decay_factor)) fail("a decay factor that is not finite and above zero");
  if (r.start && !std::isfinite(*r.start)) fail("a start time that is not finite");
}

}  // namespace

int run_table_one(const std::uint8_t* data, std::size_t size) {
  const std::string name = "S.DAT.runs.csv";
  import::RunTable t;
  try {
    t = import::parse_run_table(name, std::string(as_text(data, size)));
  } catch (const Error& e) {
    const std::string what = e.what();
    trace("refused: " + what);
    if (what.rfind(name + ", ", 0) != 0 && what.rfind(name + ": ", 0) != 0)
      fail("a run-table refusal that does not name the table: " + what);
    return 0;
  }
  trace("accepted, " + std::to_string(t.runs.size()) + " runs");
  for (const import::RunRecord& r : t.runs) check_record(r);
  if (t.decay && !(finite_positive(t.decay->half_life) && finite_not_negative(t.decay->half_life_uncertainty) &&
                   std::isfinite(t.decay->reference_time)))
    fail("a decay correction without a finite half-life, uncertainty and reference time");
  const std::string once = joined(import::run_table_lines(t, name));
  import::RunTable again;
  try {
    again = import::parse_run_table(name, once);
  } catch (const Error& e) {
    fail(std::string("a table as written is refused: ") + e.what() + "\n" + once);
  }
  if (again.runs.size() != t.runs.size()) fail("a table as written reads back with another number of runs");
  const std::string twice = joined(import::run_table_lines(again, name));
  if (twice != once) fail("a table written, read back and written again changed:\n" + once + "----\n" + twice);
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::run_table_one(data, size);
}
#endif
