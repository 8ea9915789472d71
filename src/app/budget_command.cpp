/*
 * Carries a budget from its options to its exports. The options are checked as they are parsed;
 * `check` then reads the budget file and takes over the counts, and the `Tee` given to the run
 * records its parameters, model and outcome. `compute` evaluates the budget from these records,
 * and `headline` and `write` present what it stored. The fixed-kB path goes from `check` straight
 * to `run_fixed_kb`, with no observer. All stages share `Impl`, so each one relies on the earlier
 * ones having succeeded.
 */
#include "app/budget_command.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <thread>
#include <ostream>

#include "app/summary.hpp"
#include "budget/run_figures.hpp"
#include "budget/budget.hpp"
#include "budget/run_counts.hpp"
#include "budget/budget_file.hpp"
#include "budget/budget_output.hpp"
#include "budget/budget_report.hpp"
#include "budget/counts.hpp"
#include "budget/evaluation.hpp"
#include "budget/measurement_mc.hpp"
#include "driver/analyse.hpp"
#include "driver/run_inputs.hpp"
#include "driver/observer.hpp"
#include "export/diagnostics.hpp"
#include "export/html_report.hpp"
#include "export/trace.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"
#include "output/atomic_file.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix {

namespace {

// Forwards the run's results and keeps what the budget takes of them: the
// parameters of the run and the efficiency model that the run evaluated,
// and the figures of its outcome once it reached its solution.
class Tee : public RunObserver {
 public:
  // Not owned, and null when nobody else listens: each callback tests it before forwarding.
  RunObserver* next = nullptr;
  std::optional<RunParameters> parameters;
  // Shared ownership keeps the run's model alive until `compute` evaluates the budget on it, after
  // the run.
  std::shared_ptr<const EfficiencyModel> model;
  // Set by `solution` alone, so it stays empty when a run stops early; `compute` takes that as
  // having no result to work from.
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
    // The figures are made from a copy of the outcome under shared ownership, so they can outlive
    // the object that the run passed by reference.
    figures = figures_of(std::make_shared<const RunOutcome>(o));
    if (next) next->solution(o);
  }
  void efficiency_row(const TableRow& row) override {
    if (next) next->efficiency_row(row);
  }
};

}  // namespace

// Filled in stages: `check` sets the inputs, the file's identity, the counts and the point
// warnings, the run fills `tee`, `evaluated` keeps the evaluation, and `write` makes the HTML
// part.
struct BudgetCommand::Impl {
  BudgetInputs inputs;
  InputFileTrace file;
  // The counts of the measurement, as the program's measurement reader
  // read them before the run.
  MeasurementCounts counts;
  // With a fixed kB no summary runs: the reader's warnings of points that no
  // counter registers, for the command to print.
  std::vector<std::string> point_warnings;
  Tee tee;
  std::optional<BudgetEvaluation> evaluated;
  std::optional<ReportBudget> html;  // the budget's part of the HTML report
};

BudgetCommand::BudgetCommand(BudgetOptions o) : options_(std::move(o)), impl_(std::make_unique<Impl>()) {}
// Defined here rather than in the header because `unique_ptr` needs the complete `Impl` to delete
// it.
BudgetCommand::~BudgetCommand() = default;

