// What the fuzz targets share: the files that the readers open, a console
// session over strings, the checks that every input error must pass, and a
// loud end when an invariant fails.
//
// Each target is an entry point `int NAME_one(const uint8_t*, size_t)`; the
// libFuzzer build wraps it in LLVMFuzzerTestOneInput, and the replay test of
// the normal build (ZEPLIX_FUZZ_REPLAY) calls it on every kept input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "input/library_entries.hpp"
#include "records/channel.hpp"
#include "records/console.hpp"
#include "output/io.hpp"
#include "support/error.hpp"

namespace zeplix::fuzz {

int reads_one(const std::uint8_t* data, std::size_t size);
int library_one(const std::uint8_t* data, std::size_t size);
int measurements_one(const std::uint8_t* data, std::size_t size);
int manifest_one(const std::uint8_t* data, std::size_t size);
int counter_file_one(const std::uint8_t* data, std::size_t size);
int generic_table_one(const std::uint8_t* data, std::size_t size);
int budget_one(const std::uint8_t* data, std::size_t size);
int spectrum_one(const std::uint8_t* data, std::size_t size);
int spectra_one(const std::uint8_t* data, std::size_t size);
int spectrum_options_one(const std::uint8_t* data, std::size_t size);
int stopping_power_one(const std::uint8_t* data, std::size_t size);
int run_table_one(const std::uint8_t* data, std::size_t size);
int digest_list_one(const std::uint8_t* data, std::size_t size);

// With ZEPLIX_FUZZ_TRACE set in the environment, prints how a run ended
// (for a look at a kept input: ZEPLIX_FUZZ_TRACE=1 ./fuzz_T FILE).
void trace(const std::string& outcome);

// Prints what failed and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

// A directory of this process for the files that the readers open, made on
// first use and removed when the process ends. Its path has 12 characters
// ("/tmp/zXXXXXX"), so that "DIR/B" fits the 14 characters of a file name
// typed at the console.
const std::string& scratch_dir();
void write_file(const std::string& path, std::string_view bytes);
// A directory under the scratch directory, made on first use.
std::string scratch_subdir(const std::string& name);
// The bytes of a file of the source tree (examples, data), by its path
// relative to the tree's root.
std::string source_file(const std::string& relative);
// The fuzzed bytes as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
// examples/DONNE.TAB, read once.
const LibraryEntries& example_library();
// A number stated by a property: finite, and above zero (or not below it).
bool finite_positive(double v);
bool finite_not_negative(double v);

// An input error must be one line of printable text that names the file and
// a line, short whatever the input held.
void check_input_error(const Error& e, const std::string& file);

// Console answers from a string, or given one at a time by `answer` from
// the last console record written before the read (the prompt), until it
// returns nullopt; console output and report kept in memory. Standard error
// (where unreadable answers are reported) is silenced for the life of the
// session.
class Session {
 public:
  using Answerer = std::function<std::optional<std::string>(const std::string& prompt)>;
  explicit Session(const std::string& answers);
  explicit Session(Answerer answer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Io io;
  RecordBuffer console;
  RecordBuffer report;
  // Number of report records that start with `prefix`.
  int report_records_starting(std::string_view prefix) const;

 private:
  class Replies : public std::streambuf {
   public:
    Replies(const RecordBuffer& console, Answerer answer) : console_(console), answer_(std::move(answer)) {}

   protected:
    int_type underflow() override;

   private:
    const RecordBuffer& console_;
    Answerer answer_;
    std::string line_;
  };
  std::unique_ptr<Replies> replies_;
  std::istringstream fixed_;
  std::istream in_;
  std::ostringstream terminal_out_;
  Console terminal_;
  std::ostringstream silenced_;
  std::streambuf* saved_cerr_;
};

}  // namespace zeplix::fuzz
