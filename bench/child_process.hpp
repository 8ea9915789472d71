// A program run as a child process, timed, with its own peak memory.
//
// The peak resident memory that wait4 reports for a child is the largest of
// its whole life, and a process made by fork or vfork starts life with its
// parent's memory: a child of the bench would report at least the bench's
// own peak. So the bench starts a small spawner (zeplix-bench-spawner),
// which forks the program from its own, fresh and small,
// memory, waits for it with wait4 and hands the program's usage back
// through a pipe. The spawner's own peak is returned beside it: a figure
// below it could not be told apart.
#pragma once

#include <string>
#include <vector>

namespace zeplix::bench {

struct ChildUsage {
  bool ok = false;            // started, and ended with status 0
  int status = -1;            // exit status, -1 when it did not exit
  double wall = 0, cpu = 0;   // seconds: wall, user + system of the program
  double peak_mib = 0;        // the program's peak resident memory, MiB
  double spawner_mib = 0;     // the spawner's own peak, MiB
};

// argv (no shell) in directory `dir`, standard input from `input`, standard
// output to `output` (created or truncated), standard error to /dev/null,
// with `env` added to the environment.
ChildUsage run_child(const std::vector<std::string>& argv, const std::string& dir,
                     const std::string& input, const std::string& output,
                     const std::vector<std::string>& env = {});

}  // namespace zeplix::bench
