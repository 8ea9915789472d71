#include "export/measured_value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zeplix {

std::string with_uncertainty(double value, double u) {
  char buf[96];
  if (!std::isfinite(value)) return "not a number";
  if (!std::isfinite(u) || u <= 0) {
    std::snprintf(buf, sizeof buf, "%.6g ± %s", value, std::isfinite(u) && u == 0 ? "0" : "?");
    return buf;
  }
  // Decimal places that leave two significant digits of the uncertainty.
  int places = 1 - static_cast<int>(std::floor(std::log10(u)));
  // Rounding can carry the uncertainty to three digits (99.6 -> 100).
  if (std::round(u * std::pow(10.0, places)) >= 100) --places;
  if (places > 0) {
    places = std::min(places, 12);
    std::snprintf(buf, sizeof buf, "%.*f ± %.*f", places, value, places, u);
  } else {
    const double unit = std::pow(10.0, -places);
    std::snprintf(buf, sizeof buf, "%.0f ± %.0f", std::round(value / unit) * unit,
                  std::round(u / unit) * unit);
  }
  return buf;
}

}  // namespace zeplix
