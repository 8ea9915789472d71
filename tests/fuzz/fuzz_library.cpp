// Fuzz target of the library reader PARAM: the fuzzed bytes are DONNE.TAB,
// read through the whole selection dialog.
//
// Input: bytes 0 and 1 give the first 16 answers (bit set: "Y", clear:
// "N"), byte 2 the mode (bit 0: efficiency mode); the rest is the library.
// The answers go on with five kB values, "Y" and the printing option, and
// then the console ends.
//
// PARAM must return with its fixed parameters set and one radionuclide and
// one scintillator written to the report, or stop on a "Y" to a STOP
// question, or end with an input error that names DONNE.TAB and a line, or
// meet the end of the console input. The library always exists, so
// LibraryMissing is a fault, and so is any other exception.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

int library_one(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string answers;
  const unsigned bits = static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
  for (int i = 0; i < 16; ++i) answers += (bits >> i) & 1u ? "Y\n" : "N\n";
  answers += "0.006\n0.009\n0.012\n0.015\n0.018\nY\n1\n";
  const int IEFF = (data[2] & 1) != 0 ? 2 : 1;

  const std::string path = scratch_dir() + "/DONNE.TAB";
  write_file(path, std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));

  Session s(answers);
  int IPRINT = -12345, ISIGNE = 0, IFORBN = 0, NCAN = 0, NKB = 0;
  float NA = 0, NM = 0, EMAX = 0, R = 0, H = 0, RO = 0, ZA = 0, EJ = 0;
  double DEL = 0;
  SlotD KB;
  try {
    ConsoleAnswers console_answers;
    PARAM(s.io, console_answers, path, IEFF, IPRINT, NA, NM, ISIGNE, EMAX, IFORBN, R, H, RO, ZA, EJ,
          DEL, NCAN, KB, NKB);
  } catch (const StopRun&) {
    return 0;
  } catch (const EndOfInput&) {
    return 0;
  } catch (const Error& e) {
    check_input_error(e, path);
    return 0;
  } catch (const LibraryMissing&) {
    fail("an existing library was reported missing");
  }

  if (DEL != 1.0E-8 || NCAN != 500 || NKB != 6) fail("fixed parameters not set");
  if (ISIGNE != -1 && ISIGNE != 1) fail("ISIGNE = " + std::to_string(ISIGNE));
  if (IEFF == 2 && IPRINT != -12345) fail("IPRINT set in efficiency mode");
  if (s.report_records_starting(" **************") != 2) fail("not one name box in the report");
  if (s.report_records_starting(" Scintillator: ") != 1) fail("not one scintillator in the report");
  for (int K = 1; K <= 5; ++K)
    if (!std::isfinite(KB(K))) fail("a trial kB is not finite");
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::library_one(data, size);
}
#endif
