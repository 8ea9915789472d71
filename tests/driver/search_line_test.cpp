// The console line that reports how a figure-of-merit search ended.
#include "driver/search_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/channel.hpp"

namespace zeplix {
namespace {

TEST(SearchLine, Records) {
  struct Row {
    int ITER;
    double ETA1M;
    const char* expected;
  };
  // ETA1M is shown only in the rows with 500 iterations, in seven characters with four decimals:
  // -1.23456 rounds to -1.2346 and just fits, while 123.456 would need the eight of 123.4560 and
  // becomes asterisks.
  const std::vector<Row> rows = {
      {37, 0.3, " ITER = 37|"},
      {0, 0.13, " ITER =  0|"},
      {499, 1.0, " ITER =499|"},
      {500, 0.13000000175088644, " ITER= 500 *** AMOEBA exceeds maximum iterations !  (ETA1M=  .1300)|"},
      {500, -1.23456, " ITER= 500 *** AMOEBA exceeds maximum iterations !  (ETA1M=-1.2346)|"},
      {500, 123.456, " ITER= 500 *** AMOEBA exceeds maximum iterations !  (ETA1M=*******)|"},
  };
  for (const Row& row : rows) {
    RecordBuffer console;
    write_search_line(console, row.ITER, row.ETA1M);
    // A bar closes each record, so the comparison also catches trailing blanks and a line split
    // into two records.
    std::string shown;
    for (const Formatted& f : console.items())
      for (const std::string& r : f.records) shown += r + "|";
    EXPECT_EQ(shown, row.expected) << row.ITER;
  }
}

}  // namespace
}  // namespace zeplix
