// Fuzz target of the counter-file reader: the fuzzed bytes are the counter
// files of source 1, one repetition at each of three points, imported as
// one measurement.
//
// Input: byte 0 chooses the setting (bit 0: coincidence window 2, bit 1:
// dead time 2) and whether the background runs of examples/counter are
// imported too (bit 2); the rest is the file of point 1, and, after a line
// "%%", of point 2 and then of point 3. A point whose file the input does
// not give takes the example's file of that point.
//
// Every file that is read and whose rates are taken must give finite rates
// not below zero (D = AB + BC + AC - 2 T included), live times above zero
// and not above a finite real time; a refusal is an Error
// that names the file. An import that is accepted must give a measurement
// that the program's measurement reader accepts (import_check.hpp).
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "import/import.hpp"
#include "import_check.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

void add_run(import::Manifest& m, const std::string& path, import::Role role, int source, int point) {
  import::ManifestRun r;
  r.file = r.path = path;
  r.role = role;
  r.source = source;
  r.point = point;
  r.repetition = 1;
  r.line = static_cast<int>(m.runs.size()) + 1;
  m.runs.push_back(r);
}

void check_rates(const import::CounterRates& c, const std::string& path) {
  if (!finite_positive(c.real_time)) fail(path + ": a real time accepted that is not positive");
  if (!finite_not_negative(c.window_ns)) fail(path + ": a coincidence window accepted that is negative");
  if (c.dead_time_ns && !finite_not_negative(*c.dead_time_ns)) fail(path + ": a dead time accepted that is negative");
  for (const double live : c.live)
    if (!finite_positive(live) || live > c.real_time) fail(path + ": a live time accepted outside (0, real time]");
  for (const double rate : c.rate)
    if (!finite_not_negative(rate)) fail(path + ": a rate accepted that is negative or not finite");
}

}  // namespace

int counter_file_one(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int window = (data[0] & 1) != 0 ? 2 : 1;
  const int dead_time = (data[0] & 2) != 0 ? 2 : 1;
  const bool background = (data[0] & 4) != 0;
  std::string_view rest = as_text(data + 1, size - 1);
  const std::string dir = scratch_subdir("counter");

  import::Manifest m;
  m.path = dir + "/import.toml";
  m.sha256 = std::string(64, '0');
  m.nuclide = "H-3";
  m.description = "counter files";
  m.masses_mg = {20.0};
  m.window = window;
  m.dead_time = dead_time;
  for (int p = 1; p <= 3; ++p) {
    std::string bytes;
    if (!rest.empty() || p == 1) {
      const std::size_t mark = rest.find("\n%%\n");
      bytes = std::string(rest.substr(0, mark == std::string_view::npos ? rest.size() : mark + 1));
      rest = mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 4);
    } else {
      static const std::string example[3] = {source_file("examples/counter/s01_p01_r01.txt"),
                                             source_file("examples/counter/s01_p02_r01.txt"),
                                             source_file("examples/counter/s01_p03_r01.txt")};
      bytes = example[p - 1];
    }
    const std::string path = dir + "/p" + std::to_string(p) + ".txt";
    write_file(path, bytes);
    add_run(m, path, import::Role::Source, 1, p);

    // The reader alone: what it accepts is sound, what it refuses names the file.
    try {
      check_rates(import::counter_rates(import::parse_counter_file(path, bytes), window, dead_time), path);
    } catch (const Error& e) {
      check_import_error(e);
      if (std::string(e.what()).rfind(path, 0) != 0) fail("a counter file refusal that does not name the file: " + std::string(e.what()));
    }
  }
  if (background)
    for (int p = 1; p <= 3; ++p) {
      const std::string path = std::string(ZEPLIX_SOURCE_DIR) + "/examples/counter/b_p0" + std::to_string(p) + "_r01.txt";
      add_run(m, path, import::Role::Background, 0, p);
    }
  build_and_check(m);
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::counter_file_one(data, size);
}
#endif
