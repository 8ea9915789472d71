// The report channels: the file CALC.RES and the printer reached through
// the print spooler.
#include "output/report.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <utility>

#include "records/console.hpp"
#include "support/error.hpp"

extern char** environ;

namespace zeplix {

FileChannel::FileChannel(const std::string& path, bool held) : file_(path, held) {}

void FileChannel::put(const Formatted& f) {
  std::string bytes;
  for (const std::string& r : f.records) {
    bytes += r;
    bytes += '\n';
  }
  file_.write(bytes);  // nothing is lost however the process ends
}

namespace {

// An output stream buffer that keeps what the carriage control writes, to
// be written to PRN.txt in one checked write per record set.
class StringBuf : public std::streambuf {
 public:
  std::string take() { return std::exchange(text_, std::string()); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string text_;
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

// 0 when `command` names a program that can be started (a path, or a name
// found on PATH as posix_spawnp looks it up), otherwise the error number.
int findable(const std::string& command) {
  const auto executable = [](const std::string& p) {
    struct stat s {};
    if (::stat(p.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return ENOENT;
    return ::access(p.c_str(), X_OK) == 0 ? 0 : EACCES;
  };
  if (command.find('/') != std::string::npos) return executable(command);
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/bin:/usr/bin";
  int found = ENOENT;
  for (std::size_t at = 0;;) {
    const std::size_t colon = path.find(':', at);
    std::string dir = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (dir.empty()) dir = ".";
    const int e = executable(dir + "/" + command);
    if (e == 0) return 0;
    if (e == EACCES) found = EACCES;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return found;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A spooler started on the read end of a pipe: its process, the write end
// that feeds it, and the read end, kept open here too, so that what is left
// in the pipe when the spooler has ended is what it never read.
struct RunningSpooler {
  pid_t pid = -1;
  int feed = -1;    // the write end, not blocking
  int unread = -1;  // the read end
};

// Starts the spooler on a new pipe, in a process group of its own, so that
// a script and what it started can be ended together when the time is up.
// Returns empty, or why it could not be started.
std::string start_spooler(const std::vector<std::string>& words, const std::string& who, RunningSpooler& s) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("no pipe to the spooler: ") + std::strerror(errno);
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  if (fds[0] != STDIN_FILENO) posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored here only: the spooler gets its default back
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // Run directly, never through a shell: the words are the arguments.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return who + " could not be started: " + std::strerror(rc);
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  s = {pid, fds[1], fds[0]};
  return "";
}

// How feeding the spooler ended.
struct Fed {
  std::string problem;       // the file, the pipe or the time failed; empty otherwise
  bool all_written = false;  // the whole file went into the pipe
  bool ended = false;        // the spooler ended before that, with `wstatus`
  int wstatus = 0;
};

// Feeds the file `in` to the pipe as fast as the spooler takes it, within
// `limit` seconds from `start`.
Fed feed_spooler(int in, const RunningSpooler& s, const std::string& path, const std::string& who, double limit,
                 std::chrono::steady_clock::time_point start) {
  Fed fed;
  char buf[16384];
  std::size_t have = 0, at = 0;
  bool end = false;
  while (fed.problem.empty()) {
    if (at == have && !end) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fed.problem = path + " could not be read again: " + std::strerror(errno);
        break;
      }
      if (n == 0) end = true;
      have = static_cast<std::size_t>(n);
      at = 0;
    }
    if (at == have && end) {
      fed.all_written = true;
      break;
    }
    const ssize_t w = ::write(s.feed, buf + at, have - at);
    if (w > 0) {
      at += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
      fed.problem = std::string("the pipe to the spooler failed: ") + std::strerror(errno);
    } else if (::waitpid(s.pid, &fed.wstatus, WNOHANG) == s.pid) {
      fed.ended = true;  // before the whole report was written to it
      break;
    } else {
      const double left = limit - seconds_since(start);
      if (left <= 0) {
        fed.problem = who + " did not take the report within " + std::to_string(std::lround(limit)) + " s";
        break;
      }
      pollfd p{s.feed, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(std::min(left * 1000.0, 200.0)) + 1);
    }
  }
  return fed;
}

// The wait status of the spooler once it has ended, within `limit` seconds
// from `start`; one that has not ended by then is stopped with its process
// group (nothing is returned).
std::optional<int> await_spooler(pid_t pid, double limit, std::chrono::steady_clock::time_point start) {
  int wstatus = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return wstatus;
    if (r < 0 && errno != EINTR) break;
    if (seconds_since(start) > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

// Whether the pipe still holds bytes that the spooler never read.
bool unread_in_pipe(int unread) {
  int left_in_pipe = 0;
  return ::ioctl(unread, FIONREAD, &left_in_pipe) == 0 && left_in_pipe > 0;
}

// Empty when the spooler exited with status 0 after reading the whole
// report, otherwise what went wrong.
std::string spooler_outcome(const std::string& who, int wstatus, bool unread_left) {
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0)
    return who + " failed with exit status " + std::to_string(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) return who + " was ended by signal " + std::to_string(WTERMSIG(wstatus));
  if (unread_left) return who + " stopped reading the report before its end";
  return "";
}

// Runs the spooler with `path` on its standard input through a pipe, within
// `limit` seconds in all; returns empty when it took the whole file and
// exited with status 0, otherwise what went wrong.
std::string spool(const std::vector<std::string>& words, const std::string& path, double limit) {
  const std::string who = "the print spooler \"" + words[0] + "\"";
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return path + " could not be read again: " + std::strerror(errno);
  RunningSpooler s;
  if (const std::string why = start_spooler(words, who, s); !why.empty()) {
    ::close(in);
    return why;
  }
  const auto start = std::chrono::steady_clock::now();
  Fed fed = feed_spooler(in, s, path, who, limit, start);
  ::close(in);
  ::close(s.feed);  // the spooler sees the end of the report
  int wstatus = fed.wstatus;
  if (!fed.ended) {
    if (const std::optional<int> ended = await_spooler(s.pid, limit, start))
      wstatus = *ended;
    else if (fed.problem.empty())
      fed.problem = who + " did not finish within " + std::to_string(std::lround(limit)) + " s and was stopped";
  }
  const bool unread_left = !fed.all_written || unread_in_pipe(s.unread);
  ::close(s.unread);
  if (!fed.problem.empty()) return fed.problem;
  return spooler_outcome(who, wstatus, unread_left);
}

}  // namespace

struct PrinterChannel::Impl {
  Impl(const std::string& path, bool held) : file(path, held) {}
  OutputFile file;            // PRN.txt
  std::vector<std::string> spooler;
  double timeout = PRINTER_TIMEOUT;
  StringBuf buf;
  std::ostream out{&buf};
  CarriageControl cc{out};
  bool closed = false;
  bool failed = false;  // PRN.txt could not be written: nothing more is

  void write_out() {
    if (failed) return;
    try {
      file.write(buf.take());
    } catch (const Error&) {
      failed = true;
      throw;
    }
  }
};

PrinterChannel::PrinterChannel(double timeout_seconds, bool held)
    : impl_(std::make_unique<Impl>("PRN.txt", held)) {
  std::signal(SIGPIPE, SIG_IGN);  // a spooler that ends early gives EPIPE, not a signal
  impl_->spooler = spooler_command();
  if (timeout_seconds > 0) impl_->timeout = timeout_seconds;
  if (const int e = findable(impl_->spooler[0]); e != 0)
    fallback_reason_ = "the print spooler \"" + impl_->spooler[0] +
                       "\" could not be started: " + std::strerror(e) +
                       "; the report is written to PRN.txt";
}

// A channel that was never closed (the run ended by an exception that the
// driver does not handle) still ends PRN.txt with its last line break.
PrinterChannel::~PrinterChannel() {
  if (impl_->closed) return;
  try {
    impl_->cc.finish();
    impl_->write_out();
  } catch (const Error&) {
  }
}

FileIdentity PrinterChannel::identity() const { return impl_->file.identity(); }

void PrinterChannel::commit() { impl_->file.commit(); }

void PrinterChannel::abandon() {
  impl_->file.abandon();
  impl_->closed = true;
}

void PrinterChannel::put(const Formatted& f) {
  if (impl_->closed) return;
  impl_->cc.put(f);
  impl_->write_out();
}

std::string PrinterChannel::close() {
  Impl& im = *impl_;
  if (im.closed) return "";
  im.closed = true;
  if (im.failed) return "the report was not printed; what was written is in PRN.txt";
  im.cc.finish();
  im.write_out();
  im.file.close();
  if (!fallback_reason_.empty())
    return "the report was not printed: the print spooler \"" + im.spooler[0] +
           "\" could not be started; it is in PRN.txt";
  const std::string problem = spool(im.spooler, im.file.path(), im.timeout);
  if (problem.empty()) return "";
  return "the report was not printed: " + problem + "; it is in PRN.txt";
}

}  // namespace zeplix
