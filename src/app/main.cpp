// zeplix7: activity of a pure beta emitter from triple-to-double
// coincidence ratio counting, and theoretical counting efficiencies.
//
// Without arguments the program is the interactive dialog; with a command
// (`zeplix7 activity ...`, `zeplix7 efficiency ...`, `zeplix7 --help`) it
// runs the same dialog unattended from its options.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <new>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "app/command_line.hpp"
#include "support/strings.hpp"
#include "driver/driver.hpp"
#include "driver/out_of_memory.hpp"
#include "output/report.hpp"
#include "output/temporary_files.hpp"

namespace {

// A standard descriptor that is closed at the start is opened on the null
// device, so that no file the run opens can take its number (a message
// meant for standard error would otherwise land in the report).
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      ::dup2(n, fd);
      ::close(n);
    }
  }
}

// ZEPLIX_THREADS: searches at once (1 runs sequentially); unset, one per
// hardware thread. A value that is not a whole number from 1 to 4096 is
// named in a warning and the default is used.
int threads_setting() {
  const char* env = std::getenv("ZEPLIX_THREADS");
  if (env == nullptr) return 0;
  int n = 0;
  const auto [end, ec] = std::from_chars(env, env + std::strlen(env), n);
  if (ec == std::errc() && *end == '\0' && n >= 1 && n <= 4096) return n;
  std::cerr << "zeplix7: warning: ZEPLIX_THREADS=\"" << env
            << "\" is not a number of threads from 1 to 4096; one per hardware thread is used\n";
  return 0;
}

// ZEPLIX_PRINTER_TIMEOUT: the longest wait for the print spooler in
// seconds (a positive number up to a day); unset, the printer's default.
double printer_timeout_setting() {
  const char* env = std::getenv("ZEPLIX_PRINTER_TIMEOUT");
  if (env == nullptr) return 0;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  if (zeplix::is_decimal_text(env) && end != env && *end == '\0' && std::isfinite(v) && v > 0 && v <= 86400)
    return v;
  std::cerr << "zeplix7: warning: ZEPLIX_PRINTER_TIMEOUT=\"" << env
            << "\" is not a number of seconds above 0 and at most 86400 (a day); the default of "
            << zeplix::PrinterChannel::PRINTER_TIMEOUT << " s is used\n";
  return 0;
}

// The dialog and every batch command run on a thread of their own with a
// stack of this size, whatever the stack limit of the process (`ulimit -s`):
// the command line parser, the budget and the dialog's readers keep more
// on the stack than a small limit allows.
constexpr std::size_t RUN_STACK_BYTES = std::size_t{16} << 20;

// What runs on that thread, and the exit status it gives.
struct Call {
  std::function<int()> run;
  int status = 0;
};

void* run_call(void* p) {
  auto* call = static_cast<Call*>(p);
  try {
    call->status = call->run();
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    zeplix::end_for_lack_of_memory();
  }
  return nullptr;
}

// Runs `run` on a thread with RUN_STACK_BYTES of stack; on the calling
// thread when no such thread can be made.
int run_on_large_stack(std::function<int()> run) {
  Call call{std::move(run)};
  pthread_attr_t attr;
  pthread_t thread;
  if (::pthread_attr_init(&attr) == 0) {
    const bool made = ::pthread_attr_setstacksize(&attr, RUN_STACK_BYTES) == 0 &&
                      ::pthread_create(&thread, &attr, run_call, &call) == 0;
    ::pthread_attr_destroy(&attr);
    if (made) {
      ::pthread_join(thread, nullptr);
      return call.status;
    }
  }
  run_call(&call);
  return call.status;
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  // A closed pipe or a file size limit makes a write fail with an error
  // that the program reports, instead of ending the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupted run leaves no temporary file of its exports behind.
  zeplix::remove_temporaries_on_signals();
  try {
    const int threads = threads_setting();
    const double printer_timeout = printer_timeout_setting();
    // A long activity run shows how far it has got, on standard error and
    // only when that is a terminal, so that transcripts stay exact.
    const bool progress = ::isatty(STDERR_FILENO) == 1;

    if (argc > 1) {
      zeplix::CommandLineContext context;
      context.threads = threads;
      context.progress = progress;
      context.printer_timeout = printer_timeout;
      return run_on_large_stack(
          [&] { return zeplix::run_command_line(argc, argv, std::cout, std::cerr, context); });
    }
    zeplix::RunOptions options;
    options.threads = threads;
    options.printer_timeout = printer_timeout;
    if (progress) options.progress = zeplix::progress_line(std::cerr);
    return run_on_large_stack([&] { return zeplix::run_dialog(std::cin, std::cout, std::cerr, options); });
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    zeplix::end_for_lack_of_memory();
  }
}
