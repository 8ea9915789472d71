/*
 * Uses only write and _exit, so the path needs no heap and runs no destructors or atexit handlers.
 */
#include "driver/out_of_memory.hpp"

#include <unistd.h>

#include "driver/driver.hpp"

namespace zeplix {

void end_for_lack_of_memory() {
  static const char message[] = "\nzeplix7: the memory ran out; the run is stopped\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  ::_exit(EXIT_NO_MEMORY);
}

}  // namespace zeplix
