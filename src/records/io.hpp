// The channels that a routine writes to: the console and the report unit
// NOUT (7 the printer, 8 the file CALC.RES). A routine that only computes
// and prints can be handed buffers instead, to be replayed in order.
#pragma once

#include "records/channel.hpp"
#include "records/console.hpp"

namespace zeplix {

struct Io {
  Channel* console = nullptr;   // console records
  Channel* report = nullptr;    // the report, whatever NOUT is
  Console* terminal = nullptr;  // console reads; null where nothing is read

  Channel& con() { return *console; }
  Channel& unit(int /*NOUT*/) { return *report; }
};

}  // namespace zeplix
