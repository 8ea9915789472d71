/*
 * Checks the texts of the quenching options and builds the plan from them in a fixed order: wall
 * effect, bin rule, stopping-power table. What is settled goes both into the fields that the run
 * uses and into the description for the exports. The wall effect and the rule add lines for the
 * user only when they depart from the default. An unacceptable text or table ends in an Error
 * naming the option, so a caller receives a complete plan or none.
 */
#include "app/quenching_options.hpp"
#include "support/error.hpp"
#include "support/formatted.hpp"

#include <cstdio>

namespace zeplix {

namespace {

std::string number_text(double v) {
  return formatted("%.6g", v);
}

}  // namespace

QuenchingPlan plan_quenching(const QuenchingRequest& rq, const FileLines* file, const std::string& sha256,
                             double endpoint) {
  QuenchingPlan plan;
  if (!rq.wall_effect.empty() && rq.wall_effect != "on" && rq.wall_effect != "off")
    throw Error("--wall-effect: \"on\" or \"off\" was expected, found \"" + rq.wall_effect + "\"",
                "--wall-effect");
  // An empty text, the option not given, counts as "on".
  plan.wall_effect = rq.wall_effect != "off";
  plan.used.wall_effect = plan.wall_effect;
  if (!plan.wall_effect) {
    plan.lines.push_back("wall effect: off; the quenched energy of every electron is kept whole, as if the "
                         "scintillator volume had no walls");
    plan.header.push_back("wall effect off");
  }
  if (!rq.rule.empty() && rq.rule != "edge" && rq.rule != "centre" && rq.rule != "exact")
    throw Error("--quenching: \"edge\", \"centre\" or \"exact\" was expected, found \"" + rq.rule + "\"",
                "--quenching");
  if (rq.rule == "centre") {
    plan.rule = QuenchingRule::centre;
    plan.lines.push_back("quenching: every electron of a bin gets the quenched energy of the bin's centre");
    plan.header.push_back("quenched energy at the bin centres");
  } else if (rq.rule == "exact") {
    plan.rule = QuenchingRule::exact;
    plan.lines.push_back("quenching: each of the five Simpson points of a bin gets the quenched energy of its own "
                         "energy, and the bin's channel probabilities are their Simpson mean");
    plan.header.push_back("quenched energy exact at the Simpson points");
  }
  // The export names the rule even when the option was not given.
  plan.used.rule = rq.rule.empty() ? "edge" : rq.rule;
  // Without a file the table pointer stays null, which selects the formula.
  if (!file) return plan;
  const std::string* bytes = file->held_bytes();
  if (!bytes)
    throw Error("--stopping-power: \"" + file->name() + "\" was not read whole", "--stopping-power");
  // The parser's error already tells file and line; restating it adds the option.
  try {
    plan.table = std::make_shared<const StoppingTable>(parse_stopping_table(*bytes, file->name()));
  } catch (const Error& e) {
    throw e.restated(std::string("--stopping-power: ") + e.what(), "--stopping-power");
  }
  const StoppingTable& t = *plan.table;
  // The last row is taken as the highest energy. A table ending exactly at the endpoint is
  // accepted; one ending at 100 keV is refused for an endpoint of 156 keV.
  if (t.energy.back() < endpoint) {
    const Error e =
        Error::in_file(t.file, t.line.back(),
                       "a table up to the endpoint of the spectrum, " + number_text(endpoint) +
                           " keV, was expected; it ends at " + number_text(t.energy.back()) + " keV");
    throw e.restated("--stopping-power: " + std::string(e.what()), "--stopping-power");
  }
  StoppingTableUsed u;
  u.file = t.file;
  u.sha256 = sha256;
  u.rows = t.energy.size();
  u.first_energy = t.energy.front();
  u.last_energy = t.energy.back();
  plan.used.table = u;
  plan.lines.push_back("stopping power: " + t.file + " (SHA-256 " + sha256 + "), " + std::to_string(u.rows) +
                       " rows from " + number_text(u.first_energy) + " to " + number_text(u.last_energy) +
                       " keV, linear between rows, held at " + number_text(t.power.front()) + " MeV/cm below " +
                       number_text(u.first_energy) + " keV; the scintillator's density, Z/A and mean "
                       "excitation energy do not enter the quenching");
  return plan;
}

}  // namespace zeplix
