// Loaded into the program under test with LD_PRELOAD: does something at the
// exact moment the program first renames one of its temporary files into
// place. ZEPLIX_ON_RENAME="term" sends the process SIGTERM (the rename is
// not done); "remove:DIR" removes the folder DIR and what it holds, then
// lets the rename go on.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::atomic<bool> done{false};

void before_rename(const char* from) {
  const char* setting = std::getenv("ZEPLIX_ON_RENAME");
  if (setting == nullptr || from == nullptr || std::string(from).find(".zeplix7-") == std::string::npos) return;
  if (done.exchange(true)) return;
  const std::string s = setting;
  if (s == "term") {
    ::kill(::getpid(), SIGTERM);
    ::pause();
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
