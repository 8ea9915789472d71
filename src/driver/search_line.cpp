/*
 * Writes one console line per search; a count equal to ITMAX is reported as exceeding the limit,
 * with ETA1M added.
 */
#include "driver/search_line.hpp"

#include "detector/detector.hpp"

namespace zeplix {

void write_search_line(Channel& console, int ITER, double ETA1M) {
  if (ITER == ITMAX) {
    write(console,
          R"~(" ITER= ", I3, " *** AMOEBA exceeds maximum ", "iterations !  (ETA1M=", F7.4, ")")~",
          {ITER, ETA1M});
  } else {
    write(console, R"~(" ITER =", I3)~", {ITER});
  }
}

}  // namespace zeplix