namespace {

// A number option that must be finite and from `lo` to `hi` (CLI11's Range
// lets NaN through: every comparison with it is false).
CLI::Validator finite_from(double lo, double hi) {
  // A validator answers with an empty text to accept the value, and with the reason to refuse it.
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        double v = 0;
        // The cast comes first, so `v` is compared only once the text was read as a number. Both
        // ends are allowed: from 0 to 0.1, "0" and "0.1" pass, while "nan", "inf" and "0.2" are
        // refused.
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
  auto* mc = activity
                 .add_option_function<std::string>(
                     "--monte-carlo",
                     [&o](const std::string& v) {
                       // "auto" gives `mc_auto` true with a batch of 10000 draws; "500" gives
                       // false with 500 draws. The check below runs before this callback, so
                       // `stoi` meets only digits that fit an int.
                       o.mc_auto = v == "auto";
                       o.monte_carlo = o.mc_auto ? MC_BATCH_DRAWS : std::stoi(v);
                     },
                     "Monte Carlo propagation with N draws, or auto: batches of 10^4 until the\n"
                     "mean, u and the interval ends are stable to the tolerance")
                 ->check(CLI::Validator(
                     [](const std::string& v) {
                       if (v == "auto") return std::string();
                       // Nine digits at most keep `stoi` from overflowing: 999999999 fits a 32-bit
                       // int, while ten digits may not. Admitting digits only also refuses signs,
                       // blanks and forms such as "1e4".
                       const bool digits = !v.empty() && v.size() <= 9 &&
                                           v.find_first_not_of("0123456789") == std::string::npos;
                       return digits && std::stoi(v) >= MC_MIN_DRAWS && std::stoi(v) <= MC_MAX_DRAWS
                                  ? std::string()
                                  : std::string("not a number of draws");
                     },
                     "N|auto"))
                 ->needs(budget)
                 ->option_text("N|auto");
  // The checks run in this order: the first leaves only finite numbers from 0, the second then
  // refuses 0 itself, which the range includes.
  activity.add_option("--mc-tolerance", o.mc_tolerance,
                      "With --monte-carlo auto: the numerical tolerance, kBq/g (u_c to 2 digits)")
      ->check(finite_from(0.0, 1e30))
      ->check(CLI::Validator(
          [](const std::string& v) { return std::stod(v) > 0 ? std::string() : std::string("not above 0"); }, ""))
      ->needs(mc)
      ->option_text("T");
  // The callback runs only when the option is given, so otherwise the default in `BudgetOptions`
  // stands. The member check leaves two words, so whatever is not "fixed" is "nominal"; a third
  // word would need its own case here.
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
            // The empty text is tested by itself because a search for a non-digit finds nothing in
            // it and would let it pass.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return std::string("not digits");
            // Leading zeros are dropped so that length can stand for size: "007" becomes "7". For
            // "000" the search gives npos, which `min` turns into the length, leaving an empty
            // text that passes as seed 0.
            const std::string digits = v.substr(std::min(v.find_first_not_of('0'), v.size()));
            const std::string largest = "18446744073709551615";
            // Fewer digits mean a smaller number, and at equal length the order of the texts is
            // the order of the numbers. "18446744073709551616" has the same 20 digits as the limit
            // but sorts after it, so it is refused. The callback above ignores the result of
            // `from_chars` because of this check.
            if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
              return std::string("above 2^64 - 1");
            return std::string();
          },
          "S"))
      ->needs(budget)
      ->option_text("S");
  // The option is kept in `kb` so that --kb-uncertainty can require it: an uncertainty without a
  // fixed kB is refused by the parser.
  auto* kb = activity.add_option("--fixed-kb", o.fixed_kb, "Activity at this kB, cm/MeV (no dialog, no report)")
                 ->check(finite_from(0.0, MAX_OPTION_KB))
                 ->needs(budget)
                 ->option_text("K");
  activity.add_option("--kb-uncertainty", o.kb_uncertainty, "Standard uncertainty of the fixed kB, cm/MeV")
      ->check(finite_from(0.0, MAX_OPTION_KB))
      ->needs(kb)
      ->option_text("U");
  // The result of `between_sources_named` is dereferenced untested, which relies on the list of
  // names below: a name added there must be known to that function too.
  activity
      .add_option_function<std::string>(
          "--between-sources", [&o](const std::string& v) { o.between = *between_sources_named(v); },
                  "Effects that vary between sources: from the scatter of the sources'\n"
                  "results with the coverage factor of its Student t law and the common\n"
                  "components (scatter-t, the default), propagated one by one\n"
                  "(propagated), from the scatter with Welch-Satterthwaite (scatter), or\n"
                  "from the scatter with its Student t's degrees of freedom calibrated\n"
                  "to a frequentist 95 % (scatter-calibrated)")
      ->check(CLI::IsMember({"scatter-t", "propagated", "scatter", "scatter-calibrated"}))
      ->needs(budget)
      ->option_text("scatter-t|propagated|scatter|scatter-calibrated");
  activity.add_option("--mc-draws", o.mc_draws, "Write every Monte Carlo draw's activity to FILE, one a line")
      ->needs(mc)
      ->option_text("FILE");
  activity.add_option("--budget-json", o.json, "Write the budget as JSON to FILE")->needs(budget)->option_text("FILE");
  activity.add_option("--budget-csv", o.csv, "Write the budget as CSV to FILE")->needs(budget)->option_text("FILE");
}

