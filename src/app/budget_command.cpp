#include "app/budget_command.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <ostream>

#include "budget/analysis_run.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/budget_output.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "driver/run_state.hpp"
#include "input/input_error.hpp"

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
};

BudgetCommand::BudgetCommand(BudgetOptions o) : options_(std::move(o)), impl_(std::make_unique<Impl>()) {}
BudgetCommand::~BudgetCommand() = default;

void add_budget_options(CLI::App& activity, BudgetOptions& o) {
  auto* budget = activity.add_option("--budget", o.file, "Uncertainty budget file (TOML), budget after the run")
                     ->option_text("FILE");
  activity.add_option("--monte-carlo", o.monte_carlo, "Monte Carlo propagation with N draws")
      ->check(CLI::Range(1, 10000000))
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
                 ->check(CLI::Range(0.0, 1.0))
                 ->needs(budget)
                 ->option_text("K");
  activity.add_option("--kb-uncertainty", o.kb_uncertainty, "Standard uncertainty of the fixed kB, cm/MeV")
      ->check(CLI::Range(0.0, 1.0))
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

std::string BudgetCommand::check(const FileLines* background, const FileLines& sources) {
  try {
    impl_->inputs = read_budget_file(options_.file);
    const BudgetInputs& inputs = impl_->inputs;
    const MeasurementCounts m = read_counts(background, sources, 1);
    if (!inputs.sources.empty() && inputs.sources.size() != m.source.size())
      return inputs.file + ", source: " + std::to_string(inputs.sources.size()) + " sources are given, " +
             sources.name() + " has " + std::to_string(m.source.size());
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

int report(const BudgetOptions& o, const BudgetInputs& inputs, const RunState& st, const MeasurementCounts& m,
           const AnalysisFigures& a, const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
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
    mc = run_measurement_mc(setup, o.monte_carlo, o.seed, rq.threads);
  }
  const McSummary* p = mc ? &*mc : nullptr;
  out << budget_text(b, p) << std::flush;
  std::string problem;
  if (!o.json.empty()) problem = write_text_file(o.json, budget_json(b, p));
  if (problem.empty() && !o.csv.empty()) problem = write_text_file(o.csv, budget_csv(b));
  if (problem.empty() && !rq.plots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(rq.plots, ec);
    const std::string dir = rq.plots + "/";
    problem = write_text_file(dir + "budget.svg", budget_svg(b));
    if (problem.empty() && p) problem = write_text_file(dir + "monte_carlo.svg", monte_carlo_svg(b, *p));
  }
  if (!problem.empty()) {
    err << "zeplix7: " << problem << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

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
    return report(options_, impl_->inputs, st, m, a, rq, out, err);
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
    return report(options_, impl_->inputs, *st, m, a, rq, out, err);
  } catch (const InputError& e) {
    err << "zeplix7: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace zeplix
