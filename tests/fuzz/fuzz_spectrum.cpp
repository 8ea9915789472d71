// Fuzz target of the spectrum-file reader (--spectrum): the fuzzed bytes
// are the spectrum file.
//
// A file that is accepted must satisfy check_accepted_spectrum (finite
// points, weights on the grid that sum to 1); a refusal is an
// Error that names the file, and the line when it gives one.
#include <string>

#include "fuzz_support.hpp"
#include "spectrum/evaluated.hpp"
#include "spectrum_check.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

int spectrum_one(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_subdir("spectrum") + "/spectrum.txt";
  write_file(path, as_text(data, size));
  TabulatedSpectrum t;
  try {
    t = read_spectrum_file(path, MAXCAN);
  } catch (const Error& e) {
    const std::string what = e.what();
    trace("refused: " + what);
    if (e.file() != path) fail("a spectrum refusal that names " + e.file());
    const std::string head = e.line() > 0 ? path + ", line " + std::to_string(e.line()) + ": " : path + ": ";
    if (what.rfind(head, 0) != 0) fail("a spectrum refusal without its file and line: " + what);
    return 0;
  }
  trace("accepted, " + std::to_string(t.energy.size()) + " points");
  check_accepted_spectrum(t);
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::spectrum_one(data, size);
}
#endif
