// How the dialog ends other than by computing on or by an Error
// (support/error.hpp): the user's stop and the end of the console input.
#pragma once

namespace zeplix {

// The user answered the STOP question with yes, or no to a closing
// question: the console shows "Stop - Program terminated." and the process
// ends with status 0.
// The driver's own stops at the end of a run (a "no" to a closing
// question) are marked `normal`; a stop at a STOP question is not.
struct StopRun {
  bool normal = false;
};

// The console input ended while the program waited for an answer. The
// process ends with status 3.
struct EndOfInput {};

}  // namespace zeplix
