// What makes a run traceable: the program and its build, when the analysis
// was made, the command that asked for it, and the identity (size and
// SHA-256) of every input file, with the digest lists that an import leaves
// beside the measurement files it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/run_table.hpp"
#include "input/input.hpp"

namespace zeplix {

// One entry of a digest list ("<sha256>  <path>", the path relative to the
// list's directory), checked against the file when it is still there.
struct ListedFile {
  std::string name;     // as the list gives it
  std::string sha256;   // as the list gives it
  // "verified" (the file's bytes have this digest), "differs" (they do not),
  // "missing" (no such file now: the entry is reported unchecked) or
  // "unreadable" (the file is there but cannot be read).
  std::string status;
};

struct DigestList {
  std::string file;                  // the list, FILE.sha256 beside FILE
  std::vector<ListedFile> entries;   // in the list's order
  std::vector<int> malformed_lines;  // line numbers that are no entry
};

// The run table FILE.runs.csv beside a measurement file FILE (written by
// the import): each counting run's counter file, start, times, counts and
// settings.
struct RunTableTrace {
  std::string file;
  // "matches" (it names the SHA-256 of the file the run read: its runs are
  // those of this file), "another file" (it names another digest: it is not
  // used), "unreadable" or "not a run table" (`problem` says why).
  std::string status;
  std::string problem;
  import::RunTable table;  // when it matches
};

struct InputFileTrace {
  std::string role;      // "library", "background", "sources"
  std::string name;      // the path as given
  std::uintmax_t size = 0;
  std::string sha256;    // of the bytes the run read
  std::optional<DigestList> inputs;  // what the file was made from, when listed beside it
  std::optional<RunTableTrace> runs;  // its counting runs, when a run table is beside it
};

struct RunTrace {
  std::string program_version;
  std::string source_revision;  // git describe of the sources at build time, or "unknown"
  std::string build;                 // build type and compiler
  std::string analysis_time;         // UTC, ISO 8601 ("2026-03-15T07:27:08Z")
  std::vector<std::string> command_line;
  std::vector<InputFileTrace> inputs;
  std::optional<MeasurementDetails> measurement;  // activity runs
};

// The time of the analysis: SOURCE_DATE_EPOCH (whole seconds since 1970 in
// UTC) when it is set, so that exports can be made again byte for byte,
// else the clock. `warning` is set when the variable is not such a number
// (the clock is then used).
std::string analysis_time_utc(std::string* warning = nullptr);

// The identity of an input from the bytes the run read, and the digest list
// FILE.sha256 beside it if there is one.
InputFileTrace trace_input(const std::string& role, const std::string& name,
                           const std::string& bytes);

// Reads and checks the digest list at `list_path`; nothing when there is no
// such file.
std::optional<DigestList> read_digest_list(const std::string& list_path);

// Reads the run table at `table_path` and checks that it belongs to the
// measurement file of digest `sha256`; nothing when there is no such file.
std::optional<RunTableTrace> read_run_table(const std::string& table_path, const std::string& sha256);

// The run table of the sources file of a trace, when it matches.
const import::RunTable* sources_run_table(const RunTrace& t);

}  // namespace zeplix
