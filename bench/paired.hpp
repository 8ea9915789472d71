// Benchmarks that survive a noisy machine: every figure is a ratio of two
// runs made in pairs, interleaved in the same minutes (the order of the two
// alternating from pair to pair), reported as the median ratio with the
// smallest and largest, with the processor time beside the wall time and
// the load average of the machine before and after.
#pragma once

#include <string>

namespace zeplix::bench {

struct PairedSettings {
  int pairs = 5;
  // A zeplix7 of another build (ZEPLIX_BENCH_REFERENCE): the whole runs are
  // paired with it, and their outputs compared byte for byte.
  std::string reference;
  std::string program;      // this build's zeplix7
  std::string measurement;  // a directory with the 12 x 30 measurement, DONNE.TAB
  std::string answers;      // the dialog's answers for it
  std::string examples;     // the example directory (the Monte Carlo)
  int mc_draws = 10000;
};

void run_paired_benchmarks(const PairedSettings& s);

}  // namespace zeplix::bench
