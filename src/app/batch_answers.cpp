/*
 * Answers the questions of the dialog from a BatchPlan instead of from typed input. Each question
 * first has its prompt written to the console; then a number is put into text and parsed by the
 * free-form read, a letter is derived from the plan, and a file is handed out as a copy of the one
 * held there. Two counters make the answers depend on the order of the questions: one counts the
 * showings of the kB list, the other the ETA0 values used up. A question for which the plan holds
 * nothing ends in an UnansweredQuestion exception.
 */
#include "app/batch_answers.hpp"

#include <utility>

#include "records/console.hpp"
#include "support/error.hpp"

namespace zeplix {

namespace {

// One line of text as a line source, so that a value given on the command
// line is read by the program's own free-form read.
class TextLine : public LineSource {
 public:
  explicit TextLine(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> next_line() override {
    if (done_) return std::nullopt;
    done_ = true;
    return text_;
  }
  std::string name() const override { return "the command line"; }
  int line_number() const override { return 1; }
  [[noreturn]] void ended(const std::string& expected) override { throw Error::at_end(name(), 1, expected); }

 private:
  std::string text_;
  // Set by the first next_line, so that a read wanting a second line meets the end of input
  // instead of the same text again.
  bool done_ = false;
};

// Writes the prompt and moves the console's cursor as a read there does,
// so that the console shows what it shows when the answers are typed.
void prompt(Io& io, Layout layout, std::initializer_list<Value> values) {
  write(io.con(), layout, values);
  if (io.terminal) io.terminal->begin_read();
}

// Each phrase has to fit after "the question of" in the message that unanswered builds.
const char* description(Question q) {
  switch (q) {
    case Question::report_channel: return "the choice of the report channel";
    case Question::mode: return "the choice of the calculation";
    case Question::background_wanted: return "whether to read a background file";
    case Question::background_file: return "the name of the background file";
    case Question::source_file: return "the name of the source file";
    case Question::stop_after_refusal: return "whether to stop after a refused file";
    case Question::nuclide: return "the choice of a radionuclide";
    case Question::nuclide_stop: return "whether to stop without a radionuclide";
    case Question::scintillator: return "the choice of a scintillator";
    case Question::scintillator_stop: return "whether to stop without a scintillator";
    case Question::kb_accepted: return "whether to keep the trial kB values";
    case Question::kb_value: return "a trial kB value";
    case Question::print_option: return "the choice of the printing option";
    case Question::closing_table: return "whether to print the closing efficiency table";
    case Question::another_eta0: return "whether to compute at another ETA0";
    case Question::eta0_value: return "a value of ETA0";
  }
  return "a question";
}

// Does not return, which is why the default branches that call it need no value of their own.
[[noreturn]] void unanswered(Question q) {
  throw UnansweredQuestion{std::string("the question of ") + description(q) +
                           " from the options given"};
}

}  // namespace

void read_answer_text(const std::string& text, std::initializer_list<Target> targets) {
  TextLine line(text);
  read_free(line, targets);
}

void BatchAnswers::numbers(Io& io, Question q, int index, Layout layout,
                           std::initializer_list<Value> values,
                           std::initializer_list<Target> targets) {
  prompt(io, layout, values);
  std::string text;
  switch (q) {
    case Question::report_channel: text = plan_.printer ? "1" : "2"; break;
    case Question::mode: text = plan_.activity ? "1" : "2"; break;
    case Question::print_option: text = std::to_string(plan_.print_option); break;
    case Question::kb_value:
      // The index counts from 1 and is tested before the cast, since 0 or less would wrap to a
      // huge position. With five values, index 5 takes kb[4] and index 6 is unanswered.
      if (index < 1 || static_cast<std::size_t>(index) > plan_.kb.size()) unanswered(q);
      text = plan_.kb[static_cast<std::size_t>(index - 1)];
      break;
    case Question::eta0_value:
      // Values go out in the order given, whatever the index; the counter moved here is the one
      // another_eta0 looks at.
      if (eta0_given_ >= plan_.eta0.size()) unanswered(q);
      text = plan_.eta0[eta0_given_++];
      break;
    default: unanswered(q);
  }
  read_answer_text(text, targets);
}

char BatchAnswers::letter(Io& io, Question q, int index, Layout layout,
                          std::initializer_list<Value> values) {
  prompt(io, layout, values);
  switch (q) {
    case Question::background_wanted: return plan_.background ? 'Y' : 'N';
    // With nuclide = 3, the indices 1, 2 and 3 get N, N and Y.
    case Question::nuclide: return index == plan_.nuclide ? 'Y' : 'N';
    case Question::scintillator: return index == plan_.scintillator ? 'Y' : 'N';
    case Question::kb_accepted:
      // The values shown are kept, or the first time typed again.
      return plan_.kb.empty() || kb_lists_shown_++ > 0 ? 'Y' : 'N';
    case Question::closing_table: return plan_.closing_table ? 'Y' : 'N';
    // Only looks at the counter. Two values give Y, value, Y, value, N.
    case Question::another_eta0: return eta0_given_ < plan_.eta0.size() ? 'Y' : 'N';
    // The questions about stopping have no case above, so they throw as well.
    default: unanswered(q);
  }
}

FileLines BatchAnswers::file(Io& io, Question q, Layout layout) {
  prompt(io, layout, {});
  const std::optional<FileLines>* held = nullptr;
  if (q == Question::background_file) held = &plan_.background;
  if (q == Question::source_file) held = &plan_.sources;
  // The pointer is null for a question that asks for no file, and the optional is empty when the
  // plan has none.
  if (!held || !*held) unanswered(q);
  FileLines f = **held;
  f.rewind();
  return f;
}

FileLines BatchAnswers::library(const std::string& /*path*/) {
  FileLines f = plan_.library;
  f.rewind();
  return f;
}

}  // namespace zeplix
