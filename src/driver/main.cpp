// zeplix7: activity of a pure beta emitter from triple-to-double
// coincidence ratio counting, and theoretical counting efficiencies.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "driver/driver.hpp"

int main() {
  zeplix::RunOptions options;
  // ZEPLIX_THREADS: searches at once (1 runs sequentially); by default one
  // per hardware thread. The output is the same for every number.
  options.threads = 0;
  if (const char* env = std::getenv("ZEPLIX_THREADS")) {
    int n = 0;
    const auto [end, ec] = std::from_chars(env, env + std::strlen(env), n);
    if (ec == std::errc() && *end == '\0' && n >= 1) options.threads = n;
  }
  return zeplix::run_dialog(std::cin, std::cout, std::cerr, options);
}
