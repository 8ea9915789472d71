/*
 * Gives the fuzz targets their common ground: abort and trace output, temporary directories,
 * checks on input errors, and a console session held in memory. Bytes go through write_file into a
 * directory from scratch_dir or scratch_subdir, where a reader can open them by path. Broken
 * expectations end in fail, which does not return, so callers get no error codes. The directories
 * made are remembered in two strings that the exit handlers read.
 */
#include "fuzz_support.hpp"
#include "support/error.hpp"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

namespace zeplix::fuzz {

void fail(const std::string& what) {
  // C stdio rather than std::cerr, because a live Session diverts std::cerr and the message would
  // be lost.
  std::fprintf(stderr, "zeplix fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void trace(const std::string& outcome) {
  // Read at the first call only; a later change of the environment has no effect.
  static const bool on = std::getenv("ZEPLIX_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "zeplix fuzz trace: %s\n", outcome.c_str());
}

namespace {

std::string made_dir, made_shm_dir;

void remove_dir() {
  // The error_code overload does not throw on a file system error; an exception leaving an exit
  // handler would terminate the process.
  std::error_code ec;
  if (!made_dir.empty()) std::filesystem::remove_all(made_dir, ec);
}

void remove_shm_dir() {
  std::error_code ec;
  if (!made_shm_dir.empty()) std::filesystem::remove_all(made_shm_dir, ec);
}

}  // namespace

const std::string& scratch_dir() {
  if (made_dir.empty()) {
    // Not TMPDIR: the path must stay short enough to be typed as a name.
    char tmpl[] = "/tmp/zXXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl has to be a writable array.
    if (::mkdtemp(tmpl) == nullptr) fail("mkdtemp failed");
    made_dir = tmpl;
    std::atexit(remove_dir);
  }
  return made_dir;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so the single test below catches a failed open, write or flush.
  out.close();
  if (!out) fail("cannot write " + path);
}

std::string scratch_subdir(const std::string& name) {
  // In memory when the system has a tmpfs at /dev/shm: the targets write
  // their files on every run, and a disk file system makes that the
  // slowest part of a run.
  static const std::string base = [] {
    char tmpl[] = "/dev/shm/zeplix-fuzz-XXXXXX";
    // In this fallback made_shm_dir stays empty and remove_dir does the cleaning up.
    if (::mkdtemp(tmpl) == nullptr) return scratch_dir();
    made_shm_dir = tmpl;
    std::atexit(remove_shm_dir);
    return made_shm_dir;
  }();
  const std::string dir = base + "/" + name;
  std::error_code ec;
  // A directory that already exists is no error, so the same name can be asked for on every run.
  std::filesystem::create_directories(dir, ec);
  if (ec) fail("cannot make " + dir);
  return dir;
}

std::string source_file(const std::string& relative) {
  const std::string path = std::string(ZEPLIX_SOURCE_DIR) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }
bool finite_not_negative(double v) { return std::isfinite(v) && v >= 0; }

const LibraryEntries& example_library() {
  static const LibraryEntries lib = [] {
    const std::string path = scratch_subdir("library") + "/DONNE.TAB";
    write_file(path, source_file("examples/DONNE.TAB"));
    const std::optional<LibraryEntries> l = read_library_entries(path);
    if (!l || l->nuclides.empty()) fail("examples/DONNE.TAB cannot be read");
    return *l;
  }();
  return lib;
}

void check_input_error(const Error& e, const std::string& file) {
  const std::string what = e.what();
  if (e.file() != file) fail("input error names " + e.file() + " instead of " + file);
  if (e.line() < 1) fail("input error at line " + std::to_string(e.line()));
  if (what.rfind(file + ", line " + std::to_string(e.line()) + ": ", 0) != 0)
    fail("input error without its file and line: " + what);
  // The longest detail: "a real number was expected, found "" with 40
  // characters each shown as \xNN and "...".
  if (e.detail().size() > 200) fail("input error of " + std::to_string(what.size()) + " bytes");
  for (const char c : what) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned, the second.
    if (c < 0x20 || c >= 0x7F) fail("input error with an unprintable byte: " + what);
  }
}

Session::Session(const std::string& answers)
    : fixed_(answers), in_(fixed_.rdbuf()), terminal_(in_, terminal_out_),
      saved_cerr_(std::cerr.rdbuf(silenced_.rdbuf())) {
  io.console = &console;
  io.report = &report;
  io.terminal = &terminal_;
}

Session::Session(Answerer answer)
    : replies_(std::make_unique<Replies>(console, std::move(answer))), in_(replies_.get()),
      terminal_(in_, terminal_out_), saved_cerr_(std::cerr.rdbuf(silenced_.rdbuf())) {
  io.console = &console;
  io.report = &report;
  io.terminal = &terminal_;
}

// The next answer line, asked for when the previous one is used up.
Session::Replies::int_type Session::Replies::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::string prompt;
  const std::vector<Formatted>& items = console_.items();
  if (!items.empty() && !items.back().records.empty()) prompt = items.back().records.back();
  const std::optional<std::string> a = answer_(prompt);
  if (!a) return traits_type::eof();
  // The line end completes the answer for line reads, and leaves one character to return even when
  // the answer is empty.
  line_ = *a + "\n";
  // The stream reads straight from line_, so it may change only once it is used up.
  setg(line_.data(), line_.data(), line_.data() + line_.size());
  return traits_type::to_int_type(*gptr());
}

// Runs before silenced_ is destroyed, so std::cerr is not left on a dead buffer. Overlapping
// sessions must end in reverse order.
Session::~Session() { std::cerr.rdbuf(saved_cerr_); }

int Session::report_records_starting(std::string_view prefix) const {
  int n = 0;
  for (const Formatted& f : report.items())
    for (const std::string& r : f.records) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace zeplix::fuzz
