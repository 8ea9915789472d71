// The budget as text (the batch summary), as JSON and CSV, and as plots.
#pragma once

#include <optional>
#include <string>

#include "budget/budget.hpp"
#include "budget/monte_carlo.hpp"

namespace zeplix {

// Layout version of the budget exports; raised whenever a field changes
// its meaning or disappears.
inline constexpr int BUDGET_LAYOUT_VERSION = 1;

std::string budget_text(const Budget& b, const McSummary* mc);
std::string budget_json(const Budget& b, const McSummary* mc);
std::string budget_csv(const Budget& b);
// Each component's share of the combined variance, as a bar chart.
std::string budget_svg(const Budget& b);
// The histogram of the Monte Carlo draws with the GUM and Monte Carlo intervals.
std::string monte_carlo_svg(const Budget& b, const McSummary& mc);

// Writes `text` to `path`; returns an empty text or why it failed.
std::string write_text_file(const std::string& path, const std::string& text);

}  // namespace zeplix
