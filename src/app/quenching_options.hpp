// The quenching options of the batch commands: the electron stopping power
// of the Birks integral (--stopping-power FILE, a table in place of the
// model's formula), the wall-effect correction (--wall-effect on|off) and
// the energy of a bin whose quenched energy its electrons get (--quenching
// edge|centre|exact).
// They are turned into the choice handed to the run, the lines that tell the
// user what it is, and the description that the exports carry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector/detector.hpp"
#include "export/results.hpp"
#include "input/reads.hpp"

namespace zeplix {

struct QuenchingRequest {
  std::string stopping_power;  // --stopping-power FILE
  std::string wall_effect;     // --wall-effect on|off; empty: not given (on)
  std::string rule;            // --quenching edge|centre|exact; empty: not given (edge)
};

struct QuenchingPlan {
  std::shared_ptr<const StoppingTable> table;  // none: the Bethe formula
  bool wall_effect = true;
  QuenchingRule rule = QuenchingRule::edge;
  QuenchingUsed used;                   // for the exports
  std::vector<std::string> lines;       // what the run tells on standard error
  std::vector<std::string> header;      // what the run header names beside the inputs
  // The choice handed to the run: it shares the plan's table.
  QuenchingChoice choice() const { return {table, wall_effect, rule}; }
};

// The quenching of a run whose spectrum ends at `endpoint` keV. `file` is
// the stopping-power file as the command line read it (null when none was
// named) and `sha256` the digest of its bytes; a table must reach the
// endpoint. Throws an Error naming the option, or the file and line.
QuenchingPlan plan_quenching(const QuenchingRequest& rq, const FileLines* file, const std::string& sha256,
                             double endpoint);

}  // namespace zeplix
