/*
 * Starts the spawner with the number of a pipe's write end and the program's words, reads back one
 * fixed-size SpawnerReport, reaps the spawner and converts the report to seconds and MiB. The wall
 * time is taken here, around spawner and program together, while processor time and peaks come
 * from the report. Nothing is thrown for a failed pipe, spawn or short report: the result then
 * keeps ok false.
 */
#include "child_process.hpp"

#include "spawner.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zeplix::bench {

namespace {

}  // namespace

ChildUsage run_child(const std::vector<std::string>& argv, const std::string& dir,
                     const std::string& input, const std::string& output,
                     const std::vector<std::string>& env) {
  ChildUsage u;
  int pipe_fd[2];
  if (pipe2(pipe_fd, O_CLOEXEC) != 0) return u;
  // The write end stays open in the spawner (its number is passed on).
  const int write_fd = fcntl(pipe_fd[1], F_DUPFD, 10);
  close(pipe_fd[1]);
  if (write_fd < 0) {
    close(pipe_fd[0]);
    return u;
  }
  const std::string fd_text = std::to_string(write_fd);
  std::vector<std::string> words{ZEPLIX_SPAWNER, fd_text};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& a : words) args.push_back(a.data());
  args.push_back(nullptr);
  // The entries of `env` go ahead of the inherited ones: a name in both then appears twice, and
  // glibc's getenv returns the first.
  std::vector<std::string> env_strings(env);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order added, so relative input and output names are looked up in
  // `dir`.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, pipe_fd[0]);
  pid_t pid = 0;
  const auto w0 = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, ZEPLIX_SPAWNER, &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // This copy must be closed before the read loop, or end of file would never arrive if the
  // spawner died without reporting.
  close(write_fd);
  if (rc != 0) {
    close(pipe_fd[0]);
    return u;
  }
  SpawnerReport r;
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof r)) {
    const ssize_t n = read(pipe_fd[0], reinterpret_cast<char*>(&r) + got, sizeof r - static_cast<std::size_t>(got));
    if (n > 0) got += n;
    else if (n == 0 || errno != EINTR) break;
  }
  close(pipe_fd[0]);
  int status = 0;
  // The spawner is reaped even after a short report, so that no zombie is left.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) break;
  u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  if (got != static_cast<ssize_t>(sizeof r)) return u;
  u.status = r.status;
  u.cpu = r.user + r.sys;
  u.peak_mib = static_cast<double>(r.peak_kib) / 1024.0;
  u.spawner_mib = static_cast<double>(r.spawner_kib) / 1024.0;
  u.ok = r.status == 0;
  return u;
}

}  // namespace zeplix::bench
