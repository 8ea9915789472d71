/*
 * Decides whether a path can serve as an input and reads it whole within a limit. Both entry
 * points share the same checks and phrases: input_file_problem() asks by path, while
 * read_input_bytes() opens first and examines the descriptor, so its verdict holds for the very
 * file it then reads. An empty reason means that nothing is wrong.
 */
#include "support/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeplix {

namespace {

std::string limit_text(std::uintmax_t limit) {
  // A multiple of 1048576 is told in MiB, so 67108864 gives "64 MiB"; 1000 gives "1000 bytes".
  return limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
}

std::string open_problem(int e) {
  switch (e) {
    case ENOENT: return "there is no such file";
    case ENOTDIR: return "a name in its path is not a folder";
    case ELOOP: return "its symbolic links loop";
    case EACCES: return "permission denied";
    case ENAMETOOLONG: return "its name is too long";
    default: return std::strerror(e);
  }
}

std::string kind_problem(const struct stat& s, std::uintmax_t limit) {
  if (S_ISDIR(s.st_mode)) return "it is a folder";
  if (S_ISFIFO(s.st_mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(s.st_mode)) return "it is a socket, not a regular file";
  if (!S_ISREG(s.st_mode)) return "it is a device, not a regular file";
  // The size is compared only once the file is known to be regular, since st_size does not tell
  // how much a device or FIFO would deliver.
  if (static_cast<std::uintmax_t>(s.st_size) > limit) return "it holds more than " + limit_text(limit);
  return "";
}

}  // namespace

std::string input_file_problem(const std::string& path, std::uintmax_t limit) {
  if (path.empty()) return "the file name is empty";
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return open_problem(errno);
  return kind_problem(s, limit);
}

std::optional<std::string> read_input_bytes(const std::string& path, std::string& why, std::uintmax_t limit) {
  if (path.empty()) {
    why = "the file name is empty";
    return std::nullopt;
  }
  // Opened without blocking, so that a FIFO put in its place cannot hold
  // the run; what it is is then told from the open file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = open_problem(errno);
    return std::nullopt;
  }
  struct stat s {};
  if (::fstat(fd, &s) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  // On success this leaves `why` empty, whatever the caller had in it.
  if (why = kind_problem(s, limit); !why.empty()) {
    ::close(fd);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  // The size has passed the limit check, so this reservation is bounded by `limit`.
  bytes.reserve(static_cast<std::size_t>(s.st_size));
  char buf[65536];
  // Reads until read() returns 0 and does not rely on the size from fstat(), which may have
  // changed since.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any byte arrived; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {  // the file grew while it was read
      why = "it holds more than " + limit_text(limit);
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace zeplix
