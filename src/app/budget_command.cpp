#include "app/budget_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <thread>
#include <ostream>

#include "budget/run_figures.hpp"
#include "budget/budget.hpp"
#include "budget/run_counts.hpp"
#include "budget/budget_file.hpp"
#include "budget/budget_output.hpp"
#include "budget/budget_report.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "driver/analyse.hpp"
#include "driver/run_inputs.hpp"
#include "driver/observer.hpp"
#include "output/atomic_file.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix {

namespace {

// Forwards the run's results and keeps what the budget takes of them: the
// parameters of the run and the efficiency model that the run evaluated,
// and the figures of its outcome once it reached its solution.
class Tee : public RunObserver {
 public:
  RunObserver* next = nullptr;
  std::optional<RunParameters> parameters;
  std::shared_ptr<const EfficiencyModel> model;
  std::optional<AnalysisFigures> figures;
  void inputs(const RunParameters& p, const SpectrumGrid& g, const MeasurementSet& set,
              const std::shared_ptr<const EfficiencyModel>& m) override {
    parameters = p;
    model = m;
    if (next) next->inputs(p, g, set, m);
  }
  void pass(const SourcePasses& sp, int K) override {
    if (next) next->pass(sp, K);
  }
  void source(const SourcePasses& sp, const SourceOutcome& o) override {
    if (next) next->source(sp, o);
  }
  void solution(const RunOutcome& o) override {
    figures = figures_of(std::make_shared<const RunOutcome>(o));
    if (next) next->solution(o);
  }
  void efficiency_row(const TableRow& row) override {
    if (next) next->efficiency_row(row);
  }
};

// The budget of a run and the Monte Carlo draws, in draw order.
struct Evaluated {
  BudgetReport report;
  std::vector<double> draws;
};

}  // namespace

