#include "app/budget_command.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>
#include <ostream>

#include "budget/analysis_run.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/budget_output.hpp"
#include "budget/budget_report.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "driver/driver.hpp"
#include "driver/run_state.hpp"
#include "input/input_error.hpp"
#include "support/progress.hpp"

namespace zeplix {

namespace {

// Forwards the run's results and keeps the run state at the solution.
class Tee : public RunObserver {
 public:
  RunObserver* next = nullptr;
  std::unique_ptr<RunState> state;
  void pass(const RunState& st, const PassResult& p) override {
    if (next) next->pass(st, p);
  }
  void source(const RunState& st, const SourcePasses& sp) override {
    if (next) next->source(st, sp);
  }
  void solution(const RunState& st, const Conclusions& c) override {
    state = std::make_unique<RunState>(st);
    if (next) next->solution(st, c);
  }
  void efficiency_row(const RunState& st, const TableRow& row) override {
    if (next) next->efficiency_row(st, row);
  }
};

}  // namespace

struct BudgetCommand::Impl {
  BudgetInputs inputs;
  Tee tee;
  std::optional<ReportBudget> html;  // the budget's part of the HTML report
};

BudgetCommand::BudgetCommand(BudgetOptions o) : options_(std::move(o)), impl_(std::make_unique<Impl>()) {}
BudgetCommand::~BudgetCommand() = default;

namespace {

// A number option that must be finite and from `lo` to `hi` (CLI11's Range
// lets NaN through: every comparison with it is false).
CLI::Validator finite_from(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        double v = 0;
        if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || v < lo || v > hi)
          return "not a finite number in range";
        return {};
      },
      "");
}

}  // namespace

void add_budget_options(CLI::App& activity, BudgetOptions& o) {
  auto* budget = activity.add_option("--budget", o.file, "Uncertainty budget file (TOML), budget after the run")
                     ->option_text("FILE");
  activity.add_option("--monte-carlo", o.monte_carlo, "Monte Carlo propagation with N draws")
      ->check(CLI::Range(MC_MIN_DRAWS, MC_MAX_DRAWS))
      ->needs(budget)
      ->option_text("N");
  activity
      .add_option("--mc-start", o.mc_start,
                  "Searches of the draws start at the nominal figures of merit (nominal,\n"
                  "the default) or at the fixed starting simplex of the dialog (fixed)")
      ->check(CLI::IsMember({"nominal", "fixed"}))
      ->needs(budget)
      ->option_text("nominal|fixed");
  activity
      .add_option("--mc-search", o.mc_search,
                  "With the nominal start, the searches of the draws use Newton's method\n"
                  "(newton, the default; the simplex when it does not converge) or a small\n"
                  "simplex about the nominal figures of merit (simplex)")
      ->check(CLI::IsMember({"newton", "simplex"}))
      ->needs(budget)
      ->option_text("newton|simplex");
  activity.add_option("--seed", o.seed, "Seed of the Monte Carlo draws (1)")->needs(budget)->option_text("S");
  auto* kb = activity.add_option("--fixed-kb", o.fixed_kb, "Activity at this kB, cm/MeV (no dialog, no report)")
                 ->check(finite_from(0.0, MAX_OPTION_KB))
                 ->needs(budget)
                 ->option_text("K");
  activity.add_option("--kb-uncertainty", o.kb_uncertainty, "Standard uncertainty of the fixed kB, cm/MeV")
      ->check(finite_from(0.0, MAX_OPTION_KB))
      ->needs(kb)
      ->option_text("U");
  activity.add_option("--budget-json", o.json, "Write the budget as JSON to FILE")->needs(budget)->option_text("FILE");
  activity.add_option("--budget-csv", o.csv, "Write the budget as CSV to FILE")->needs(budget)->option_text("FILE");
}

int budget_threads(int option, int context) {
  if (option > 0) return option;
  if (context > 0) return context;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<std::string> BudgetCommand::option_warnings() const {
  std::vector<std::string> w;
  if (options_.monte_carlo > 0 && options_.monte_carlo < MC_RECOMMENDED_DRAWS)
    w.push_back("--monte-carlo " + std::to_string(options_.monte_carlo) + ": fewer than " +
                std::to_string(MC_RECOMMENDED_DRAWS) +
                " draws; the ends of the 95 % interval rest on few draws and change from seed to seed");
  return w;
}

std::string BudgetCommand::check(const FileLines* background, const FileLines& sources) {
  try {
    impl_->inputs = read_budget_file(options_.file);
    const BudgetInputs& inputs = impl_->inputs;
    const MeasurementCounts m = read_counts(background, sources, 1);
    if (!inputs.sources.empty() && inputs.sources.size() != m.source.size())
      return inputs.file + ", source: " + std::to_string(inputs.sources.size()) + " sources are given, " +
             sources.name() + " has " + std::to_string(m.source.size());
    if (const std::string why = check_counting_intervals(inputs, m); !why.empty()) return why;
  } catch (const BudgetError& e) {
    return e.what();
  } catch (const InputError& e) {
    return e.what();
  }
  namespace fs = std::filesystem;
  for (const std::string& f : {options_.json, options_.csv}) {
    if (f.empty()) continue;
    const fs::path parent = fs::path(f).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec))
      return "the directory \"" + parent.string() + "\" of " + f + " does not exist";
  }
  return {};
}

