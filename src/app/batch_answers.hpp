// The answers of a batch command: what its options ask for, and the input
// files as they were read when the options were checked, so that the run
// analyses exactly the bytes that were checked.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/answers.hpp"
#include "input/reads.hpp"

namespace zeplix {

// What a batch run answers.
struct BatchPlan {
  explicit BatchPlan(FileLines library_read) : library(std::move(library_read)) {}
  bool printer = false;  // the report channel: the printer, else the report file
  bool activity = true;  // the activity of a solution, else efficiencies only
  FileLines library;     // the library, as read when it was checked
  int nuclide = 1;       // the position of the radionuclide in the library (1 for the first)
  int scintillator = 1;  // the position of the scintillator
  std::optional<FileLines> background;  // none: no background file
  std::optional<FileLines> sources;     // activity only
  std::vector<std::string> kb;          // the five trial kB values as typed; empty: those shown
  int print_option = 1;
  bool closing_table = true;            // activity only
  std::vector<std::string> eta0;        // ETA0 of the further efficiency rows, as typed
};

class BatchAnswers : public AnswerSource {
 public:
  explicit BatchAnswers(BatchPlan plan) : plan_(std::move(plan)) {}

  void numbers(Io& io, Question q, int index, Layout layout,
               std::initializer_list<Value> values, std::initializer_list<Target> targets) override;
  char letter(Io& io, Question q, int index, Layout layout,
              std::initializer_list<Value> values) override;
  FileLines file(Io& io, Question q, Layout layout) override;
  FileLines library(const std::string& path) override;
  // The files were checked before the run: a refusal ends the run.
  bool asks_again_after_refusal() const override { return false; }

 private:
  BatchPlan plan_;
  int kb_lists_shown_ = 0;      // how often the trial kB values were shown
  std::size_t eta0_given_ = 0;  // how many of plan_.eta0 were answered
};

// Reads `text` as the dialog reads an answer line typed at the console:
// free-form into `targets`. Text that is not a number throws an Error.
void read_answer_text(const std::string& text, std::initializer_list<Target> targets);

}  // namespace zeplix
