/*
 * Shows the progress of work that may be counted from several threads. Each update() that passes
 * the time limits overwrites the same terminal line after a carriage return, and the destructor
 * blanks it. The mutex guards the stream, the time of the last update and the width to wipe.
 */
#include "support/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zeplix {

std::string time_left_text(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  if (s < 1) return "under 1 s";
  // Rounding comes first, so 119.6 becomes 120 and reads "about 2 min 00 s".
  if (s < 120) return "about " + std::to_string(s) + " s";
  char buf[48];
  std::snprintf(buf, sizeof buf, "about %ld min %02ld s", s / 60, s % 60);
  return buf;
}

ProgressLine::ProgressLine(std::ostream& err, std::string label, long long total)
    : err_(err), label_(std::move(label)), total_(total) {}

ProgressLine::~ProgressLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
}

void ProgressLine::update(long long done) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const Clock::time_point now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < 0.5 || now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  std::string text = label_ + " " + std::to_string(done) + "/" + std::to_string(total_);
  // Assumes a steady pace: 25 of 100 units after 10 s leave 10 * 75 / 25 = 30 s. With no unit done
  // the quotient would divide by zero.
  if (done > 0 && done < total_)
    text += ", " + time_left_text(elapsed * static_cast<double>(total_ - done) / static_cast<double>(done)) +
            " left";
  const std::size_t width = text.size();
  if (width < shown_) text += std::string(shown_ - width, ' ');
  err_ << '\r' << text << std::flush;
  shown_ = std::max(width, shown_);
}

}  // namespace zeplix
