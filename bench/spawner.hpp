// What the spawner (spawner.cpp) hands back through its pipe.
#pragma once

namespace zeplix::bench {

struct SpawnerReport {
  int status = -1;                     // the program's exit status, -1 when it did not exit
  double user = 0, sys = 0;            // its processor seconds
  long peak_kib = 0, spawner_kib = 0;  // its peak resident memory and the spawner's, KiB
};

}  // namespace zeplix::bench