// The first positive value wins: option -1 (not given) with context 4 gives 4.
// `hardware_concurrency` may return 0 when the number of cores is unknown, hence the floor of 1.
int budget_threads(int option, int context) {
  if (option > 0) return option;
  if (context > 0) return context;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<std::string> BudgetCommand::option_warnings() const {
  std::vector<std::string> w;
  // A count of 0 means that no Monte Carlo was asked for, and auto decides its own number of
  // draws, so neither is warned. With N given, 9999 is warned and 10000 is not.
  if (options_.monte_carlo > 0 && !options_.mc_auto && options_.monte_carlo < MC_RECOMMENDED_DRAWS)
    w.push_back("--monte-carlo " + std::to_string(options_.monte_carlo) + ": fewer than " +
                std::to_string(MC_RECOMMENDED_DRAWS) +
                " draws; the ends of the 95 % interval rest on few draws and change from seed to seed");
  return w;
}

// An `Error` thrown while reading or matching becomes the returned text, so the caller has one
// kind of refusal to handle. `Impl` may be partly filled after a refusal; the later stages need an
// empty answer from here.
std::string BudgetCommand::check(const FileLines* background, const FileLines& sources,
                                 const MeasurementDetails* measurement) {
  try {
    std::string bytes;
    // The reader also hands back the bytes it read, so that the file's identity is formed from the
    // very content that was parsed, without a second read.
    impl_->inputs = read_budget_file(options_.file, &bytes);
    impl_->file = trace_input("budget", options_.file, bytes);
    const BudgetInputs& inputs = impl_->inputs;
    if (options_.mc_tolerance && !options_.mc_auto)
      return "--mc-tolerance: the tolerance of --monte-carlo auto, which runs batches until its results are stable "
             "to it; with a number of draws give --monte-carlo auto instead, or leave --mc-tolerance out";
    // The kB's uncertainty could then come from two places, so the command refuses instead of
    // choosing one. A budget file with an uncertainty of 0 passes.
    if (options_.fixed_kb && inputs.kb_uncertainty > 0)
      return inputs.file + ", kb.uncertainty: with --fixed-kb the kB's uncertainty is --kb-uncertainty";
    // The analysis at one kB fits no activity line: one counting point is
    // enough.
    MeasurementSet set;
    // Declared outside the `if` because `details` below may refer to it for the rest of the block.
    MeasurementDetails read;
    if (!measurement) {
      if (const auto refused = read_measurement_files(background, sources, set, &read, 1))
        return Error::refused_file(refused->file, refused->reason()).what();
    }
    const MeasurementDetails& details = measurement ? *measurement : read;
    // Copied into `Impl`, since `details` may refer to the local `read`, which is gone when the
    // block ends.
    impl_->counts = details.counts;
    for (const MeasurementDetails::PointWarning& w : details.point_warnings)
      impl_->point_warnings.push_back(sources.name() + ", source " + std::to_string(w.source) + ", " + w.text);
    const MeasurementCounts& m = impl_->counts;
    // The list of sources in the budget file is optional: an empty one passes. One that is given
    // must match in number, so 3 sources against 5 measured ones are refused.
    if (!inputs.sources.empty() && inputs.sources.size() != m.source.size())
      return inputs.file + ", source: " + std::to_string(inputs.sources.size()) + " sources are given, " +
             sources.name() + " has " + std::to_string(m.source.size());
    // Comes after the test of the numbers, so a list of sources that is given has the
    // measurement's length by now.
    if (const std::string why = check_counting_intervals(inputs, m); !why.empty()) return why;
  } catch (const Error& e) {
    return e.what();
  }
  namespace fs = std::filesystem;
  // A missing directory is found before the run instead of after a long Monte Carlo. The plots
  // folder is not tested here because `write_outputs` creates it.
  for (const std::string& f : {options_.json, options_.csv, options_.mc_draws}) {
    if (f.empty()) continue;
    const fs::path parent = fs::path(f).parent_path();
    // With an error code `is_directory` does not throw, and a path that cannot be examined counts
    // as no directory. A bare file name has an empty parent and needs no test.
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec))
      return "the directory \"" + parent.string() + "\" of " + f + " does not exist";
  }
  return {};
}

