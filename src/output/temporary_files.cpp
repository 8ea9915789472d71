#include "output/temporary_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace zeplix {

namespace {

// A table that the signal handler can read without allocating: chunks of
// slots, each allocated by a writer (never by the handler) and published
// once complete, never freed. A slot is in use while `used` is set, and its
// path is complete by then.
constexpr int SLOTS_PER_CHUNK = 64;
constexpr int CHUNKS = 64;  // 4096 files at once: beyond that a write is refused, never left unlisted

struct Slot {
  std::atomic<bool> claimed{false};  // taken by a writer
  std::atomic<bool> used{false};     // its path is complete
  char path[PATH_MAX];
};
struct Chunk {
  Slot slots[SLOTS_PER_CHUNK];
};
std::atomic<Chunk*> chunks[CHUNKS];

extern "C" void on_signal(int sig) {
  for (std::atomic<Chunk*>& c : chunks) {
    Chunk* chunk = c.load();
    if (chunk == nullptr) break;  // chunks are published in order
    for (Slot& s : chunk->slots)
      if (s.used.load()) ::unlink(s.path);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The chunk `k`, allocated and published when it is not there yet (by the
// first writer that needs it; another may have been quicker).
Chunk* chunk_at(int k) {
  Chunk* chunk = chunks[k].load();
  if (chunk != nullptr) return chunk;
  auto* fresh = new Chunk();  // never freed: the handler may read it at any time
  if (chunks[k].compare_exchange_strong(chunk, fresh)) return fresh;
  delete fresh;
  return chunk;
}

// Claims a free slot and fills it with `path`; -1 when every slot is taken.
int claim_slot(const std::string& path) {
  for (int k = 0; k < CHUNKS; ++k) {
    Chunk* chunk = chunk_at(k);
    for (int i = 0; i < SLOTS_PER_CHUNK; ++i) {
      Slot& slot = chunk->slots[i];
      bool expected = false;
      if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.used.store(true);
      return k * SLOTS_PER_CHUNK + i;
    }
  }
  return -1;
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
  if (path.size() >= PATH_MAX)
    throw Error::write_failed(path, "the path is longer than " + std::to_string(PATH_MAX - 1) + " characters");
  // The signals are held back while a slot is being filled.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  int found = -1;
  try {
    found = claim_slot(path);
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (found < 0)
    throw Error::write_failed(path, "more than " + std::to_string(CHUNKS * SLOTS_PER_CHUNK) +
                                        " files are being written at once");
  return found;
}

void forget_temporary(int slot) {
  if (slot < 0 || slot >= CHUNKS * SLOTS_PER_CHUNK) return;
  Chunk* chunk = chunks[slot / SLOTS_PER_CHUNK].load();
  if (chunk == nullptr) return;
  Slot& s = chunk->slots[slot % SLOTS_PER_CHUNK];
  s.used.store(false);
  s.claimed.store(false);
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
