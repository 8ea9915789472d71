// The budget as text (the batch summary), as JSON and CSV, and as plots.
#pragma once

#include <optional>
#include <string>

#include "budget/budget.hpp"
#include "budget/monte_carlo.hpp"
#include "export/svg.hpp"

namespace zeplix {

// Layout version of the budget exports; raised whenever a field changes
// its meaning or disappears.
inline constexpr int BUDGET_LAYOUT_VERSION = 1;

std::string budget_text(const Budget& b, const McSummary* mc);
std::string budget_json(const Budget& b, const McSummary* mc);
std::string budget_csv(const Budget& b);
// Each component's share of the combined variance, as a bar chart, with
// `footer` (the run's identity) at its foot.
std::string budget_svg(const Budget& b, const std::string& footer = "");
// The histogram of the Monte Carlo draws with the Monte Carlo and GUM
// intervals as reported.
Chart monte_carlo_chart(const Budget& b, const McSummary& mc);
std::string monte_carlo_svg(const Budget& b, const McSummary& mc, const std::string& footer = "");

// Writes `text` to `path`; returns an empty text or why it failed.
std::string write_text_file(const std::string& path, const std::string& text);

}  // namespace zeplix
