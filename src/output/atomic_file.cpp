#include "output/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "output/output_file.hpp"
#include "output/temporary_files.hpp"
#include "support/error.hpp"

namespace zeplix {

namespace {

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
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

// Renames `from` to `to` only when nothing is at `to` (EEXIST otherwise);
// a file system without that rename gets a hard link and an unlink, which
// also refuse an existing destination, or else a plain rename.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  return ::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace

void StagedFiles::discard(Staged& s) {
  if (!s.temporary.empty()) ::unlink(s.temporary.c_str());
  s.temporary.clear();
  forget_temporary(s.slot);
  s.slot = -1;
  forget_temporary(s.destination_slot);
  s.destination_slot = -1;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

StagedFiles::~StagedFiles() { discard(); }

void StagedFiles::discard() {
  for (Staged& s : staged_) discard(s);
  staged_.clear();
}

void StagedFiles::add(const std::string& path, std::string_view contents) {
  Staged s;
  s.path = path;
  if (is_null_device(path)) {
    s.null_device = true;
    s.contents = std::string(contents);
    staged_.push_back(std::move(s));
    return;
  }
  if (const std::string why = output_kind_problem(path); !why.empty()) throw Error::write_failed(path, why);
  const std::filesystem::path dest(path);
  const std::filesystem::path dir = dest.has_parent_path() ? dest.parent_path() : ".";
  // A short name of its own, so that it fits wherever the destination does.
  std::string temp = (dir / ".zeplix7-XXXXXX.tmp").string();
  const int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) throw Error::write_failed(path, std::strerror(errno));
  s.temporary = temp;
  s.fd = fd;
  try {
    s.slot = remember_temporary(temp);
  } catch (const Error&) {
    discard(s);
    throw;
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else can hold it
  // The permissions of a file the program creates (mkstemp gives 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || !write_all(fd, contents)) {
    const int e = errno;
    discard(s);
    throw Error::write_failed(path, std::strerror(e));
  }
  staged_.push_back(std::move(s));
}

void StagedFiles::commit() {
  // A set that is whole or absent: each destination is listed for removal
  // at a signal before it is renamed into place, and stays listed until the
  // whole set is, so that a signal between two renames takes back those
  // done already.
  const auto roll_back = [this] {
    for (const std::string& d : done_) ::unlink(d.c_str());
    done_.clear();
  };
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    Staged& s = staged_[i];
    int e = 0;
    std::string why;
    if (complete_or_absent_ && !s.null_device) {
      try {
        s.destination_slot = remember_temporary(s.path);
      } catch (const Error& listed) {
        roll_back();
        for (Staged& rest : staged_) discard(rest);
        throw;
      }
    }
    if (s.null_device) {
      const int fd = ::open(s.path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || !write_all(fd, s.contents)) e = errno;
      if (fd >= 0) ::close(fd);
    } else {
      struct stat st {};
      if (::stat(s.path.c_str(), &st) == 0) {
        // An existing destination is replaced only under its lock.
        const LockResult lock = hold_output_lock(s.path);
        why = lock.held() ? "" : lock.reason();
        if (lock.held() && ::rename(s.temporary.c_str(), s.path.c_str()) != 0) e = errno;
      } else {
        e = rename_no_replace(s.temporary.c_str(), s.path.c_str());
        if (e == EEXIST) why = "another run created it meanwhile";
      }
    }
    if (e != 0 || !why.empty()) {
      if (why.empty()) why = std::strerror(e);
      if (complete_or_absent_) roll_back();
      for (Staged& rest : staged_) discard(rest);
      throw Error::write_failed(s.path, why);
    }
    if (!s.null_device) {
      // The renamed file keeps the lock of its descriptor.
      struct stat st {};
      if (::fstat(s.fd, &st) == 0) keep_output_lock(s.fd, FileIdentity{st.st_dev, st.st_ino});
      else ::close(s.fd);
      s.fd = -1;
      s.temporary.clear();
      forget_temporary(s.slot);
      s.slot = -1;
    }
    done_.push_back(s.path);
  }
  // The whole set is in place: nothing of it is removed at a signal now.
  for (Staged& s : staged_) {
    forget_temporary(s.destination_slot);
    s.destination_slot = -1;
  }
  staged_.clear();
}

void write_file_atomically(const std::string& path, std::string_view contents) {
  StagedFiles set;
  set.add(path, contents);
  set.commit();
}

}  // namespace zeplix
