// The one place that knows every file of a run. Every command (the batch
// activity and efficiency runs with their exports and budget, the import)
// declares each file it reads and each file or folder it writes here,
// before anything is opened for writing, and takes the path it then uses
// from the declaration: a file that is not declared is not used.
//
// An input is checked when it is declared: an existing regular file of at
// most MAX_INPUT_BYTES (a FIFO or a device is refused: it could block the
// run or never end). Then check() compares every output with every input
// and every other output, by identity (device and inode, so that hard and
// symbolic links are caught), by resolved path (for outputs not created
// yet) and by the files a folder output writes (by name, and those there
// already by identity too); it also checks that each output can be
// created. Each file is looked at once (one stat), so that an import of
// thousands of counter files is checked in one pass. lock() takes the lock of every output that
// exists, so that two runs never write the same file at once, and
// remove_earlier() clears what an earlier run left at the destinations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/output_file.hpp"

namespace zeplix {

class FileRegistry {
 public:
  using Owns = std::function<bool(const std::string&)>;  // a file name a folder output writes

  // A file the run reads; throws an Error when it is no regular file of
  // at most MAX_INPUT_BYTES. Returns `path`.
  std::string input(const std::string& option, const std::string& path);
  // A file the run has read whole already (so checked as input() checks
  // it), with the device and inode of the file that was read: it is not
  // looked at again, and the outputs are compared with the file whose
  // bytes were used. Returns `path`.
  std::string read_input(const std::string& option, const std::string& path, FileIdentity identity);
  // An input that may be absent (a ".sha256" list, a file such a list
  // names): declared when it exists, passed over otherwise.
  void optional_input(const std::string& option, const std::string& path);
  // A file the run writes whole; returns `path`.
  std::string output(const std::string& option, const std::string& path);
  // The report: like output(), but truncated by its own writer rather
  // than removed beforehand. (Any output may be the null device.)
  std::string report(const std::string& option, const std::string& path);
  // A folder the run writes files into: `owns` tells the names of its
  // files (an input or another output of such a name in it is refused).
  // Several options may write into one folder, each with its own names.
  std::string folder(const std::string& option, const std::string& path, Owns owns);

  // Throws an Error naming the first problem; nothing is created or
  // changed.
  void check() const;
  // Takes the lock of every output that exists (held until the process
  // ends or the command gives its locks back); throws an Error when one
  // is in use by another run.
  void lock() const;
  // Removes what an earlier run left at the destinations: the files, and
  // in each folder the files of its names (nothing else), with the
  // temporary files of killed runs. Returns the first problem.
  std::string remove_earlier() const;

 private:
  struct File {
    std::string option, path;
    bool is_report = false;
    std::optional<FileIdentity> identity;  // an input's, found when it was declared
  };
  struct Folder {
    std::string option, path;
    Owns owns;
  };
  std::vector<File> inputs_, outputs_;
  std::vector<Folder> folders_;
};

}  // namespace zeplix
