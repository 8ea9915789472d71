// Export files written whole or not at all: the contents go to a temporary
// file beside the destination, which is renamed into place once every byte
// is written and the file is closed. A run that fails or is ended by a
// signal leaves no partial file under the destination's name, and no
// temporary file (output/temporary_files.hpp).
//
// Each temporary file is locked from its creation, and keeps its lock once
// it is renamed into place, for as long as the process lives: a second run
// that wants the same destination finds it in use. A destination that did
// not exist when the run began is never replaced by one that another run
// created meanwhile: the rename then fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include "support/error.hpp"

namespace zeplix {

// Writes `contents` to `path`; throws Error::write_failed naming `path` and the
// reason. The null device is written directly (it cannot be replaced).
void write_file_atomically(const std::string& path, std::string_view contents);

// A set of files written together: each is written in full under its
// temporary name by add(), then commit() renames them all into place.
// Whatever is not committed is removed when the set is destroyed.
class StagedFiles {
 public:
  // complete_or_absent: when a rename of commit() fails, or a signal ends
  // the process in the middle of the renames, the files that it had renamed
  // already are removed too, so that the set is either whole or absent (for
  // exports whose earlier files were removed before the run; not for files
  // that replace others).
  explicit StagedFiles(bool complete_or_absent = true) : complete_or_absent_(complete_or_absent) {}
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Writes `contents` under a temporary name beside `path`; throws
  // Error::write_failed.
  void add(const std::string& path, std::string_view contents);
  // Renames every file into place, in the order added; throws
  // Error::write_failed naming the first that fails.
  void commit();
  // Removes every file not yet committed.
  void discard();
  // The destinations renamed into place so far.
  const std::vector<std::string>& committed() const { return done_; }

 private:
  struct Staged {
    std::string path, temporary;
    int fd = -1;
    int slot = -1;              // the temporary file's, for removal at a signal
    int destination_slot = -1;  // the destination's while the set is renamed into place
    bool null_device = false;
    std::string contents;  // for the null device only
  };
  void discard(Staged& s);
  bool complete_or_absent_;
  std::vector<Staged> staged_;
  std::vector<std::string> done_;
};

}  // namespace zeplix
