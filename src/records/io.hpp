// The channels that a routine writes to: the console and the report (the
// printer or the file CALC.RES). A routine that only computes and prints can
// be handed buffers instead, to be replayed in order.
#pragma once

#include "records/channel.hpp"
#include "records/console.hpp"

namespace zeplix {

struct Io {
  Channel* console = nullptr;   // console records
  Channel* report = nullptr;    // the report: the printer or CALC.RES
  Console* terminal = nullptr;  // console reads; null where nothing is read

  Channel& con() { return *console; }
  Channel& rep() { return *report; }
};

}  // namespace zeplix
