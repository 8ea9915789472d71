// The program flow: the dialog that chooses the report channel and the
// mode, the input steps, the kB passes over the sources or the efficiency
// tables, and the final results.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "detector/detector.hpp"
#include "support/exit_status.hpp"
#include "output/io.hpp"

namespace zeplix {

class AnswerSource;
class Console;
class EfficiencyModel;
class RunObserver;
struct PassProgress;
struct RunParameters;
struct SpectrumChoice;
struct SpectrumGrid;

// Makes the efficiency model of a run from its parameters and spectrum grid
// once the dialog has them.
using ModelMaker =
    std::function<std::unique_ptr<const EfficiencyModel>(const RunParameters&, const SpectrumGrid&)>;

struct RunOptions {
  std::string library = "DONNE.TAB";  // the nuclide and scintillator library
  std::string report_file = "CALC.RES";
  int threads = 1;                    // searches at once; 0: one per hardware thread
  RunObserver* observer = nullptr;    // told of every result as it is printed
  // Told how far the passes of an activity run have got, while they are
  // computed (before anything of them is printed).
  std::function<void(const PassProgress&)> progress;
  // The spectrum of the run when it is not the library entry's analytic one
  // (an evaluated spectrum, a shape factor, a mixture); none by default.
  const SpectrumChoice* spectrum = nullptr;
  // The stopping power (a table, which must outlive the run) and the wall
  // effect of the quenching tables; the model's own by default.
  QuenchingChoice quenching;
  // The efficiency model of the searches and the efficiency tables; none:
  // the legacy one (Birks' law with the wall effect, Poisson statistics).
  ModelMaker model;
  // The longest wait for the print spooler, seconds (0: the channel's own).
  double printer_timeout = 0;
  // An unattended run: a stop at a STOP question (a file or a list that
  // the dialog did not accept) is a failure, not the run's end.
  bool unattended = false;
};

// The exit statuses of a run: support/exit_status.hpp.

// Runs the whole dialog on `in`/`out` and returns the exit status: 0 after a
// stop, 2 after an input error in a file (or a report that cannot be
// created, or in an unattended run a stop at a STOP question), 3 when the
// console input ended while an answer was expected, 4 when the report could
// not be written, 5 when the printer did not take it.
int run_dialog(std::istream& in, std::ostream& out, std::ostream& err,
               const RunOptions& options = {});

// The same run with its answers taken from `answers`; the console records
// go to `console`. A measurement file that `answers` does not replace after
// a refusal ends the run with status 2, and a question that it cannot
// answer with status 3.
int run_dialog(Console& console, AnswerSource& answers, std::ostream& err,
               const RunOptions& options = {});

}  // namespace zeplix
