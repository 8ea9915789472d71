// Checked output files with an advisory lock for the run.
#include "output/output_file.hpp"
#include "support/error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zeplix {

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
  if (::stat(path.c_str(), &s) != 0) return "";  // created by the run
  if (S_ISREG(s.st_mode) || is_null_device(path)) return "";
  if (S_ISDIR(s.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(s.st_mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(s.st_mode)) return "it is a socket, not a regular file";
  return "it is a device, not a regular file";
}

bool in_use_by_another_run(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // and with it the lock, if it was taken
  return busy;
}

namespace {

struct HeldLock {
  int fd;
  FileIdentity id;
};

std::mutex& locks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<HeldLock>& held_locks() {
  static std::vector<HeldLock>* v = new std::vector<HeldLock>();  // never freed: it lives as long as the locks
  return *v;
}

}  // namespace

bool holds_output_lock(FileIdentity id) {
  const std::lock_guard<std::mutex> g(locks_mutex());
  for (const HeldLock& h : held_locks())
    if (h.id == id) return true;
  return false;
}

void keep_output_lock(int fd, FileIdentity id) {
  const std::lock_guard<std::mutex> g(locks_mutex());
  held_locks().push_back({fd, id});
}

std::size_t output_locks_held() {
  const std::lock_guard<std::mutex> g(locks_mutex());
  return held_locks().size();
}

void release_output_locks(std::size_t count) {
  const std::lock_guard<std::mutex> g(locks_mutex());
  std::vector<HeldLock>& v = held_locks();
  while (v.size() > count) {
    ::close(v.back().fd);
    v.pop_back();
  }
}

LockResult hold_output_lock(const std::string& path) {
  using Kind = LockResult::Kind;
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return {};  // created by the run
  if (is_null_device(path)) return {};
  if (!S_ISREG(s.st_mode)) return {Kind::failed, output_kind_problem(path)};
  if (holds_output_lock(FileIdentity{s.st_dev, s.st_ino})) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {Kind::failed, std::strerror(errno)};
  struct stat f {};
  if (::fstat(fd, &f) != 0 || !S_ISREG(f.st_mode)) {
    ::close(fd);
    return {Kind::failed, "it is not a regular file"};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? LockResult{Kind::in_use, ""} : LockResult{Kind::failed, std::strerror(e)};
  }
  keep_output_lock(fd, FileIdentity{f.st_dev, f.st_ino});
  return {};
}

OutputFile::OutputFile(const std::string& path, bool held) : path_(path), held_(true) {
  if (const std::string why = output_kind_problem(path); !why.empty()) throw Error::cannot_open(path, why);
  // Opened without truncation and without blocking (a FIFO put there in the
  // meantime must not hold the run); truncated only once it is locked.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) throw Error::cannot_open(path, std::strerror(errno));
  struct stat s {};
  if (::fstat(fd_, &s) != 0) {
    const int e = errno;
    ::close(fd_);
    throw Error::cannot_open(path, std::strerror(e));
  }
  regular_ = S_ISREG(s.st_mode);
  identity_ = FileIdentity{s.st_dev, s.st_ino};
  if (!regular_ && !is_null_device(path)) {
    ::close(fd_);
    throw Error::cannot_open(
        path, output_kind_problem(path).empty() ? "it is not a regular file" : output_kind_problem(path));
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // A lock that this process took already (the command line locks every
  // output before the run) is not taken a second time: it would conflict
  // with itself.
  if (regular_ && !holds_output_lock(identity_)) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd_);
      throw Error::cannot_open(path, e == EWOULDBLOCK ? "it is in use by another run" : std::strerror(e));
    }
  }
  if (!held) {
    try {
      commit();
    } catch (const Error& e) {
      throw Error::cannot_open(path, e.what());
    }
  }
}

OutputFile::~OutputFile() {
  // A file never committed nor abandoned gets what was held, as if each
  // record had been written at once.
  if (held_ && !abandoned_ && fd_ >= 0) {
    try {
      commit();
    } catch (const Error&) {
    }
  }
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

void OutputFile::commit() {
  if (!held_ || abandoned_) return;
  held_ = false;
  if (fd_ < 0) throw Error::write_failed(path_, "the file is closed");
  if (regular_ && ::ftruncate(fd_, 0) != 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw Error::write_failed(path_, std::strerror(e));
  }
  put(std::exchange(pending_, std::string()));
}

void OutputFile::abandon() {
  abandoned_ = true;
  pending_.clear();
}

void OutputFile::write(std::string_view bytes) {
  if (abandoned_) return;
  if (held_) {
    pending_.append(bytes);
    return;
  }
  put(bytes);
}

void OutputFile::put(std::string_view bytes) {
  if (fd_ < 0) throw Error::write_failed(path_, "the file is closed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      // What was written before stays and ends with a complete record.
      if (regular_) (void)::ftruncate(fd_, complete_);
      ::close(fd_);
      fd_ = -1;
      throw Error::write_failed(path_, std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  complete_ += static_cast<off_t>(bytes.size());
}

void OutputFile::close() {
  if (fd_ < 0) return;
  commit();
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw Error::write_failed(path_, std::strerror(errno));
}

}  // namespace zeplix
