// Fuzz target of the reader of the generic table of counts: the fuzzed
// bytes are the table, imported with one mass of 20 mg for each source
// that the table numbers (at most 13, so that too many sources are
// refused too).
//
// Every row that the reader accepts must give finite rates not below zero,
// a real time above zero and numbers of source, point and repetition from
// 1; a refusal is an Error that names the table. An
// import that is accepted must give a measurement that the program's
// measurement reader accepts (import_check.hpp).
#include <algorithm>
#include <string>

#include "fuzz_support.hpp"
#include "import/import.hpp"
#include "import_check.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

int generic_table_one(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_subdir("table") + "/t.csv";
  const std::string bytes(as_text(data, size));
  std::vector<import::CountingRun> runs;
  try {
    runs = import::parse_generic_table(path, bytes);
  } catch (const Error& e) {
    check_import_error(e);
    if (std::string(e.what()).rfind(path, 0) != 0) fail("a table refusal that does not name the table: " + std::string(e.what()));
    return 0;
  }
  int sources = 1;
  for (const import::CountingRun& r : runs) {
    if (!finite_positive(r.real_time)) fail(r.origin + ": a real time accepted that is not positive");
    for (const double rate : r.rate)
      if (!finite_not_negative(rate)) fail(r.origin + ": a rate accepted that is negative or not finite");
    if (r.point < 1 || r.repetition < 1 || (r.role == import::Role::Source && r.source < 1))
      fail(r.origin + ": a source, point or repetition accepted below 1");
    if (r.role == import::Role::Source) sources = std::max(sources, std::min(r.source, 13));
  }
  write_file(path, bytes);
  import::Manifest m;
  m.path = scratch_subdir("table") + "/import.toml";
  m.sha256 = std::string(64, '0');
  m.nuclide = "H-3";
  m.description = "generic table";
  m.masses_mg.assign(static_cast<std::size_t>(sources), 20.0);
  m.table = path;
  build_and_check(m);
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::generic_table_one(data, size);
}
#endif
