// zeplix7: activity of a pure beta emitter from triple-to-double
// coincidence ratio counting, and theoretical counting efficiencies.
#include <iostream>

#include "driver/driver.hpp"

int main() { return zeplix::run_dialog(std::cin, std::cout, std::cerr); }
