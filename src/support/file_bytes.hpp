// Reading an input file whole, safely: only a regular file is read (a FIFO
// would block the run, a device such as /dev/zero never ends), and never
// more than a bound, so that no input can exhaust the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeplix {

// The largest input file a run reads: far more than any library,
// measurement, spectrum, budget or import table the program can hold.
inline constexpr std::uintmax_t MAX_INPUT_BYTES = std::uintmax_t{64} << 20;

// Why `path` cannot be read as an input, or empty when it can (as far as
// can be told without reading it): it must name an existing regular file
// of at most `limit` bytes. The reasons are short phrases: "there is no
// such file", "it is a folder", "it is a FIFO, not a regular file",
// "the symbolic links loop", "it holds more than 64 MiB", ...
std::string input_file_problem(const std::string& path, std::uintmax_t limit = MAX_INPUT_BYTES);

// The device and inode of a file that input_file_problem found readable.
struct InputFileId {
  std::uintmax_t device = 0, inode = 0;
};
// The same check, giving the file's device and inode (from the one stat
// it makes) when it is readable.
std::string input_file_problem(const std::string& path, std::uintmax_t limit, InputFileId& id);

// The bytes of the regular file `path`, read once; nullopt with `why` set
// (as by input_file_problem, or the read error) when it cannot be read.
// With `id`, the device and inode of the file read are stored there.
std::optional<std::string> read_input_bytes(const std::string& path, std::string& why,
                                            std::uintmax_t limit = MAX_INPUT_BYTES, InputFileId* id = nullptr);

}  // namespace zeplix