struct BudgetCommand::Impl {
  BudgetInputs inputs;
  InputFileTrace file;
  // The counts of the measurement, as the program's measurement reader
  // read them before the run.
  MeasurementCounts counts;
  Tee tee;
  std::optional<Evaluated> evaluated;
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
  auto* mc = activity.add_option("--monte-carlo", o.monte_carlo, "Monte Carlo propagation with N draws")
      ->check(CLI::Range(MC_MIN_DRAWS, MC_MAX_DRAWS))
      ->needs(budget)
      ->option_text("N");
  activity
      .add_option_function<std::string>(
          "--mc-start", [&o](const std::string& v) { o.mc_start = v == "fixed" ? McStart::fixed : McStart::nominal; },
                  "Searches of the draws start at the nominal figures of merit (nominal,\n"
                  "the default) or at the fixed starting simplex of the dialog (fixed)")
      ->check(CLI::IsMember({"nominal", "fixed"}))
      ->needs(budget)
      ->option_text("nominal|fixed");
  activity
      .add_option_function<std::string>(
          "--mc-search",
          [&o](const std::string& v) { o.mc_search = v == "simplex" ? NominalSearch::simplex : NominalSearch::newton; },
                  "With the nominal start, the searches of the draws use Newton's method\n"
                  "(newton, the default; the simplex when it does not converge) or a small\n"
                  "simplex about the nominal figures of merit (simplex)")
      ->check(CLI::IsMember({"newton", "simplex"}))
      ->needs(budget)
      ->option_text("newton|simplex");
  // A seed is decimal digits only, at most 2^64 - 1, read here in base 10:
  // CLI11 would turn "-1" into 2^64 - 1, saturate a larger number to it and
  // read "010" as octal.
  activity
      .add_option_function<std::string>(
          "--seed",
          [&o](const std::string& v) { std::from_chars(v.data(), v.data() + v.size(), o.seed, 10); },
          "Seed of the Monte Carlo draws (1)")
      ->check(CLI::Validator(
          [](const std::string& v) {
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return std::string("not digits");
            const std::string digits = v.substr(std::min(v.find_first_not_of('0'), v.size()));
            const std::string largest = "18446744073709551615";
            if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
              return std::string("above 2^64 - 1");
            return std::string();
          },
          "S"))
      ->needs(budget)
      ->option_text("S");
  auto* kb = activity.add_option("--fixed-kb", o.fixed_kb, "Activity at this kB, cm/MeV (no dialog, no report)")
                 ->check(finite_from(0.0, MAX_OPTION_KB))
                 ->needs(budget)
                 ->option_text("K");
  activity.add_option("--kb-uncertainty", o.kb_uncertainty, "Standard uncertainty of the fixed kB, cm/MeV")
      ->check(finite_from(0.0, MAX_OPTION_KB))
      ->needs(kb)
      ->option_text("U");
  activity
      .add_option_function<std::string>(
          "--between-sources",
          [&o](const std::string& v) {
            o.between = v == "scatter" ? BetweenSources::scatter : BetweenSources::propagated;
          },
                  "Effects that vary between sources: propagated one by one (the default:\n"
                  "a few sources give a scatter of few degrees of freedom) or from the\n"
                  "scatter of the sources' results")
      ->check(CLI::IsMember({"propagated", "scatter"}))
      ->needs(budget)
      ->option_text("propagated|scatter");
  activity.add_option("--mc-draws", o.mc_draws, "Write every Monte Carlo draw's activity to FILE, one a line")
      ->needs(mc)
      ->option_text("FILE");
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

std::string BudgetCommand::check(const FileLines* background, const FileLines& sources,
                                 const MeasurementDetails* measurement) {
  try {
    std::string bytes;
    impl_->inputs = read_budget_file(options_.file, &bytes);
    impl_->file = trace_input("budget", options_.file, bytes);
    const BudgetInputs& inputs = impl_->inputs;
    if (options_.fixed_kb && inputs.kb_uncertainty > 0)
      return inputs.file + ", kb.uncertainty: with --fixed-kb the kB's uncertainty is --kb-uncertainty";
    if (measurement) {
      impl_->counts = measurement->counts;
    } else {
      // The analysis at one kB fits no activity line: one counting point
      // is enough.
      MeasurementSet set;
      MeasurementDetails read;
      if (const auto refused = read_measurement_files(background, sources, set, &read, 1))
        return Error::refused_file(refused->file, refused->reason()).what();
      impl_->counts = std::move(read.counts);
    }
    const MeasurementCounts& m = impl_->counts;
    if (!inputs.sources.empty() && inputs.sources.size() != m.source.size())
      return inputs.file + ", source: " + std::to_string(inputs.sources.size()) + " sources are given, " +
             sources.name() + " has " + std::to_string(m.source.size());
    if (const std::string why = check_counting_intervals(inputs, m); !why.empty()) return why;
  } catch (const Error& e) {
    return e.what();
  }
  namespace fs = std::filesystem;
  for (const std::string& f : {options_.json, options_.csv, options_.mc_draws}) {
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

Evaluated evaluate(const BudgetOptions& o, const BudgetInputs& inputs, const InputFileTrace& file,
                   const RunParameters& p, const EfficiencyModel& model, const MeasurementCounts& m,
                   const AnalysisFigures& a, int threads, const ImportedRuns* runs,
                   const std::vector<std::string>& run_notes, std::ostream* progress) {
  const bool fixed = o.fixed_kb.has_value();
  BudgetSettings settings;
  settings.between = o.between;
  settings.fixed_kb = fixed;
  settings.kb_uncertainty = o.kb_uncertainty;
  settings.threads = threads;
  // The counting statistics of an imported measurement from the counts
  // registered, not from rate x T.
  std::optional<CountingStatistics> counted;
  if (runs) {
    counted = counting_statistics(m, *runs);
    settings.counting = &*counted;
    settings.runs = runs;
  }
  Evaluated e;
  BudgetReport& r = e.report;
  r.budget = make_budget(inputs, m, a, p, model, settings);
  for (const std::string& n : run_notes) r.budget.notes.push_back(n);
  r.file = file;
  if (o.monte_carlo > 0) {
    McSetup setup;
    setup.parameters = &p;
    setup.model = &model;
    setup.counts = &m;
    setup.inputs = &inputs;
    setup.budget = &r.budget;
    setup.fixed_kb = fixed;
    setup.kb = fixed ? *o.fixed_kb : 0;
    setup.kb_uncertainty = o.kb_uncertainty;
    setup.nominal = a.outcome.get();
    setup.runs = runs;
    if (o.mc_start == McStart::nominal) setup.start = a.outcome.get();
    setup.search = o.mc_search;
    std::optional<ProgressLine> line;
    if (progress) {
      line.emplace(*progress, "zeplix7: Monte Carlo draws", o.monte_carlo);
      setup.progress = [&line](long long done) { line->update(done); };
    }
    McRun mc = measurement_mc(setup, o.monte_carlo, o.seed, threads);
    line.reset();  // wiped before the budget is printed
    e.draws = std::move(mc.draws);
    r.monte_carlo = std::move(mc.summary);
    if (r.monte_carlo->draws > 0)
      r.validation = validate_gum(r.budget.combined, r.monte_carlo->low, r.monte_carlo->high);
  }
  return e;
}

// Every draw's activity in draw order, one a line, to 17 significant
// digits (nan for a draw without a result).
std::string draws_text(const std::vector<double>& draws) {
  std::string t;
  for (const double v : draws) t += std::isfinite(v) ? formatted("%.17g\n", v) : std::string("nan\n");
  return t;
}

int write_outputs(const BudgetOptions& o, const BudgetReport& r, const std::vector<double>& draws,
                  const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  out << budget_text(r) << std::flush;
  std::string problem;
  // The budget's exports are one set: each is written whole under a
  // temporary name, and they are renamed into place together, so that a
  // failure leaves none of them (the earlier run's were removed before the
  // run).
  try {
    StagedFiles set;
    if (!o.json.empty()) set.add(o.json, budget_json(r));
    if (!o.csv.empty()) set.add(o.csv, budget_csv(r));
    if (!o.mc_draws.empty()) set.add(o.mc_draws, draws_text(draws));
    if (!rq.plots.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(rq.plots, ec);
      const std::string dir = rq.plots + "/";
      set.add(dir + "budget.svg", budget_svg(r, rq.identity));
      if (r.monte_carlo) set.add(dir + "monte_carlo.svg", monte_carlo_svg(r, rq.identity));
    }
    set.commit();
  } catch (const Error& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    err << "zeplix7: " << problem << "\n";
    return EXIT_WRITE_FAILED;
  }
  return EXIT_DONE;
}

// An imported measurement: the run tables beside its files give each
// record's registered counts and the import's decay correction, which takes
// the place of the budget's own (a measurement is never corrected twice:
// the inputs then lose theirs). A status other than EXIT_DONE ends the
// budget.
struct RunsUsed {
  int status = EXIT_DONE;
  std::optional<ImportedRuns> runs;
  std::vector<std::string> notes;
  bool replaces_decay = false;  // the import's decay correction replaces the budget file's
};
RunsUsed use_runs(const BudgetRequest& rq, const MeasurementCounts& m, const BudgetInputs& inputs,
                  std::ostream& err) {
  RunsRead read = imported_runs(rq.sources_runs ? &*rq.sources_runs : nullptr, rq.sources_runs_file,
                                rq.background_runs ? &*rq.background_runs : nullptr, rq.background_runs_file, m);
  RunsUsed used;
  used.runs = std::move(read.runs);
  used.notes = std::move(read.why);
  const std::optional<ImportedRuns>& runs = used.runs;
  if (runs && runs->decay) {
    if (std::fabs(inputs.reference_time - runs->decay->reference_time) > 0.5) {
      err << "zeplix7: " << inputs.file << ", reference_time: " << iso_utc(inputs.reference_time)
          << " is not the time " << iso_utc(runs->decay->reference_time) << " to which the import corrected "
          << "the rates for decay (" << runs->sources_table << "); give that time, or import again with "
          << "this one\n";
      used.status = EXIT_INPUT;
      return used;
    }
    if (inputs.decay)
      used.notes.push_back("the budget file's half-life and start times are not used: the import corrected the "
                           "rates with its own");
    used.replaces_decay = true;
  }
  if (runs && runs->counted > 0)
    used.notes.push_back("counting statistics from the registered counts of " + std::to_string(runs->counted) +
                         " of " + std::to_string(runs->records) +
                         " records (the run tables beside the counting files)");
  return used;
}

// A result that is no number: the budget refuses it.
int refuse_failed(const BudgetOptions& o, const AnalysisFigures& a, std::ostream& err) {
  if (const std::string why = failed_result(a); !why.empty()) {
    err << "zeplix7: no uncertainty budget" << (o.monte_carlo > 0 ? " and no Monte Carlo" : "")
        << ": the analysis failed: " << why << "\n";
    return EXIT_FAILED_ANALYSIS;
  }
  return EXIT_DONE;
}

}  // namespace

const ReportBudget* BudgetCommand::report_budget() const { return impl_->html ? &*impl_->html : nullptr; }

const InputFileTrace& BudgetCommand::file_trace() const { return impl_->file; }

namespace {

// The budget of the nominal analysis `a` of the counts `m`, made with the
// run's parameters `p` and efficiency model, with the exit status (the
// budget only for EXIT_DONE).
struct BudgetOutcome {
  int status = EXIT_DONE;
  std::optional<Evaluated> evaluated;
};
BudgetOutcome budget_of(const BudgetOptions& o, BudgetInputs& inputs, const InputFileTrace& file,
                        const MeasurementCounts& m, const RunParameters& p, const EfficiencyModel& model,
                        const AnalysisFigures& a, const BudgetRequest& rq, std::ostream& err) {
  try {
    if (const int s = refuse_failed(o, a, err); s != EXIT_DONE) return {s, {}};
    RunsUsed used = use_runs(rq, m, inputs, err);
    if (used.status != EXIT_DONE) return {used.status, {}};
    if (used.replaces_decay) inputs.decay = false;
    return {EXIT_DONE, evaluate(o, inputs, file, p, model, m, a, rq.threads, used.runs ? &*used.runs : nullptr,
                                used.notes, rq.progress ? &err : nullptr)};
  } catch (const Error& e) {
    err << "zeplix7: " << e.what() << "\n";
    return {e.exit_status(), {}};
  }
}

}  // namespace

int BudgetCommand::compute(const BudgetRequest& rq, std::ostream& err) {
  const Tee& tee = impl_->tee;
  if (!tee.figures || !tee.parameters || !tee.model) {
    err << "zeplix7: the run ended before its solution: no budget\n";
    return EXIT_INPUT;
  }
  BudgetOutcome b =
      budget_of(options_, impl_->inputs, impl_->file, impl_->counts, *tee.parameters, *tee.model, *tee.figures, rq, err);
  impl_->evaluated = std::move(b.evaluated);
  return b.status;
}

BudgetHeadline BudgetCommand::headline() const {
  BudgetHeadline h;
  const Budget& b = impl_->evaluated->report.budget;
  h.activity = b.combined.value;
  h.standard_uncertainty = b.combined.uncertainty;
  h.expanded_uncertainty = b.combined.expanded;
  h.coverage_factor = b.combined.coverage_factor;
  h.dof = b.combined.dof;
  h.reference_time = iso_utc_whole_seconds(b.reference_time);
  h.between_sources = between_sources_name(b.between);
  return h;
}

int BudgetCommand::write(const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  const Evaluated& e = *impl_->evaluated;
  impl_->html = zeplix::report_budget(e.report, impl_->inputs, rq.identity);
  return write_outputs(options_, e.report, e.draws, rq, out, err);
}

int BudgetCommand::run_fixed_kb(const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  // The run's parameters from the library entries the command line read,
  // with the legacy model on the analytic spectrum and its own quenching
  // (the options that would change them are refused with --fixed-kb).
  const RunParameters p = run_parameters(rq.library->nuclides.at(static_cast<std::size_t>(rq.nuclide - 1)),
                                         rq.library->scintillators.at(static_cast<std::size_t>(rq.scintillator - 1)));
  const auto model = std::make_unique<const BirksPoissonModel>(legacy_model(p, spectrum_grid(p)));
  const auto set = std::make_unique<const MeasurementSet>(net_rates(impl_->counts));
  const AnalysisFigures a =
      figures_of(analyse_at_kb(p, *model, *set, *options_.fixed_kb, options_.kb_uncertainty));
  BudgetOutcome b = budget_of(options_, impl_->inputs, impl_->file, impl_->counts, p, *model, a, rq, err);
  if (b.status != EXIT_DONE) return b.status;
  impl_->evaluated = std::move(b.evaluated);
  return write(rq, out, err);
}

}  // namespace zeplix
