#include <gtest/gtest.h>

#include <cmath>

#include "driver/efficiency_table.hpp"

namespace {

// The starting figure of merit scales with the endpoint energy as
// EMAX^(-1/0.925): about 120 for 18.6 keV (H-3) and 12.1 for 156 keV (C-14).
TEST(FirstEta0, FollowsTheEndpointEnergy) {
  EXPECT_NEAR(zeplix::first_eta0(18.6f), 120.2, 0.1);
  EXPECT_NEAR(zeplix::first_eta0(156.0f), 12.1, 0.05);
  // The first row of the table is ETAI / 1.5, about 80.1 for 18.6 keV.
  EXPECT_NEAR(zeplix::first_eta0(18.6f) / 1.5, 80.1, 0.05);
  // The literals enter as single-precision values widened to double.
  const double expected =
      102.1 * std::exp(std::log(10.0) * (1.33500003814697 - std::log10(static_cast<double>(18.6f))) /
                       0.925000011920929);
  EXPECT_NEAR(zeplix::first_eta0(18.6f), expected, 1e-12);
}

}  // namespace
