/*
 * A power law in the endpoint: tenfold EMAX divides the result by about 12, and EMAX must be
 * positive.
 */
#include "driver/efficiency_table.hpp"

#include <cmath>

namespace zeplix {

double first_eta0(float EMAX) {
  const double ten = static_cast<double>(10.0f);
  return 102.1 * std::exp(std::log(ten) *
                          (static_cast<double>(1.335f) - std::log10(static_cast<double>(EMAX))) /
                          static_cast<double>(0.925f));
}

}  // namespace zeplix
