// zeplix-bench-spawner FD PROGRAM ARG...: runs PROGRAM as its own child,
// forked from this small process (so that the child's peak memory is not
// the bench's, which a child of the bench would inherit), waits for it
// with wait4 and writes its usage to the pipe FD (child_process.cpp). The
// standard streams and the working directory are those it was given.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawner.hpp"

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// The peak of this process's own memory since it started (VmHWM): its
// usage from getrusage would hold its parent's peak, taken over at exec.
long own_peak_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int fd = std::atoi(argv[1]);
  zeplix::bench::SpawnerReport r;
  r.spawner_kib = own_peak_kib();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    close(fd);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) return 1;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.user = seconds(ru.ru_utime);
  r.sys = seconds(ru.ru_stime);
  r.peak_kib = ru.ru_maxrss;
  const ssize_t n = write(fd, &r, sizeof r);
  close(fd);
  return n == static_cast<ssize_t>(sizeof r) ? 0 : 1;
}
