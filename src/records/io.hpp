// The channels that a routine writes to: the console and the report (the
// printer or the file CALC.RES). A routine that only computes and prints can
// be handed buffers instead, to be replayed in order.
#pragma once

#include <string>
#include <vector>

#include "records/channel.hpp"
#include "records/console.hpp"
#include "records/output_file.hpp"

namespace zeplix {

// What the input steps accepted, as they read it: the measurement files
// and the library entries chosen (names without trailing blanks). An
// unattended run compares it with what it checked before the run.
struct ReadLog {
  std::string background;   // empty when no background file was read
  std::string sources;
  int nuclide_number = 0;   // 0 until an entry is chosen
  std::string nuclide;
  int scintillator_number = 0;
  std::string scintillator;
};

struct Io {
  Channel* console = nullptr;   // console records
  Channel* report = nullptr;    // the report: the printer or CALC.RES
  Console* terminal = nullptr;  // console reads; null where nothing is read
  // The files that the run writes (the report): a measurement file named
  // at the console that is one of them cannot be used.
  std::vector<FileIdentity> outputs{};
  ReadLog* log = nullptr;       // told what was accepted, when not null

  Channel& con() { return *console; }
  Channel& rep() { return *report; }
};

}  // namespace zeplix
