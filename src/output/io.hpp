// The channels that a routine writes to: the console and the report (the
// printer or the file CALC.RES). A routine that only computes and prints can
// be handed buffers instead, to be replayed in order.
#pragma once

#include <string>
#include <vector>

#include "records/channel.hpp"
#include "records/console.hpp"
#include "output/output_file.hpp"

namespace zeplix {

struct Io {
  Channel* console = nullptr;   // console records
  Channel* report = nullptr;    // the report: the printer or CALC.RES
  Console* terminal = nullptr;  // console reads; null where nothing is read
  // The files that the run writes (the report): a measurement file named
  // at the console that is one of them cannot be used.
  std::vector<FileIdentity> outputs{};
  // The names given for measurement files that were refused as the
  // report: the report is not written over a file named as an input.
  std::vector<std::string> named_as_report{};

  Channel& con() { return *console; }
  Channel& rep() { return *report; }
};

}  // namespace zeplix
