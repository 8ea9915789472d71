// The diagnostics of a run at their limits: the DIFF test of a counting
// point around its coverage, and the zero-slope kB called extrapolated
// exactly when it leaves the range of the trial kB values.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "export/diagnostics.hpp"
#include "export/results.hpp"

namespace zeplix {
namespace {

// |DIFF| at a multiple of its counting uncertainty, of either sign: within
// the coverage it is counting noise, beyond it the channels disagree. A
// DIFF below the single-precision resolution is never flagged, and a run
// without measurement details flags nothing.
TEST(Diagnostics, DiffFlaggedBeyondItsCoverage) {
  struct Case {
    double u, diff;
    bool flagged;
  };
  const double u = 1e-3;
  const std::vector<Case> cases = {
      {u, 2 * u, false},
      {u, -2 * u, false},
      {u, 4 * u, true},
      {u, -4 * u, true},
      {u, DIFF_COVERAGE * u * (1 - 1e-9), false},
      {u, DIFF_COVERAGE * u * (1 + 1e-9), true},
      {1e-9, DIFF_RESOLUTION * 0.5, false},  // far beyond its coverage, but rounding
      {1e-9, DIFF_RESOLUTION * 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << ", DIFF " << c.diff);
    RunResults r;
    r.trace.measurement.emplace();
    r.trace.measurement->diff_uncertainty(3, 2) = c.u;
    SourceResult s;
    s.number = 2;
    auto pass = std::make_unique<PassResult>();
    pass->DIFF(3) = c.diff;
    const PointDiagnostics d = point_diagnostics(r, s, *pass, 3);
    EXPECT_EQ(d.diff_uncertainty, c.u);
    EXPECT_EQ(d.diff_inconsistent, c.flagged);
    r.trace.measurement.reset();
    EXPECT_FALSE(point_diagnostics(r, s, *pass, 3).diff_inconsistent);
  }
}

// The trial kB values in any order; their ends belong to the range.
TEST(Diagnostics, KbExtrapolatedOutsideTheTrialRange) {
  struct Case {
    double kb;
    bool extrapolated;
  };
  const std::vector<Case> cases = {
      {0.0049, true}, {0.005, false}, {0.0101, false}, {0.02, false}, {0.0201, true},
  };
  RunResults r;
  r.trial_kb = {0.01, 0.02, 0.005, 0.015};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kB " << c.kb);
    SourceResult s;
    s.kb = c.kb;
    EXPECT_EQ(kb_extrapolated(r, s), c.extrapolated);
  }
  SourceResult s;
  s.kb = 0.5;
  EXPECT_FALSE(kb_extrapolated(RunResults{}, s));  // no trial values: nothing to compare
}

}  // namespace
}  // namespace zeplix
