// The batch command line: `zeplix7 activity ...` and `zeplix7 efficiency
// ...` run the dialog's flow with the options as its answers, so that every
// routine, record and byte is the dialog's own; the input files are read
// once, checked, and analysed as read. The results can also be exported
// (JSON, CSV) and drawn (SVG).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "driver/driver.hpp"
#include "export/html_report.hpp"
#include "export/results.hpp"
#include "support/error.hpp"

namespace zeplix {

struct CommandLineContext {
  int threads = 0;          // searches at once when --threads is not given (0: hardware)
  bool progress = false;    // show the progress of the passes on `err` (a terminal)
  // Told once every input file is read and checked, before the run starts;
  // the run analyses what was read then, whatever the files hold later.
  std::function<void()> inputs_read;
  double printer_timeout = 0;  // longest wait for the print spooler, s (0: default)
  // For a caller in the same process (the benchmarks, which count the
  // model's evaluations): the efficiency model of the run in place of the
  // one its options choose; none: that one.
  ModelMaker model;
  // For a caller in the same process (the Python module): told how far the
  // passes have got, in place of the progress line; told of the Error that
  // refused the command before the run; and handed the results and the
  // budget's part of the HTML report (null: none) once the run's report,
  // exports and budget are done, a failed analysis (status 8) included.
  std::function<void(const PassProgress&)> on_progress;
  std::function<void(const Error&)> refused;
  std::function<void(const RunResults&, const ReportBudget*)> finished;
};

// Runs the command `argv[1..argc-1]` (argv[0] is the program's name):
// prints the console output of the run to `out` and messages to `err`, and
// returns the exit status (driver/driver.hpp): 0 after the run (or --help,
// --version); 2 for bad options, a name that the library does not list, a
// file that cannot be used, an output path that is refused, or an input
// that the dialog did not take as it was checked; 3 if the dialog asked for
// more than the options answered; 4 when an output could not be written;
// 5 when the report was not printed; 6 when `out` could not be written.
int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const CommandLineContext& context = {});

// A progress line for the analysis that rewrites itself on `err` (meant
// for a terminal) at most a few times a second, and clears itself when
// everything is done.
std::function<void(const PassProgress&)> progress_line(std::ostream& err);

}  // namespace zeplix
