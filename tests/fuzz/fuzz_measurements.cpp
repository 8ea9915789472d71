// Fuzz target of the measurement-file reader DATAEXP: the fuzzed bytes are
// the background file and the source file, read through the file dialog.
//
// Input: byte 0, bit 0 set: a background file is read; the rest is the
// background file, a line "%%", and the source file (without that line,
// all of it is the source file and the background file is empty). Each
// prompt is answered as it comes: the files' names, and "Y" to the STOP
// question that follows a refused file.
//
// DATAEXP must return a measurement set that the analysis can take (1 to
// 12 sources, 3 to 30 points, 1 to 15 repetitions, positive masses and
// times, nonzero rates in the channels AB, BC, AC and D) with nothing
// written beyond NS and NP; or stop after a refusal, or end with an input
// error naming the file, in both cases with nothing stored at all.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

constexpr float UNSET = -7.25f;  // what every result holds before the call

struct Results {
  int NS = -7, NP = -7;
  SourceF MASS, T;
  SourceI NR;
  Rates COUNT, ERRC;
  Results() {
    for (int IS = 1; IS <= MAXS; ++IS) {
      MASS(IS) = UNSET;
      T(IS) = UNSET;
      NR(IS) = -7;
      for (int L = 1; L <= MAXP; ++L)
        for (int J = 1; J <= MAXCH; ++J) {
          COUNT(J, L, IS) = UNSET;
          ERRC(J, L, IS) = UNSET;
        }
    }
  }
};

// Nothing stored: every result as it was before the call.
void expect_untouched(const Results& r, const char* after) {
  bool same = r.NS == -7 && r.NP == -7;
  for (int IS = 1; IS <= MAXS; ++IS) {
    same = same && r.MASS(IS) == UNSET && r.T(IS) == UNSET && r.NR(IS) == -7;
    for (int L = 1; L <= MAXP; ++L)
      for (int J = 1; J <= MAXCH; ++J)
        same = same && r.COUNT(J, L, IS) == UNSET && r.ERRC(J, L, IS) == UNSET;
  }
  if (!same) fail(std::string("results stored after ") + after);
}

void expect_accepted_set(const Results& r) {
  if (r.NS < 1 || r.NS > MAXS) fail("NS = " + std::to_string(r.NS));
  if (r.NP < 3 || r.NP > MAXP) fail("NP = " + std::to_string(r.NP));
  for (int IS = 1; IS <= MAXS; ++IS) {
    const bool source = IS <= r.NS;
    if (source) {
      if (!(r.MASS(IS) > 0.0f)) fail("a mass that is not positive");
      if (!(r.T(IS) > 0.0f)) fail("a counting time that is not positive");
      if (r.NR(IS) < 1 || r.NR(IS) > MAXREP) fail("NR = " + std::to_string(r.NR(IS)));
    } else if (r.MASS(IS) != UNSET || r.T(IS) != UNSET || r.NR(IS) != -7) {
      fail("a source beyond NS was written");
    }
    for (int L = 1; L <= MAXP; ++L) {
      const bool point = source && L <= r.NP;
      for (int J = 1; J <= MAXCH; ++J) {
        if (!point) {
          if (r.COUNT(J, L, IS) != UNSET || r.ERRC(J, L, IS) != UNSET) fail("a rate beyond NS or NP was written");
          continue;
        }
        if (J != 4 && r.COUNT(J, L, IS) == 0.0f) fail("a zero rate in a channel that is divided by");
        if (r.ERRC(J, L, IS) < 0.0f) fail("a negative standard deviation");
        if (r.NR(IS) == 1 && r.ERRC(J, L, IS) != 0.0f) fail("a deviation with one repetition");
      }
    }
  }
}

}  // namespace

int measurements_one(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool background = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view bg_text, src_text = rest;
  const std::size_t mark = rest.find("\n%%\n");
  if (mark != std::string_view::npos) {
    bg_text = rest.substr(0, mark + 1);
    src_text = rest.substr(mark + 4);
  }
  const std::string B = scratch_dir() + "/B", S = scratch_dir() + "/S";
  write_file(B, bg_text);
  write_file(S, src_text);

  // Each prompt gets its answer; a refused or unreadable file is followed
  // by the STOP question, answered yes.
  int asked = 0;
  Session s([&](const std::string& prompt) -> std::optional<std::string> {
    if (++asked > 8) return std::nullopt;
    if (prompt.find("background counts ? (Y/N)") != std::string::npos) return background ? "Y" : "N";
    if (prompt.find("background counts: ") != std::string::npos) return B;
    if (prompt.find("sources counts: ") != std::string::npos) return S;
    if (prompt.find("STOP") != std::string::npos) return "Y";
    return std::nullopt;
  });
  Results r;
  try {
    ConsoleAnswers console_answers;
    DATAEXP(s.io, console_answers, r.NS, r.MASS, r.T, r.NP, r.NR, r.COUNT, r.ERRC);
  } catch (const StopRun&) {
    expect_untouched(r, "a refusal");
    return 0;
  } catch (const Error& e) {
    check_input_error(e, e.file() == B ? B : S);
    expect_untouched(r, "an input error");
    return 0;
  } catch (const EndOfInput&) {
    fail("the console ended: a file was neither accepted nor refused");
  }
  expect_accepted_set(r);
  if (s.report_records_starting(" ** ") != (background ? 2 : 1)) fail("not one head record per file");
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::measurements_one(data, size);
}
#endif
