// Compiled by check_layout_build.sh, once per LAYOUT_CASE: case 0 is a well
// formed layout and must build; every other case holds a fault that the
// compile-time parse of a layout must turn into a build error.
#include "records/channel.hpp"

namespace {

[[maybe_unused]] void writes(zeplix::Channel& ch) {
#if LAYOUT_CASE == 0
  zeplix::write(ch, R"~(/, " SOURCE No.", I2, 4X, "MASS=", F9.4, " mg", 12(I2, ", "), A, \)~", {1});
#elif LAYOUT_CASE == 1
  zeplix::write(ch, R"~(" SOURCE No.", I2, 4Y, "MASS=", F9.4)~", {1, 2.0});
#elif LAYOUT_CASE == 2
  zeplix::write(ch, R"~(2(I2, F8.4)~", {1, 2.0});
#elif LAYOUT_CASE == 3
  zeplix::write(ch, R"~(" kB=", F8, " cm/MeV")~", {1.0});
#elif LAYOUT_CASE == 4
  zeplix::write(ch, R"~(" an open text, I2)~", {1});
#elif LAYOUT_CASE == 5
  zeplix::write(ch, R"~(" prompt", \, I2)~", {1});
#endif
}

}  // namespace
