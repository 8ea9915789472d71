// Loaded into the program under test with LD_PRELOAD: replaces an input
// file between two of the program's reads of it, at an exact moment. With
// ZEPLIX_SWAP_ON_OPEN="NAME:N:OTHER", the N-th time the program opens a
// file named NAME for reading, OTHER is first renamed over NAME.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<int> opened{0};

void before_open(const char* path, const char* mode) {
  const char* setting = std::getenv("ZEPLIX_SWAP_ON_OPEN");
  if (setting == nullptr || path == nullptr || mode == nullptr || mode[0] != 'r') return;
  const std::string s = setting;
  const std::size_t a = s.find(':'), b = s.find(':', a + 1);
  if (a == std::string::npos || b == std::string::npos) return;
  const std::string name = s.substr(0, a), other = s.substr(b + 1);
  const int nth = std::atoi(s.substr(a + 1, b - a - 1).c_str());
  const std::string p = path;
  if (p != name && !p.ends_with("/" + name)) return;
  if (++opened == nth) std::rename(other.c_str(), name.c_str());
}

template <class F>
F next(const char* symbol) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

// An open(2) for reading counts as a read of the file; the mode is passed
// on when the call creates a file.
int forward_open(const char* symbol, const char* path, int flags, va_list ap) {
  const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  if ((flags & O_ACCMODE) == O_RDONLY) before_open(path, "r");
  const auto real = next<int (*)(const char*, int, ...)>(symbol);
  return real(path, flags, mode);
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  before_open(path, mode);
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  before_open(path, mode);
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
  return real(path, mode);
}

// The program reads its inputs whole through open(2) too.
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = forward_open("open", path, flags, ap);
  va_end(ap);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = forward_open("open64", path, flags, ap);
  va_end(ap);
  return fd;
}

}  // extern "C"
