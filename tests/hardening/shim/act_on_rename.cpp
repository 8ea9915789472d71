// Loaded into the program under test with LD_PRELOAD: does something at the
// exact moment the program first renames one of its temporary files into
// place. ZEPLIX_ON_RENAME="term" sends the process SIGTERM (the rename is
// not done); "term:N" does so at the Nth rename instead; "probe:FILE" writes
// to FILE.probe whether FILE is locked then; "remove:DIR" removes the folder
// DIR and what it holds; both then let the rename go on.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::atomic<bool> done{false};
std::atomic<int> renames{0};

void before_rename(const char* from) {
  const char* setting = std::getenv("ZEPLIX_ON_RENAME");
  if (setting == nullptr || from == nullptr || std::string(from).find(".zeplix7-") == std::string::npos) return;
  const std::string s = setting;
  const int n = ++renames;
  if (s.rfind("term:", 0) == 0) {
    if (n == std::atoi(s.c_str() + 5)) {
      ::kill(::getpid(), SIGTERM);
      ::pause();
    }
    return;
  }
  if (done.exchange(true)) return;
  if (s == "term") {
    ::kill(::getpid(), SIGTERM);
    ::pause();
  } else if (s.rfind("probe:", 0) == 0) {
    // Whether the file is locked at that moment, written to FILE.probe:
    // "busy" when the run holds its lock, "free" or "absent" otherwise.
    const std::string file = s.substr(6);
    const int fd = ::open(file.c_str(), O_RDONLY);
    const char* seen = fd < 0 ? "absent" : ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? "busy" : "free";
    if (fd >= 0) ::close(fd);
    const int out = ::open((file + ".probe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      (void)!::write(out, seen, std::strlen(seen));
      ::close(out);
    }
  } else if (s.rfind("remove:", 0) == 0) {
    std::error_code ec;
    std::filesystem::remove_all(s.substr(7), ec);
  }
}

template <class F>
F next(const char* symbol) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  before_rename(from);
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned int flags) {
  before_rename(from);
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(fd1, from, fd2, to, flags);
}

}  // extern "C"
