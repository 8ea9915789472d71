// Fuzz target of the budget-file reader: the fuzzed bytes are the TOML
// budget file, read from memory.
//
// A budget that is accepted must hold finite numbers only: a finite
// reference time; with a decay correction, a half-life above zero (in
// seconds and in its unit) with an uncertainty not below zero, and a
// finite start time for every source; durations above zero; relative
// uncertainties not below zero; components with a name and at least one
// degree of freedom, a finite positive value, and degrees of freedom when
// (and only when) their distribution asks for them; a kB uncertainty not
// below zero. A refusal is an Error that names the file.
#include <cmath>
#include <string>

#include "budget/budget_file.hpp"
#include "fuzz_support.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

int budget_one(const std::uint8_t* data, std::size_t size) {
  const std::string name = "budget.toml";
  BudgetInputs b;
  try {
    b = parse_budget(std::string(as_text(data, size)), name);
  } catch (const Error& e) {
    const std::string what = e.what();
    trace("refused: " + what);
    if (what.rfind(name + ", ", 0) != 0 && what.rfind(name + ": ", 0) != 0)
      fail("a budget refusal that does not name the file: " + what);
    return 0;
  }
  trace("accepted, " + std::to_string(b.sources.size()) + " sources");
  if (!std::isfinite(b.reference_time)) fail("a reference time that is not finite");
  if (b.decay) {
    if (!finite_positive(b.half_life) || !finite_positive(b.half_life_in_unit))
      fail("a half-life that is not a finite positive time");
    if (!finite_not_negative(b.half_life_uncertainty) || !finite_not_negative(b.half_life_uncertainty_in_unit))
      fail("a half-life uncertainty that is negative or not finite");
    for (const SourceTiming& s : b.sources)
      if (!s.start || !std::isfinite(*s.start)) fail("a decay correction without a finite start time");
  } else if (b.half_life != 0) {
    fail("a half-life without a decay correction");
  }
  for (const SourceTiming& s : b.sources) {
    if (s.start && !std::isfinite(*s.start)) fail("a start time that is not finite");
    if (s.duration && !finite_positive(*s.duration)) fail("a duration that is not a finite positive time");
  }
  for (const double u : {b.mass, b.balance, b.preparation, b.live_time, b.background})
    if (!finite_not_negative(u)) fail("a relative uncertainty that is negative or not finite");
  if (!finite_not_negative(b.kb_uncertainty)) fail("a kB uncertainty that is negative or not finite");
  if (b.kb_dof && !(std::isfinite(*b.kb_dof) && *b.kb_dof >= 1)) fail("a kB with fewer than one degree of freedom");
  for (const NamedComponent& c : b.components) {
    if (c.name.empty()) fail("a component without a name");
    if (!finite_positive(c.value)) fail("a component whose value is not a finite positive factor");
    if (!finite_not_negative(c.relative_uncertainty) || !finite_not_negative(c.half_width))
      fail("a component uncertainty that is negative or not finite");
    if (c.dof && !(std::isfinite(*c.dof) && *c.dof >= 1)) fail("a component with fewer than one degree of freedom");
    const bool bounded = c.distribution == Distribution::rectangular || c.distribution == Distribution::triangular;
    if (bounded && c.dof) fail("a bounded distribution with degrees of freedom");
    if (c.distribution == Distribution::student_t && !c.dof) fail("a Student t distribution without degrees of freedom");
  }
  return 0;
}

}  // namespace zeplix::fuzz

#ifndef ZEPLIX_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zeplix::fuzz::budget_one(data, size);
}
#endif
