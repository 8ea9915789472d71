// zeplix7: activity of a pure beta emitter from triple-to-double
// coincidence ratio counting, and theoretical counting efficiencies.
//
// Without arguments the program is the interactive dialog; with a command
// (`zeplix7 activity ...`, `zeplix7 efficiency ...`, `zeplix7 --help`) it
// runs the same dialog unattended from its options.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "app/command_line.hpp"
#include "driver/driver.hpp"

int main(int argc, char** argv) {
  // ZEPLIX_THREADS: searches at once (1 runs sequentially); by default one
  // per hardware thread. The output is the same for every number.
  int threads = 0;
  if (const char* env = std::getenv("ZEPLIX_THREADS")) {
    int n = 0;
    const auto [end, ec] = std::from_chars(env, env + std::strlen(env), n);
    if (ec == std::errc() && *end == '\0' && n >= 1) threads = n;
  }
  // A long activity run shows how far it has got, on standard error and only
  // when that is a terminal, so that transcripts stay exact.
  const bool progress = ::isatty(STDERR_FILENO) == 1;

  if (argc > 1) {
    zeplix::CommandLineContext context;
    context.threads = threads;
    context.progress = progress;
    return zeplix::run_command_line(argc, argv, std::cout, std::cerr, context);
  }
  zeplix::RunOptions options;
  options.threads = threads;
  if (progress) options.progress = zeplix::progress_line(std::cerr);
  return zeplix::run_dialog(std::cin, std::cout, std::cerr, options);
}
