// Fuzz target of the reader of the --spectra side file, which attaches
// spectrum files to radionuclides of the library: the fuzzed bytes are
// the side file, in a directory that holds four spectrum files of
// data/betashape (H3.bs, C14.bs, Sr90.bs, Y90.bs) and a file that is no
// spectrum (bad.txt). The library is examples/DONNE.TAB.
//
// Input: byte 0 chooses the radionuclide of the run (its position in the
// library, modulo their number); the rest is the side file.
//
// A side file that is accepted gives one entry per radionuclide of the
// library, a file for as many radionuclides as it has lines that name
// one; when it attaches a file to the run's radionuclide, the spectrum of
// the run is planned from it, and an accepted plan must use that file's
// spectrum (check_accepted_spectrum) with a finite mean energy above zero.
// A refusal is an Error with a message; the side file's own
// refusals name the side file and the line.
#include <cmath>
#include <string>

#include "app/spectrum_options.hpp"
#include "fuzz_support.hpp"
#include "spectrum_check.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

const std::string& spectra_dir() {
  static const std::string dir = [] {
    const std::string d = scratch_subdir("spectra");
    for (const char* name : {"H3.bs", "C14.bs", "Sr90.bs", "Y90.bs"})
      write_file(d + "/" + name, source_file(std::string("data/betashape/") + name));
    write_file(d + "/bad.txt", "0 1\n1 2\n");
    return d;
  }();
  return dir;
}

void check_refusal(const Error& r) {
  trace("refused: " + std::string(r.what()));
  if (std::string(r.what()).empty()) fail("a spectrum refusal without a message");
}

}  // namespace

int spectra_one(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const LibraryEntries& lib = example_library();
  const int nuclide = 1 + data[0] % static_cast<int>(lib.nuclides.size());
  const std::string side = spectra_dir() + "/side.txt";
  const std::string_view text = as_text(data + 1, size - 1);
  write_file(side, text);

  std::vector<std::string> files;
  try {
    files = read_spectrum_attachments(side, lib, "DONNE.TAB");
  } catch (const Error& r) {
    check_refusal(r);
    if (std::string(r.what()).rfind(side + ", line ", 0) != 0)
      fail("a side-file refusal without its file and line: " + std::string(r.what()));
    return 0;
  }
  if (files.size() != lib.nuclides.size()) fail("a side file read into " + std::to_string(files.size()) + " entries");
  std::size_t attached = 0, lines = 1;
  for (const std::string& f : files) attached += f.empty() ? 0 : 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  if (attached > lines) fail("more files attached than the side file has lines");
  trace("side file accepted, " + std::to_string(attached) + " attached");
  if (files[static_cast<std::size_t>(nuclide - 1)].empty()) return 0;

  SpectrumRequest rq;
  rq.spectra = side;
  SpectrumPlan plan;
  try {
    plan = plan_spectrum(rq, lib, "DONNE.TAB", nuclide);
  } catch (const Error& r) {
    check_refusal(r);
    return 0;
  }
  if (!plan.choice || !plan.choice->table || !plan.used.file) fail("an attached spectrum that the plan does not use");
  trace("planned from " + plan.used.file->file);
  check_accepted_spectrum(*plan.choice->table);
  if (!finite_positive(plan.used.mean) || !finite_positive(plan.used.endpoint))
    fail("a planned spectrum without a finite mean energy and endpoint");
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::spectra_one(data, size);
}
#endif
