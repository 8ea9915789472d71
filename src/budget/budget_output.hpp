// The budget as text (the batch summary), as JSON and CSV, and as plots.
#pragma once

#include <optional>
#include <string>

#include "budget/budget.hpp"
#include "budget/gum.hpp"
#include "budget/monte_carlo.hpp"
#include "export/svg.hpp"
#include "export/trace.hpp"

namespace zeplix {

// Layout version of the budget exports; raised whenever a field changes
// its meaning or disappears.
inline constexpr int BUDGET_LAYOUT_VERSION = 2;

// Everything the budget's outputs read: the GUM budget, the Monte Carlo
// propagation and its validation of the GUM framework when they were run,
// and the identity of the budget file.
struct BudgetReport {
  Budget budget;
  std::optional<McSummary> monte_carlo;
  std::optional<GumValidation> validation;
  std::optional<InputFileTrace> file;
  // --monte-carlo auto: how the adaptive run ended (GUM Supplement 1, 7.9).
  std::optional<AdaptiveOutcome> adaptive;
  double mc_seconds = 0;  // the time the draws took
};

std::string budget_text(const BudgetReport& r);
std::string budget_json(const BudgetReport& r);
std::string budget_csv(const BudgetReport& r);
// Each component's share of the combined variance, as a bar chart, with
// `footer` (the run's identity) at its foot.
std::string budget_svg(const BudgetReport& r, const std::string& footer = "");
// The histogram of the Monte Carlo draws with the Monte Carlo and GUM
// intervals as reported (r.monte_carlo must be set).
Chart monte_carlo_chart(const BudgetReport& r);
std::string monte_carlo_svg(const BudgetReport& r, const std::string& footer = "");

}  // namespace zeplix
