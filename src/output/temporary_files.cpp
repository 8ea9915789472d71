#include "output/temporary_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>

namespace zeplix {

namespace {

constexpr int SLOTS = 64;

// A fixed table that the signal handler can read without allocating: a
// slot is in use while `used` is set, and its path is complete by then.
struct Slot {
  std::atomic<bool> claimed{false};  // taken by a writer
  std::atomic<bool> used{false};     // its path is complete
  char path[PATH_MAX];
};
Slot slots[SLOTS];

extern "C" void on_signal(int sig) {
  for (Slot& s : slots)
    if (s.used.load()) ::unlink(s.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void remove_temporaries_on_signals() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // ignored by the parent (nohup): kept so
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

int remember_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  // The signals are held back while a slot is being filled.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  static std::atomic<int> next{0};
  int found = -1;
  for (int k = 0; k < SLOTS && found < 0; ++k) {
    const int i = (next.fetch_add(1) % SLOTS + SLOTS) % SLOTS;
    bool expected = false;
    if (!slots[i].claimed.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used.store(true);
    found = i;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return found;
}

void forget_temporary(int slot) {
  if (slot < 0 || slot >= SLOTS) return;
  slots[slot].used.store(false);
  slots[slot].claimed.store(false);
}

bool is_temporary_name(const std::string& f) {
  return f.size() == 19 && f.compare(0, 9, ".zeplix7-") == 0 && f.compare(15, 4, ".tmp") == 0;
}

void remove_abandoned_temporaries(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::error_code ec2;
    if (!is_temporary_name(e.path().filename().string()) || !e.is_regular_file(ec2)) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(e.path().c_str());
    ::close(fd);
  }
}

}  // namespace zeplix