// The pointer leads into `Impl`: it is valid as long as this command lives, and the caller must
// not delete it. `next` must outlive the run.
RunObserver* BudgetCommand::observer(RunObserver* next) {
  impl_->tee.next = next;
  return &impl_->tee;
}

namespace {

// Every draw's activity in draw order, one a line, to 17 significant
// digits (nan for a draw without a result).
std::string draws_text(const std::vector<double>& draws) {
  std::string t;
  // Infinite values are written as nan too. A draw without a result keeps its line, so line n is
  // always draw n; 17 significant digits give back the same double when read.
  for (const double v : draws) t += std::isfinite(v) ? formatted("%.17g\n", v) : std::string("nan\n");
  return t;
}

int write_outputs(const BudgetOptions& o, const BudgetReport& r, const std::vector<double>& draws,
                  const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  // Shown and flushed before any file is written, so a failed export does not cost the user the
  // budget itself.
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
      // The form with an error code does not throw; a `filesystem_error` would pass the handler
      // below, which catches `Error` only.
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

}  // namespace

// Points into `Impl`, so it must not be kept beyond this command or across another `write`.
const ReportBudget* BudgetCommand::report_budget() const { return impl_->html ? &*impl_->html : nullptr; }

const InputFileTrace& BudgetCommand::file_trace() const { return impl_->file; }

namespace {

// The evaluation that the options `o` ask for of the measurement `m`
// analysed by `a` (none: at the fixed kB), with the run's parameters `p`
// and efficiency model.
EvaluationRequest evaluation_request(const BudgetOptions& o, const BudgetInputs& inputs, const InputFileTrace& file,
                                     const MeasurementCounts& m, const RunParameters& p, const EfficiencyModel& model,
                                     std::optional<AnalysisFigures> a, const BudgetRequest& rq, std::ostream& err) {
  // The run tables, the model inputs and the progress stream go in as pointers into `rq` and to
  // `err`, so both must outlive the evaluation. Null stands for a table that is absent, an empty
  // list of inputs, or no progress shown.
  EvaluationRequest e{.inputs = inputs,
                      .file = file,
                      .counts = m,
                      .parameters = p,
                      .model = model,
                      .analysis = std::move(a),
                      .between = o.between,
                      .sources_runs = rq.sources_runs ? &*rq.sources_runs : nullptr,
                      .sources_runs_file = rq.sources_runs_file,
                      .background_runs = rq.background_runs ? &*rq.background_runs : nullptr,
                      .background_runs_file = rq.background_runs_file,
                      .monte_carlo = {.draws = o.monte_carlo,
                                      .adaptive = o.mc_auto,
                                      .tolerance = o.mc_tolerance,
                                      .max_draws = MC_MAX_DRAWS,
                                      .seed = o.seed,
                                      .start = o.mc_start,
                                      .search = o.mc_search},
                      .model_inputs = rq.model_inputs.empty() ? nullptr : &rq.model_inputs,
                      .threads = rq.threads,
                      .progress = rq.progress ? &err : nullptr};
  if (o.fixed_kb) e.fixed_kb = FixedKb{.kb = *o.fixed_kb, .uncertainty = o.kb_uncertainty};
  return e;
}

}  // namespace

int BudgetCommand::compute(const BudgetRequest& rq, std::ostream& err) {
  const Tee& tee = impl_->tee;
  // Guards the three dereferences below. The figures are missing when the run never reached
  // `solution`, the parameters and the model when it never reached `inputs`.
  if (!tee.figures || !tee.parameters || !tee.model) {
    err << "zeplix7: the run ended before its solution: no budget\n";
    return EXIT_INPUT;
  }
  return evaluated(evaluate_budget(evaluation_request(options_, impl_->inputs, impl_->file, impl_->counts,
                                                      *tee.parameters, *tee.model, *tee.figures, rq, err)),
                   err);
}

// Both paths end here, `compute` and `run_fixed_kb`, so a refusal and its warnings are reported
// alike.
int BudgetCommand::evaluated(BudgetEvaluation e, std::ostream& err) {
  if (e.status != EXIT_DONE) {
    err << "zeplix7: " << e.refusal << "\n";
    // An evaluation kept from before is dropped, so it cannot be taken for the result of this one.
    impl_->evaluated.reset();
    return e.status;
  }
  for (const std::string& w : e.warnings) err << "zeplix7: warning: " << w << "\n";
  // Moved last, because the warnings above are still read from `e`.
  impl_->evaluated = std::move(e);
  return EXIT_DONE;
}

BudgetHeadline BudgetCommand::headline() const {
  BudgetHeadline h;
  // Dereferenced without a test: call this only after `compute` returned EXIT_DONE.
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

// Needs a stored evaluation, as `headline` does. It can follow either path, since both store
// theirs through `evaluated`.
int BudgetCommand::write(const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  const BudgetEvaluation& e = *impl_->evaluated;
  // The namespace is spelled out because the member function `report_budget` hides the free one
  // here. The HTML part is made before the exports, so it is there even when writing them fails.
  impl_->html = zeplix::report_budget(e.report, e.inputs, rq.identity);
  return write_outputs(options_, e.report, e.draws, rq, out, err);
}

// Needs `rq.library` set and entry numbers from 1: entry 1 is index 0, and a number of 0 or past
// the end makes `at` throw.
int BudgetCommand::run_fixed_kb(const BudgetRequest& rq, std::ostream& out, std::ostream& err) {
  // The run's parameters from the library entries the command line read,
  // with the legacy model on the analytic spectrum and its own quenching
  // (the options that would change them are refused with --fixed-kb).
  const RunParameters p = run_parameters(rq.library->nuclides.at(static_cast<std::size_t>(rq.nuclide - 1)),
                                         rq.library->scintillators.at(static_cast<std::size_t>(rq.scintillator - 1)));
  // The caller's factory is used when there is one, as for decay data. The model is owned here and
  // lent to the evaluation by reference, so it must stay in scope until that returns.
  const std::unique_ptr<const EfficiencyModel> model =
      rq.model ? rq.model(p) : std::make_unique<const BirksPoissonModel>(legacy_model(p, spectrum_grid(p)));
  for (const std::string& w : impl_->point_warnings) err << "zeplix7: warning: " << w << '\n';
  // The empty braces say that there is no analysis by a run; `evaluation_request` sets the fixed
  // kB from the options instead.
  const int status = evaluated(
      evaluate_budget(evaluation_request(options_, impl_->inputs, impl_->file, impl_->counts, p, *model, {}, rq, err)),
      err);
  // After a refusal nothing is stored, and `write` would dereference an empty evaluation.
  if (status != EXIT_DONE) return status;
  return write(rq, out, err);
}

}  // namespace zeplix
