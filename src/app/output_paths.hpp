// The outputs of an unattended run, checked before anything is opened for
// writing: no output may be an input or another output of the same run, an
// output that exists must be a regular file (or the null device), and
// every destination must be one that can be written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zeplix {

// A file that the run reads or writes, with the option that named it.
struct NamedPath {
  std::string option;  // "--sources", "--report", ...
  std::string path;
};

// A folder that the run writes files into, and which names are its own.
struct OutputFolder {
  std::string option;
  std::string path;
  std::function<bool(const std::string&)> owns;  // a file name it writes
};

// Empty when the outputs may be written, otherwise the one-line reason.
// Nothing is created or changed.
std::string check_output_paths(const std::vector<NamedPath>& inputs,
                               const std::vector<NamedPath>& files,
                               const std::vector<OutputFolder>& folders);

// Removes what an earlier run left at the destinations: the files, and in
// each folder the files of its own naming pattern (nothing else), so that
// afterwards they hold this run's outputs only. Returns the first problem.
std::string remove_earlier_outputs(const std::vector<NamedPath>& files,
                                   const std::vector<OutputFolder>& folders);

}  // namespace zeplix
