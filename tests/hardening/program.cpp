/*
 * Runs a program as a child process in a scratch directory and records how it ended and what it
 * left there. A test fills a WorkDir with input files and passes it to run_program, which builds
 * arguments and environment, forks, redirects the streams, waits under a time limit and reads the
 * output back from the same directory into an Outcome. The directory must therefore outlive the
 * run. The remaining helpers supply example files and program paths, or turn an Outcome or a JSON
 * export into something a test can compare or print.
 */
#include "program.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zeplix::hardening {

namespace fs = std::filesystem;

WorkDir::WorkDir() {
  // mkdtemp replaces the six X in place, so it needs a modifiable string; the final name is known
  // only after the call.
  std::string tmpl = (fs::temp_directory_path() / "zeplix_hardening_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

WorkDir::~WorkDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WorkDir::write(const std::string& name, std::string_view contents) const {
  std::ofstream out(fs::path(path_) / name, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A failed open leaves the stream in a failed state and makes the write a no-op, so this check
  // covers both.
  if (!out) throw std::runtime_error("cannot write " + name);
}

void WorkDir::copy_example(const std::string& name) const { write(name, example(name)); }

void WorkDir::make_directory(const std::string& name) const {
  fs::create_directories(fs::path(path_) / name);
}

std::optional<std::string> WorkDir::read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string example(const std::string& name) {
  const fs::path p = fs::path(ZEPLIX_SOURCE_DIR) / "examples" / name;
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("no example " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string first_lines(const std::vector<std::string>& lines, std::size_t k) {
  std::string s;
  // A k beyond the end gives all lines, and k = 0 gives an empty string.
  for (std::size_t i = 0; i < k && i < lines.size(); ++i) s += lines[i] + "\n";
  return s;
}

std::string program_binary() {
  const char* env = std::getenv("ZEPLIX_HARDENING_BINARY");
  // A variable that is set but empty counts as unset.
  return env != nullptr && *env != '\0' ? env : ZEPLIX_BINARY;
}

std::string generator_binary() {
  const char* env = std::getenv("ZEPLIX_HARDENING_GENERATOR");
  return env != nullptr && *env != '\0' ? env : ZEPLIX_GENERATOR;
}

Outcome run_program(const WorkDir& dir, const std::string& answers,
                    const std::vector<std::string>& env, double limit_seconds) {
  RunSetup run;
  run.answers = answers;
  run.env = env;
  run.limit_seconds = limit_seconds;
  return run_program(dir, run);
}

Outcome run_program(const WorkDir& dir, const RunSetup& run) {
  // The standard streams are files of the working directory, so that a full
  // pipe can never stall the program; their names start with a dot and
  // cannot be taken for the program's own files.
  dir.write(".answers", run.answers);
  const std::string in_path = dir.path() + "/.answers";
  const std::string out_path = dir.path() + "/.console";
  const std::string err_path = dir.path() + "/.errors";

  // The environment: this process's, with the entries of `env` replacing
  // those of the same name. Everything the child needs is built before the
  // fork.
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    // Without a '=', find gives npos and the whole entry is taken as the name. With LANG=C here
    // and LANG=de in run.env, both names are LANG, so only LANG=de reaches the child.
    const std::string name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const std::string& x : run.env) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) vars.push_back(var);
  }
  for (const std::string& x : run.env) vars.push_back(x);
  std::vector<char*> envp;
  // These pointers refer to the strings in vars, which must not grow or change from here until
  // execve.
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // execve does not search PATH and is called after chdir, so a relative path is resolved from the
  // working directory.
  std::vector<std::string> words{run.binary.empty() ? program_binary() : run.binary};
  for (const std::string& a : run.args) words.push_back(a);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  using Stream = RunSetup::Stream;
  int pipe_fds[2] = {-1, -1};
  if ((run.out == Stream::pipe_read_one_line || run.out == Stream::pipe_without_reader) && ::pipe(pipe_fds) != 0)
    throw std::runtime_error("pipe failed");
  if (run.out == Stream::pipe_without_reader) {
    ::close(pipe_fds[0]);  // before the fork: no process ever holds the read end
    // The -1 tells the child that this end is already closed.
    pipe_fds[0] = -1;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    // Opened even when output goes to a pipe, so .console is then empty; truncation keeps an
    // earlier run in the same directory from showing through.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Setup failures in the child appear as ordinary exit statuses: 125 here, 124 for a refused
    // limit, 126 when execve fails.
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(125);
    ::dup2(in, 0);
    if (run.out == Stream::pipe_read_one_line || run.out == Stream::pipe_without_reader) {
      ::dup2(pipe_fds[1], 1);
      if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    } else {
      ::dup2(out, 1);
    }
    ::dup2(err, 2);
    ::close(in);
    ::close(out);
    ::close(err);
    if (run.out == Stream::closed) ::close(1);
    if (run.err == Stream::closed) ::close(2);
    // Sets the soft and hard limit alike, in the child only, so the test process keeps its own.
    const auto limit = [](int resource, unsigned long bytes) {
      if (bytes == 0) return;
      const rlimit r{bytes, bytes};
      if (::setrlimit(resource, &r) != 0) ::_exit(124);
    };
    limit(RLIMIT_FSIZE, run.file_size);
    limit(RLIMIT_STACK, run.stack);
    limit(RLIMIT_AS, run.address_space);
    // An ignored signal stays ignored across execve, whereas a handler would be reset.
    if (run.file_size != 0) ::signal(SIGXFSZ, SIG_IGN);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(126);
  }
  if (run.out == Stream::pipe_without_reader) ::close(pipe_fds[1]);
  if (run.out == Stream::pipe_read_one_line) {
    // Like `| head -1`: one line is read, then the pipe is closed.
    ::close(pipe_fds[1]);
    char c = 0;
    pollfd p{pipe_fds[0], POLLIN, 0};
    // The wait is per byte: a limit of 0.5 gives poll 500 ms each time. End of file makes read
    // return 0 and ends the loop, which requires the parent's write end to be closed first.
    while (::poll(&p, 1, static_cast<int>(run.limit_seconds * 1000)) > 0 &&
           ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(pipe_fds[0]);
  }

  Outcome o;
  int wstatus = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the loop can check the time between 2 ms sleeps.
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (spent.count() > run.limit_seconds) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      o.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // After a timeout exited stays false and signal stays 0, so the SIGKILL sent here is not
  // mistaken for the program's own end.
  if (!o.timed_out) {
    if (WIFEXITED(wstatus)) {
      o.exited = true;
      o.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
      o.signal = WTERMSIG(wstatus);
    }
  }
  o.console = dir.read(".console").value_or("");
  o.errors = dir.read(".errors").value_or("");
  // A FIFO put there by a test is not read (that would wait for a writer).
  if (fs::is_regular_file(fs::path(dir.path()) / "CALC.RES")) o.report = dir.read("CALC.RES");
  return o;
}

std::string describe(const Outcome& o) {
  std::ostringstream s;
  if (o.timed_out) {
    s << "killed after " << o.seconds << " s";
  } else if (o.exited) {
    s << "status " << o.status;
  } else {
    s << "signal " << o.signal;
  }
  s << " (" << o.seconds << " s)";
  std::istringstream err(o.errors);
  std::string line;
  // At most 8 lines of 200 bytes each, so that a flood of errors cannot swamp the failure message.
  for (int i = 0; i < 8 && std::getline(err, line); ++i) s << "\n  stderr: " << line.substr(0, 200);
  return s.str();
}

// A code that occurs several times is kept once. A missing "warnings", "sources" or "code" key
// throws instead of passing as no warnings.
std::set<std::string> warning_codes(const std::string& json) {
  std::set<std::string> out;
  const nlohmann::json j = nlohmann::json::parse(json);
  for (const auto& w : j.at("warnings")) out.insert(w.at("code").get<std::string>());
  for (const auto& s : j.at("sources"))
    for (const auto& w : s.at("warnings")) out.insert(w.at("code").get<std::string>());
  return out;
}

}  // namespace zeplix::hardening
