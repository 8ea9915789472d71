// A progress line on a terminal: "LABEL done/total, about T left",
// rewritten in place a few times a second and wiped when the work is done,
// so that the terminal shows afterwards what it showed before. Meant for
// standard error when it is a terminal; the caller decides that.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

namespace zeplix {

// "under 1 s", "about 42 s", "about 3 min 07 s".
std::string time_left_text(double seconds);

class ProgressLine {
 public:
  // `label` names the program and the units counted
  // ("zeplix7: Monte Carlo draws").
  ProgressLine(std::ostream& err, std::string label, long long total);
  ~ProgressLine();  // wipes the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` units are done. May be called from any thread; a call that
  // finds another one writing, or comes within 0.2 s of the last update,
  // writes nothing. Nothing is shown in the first half second.
  void update(long long done);

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  std::string label_;
  long long total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  std::size_t shown_ = 0;  // length of the text on the line
  std::mutex mutex_;
};

}  // namespace zeplix
