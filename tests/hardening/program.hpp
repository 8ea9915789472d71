// Runs the real program the way a user does: in a working directory of its
// own, with the answers on its standard input, and watches how it ends (exit
// status, signal, time), what it wrote on the console and standard error,
// and what it left in CALC.RES.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zeplix::hardening {

// A fresh directory under the system's temporary directory, removed at the
// end of the test.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `contents` byte for byte into the file `name`.
  void write(const std::string& name, std::string_view contents) const;
  // Copies examples/`name` of the source tree into the directory.
  void copy_example(const std::string& name) const;
  void make_directory(const std::string& name) const;
  // The whole file, or nullopt when it does not exist.
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::string path_;
};

struct Outcome {
  bool exited = false;     // ended by exit (not by a signal, not killed here)
  int status = -1;         // its exit status when exited
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;  // killed here after the time limit
  double seconds = 0;      // wall time of the run
  std::string console;     // standard output
  std::string errors;      // standard error
  std::optional<std::string> report;  // CALC.RES, when it was created
};

// How a run of a program is set up, beyond its working directory.
struct RunSetup {
  std::string binary;                // empty: zeplix7
  std::vector<std::string> args;     // after the program's name
  std::string answers;               // the whole standard input
  std::vector<std::string> env;      // "NAME=VALUE", replacing this process's
  double limit_seconds = 30.0;
  // Standard output and error: a file of the directory, closed at the
  // start, or (output only) a pipe whose reader goes away after one line,
  // or a pipe that has no reader at all (every write fails with EPIPE).
  enum class Stream { file, closed, pipe_read_one_line, pipe_without_reader } out = Stream::file,
                                                                             err = Stream::file;
  // Resource limits of the run (0: unchanged), in bytes; with a file size
  // limit SIGXFSZ is ignored, so that a write beyond it fails with EFBIG.
  unsigned long file_size = 0, stack = 0, address_space = 0;
};

Outcome run_program(const WorkDir& dir, const RunSetup& run);

// The programs under test: zeplix7 and zeplix-generate of this build, or
// those that ZEPLIX_HARDENING_BINARY and ZEPLIX_HARDENING_GENERATOR name
// (to show that a test finds a fault in another build).
std::string program_binary();
std::string generator_binary();

// Runs the program in `dir` with `answers` as its whole standard input and
// the extra environment `env` ("NAME=VALUE"); it is killed after
// `limit_seconds`.
Outcome run_program(const WorkDir& dir, const std::string& answers,
                    const std::vector<std::string>& env = {}, double limit_seconds = 30.0);

// How the run ended, for failure messages: "status 2", "signal 11",
// "killed after 30 s", followed by the first lines of standard error.
std::string describe(const Outcome& o);

// The lines of `answers` (each ended by "\n") joined, first `k` only.
std::string first_lines(const std::vector<std::string>& lines, std::size_t k);

// The contents of examples/`name` of the source tree.
std::string example(const std::string& name);

// Every warning code of a results export (JSON text): the run's and every
// source's.
std::set<std::string> warning_codes(const std::string& json);

}  // namespace zeplix::hardening
