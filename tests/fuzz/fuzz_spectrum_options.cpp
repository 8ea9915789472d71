// Fuzz target of the parsers of --shape-factor a,b,c,d and --mixture
// NUCLIDE:WEIGHT,...: the fuzzed bytes are the option's value, split at
// its commas as the command line splits it, planned for a radionuclide of
// examples/DONNE.TAB.
//
// Input: byte 0, bit 0 set: the value is a mixture, clear: a shape factor;
// bit 1 set: the side file attaches data/betashape's Sr90.bs and Y90.bs to
// Sr-90 and Y-90, so that members can be tabulated spectra. Byte 1 chooses
// the radionuclide of the run (its position in the library, modulo their
// number). The rest is the value.
//
// An accepted shape factor has four finite coefficients and is above zero
// at every bin centre of the grid; an accepted mixture has two members or
// more, the run's radionuclide first, each named once with a finite weight
// above zero. Either gives a finite mean energy above zero. A refusal is an
// Error that names the option (or the spectrum file).
#include <set>
#include <cmath>
#include <string>

#include "app/spectrum_options.hpp"
#include "fuzz_support.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

namespace {

const std::string& side_file() {
  static const std::string path = [] {
    const std::string d = scratch_subdir("options");
    for (const char* name : {"Sr90.bs", "Y90.bs"})
      write_file(d + "/" + name, source_file(std::string("data/betashape/") + name));
    write_file(d + "/side.txt", "Sr-90 = Sr90.bs\nY-90 = Y90.bs\n");
    return d + "/side.txt";
  }();
  return path;
}

std::vector<std::string> split_at_commas(std::string_view v) {
  std::vector<std::string> items;
  for (;;) {
    const std::size_t at = v.find(',');
    items.emplace_back(v.substr(0, at));
    if (at == std::string_view::npos) return items;
    v.remove_prefix(at + 1);
  }
}

}  // namespace

int spectrum_options_one(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const LibraryEntries& lib = example_library();
  const bool mixture = (data[0] & 1) != 0;
  const int nuclide = 1 + data[1] % static_cast<int>(lib.nuclides.size());
  SpectrumRequest rq;
  if ((data[0] & 2) != 0) rq.spectra = side_file();
  (mixture ? rq.mixture : rq.shape_factor) = split_at_commas(as_text(data + 2, size - 2));

  SpectrumPlan plan;
  try {
    plan = plan_spectrum(rq, lib, "DONNE.TAB", nuclide);
  } catch (const Error& r) {
    trace("refused: " + std::string(r.what()));
    const char* option = mixture ? "--mixture: " : "--shape-factor: ";
    if (std::string(r.what()).rfind(option, 0) != 0 &&
        std::string(r.what()).find(", line ") == std::string::npos)
      fail("a refusal that names neither the option nor a file and line: " + std::string(r.what()));
    return 0;
  }
  trace("accepted: " + plan.used.source);
  if (!plan.choice) fail("an option accepted without a spectrum chosen");
  if (mixture) {
    const std::vector<MixtureMember>& members = plan.choice->mixture;
    if (plan.used.source != "mixture" || members.size() < 2 || plan.used.mixture.size() != members.size())
      fail("a mixture accepted with fewer than two members");
    if (members.front().name != lib.nuclides[static_cast<std::size_t>(nuclide - 1)].name)
      fail("a mixture accepted whose first member is not the run's radionuclide");
    std::set<std::string> names;
    for (const MixtureMember& m : members) {
      if (!finite_positive(m.weight)) fail("a mixture member accepted with a weight that is not a finite positive number");
      if (!names.insert(m.name).second) fail("a mixture member accepted twice: " + m.name);
    }
  } else {
    if (plan.used.source != "shape_factor" || !plan.choice->shape || !plan.used.shape_factor)
      fail("a shape factor accepted but not used");
    const ShapeFactor& C = *plan.choice->shape;
    for (const double c : C)
      if (!std::isfinite(c)) fail("a shape factor accepted with a coefficient that is not finite");
    const float EMAX = lib.nuclides[static_cast<std::size_t>(nuclide - 1)].EMA;
    if (!(shape_factor_minimum(C, EMAX, MAXCAN).first > 0)) fail("a shape factor accepted that is not above 0");
  }
  if (!finite_positive(plan.used.mean) || !finite_positive(plan.used.endpoint))
    fail("a planned spectrum without a finite mean energy and endpoint");
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::spectrum_options_one(data, size);
}
#endif
