// Checked output files with an advisory lock for the run.
#include "records/output_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeplix {

OutputFailure::OutputFailure(const std::string& path, const std::string& reason)
    : std::runtime_error(path + " could not be written: " + reason), path_(path) {}

// The device and inode pair names the file itself, so two paths that reach it through links
// compare equal. On false, id is left as it was.
bool identity_of(const std::string& path, FileIdentity& id) {
  struct stat s {};
  if (path.empty() || ::stat(path.c_str(), &s) != 0) return false;
  id = FileIdentity{s.st_dev, s.st_ino};
  return true;
}

bool is_null_device(const std::string& path) {
  FileIdentity a, b;
  return identity_of(path, a) && identity_of("/dev/null", b) && a == b;
}

std::string output_kind_problem(const std::string& path) {
  struct stat s {};
  // Any stat failure gives an empty answer, not just a missing file; the constructor's open then
  // reports the real error.
  if (::stat(path.c_str(), &s) != 0) return "";  // created by the run
  if (S_ISREG(s.st_mode) || is_null_device(path)) return "";
  if (S_ISDIR(s.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(s.st_mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(s.st_mode)) return "it is a socket, not a regular file";
  return "it is a device, not a regular file";
}

// Probes by briefly taking the lock itself, so the answer can be out of date once returned; the
// constructor's own flock decides. An OutputFile held by this same process also counts as busy,
// because flock treats each open separately.
bool in_use_by_another_run(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Only EWOULDBLOCK means that someone holds the lock; any other flock error is answered as not
  // busy.
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // and with it the lock, if it was taken
  return busy;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (const std::string why = output_kind_problem(path); !why.empty())
    throw OutputRefused{path, why};
  // Opened without truncation and without blocking (a FIFO put there in the
  // meantime must not hold the run); truncated only once it is locked.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) throw OutputRefused{path, std::strerror(errno)};
  struct stat s {};
  // Asks the descriptor, not the path, since the path may name something else since the check
  // above.
  if (::fstat(fd_, &s) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd_);
    throw OutputRefused{path, std::strerror(e)};
  }
  regular_ = S_ISREG(s.st_mode);
  identity_ = FileIdentity{s.st_dev, s.st_ino};
  if (!regular_ && !is_null_device(path)) {
    ::close(fd_);
    throw OutputRefused{path, output_kind_problem(path).empty() ? "it is not a regular file"
                                                                : output_kind_problem(path)};
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // The null device is neither locked nor truncated, so several runs can share it.
  if (regular_) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd_);
      throw OutputRefused{path, e == EWOULDBLOCK ? "it is in use by another run"
                                                 : std::strerror(e)};
    }
    if (::ftruncate(fd_, 0) != 0) {
      const int e = errno;
      ::close(fd_);
      throw OutputRefused{path, std::strerror(e)};
    }
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) throw OutputFailure(path_, "the file is closed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      const int e = n < 0 ? errno : EIO;
      // What was written before stays and ends with a complete record.
      if (regular_) (void)::ftruncate(fd_, complete_);
      ::close(fd_);
      // Later writes now throw "the file is closed", and the destructor does not close the
      // descriptor again.
      fd_ = -1;
      throw OutputFailure(path_, std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Advances only once the whole call is written: with complete_ at 100, a 50-byte call failing
  // after 20 bytes cuts a regular file back to 100.
  complete_ += static_cast<off_t>(bytes.size());
}

void OutputFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before closing, so that even when this throws the destructor leaves the descriptor
  // number alone.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw OutputFailure(path_, std::strerror(errno));
}

}  // namespace zeplix
