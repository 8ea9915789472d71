// The end of a run whose memory ran out: a message on standard error and
// exit status 7, never an abort.
#pragma once

#include <new>
#include <utility>

namespace zeplix {

// Writes the message (without allocating) and ends the process with
// EXIT_NO_MEMORY. The report needs no flushing: every record is written out
// as soon as it is put.
[[noreturn]] void end_for_lack_of_memory();

// Runs `f`; an allocation that fails in it ends the process as above. For
// the body of a thread, where an exception would otherwise abort.
template <class F>
void ending_for_lack_of_memory(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const std::bad_alloc&) {
    end_for_lack_of_memory();
  }
}

}  // namespace zeplix
