// The records kept in a buffer as lines, for comparison with expected text.
#pragma once

#include <string>
#include <vector>

#include "records/channel.hpp"

namespace zeplix {

// Every record of a buffer, each with an end marker so trailing blanks show.
inline std::vector<std::string> records(const RecordBuffer& b) {
  std::vector<std::string> out;
  for (const Formatted& f : b.items()) {
    for (const std::string& r : f.records) out.push_back(r + "|");
  }
  return out;
}

}  // namespace zeplix
