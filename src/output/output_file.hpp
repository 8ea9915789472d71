// Output files whose every write is checked: the report CALC.RES, the
// printer's copy PRN.txt and the files that the exports write.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include "support/error.hpp"

namespace zeplix {

// An output that cannot be opened at all is refused with
// Error::cannot_open (status 2 of the program); a write, flush or close
// that fails (full disk, file size limit, I/O error) throws
// Error::write_failed (status 4), naming the file and the reason.

// Device and inode of a file: two names of one file have the same.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names, following links; false when
// nothing can be found there.
bool identity_of(const std::string& path, FileIdentity& id);

// True for the one device an output may be: the null device, which takes
// everything and keeps nothing.
bool is_null_device(const std::string& path);

// Empty when `path` may be opened as an output, otherwise why not: an
// existing file that is not a regular file (a FIFO would block the run, a
// device or a socket is no place for a report) is refused, the null device
// excepted.
std::string output_kind_problem(const std::string& path);

// Whether another run holds the lock of the existing regular file `path`
// (the file is neither changed nor kept open).
bool in_use_by_another_run(const std::string& path);

// The locks of the run. An output is locked (an advisory lock on the file)
// for as long as the process lives, so that a second run that wants the
// same file finds it in use; a file written under a temporary name keeps
// its lock when it is renamed into place. The locks go with the process.
//
// How taking a lock ended: held (or nothing to lock), in use by another
// run, or failed for `why` (the file cannot be opened, is no regular file).
struct LockResult {
  enum class Kind { held, in_use, failed };
  Kind kind = Kind::held;
  std::string why;  // for failed
  bool held() const { return kind == Kind::held; }
  // "it is in use by another run", or the reason it failed.
  std::string reason() const { return kind == Kind::in_use ? "it is in use by another run" : why; }
};

// Takes the lock of the existing regular file `path` (nothing to do when
// there is no file yet or it is the null device). Nothing is changed.
LockResult hold_output_lock(const std::string& path);
// Whether this process holds the lock of the file with identity `id`.
bool holds_output_lock(FileIdentity id);
// Keeps the open, locked descriptor `fd` of the file `id` for the
// process's lifetime (the descriptor is then this module's).
void keep_output_lock(int fd, FileIdentity id);
// The number of locks held, and the release of those taken after the
// first `count` (a command that ends gives back the locks it took).
std::size_t output_locks_held();
void release_output_locks(std::size_t count);

// An output file opened for writing from its start. The file is locked
// (an advisory lock for the whole run) when it is opened, so that a second
// run that finds it in use leaves it as it is. Opened to be held, it is
// truncated only at commit(), so that a file that turns out to be an input
// of the run can still be left untouched (abandon()); until then the
// records are held in memory. Otherwise it is truncated at once. Every record is written whole with its write
// checked; when a write fails, the file is cut back to the end of the last complete record, so that it ends
// with a whole line, and Error::write_failed is thrown.
class OutputFile {
 public:
  // Throws Error::cannot_open when the file cannot be created, is in use by
  // another run or is not a regular file.
  explicit OutputFile(const std::string& path, bool held = false);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  FileIdentity identity() const { return identity_; }
  // Writes all of `bytes` as one record (held until commit()); throws
  // Error::write_failed.
  void write(std::string_view bytes);
  // Truncates the file and writes what was held; throws Error::write_failed.
  void commit();
  // The file is never truncated nor written: what was held, and what is
  // written from now on, is dropped.
  void abandon();
  // Closes the file (committing it first unless it was abandoned),
  // checking the close; throws Error::write_failed.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
  off_t complete_ = 0;  // end of the last record written whole
  bool regular_ = false;
  bool held_ = false;       // not yet truncated: records go to pending_
  bool abandoned_ = false;  // never to be written
  std::string pending_;
  void put(std::string_view bytes);
  FileIdentity identity_;
};

}  // namespace zeplix
