// The report channels: the file CALC.RES and the printer reached through
// the print spooler.
#include "records/report.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "records/console.hpp"

extern char** environ;

namespace zeplix {

FileChannel::FileChannel(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

FileChannel::~FileChannel() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileChannel::put(const Formatted& f) {
  if (file_ == nullptr) return;
  for (const std::string& r : f.records) {
    std::fwrite(r.data(), 1, r.size(), file_);
    std::fputc('\n', file_);
  }
  std::fflush(file_);  // nothing is lost however the process ends
}

void FileChannel::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

namespace {

// An output stream buffer over a C stream (the spooler's pipe or PRN.txt),
// so that the printer can share the console's carriage control.
class CFileBuf : public std::streambuf {
 public:
  explicit CFileBuf(std::FILE* f) : file_(f) {}
  void reset(std::FILE* f) { file_ = f; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
  }
  int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

 private:
  std::FILE* file_;
};

// The spooler command: the words of ZEPLIX_PRINTER split on blanks, or
// "lp" when the variable is unset or holds no word.
std::vector<std::string> spooler_command() {
  std::vector<std::string> words;
  if (const char* env = std::getenv("ZEPLIX_PRINTER")) {
    std::string word;
    for (const char* p = env;; ++p) {
      if (*p == '\0' || *p == ' ' || *p == '\t') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  if (words.empty()) words.emplace_back("lp");
  return words;
}

}  // namespace

struct PrinterChannel::Impl {
  std::FILE* file = nullptr;  // the pipe to the spooler, or PRN.txt
  pid_t child = -1;           // the spooler, -1 when none runs
  CFileBuf buf{nullptr};
  std::ostream out{nullptr};
  CarriageControl cc{out};
  bool closed = false;

  void attach(std::FILE* f) {
    file = f;
    buf.reset(f);
    out.rdbuf(&buf);
  }
};

PrinterChannel::PrinterChannel() : impl_(std::make_unique<Impl>()) {
  // A spooler that exits early must not kill the program with SIGPIPE; the
  // failed writes are then simply lost.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> words = spooler_command();
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  std::string why;
  if (::pipe(fds) != 0) {
    why = std::string("no pipe to the spooler: ") + std::strerror(errno);
  } else {
    // The child's standard input is the read end; neither end of the pipe
    // stays open in it otherwise, so the spooler sees the end of the report.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    if (fds[0] != STDIN_FILENO) posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // SIGPIPE is ignored here only: the spooler gets its default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Run directly, never through a shell: the words are the arguments.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      why = "the print spooler \"" + words[0] + "\" could not be started: " + std::strerror(rc);
    } else {
      std::FILE* pipe = ::fdopen(fds[1], "w");
      if (pipe == nullptr) {
        why = std::string("no stream to the spooler: ") + std::strerror(errno);
        ::close(fds[1]);
        ::waitpid(pid, nullptr, 0);
      } else {
        impl_->child = pid;
        impl_->attach(pipe);
        return;
      }
    }
  }

  std::FILE* f = std::fopen("PRN.txt", "w");
  if (f == nullptr) {
    fallback_reason_ = why + "; PRN.txt could not be created either: " + std::strerror(errno) +
                       "; the report is lost";
    return;
  }
  fallback_reason_ = why + "; the report is written to PRN.txt";
  impl_->attach(f);
}

PrinterChannel::~PrinterChannel() { close(); }

void PrinterChannel::put(const Formatted& f) {
  if (impl_->file == nullptr || impl_->closed) return;
  impl_->cc.put(f);  // flushes after the records
}

void PrinterChannel::flush() {
  if (impl_->file != nullptr && !impl_->closed) impl_->out.flush();
}

void PrinterChannel::close() {
  Impl& im = *impl_;
  if (im.closed) return;
  im.closed = true;
  if (im.file != nullptr) {
    im.cc.finish();
    im.out.rdbuf(nullptr);
    std::fclose(im.file);
    im.file = nullptr;
  }
  if (im.child > 0) {
    while (::waitpid(im.child, nullptr, 0) < 0 && errno == EINTR) {
    }
    im.child = -1;
  }
}

}  // namespace zeplix