RunObserver* BudgetCommand::observer(RunObserver* next) {
  impl_->tee.next = next;
  return &impl_->tee;
}

namespace {

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// Why the analysis gives nothing to propagate: an activity of a source or
// of the solution that is not a finite number above zero, or an uncertainty
// that is not finite; "" when it is a result. A budget of such a result
// would show a standard uncertainty of 0 or NaN for a value that is none.
std::string failed_result(const AnalysisFigures& a) {
  for (std::size_t k = 0; k < a.source.size(); ++k)
    if (!finite_positive(a.source[k].activity))
      return "the activity of source " + std::to_string(k + 1) + " is not a finite number above zero";
  if (!finite_positive(a.solution)) return "the solution activity is not a finite number above zero";
  if (!std::isfinite(a.report_uncertainty)) return "the uncertainty of the solution activity is not finite";
  return {};
}

int report(const BudgetOptions& o, const BudgetInputs& inputs, const RunState& st, const MeasurementCounts& m,
           const AnalysisFigures& a, const BudgetRequest& rq, std::ostream& out, std::ostream& err,
           std::optional<ReportBudget>& html) {
  if (const std::string why = failed_result(a); !why.empty()) {
    err << "zeplix7: no uncertainty budget" << (o.monte_carlo > 0 ? " and no Monte Carlo" : "")
        << ": the analysis failed: " << why << "\n";
    return EXIT_FAILED_ANALYSIS;
  }
  const bool fixed = o.fixed_kb.has_value();
  const Budget b = make_budget(inputs, m, a, fixed, o.kb_uncertainty);
  std::optional<McSummary> mc;
  if (o.monte_carlo > 0) {
    McSetup setup;
    setup.state = &st;
    setup.counts = &m;
    setup.inputs = &inputs;
    setup.budget = &b;
    setup.fixed_kb = fixed;
    setup.kb = fixed ? *o.fixed_kb : 0;
    setup.kb_uncertainty = o.kb_uncertainty;
    if (o.mc_start == "nominal") setup.start = &a;
    setup.search = o.mc_search == "newton" ? DrawSearch::newton : DrawSearch::simplex;
    std::optional<ProgressLine> line;
    if (rq.progress) {
      line.emplace(err, "zeplix7: Monte Carlo draws", o.monte_carlo);
      setup.progress = [&line](long long done) { line->update(done); };
    }
    mc = run_measurement_mc(setup, o.monte_carlo, o.seed, rq.threads);
    line.reset();  // wiped before the budget is printed
  }
  const McSummary* p = mc ? &*mc : nullptr;
  out << budget_text(b, p) << std::flush;
  html = report_budget(b, p, inputs, rq.identity);
  std::string problem;
  if (!o.json.empty()) problem = write_text_file(o.json, budget_json(b, p));
  if (problem.empty() && !o.csv.empty()) problem = write_text_file(o.csv, budget_csv(b));
  if (problem.empty() && !rq.plots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(rq.plots, ec);
    const std::string dir = rq.plots + "/";
    problem = write_text_file(dir + "budget.svg", budget_svg(b, rq.identity));
    if (problem.empty() && p) problem = write_text_file(dir + "monte_carlo.svg", monte_carlo_svg(b, *p, rq.identity));
  }
  if (!problem.empty()) {
    err << "zeplix7: " << problem << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

const ReportBudget* BudgetCommand::report_budget() const { return impl_->html ? &*impl_->html : nullptr; }

int BudgetCommand::finish(const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  if (!impl_->tee.state) {
    err << "zeplix7: the run ended before its solution: no budget\n";
    return 2;
  }
  const RunState& st = *impl_->tee.state;
  try {
    // Counting start times come from the budget file; counts imported from
    // counter files would carry their own and take precedence here.
    const MeasurementCounts m = read_counts(rq.background_file, *rq.sources_file, 3);
    const AnalysisFigures a = analyse_run(st, rq.threads);
    return report(options_, impl_->inputs, st, m, a, rq, out, err, impl_->html);
  } catch (const InputError& e) {
    err << "zeplix7: " << e.what() << "\n";
    return 2;
  }
}

int BudgetCommand::run_fixed_kb(const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  try {
    auto st = std::make_unique<RunState>();
    prepare_state(rq.library, rq.nuclide, rq.scintillator, *st);
    const MeasurementCounts m = read_counts(rq.background_file, *rq.sources_file, 1);
    NetRates r;
    net_rates(m, r);
    load_rates(r, *st);
    const AnalysisFigures a = analyse_fixed_kb(*st, *options_.fixed_kb, options_.kb_uncertainty);
    return report(options_, impl_->inputs, *st, m, a, rq, out, err, impl_->html);
  } catch (const InputError& e) {
    err << "zeplix7: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace zeplix
