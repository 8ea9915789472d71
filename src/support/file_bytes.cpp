#include "support/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The kernel's own file systems show their files as regular files of no
// fixed size: reading one may never end (/proc/kmsg waits for the next
// kernel message) or give what the kernel makes up at that moment.
bool on_kernel_file_system(const struct statfs& f) {
  constexpr long PROC_SUPER_MAGIC = 0x9fa0, SYSFS_MAGIC = 0x62656572, DEBUGFS_MAGIC = 0x64626720,
                 TRACEFS_MAGIC = 0x74726163, SECURITYFS_MAGIC = 0x73636673, CGROUP_SUPER_MAGIC = 0x27e0eb,
                 CGROUP2_SUPER_MAGIC = 0x63677270, BPF_FS_MAGIC = static_cast<long>(0xcafe4a11),
                 CONFIGFS_MAGIC = 0x62656570;
  for (const long m : {PROC_SUPER_MAGIC, SYSFS_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC,
                       CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC, CONFIGFS_MAGIC})
    if (static_cast<long>(f.f_type) == m) return true;
  return false;
}

const char* const KERNEL_FILE = "it is a file of the kernel (such as /proc or /sys), not a regular file";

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
  InputFileId id;
  return input_file_problem(path, limit, id);
}

std::string input_file_problem(const std::string& path, std::uintmax_t limit, InputFileId& id) {
  if (path.empty()) return "the file name is empty";
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return open_problem(errno);
  if (std::string why = kind_problem(s, limit); !why.empty()) return why;
  // (A file of the kernel's file systems occupies no blocks: only such a
  // file is looked at further, so that an ordinary input costs one stat.)
  struct statfs f {};
  if (s.st_blocks == 0 && ::statfs(path.c_str(), &f) == 0 && on_kernel_file_system(f)) return KERNEL_FILE;
  id = {static_cast<std::uintmax_t>(s.st_dev), static_cast<std::uintmax_t>(s.st_ino)};
  return "";
}

std::optional<std::string> read_input_bytes(const std::string& path, std::string& why, std::uintmax_t limit,
                                            InputFileId* id) {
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
  if (why = kind_problem(s, limit); !why.empty()) {
    ::close(fd);
    return std::nullopt;
  }
  if (struct statfs f {}; s.st_blocks == 0 && ::fstatfs(fd, &f) == 0 && on_kernel_file_system(f)) {
    why = KERNEL_FILE;
    ::close(fd);
    return std::nullopt;
  }
  // A regular file: O_NONBLOCK has no effect on its reads, so it is left set.
  if (id != nullptr) *id = {static_cast<std::uintmax_t>(s.st_dev), static_cast<std::uintmax_t>(s.st_ino)};
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(s.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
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
