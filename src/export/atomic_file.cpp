/*
 * Delivers a byte string to a path, either straight into the null device or through a sibling file
 * that takes its final name last. Failures leave as OutputFailure with text made from errno, so
 * errno must be read before another system call can change it.
 */
#include "export/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "records/output_file.hpp"

namespace zeplix {

namespace {

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`; empty contents succeed
  // without a call.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void write_file_atomically(const std::string& path, std::string_view contents) {
  if (is_null_device(path)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || !write_all(fd, contents)) throw OutputFailure(path, std::strerror(errno));
    ::close(fd);
    return;
  }
  if (const std::string why = output_kind_problem(path); !why.empty())
    throw OutputFailure(path, why);
  const std::filesystem::path dest(path);
  // The same directory keeps the rename within one file system, which rename requires.
  const std::filesystem::path dir = dest.has_parent_path() ? dest.parent_path() : ".";
  // A short name of its own, so that it fits wherever the destination does.
  std::string temp = (dir / ".zeplix7-XXXXXX.tmp").string();
  // 4 is the length of ".tmp", the suffix after the X's.
  const int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) throw OutputFailure(path, std::strerror(errno));
  const auto fail = [&](int e) {
    ::unlink(temp.c_str());
    throw OutputFailure(path, std::strerror(e));
  };
  // The permissions of a file the program creates (mkstemp gives 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || !write_all(fd, contents)) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    fail(e);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno);
}

}  // namespace zeplix
