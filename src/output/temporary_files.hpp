// Temporary files of the run, removed however the run ends: when it ends
// normally their writers remove or rename them, and when it is ended by
// SIGINT, SIGTERM or SIGHUP the signal handler removes every one still
// listed before the process ends by that signal. The same list holds the
// files of a set being renamed into place (output/atomic_file.hpp), so that
// a signal in the middle of the renames leaves none of the set. (A process killed by
// SIGKILL cannot remove anything; a later run removes what it left, see
// remove_abandoned_temporaries.)
#pragma once

#include <string>

namespace zeplix {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (once; main calls it).
void remove_temporaries_on_signals();

// Lists `path` for removal at a signal; returns a slot to give to forget.
// Throws Error::write_failed when it cannot be listed (a path too long, or
// more files at once than the table holds): a file that a signal would
// leave behind is not written.
int remember_temporary(const std::string& path);
// Takes the path of `slot` off the list (it was renamed or removed).
void forget_temporary(int slot);

// The name pattern of every temporary file: ".zeplix7-XXXXXX.tmp".
bool is_temporary_name(const std::string& file_name);

// Removes from the folder `dir` the temporary files that no live run
// holds: each is locked by its writer from its creation, so a file whose
// lock can be taken was left by a run that was killed.
void remove_abandoned_temporaries(const std::string& dir);

}  // namespace zeplix
