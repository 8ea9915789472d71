// The fixed capacities of a run and the arrays sized by them. Every layer
// that holds spectrum bins, counting points, sources or kB slots uses these;
// nothing here knows about the dialog or the driver.
#pragma once

#include "types/fixed_array.hpp"

namespace zeplix {

inline constexpr int MAXCAN = 500;  // spectrum intervals
inline constexpr int MAXS = 12;     // sources
inline constexpr int MAXP = 30;     // counting points per source
inline constexpr int MAXCH = 5;     // channels: 1 AB, 2 BC, 3 AC, 4 T, 5 D
inline constexpr int MAXKB = 8;     // kB slots and passes per source
inline constexpr int MAXREP = 15;   // repetitions per counting point

using Grid = Vec<double, MAXCAN>;     // EB, SPEB, FE
using PointD = Vec<double, MAXP>;     // per counting point, double
using PointF = Vec<float, MAXP>;      // per counting point, single
using SlotD = Vec<double, MAXKB>;     // per kB slot
using SourceD = Vec<double, MAXS>;    // per source, double
using SourceF = Vec<float, MAXS>;     // per source, single
using SourceI = Vec<int, MAXS>;
using Rates = Arr3<float, MAXCH, MAXP, MAXS>;    // COUNT, ERRC
using PointRates = Mat<float, MAXCH, MAXP>;      // SCOUNT
using SlotSource = Mat<double, MAXKB, MAXS>;     // ACT, SIGMA, AQ, SIGAX

}  // namespace zeplix
