// The uncertainty budget's part of the HTML report: the figures that lead
// the result, and its section (decay correction, components, the combined
// and expanded uncertainty, the Monte Carlo result and their plots), drawn
// from the budget's own records.
#pragma once

#include <string>

#include "budget/budget.hpp"
#include "budget/budget_output.hpp"
#include "budget/budget_file.hpp"
#include "budget/monte_carlo.hpp"
#include "export/html_report.hpp"

namespace zeplix {

// `identity` is the run's identity for the plots' footers; `mc` may be null.
ReportBudget report_budget(const BudgetReport& report, const BudgetInputs& inputs, const std::string& identity);

}  // namespace zeplix
