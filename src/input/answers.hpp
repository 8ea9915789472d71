// Where the answers of the dialog come from. The driver and the input
// readers write each question's prompt on the console and take its answer
// from an answer source: the console itself (what is typed or piped in,
// read as the dialog reads it) or the options of a batch command. The
// records that the run writes are the same routines' either way.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "input/reads.hpp"
#include "output/io.hpp"

namespace zeplix {

// The questions of the dialog, in the order in which a run asks them.
enum class Question {
  report_channel,      // 1 the printer, 2 the report file
  mode,                // 1 the activity of a solution, 2 efficiencies only
  background_wanted,   // Y/N: read a background counts file?
  background_file,     // the background counts file
  source_file,         // the source counts file
  stop_after_refusal,  // Y/N: stop after a file that cannot be used?
  nuclide,             // Y/N for the radionuclide entry `index`
  nuclide_stop,        // Y/N: stop when no radionuclide was chosen?
  scintillator,        // Y/N for the scintillator entry `index`
  scintillator_stop,   // Y/N: stop when no scintillator was chosen?
  kb_accepted,         // Y/N: keep the trial kB values shown?
  kb_value,            // the trial kB value `index` (1 to 5), cm/MeV
  print_option,        // 1, 2 or 3
  closing_table,       // Y/N: the efficiency table at the mean kB?
  another_eta0,        // Y/N: efficiency rows at another ETA0?
  eta0_value,          // that ETA0, photoelectrons/keV
};

// An answer source that holds no answer to the question it is asked (a
// batch command whose options do not answer it): the run ends with status
// 3, as when the console input ends. `question` says which question.
struct UnansweredQuestion {
  std::string question;
};

class AnswerSource {
 public:
  virtual ~AnswerSource() = default;

  // Writes the prompt `layout` with `values` on the console and reads the
  // answer into `targets` (free-form).
  virtual void numbers(Io& io, Question q, int index, Layout layout,
                       std::initializer_list<Value> values,
                       std::initializer_list<Target> targets) = 0;

  // Writes the prompt and returns the first character of the answer; a
  // blank answer is ' '.
  virtual char letter(Io& io, Question q, int index, Layout layout,
                      std::initializer_list<Value> values) = 0;

  // Writes the prompt and returns the file that the answer names, read
  // (ok() is false when it cannot be).
  virtual FileLines file(Io& io, Question q, Layout layout) = 0;

  // The library file at `path`, read (ok() is false when it cannot be).
  virtual FileLines library(const std::string& path) = 0;

  // After a measurement file that cannot be used: true when the dialog
  // says why, asks whether to stop and else asks for another name (a
  // person answers); false when the refusal ends the run and is returned
  // to the caller (the answers were given in advance).
  virtual bool asks_again_after_refusal() const = 0;
};

}  // namespace zeplix
