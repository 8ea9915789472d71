/*
 * Measures how often the 95 % intervals of the uncertainty budget hold a known activity. Simulated
 * measurements are spread over a pool of threads, each one generated, analysed and reduced to an
 * Outcome; the outcomes are then condensed into a CoverageSummary, from which the text, the tables
 * and the plot are made. The summary is also written as plain text, so that the page can be
 * rebuilt, or its section placed in another page, without simulating again. The outcomes must stay
 * in the order of tasks(), because the condensing step finds each case by its position.
 */
#include "validation/validation_budget.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/beta.hpp>

#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "budget/run_figures.hpp"
#include "driver/run_inputs.hpp"
#include "export/svg.hpp"
#include "generator/measurement_generator.hpp"
#include "input/library_entries.hpp"
#include "support/formatted.hpp"
#include "support/progress.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

namespace {

namespace fs = std::filesystem;

// The activity that the intervals are tested against. Each simulated measurement departs from it
// by its own common errors, and these count as errors of the result, not as a new truth.
constexpr double TRUTH = 100.0;  // kBq/g
constexpr int POINTS = 4, REPS = 2;
constexpr const char* NUCLIDES[] = {"H-3", "C-14"};
// The undeclared scatter between sources: each source's activity (as a
// mass error nobody quantified would make it) changed by this relative
// standard deviation beyond what the budget file declares.
constexpr double OVERDISPERSION[] = {0.0, 0.003, 0.01};
// These numbers also enter the seeds, multiplied by 1000, so 2 and 3 sources lie only 1000 seeds
// apart: a case of more than 1000 measurements would share seeds with its neighbour.
constexpr int DESIGNS[] = {2, 3, 6};
constexpr int ND = static_cast<int>(std::size(DESIGNS)), NO = static_cast<int>(std::size(OVERDISPERSION)),
              NN = static_cast<int>(std::size(NUCLIDES));
// Seeds of the generator (and, offset, of the draws) that no test uses:
// the study's seed base + 100000 nuclide + 10000 over-dispersion + 1000
// sources + index.
// The common components that the study keeps, each drawn once per
// simulated measurement, and the effects that vary between sources, drawn
// for each source by the generator; the budget file states the same.
// The coverage goal of each row: its share of intervals that hold the
// truth within these bounds, and its Clopper-Pearson range holding 95 %.
constexpr double GOAL_LOW = 0.93, GOAL_HIGH = 0.97;
// Used twice, for the errors drawn in simulate and for the budget file of budget_text. That
// sharing makes the declared uncertainties the true ones in the cases without undeclared scatter.
constexpr double U_MASS = 0.0005, U_BALANCE = 0.0005, U_PREPARATION = 0.002, U_LIVE = 0.001,
                 U_BACKGROUND = 0.02, U_ADSORPTION = 0.002;

// The position in this array is the index of Outcome::gum, of the chart's colours and markers, and
// of DEFAULT_EVALUATION, so a reordering has to be carried through to those.
const BetweenSources EVALUATIONS[] = {BetweenSources::propagated, BetweenSources::scatter, BetweenSources::scatter_t,
                                      BetweenSources::scatter_calibrated};
// Must equal the number of evaluations above. It sizes the interval array and, in coverage_chart,
// turns a row's position into its case.
constexpr int NE = 4;
// The command's default, whose Monte Carlo propagation the study runs.
constexpr int DEFAULT_EVALUATION = 2;

// The over-dispersion is left out on purpose: the budget must not know of it, or the cases with
// undeclared scatter would test nothing.
std::string budget_text() {
  return "reference_time = 2026-12-22T00:00:00Z\n[relative_uncertainty]\nmass = " + formatted("%g", U_MASS) +
         "\nbalance = " + formatted("%g", U_BALANCE) + "\npreparation = " + formatted("%g", U_PREPARATION) +
         "\nlive_time = " + formatted("%g", U_LIVE) + "\nbackground = " + formatted("%g", U_BACKGROUND) +
         "\n[[component]]\nname = \"adsorption\"\nrelative_uncertainty = " + formatted("%g", U_ADSORPTION) + "\n";
}

// Filled by position in simulate, so the order of the members matters there. `present` stays false
// for a Monte Carlo interval that was not run.
struct Interval {
  double low = 0, high = 0, u = 0;  // u: the standard uncertainty (GUM) or standard deviation (Monte Carlo)
  double expanded = 0;              // half the interval's width, U (kBq/g)
  bool present = false;
};

struct Outcome {
  double y = 0;                    // the budget's value (the same for every evaluation)
  Interval gum[NE], mc;            // by evaluation; the Monte Carlo of the default
  bool fired = false;              // the consistency test at 5 %
  bool fired_exact = false;        // the chi-squared law that takes the uncertainties as exact
  double bias = 0;                 // the budget's second-order estimate of the bias of y, kBq/g
};

// One simulated measurement: the case (nuclide, over-dispersion, design)
// and its index.
struct Task {
  // nuclide, od and design are positions in NUCLIDES, OVERDISPERSION and DESIGNS, not the values
  // themselves.
  int nuclide = 0, od = 0, design = 0, index = 0;
};

// C-14 (1), over-dispersion 0.01 (2), 6 sources and index 7 give base + 100000 + 20000 + 6000 + 7
// = base + 126007. The seed depends on the task alone, so a measurement comes out the same on
// whichever thread it runs.
unsigned seed_of(const Task& t, unsigned base) {
  return base + 100000u * static_cast<unsigned>(t.nuclide) + 10000u * static_cast<unsigned>(t.od) +
         1000u * static_cast<unsigned>(DESIGNS[t.design]) + static_cast<unsigned>(t.index);
}

// Runs one task from generator to budget. It shares only constant inputs with other calls, and its
// files lie in a directory of its own, which is what lets simulate_all call it from several
// threads.
Outcome simulate(const fs::path& root, const fs::path& scratch, const Task& t, int draws, unsigned seed_base,
                 const BudgetInputs& inputs) {
  const unsigned seed = seed_of(t, seed_base);
  // One value of each common component for this measurement.
  std::mt19937_64 common(seed);
  // The draws below come from one stream, so adding, removing or moving one changes the values of
  // those after it and with them the figures of the study.
  std::normal_distribution<double> z(0.0, 1.0);
  generator::Settings g;
  g.library = (root / "examples/DONNE.TAB").string();
  g.nuclide = NUCLIDES[t.nuclide];
  // Live time and adsorption enter as factors on the activity, since an error in either scales the
  // result of all sources alike. A live-time draw of +1 with an adsorption draw of 0 gives 100.1
  // kBq/g, while the intervals are still tested against 100.
  g.activity = TRUTH * (1.0 + U_LIVE * z(common)) * (1.0 + U_ADSORPTION * z(common));
  g.balance = 1.0 + U_BALANCE * z(common);
  g.background_factor = 1.0 + U_BACKGROUND * z(common);
  g.mass_scatter = U_MASS;
  const double od = OVERDISPERSION[t.od];
  // Independent scatters add in quadrature: 0.002 declared and 0.01 undeclared make about 0.0102,
  // and 0.002 with 0.003 about 0.0036. Without over-dispersion the declared value remains.
  g.preparation_scatter = std::sqrt(U_PREPARATION * U_PREPARATION + od * od);
  g.sources = DESIGNS[t.design];
  g.points = POINTS;
  g.reps = REPS;
  g.seed = seed;
  // Named after the seed, so tasks running at the same time keep their files apart as long as
  // their seeds differ. It is removed once the counts are in memory, which keeps the scratch
  // folder small over thousands of tasks.
  const fs::path dir = scratch / std::to_string(seed);
  fs::create_directories(dir);
  g.source_file = (dir / "SOURCES.DAT").string();
  g.background_file = (dir / "BACKGR.DAT").string();
  generator::write_measurement(g);
  const MeasurementCounts m = read_counts(g.background_file, g.source_file, 3);
  fs::remove_all(dir);
  const LibraryEntries lib = *read_library_entries(g.library);
  const auto nuclide = std::find_if(lib.nuclides.begin(), lib.nuclides.end(),
                                    [&g](const NuclideEntry& e) { return e.name == g.nuclide; });
  const RunParameters p = run_parameters(*nuclide, lib.scintillators.at(0));
  const auto model = std::make_unique<const BirksPoissonModel>(legacy_model(p, spectrum_grid(p)));
  const AnalysisFigures a = figures_of(analyse(p, *model, net_rates(m)));
  Outcome o;
  // The counting statistics propagated once for the four evaluations.
  const CountsPropagated counts = propagate_counts_of(inputs, m, a, p, *model);
  for (int e = 0; e < NE; ++e) {
    BudgetSettings settings;
    settings.between = EVALUATIONS[e];
    // A pointer to the local above, which therefore has to outlive the loop; recomputing it for
    // each evaluation would repeat the same work four times.
    settings.propagated = &counts;
    const Budget b = make_budget(inputs, m, a, p, *model, settings);
    o.y = b.combined.value;
    o.gum[e] = {b.combined.value - b.combined.expanded, b.combined.value + b.combined.expanded,
                b.combined.uncertainty, b.combined.expanded, true};
    // The bias and the two test results are recorded from this evaluation only, so that each
    // measurement contributes one of each.
    if (EVALUATIONS[e] == BetweenSources::propagated) {
      o.bias = b.counting_bias * b.factors;
      o.fired = b.consistency_probability < CONSISTENCY_LEVEL;
      o.fired_exact = b.chi2_probability < CONSISTENCY_LEVEL;
    }
    // The propagation starts from the budget of the default evaluation, hence its place inside the
    // loop where b is that budget.
    if (e == DEFAULT_EVALUATION && draws > 0) {
      const McSetup setup{.parameters = p,
                          .model = *model,
                          .counts = m,
                          .inputs = inputs,
                          .budget = b,
                          .nominal = *a.outcome};
      // The offset moves the draws' seeds well past those of the generator, whose case terms add
      // up to little more than 126000, so the propagation does not replay the random stream that
      // made its own data.
      const McSummary mc = run_measurement_mc(setup, draws, seed + 5000000u, 1);
      // This interval need not be centred on the value, so its half width is taken from its two
      // ends.
      o.mc = {mc.low, mc.high, mc.uncertainty, (mc.high - mc.low) / 2, true};
    }
  }
  return o;
}

// The study's page, from its figures; its plot is linked as
// plots_link/coverage.svg.
std::string study_text(const CoverageSummary& c, const std::string& plots_link) {
  // Much of this prose follows the constants, but the numbers of sources, the undeclared 0.3 % and
  // 1 %, and the kB are written out. They have to be edited by hand when the constants change.
  std::ostringstream p;
  p << "# Coverage of the uncertainty budget\n\n"
    << "This page is generated by `make validation-coverage` (`tools/validation/coverage_study.cpp`, "
       "`tools/validation/validation_budget.cpp`). The generator simulates "
    << c.measurements << " measurements of a solution of known activity, " << formatted("%.1f", TRUTH)
    << " kBq/g at kB 0.0105 cm/MeV, for each case: H-3 and C-14; 2, 3 and 6 sources, each of " << POINTS
    << " counting points and " << REPS
    << " repetitions, with a background of 2 repetitions; and three laboratories: one where every effect "
       "that varies between sources is declared, and two where each source's activity is changed by an "
       "undeclared relative standard deviation of 0.3 % and of 1 % beyond the declared ones (a weighing or "
       "preparation effect nobody quantified; 1 % is about an H-3 source's own uncertainty and three times a C-14 "
       "source's). Generator seeds "
    << c.seed_base
    << " + 100000 nuclide + 10000 laboratory + 1000 sources + measurement: a block that no test uses, fixed "
       "before its figures were looked at (the evaluations were developed on another block). What "
       "varies between sources is drawn for each source: the counts (Poisson), each weighing (relative "
       "standard deviation "
    << formatted("%g", U_MASS) << ") and each source's preparation (" << formatted("%g", U_PREPARATION)
    << ", and the undeclared part). The common components that the study keeps are drawn once per simulated "
       "measurement: the background counts (Poisson), the background under the sources against the "
       "background file's ("
    << formatted("%g", U_BACKGROUND) << "), the live time (" << formatted("%g", U_LIVE) << "), the balance's calibration ("
    << formatted("%g", U_BALANCE) << ") and a named factor, adsorption (" << formatted("%g", U_ADSORPTION)
    << "). Left out, because no simulation can draw them: the efficiency model's own error (the generator "
       "uses the program's model), a kB common to all sources beyond each source's determination (the "
       "generator's kB is the model's), and the half-life (the simulation has no decay).\n\n"
    << "Each measurement is analysed by the program's analysis (`analyse`), with its GUM budget in the four "
       "evaluations of the effects that vary between sources";
  if (c.draws > 0)
    p << ", and a Monte Carlo propagation of " << c.draws
      << " draws of the default evaluation (searches started at the nominal figures of merit)";
  p << ". The whole study took " << formatted("%.0f", c.wall_seconds) << " s on " << c.threads
    << " threads. Goals: the share of 95 % intervals that hold the true activity within "
    << formatted("%.0f", 100 * GOAL_LOW) << " to " << formatted("%.0f", 100 * GOAL_HIGH)
    << " % with a Clopper-Pearson range that holds 95 %, and, where every effect is declared, the ratio of the "
       "mean u² to the observed variance of the results between 0.8 and 1.25.\n\n";
  // Reuses the tables of coverage_section, cut at the first column heading so that the section
  // title and the introduction, which points to this very page, fall away. The summary must be
  // present: otherwise the heading is not found and substr throws.
  p << coverage_section(c).substr(coverage_section(c).find("| Nuclide"));
  p << "![Coverage of each case and evaluation](" << plots_link << "/coverage.svg)\n";
  return p.str();
}

// The Clopper-Pearson 95 % range of a binomial share of x in n: the
// shares whose one-sided probability of x or fewer (x or more) is 2.5 %,
// from the inverse of the regularised incomplete beta function.
std::pair<double, double> clopper_pearson(int x, int n) {
  // The beta function needs positive parameters, so x = 0 and x = n take their limits directly.
  // For 100 of 100 the lower end is 0.025^(1/100), about 0.964, so even a full score there
  // excludes 95 %.
  const double lo = x == 0 ? 0.0 : boost::math::ibeta_inv(x, n - x + 1, 0.025);
  const double hi = x == n ? 1.0 : boost::math::ibeta_inv(x + 1, n - x, 0.975);
  return {lo, hi};
}

// The probability that an interval of exactly 95 % coverage meets the
// coverage goal in a row of n measurements (the share within the goal's
// bounds and its Clopper-Pearson range holding 95 %).
double goal_probability(int n) {
  const boost::math::binomial_distribution<double> held(n, 0.95);
  double p = 0;
  // Adds up the binomial probabilities of the counts that would meet the goal. The condition has
  // to match coverage_ok in coverage_section, or the stated probability would belong to another
  // goal.
  for (int x = 0; x <= n; ++x) {
    const double share = static_cast<double>(x) / n;
    const std::pair<double, double> cp = clopper_pearson(x, n);
    // The small tolerance keeps a share that equals a bound, such as 93 of 100, from failing
    // through rounding.
    if (share >= GOAL_LOW - 1e-12 && share <= GOAL_HIGH + 1e-12 && cp.first <= 0.95 && 0.95 <= cp.second)
      p += boost::math::pdf(held, x);
  }
  return p;
}

// Comparing with 0 exactly is sound: the value is the constant 0.0, or the "0" that write_summary
// made of it, read back. 0.003 is shown as 0.3 %.
std::string od_text(double od) { return od == 0 ? std::string("none") : formatted("%g %%", 100.0 * od); }

// The share of the GUM intervals of each evaluation that hold the truth,
// case by case, beside the band of two binomial standard deviations about
// 95 %.
Chart coverage_chart(const CoverageSummary& c) {
  Chart chart;
  chart.title = "Simulated measurements: share of 95 % GUM intervals holding the truth";
  chart.subtitle = std::to_string(c.measurements) + " measurements per case; x: case (nuclide, undeclared scatter, sources)";
  chart.x_label = "case";
  chart.y_label = "intervals holding the truth [%]";
  const char* colours[] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd"};
  const Marker markers[] = {Marker::Circle, Marker::Square, Marker::Diamond, Marker::Circle};
  for (int e = 0; e < NE; ++e) {
    Series s;
    s.label = between_sources_name(EVALUATIONS[e]);
    s.colour = colours[e];
    s.marker = markers[e];
    s.line = false;
    int x = 0;
    for (const CoverageRow& r : c.rows) {
      if (r.interval != "GUM") continue;
      if (r.evaluation == between_sources_name(EVALUATIONS[e])) {
        // Integer division gives the case: GUM rows 0 to 3 belong to case 1 and rows 4 to 7 to
        // case 2. This relies on the row order of summarise_outcomes, with NE GUM rows in
        // succession for each case.
        s.x.push_back(x / NE + 1);
        s.y.push_back(100.0 * r.holds / r.measurements);
      }
      ++x;
    }
    chart.series.push_back(s);
  }
  // The band drawn is the fixed coverage goal and does not depend on the number of measurements.
  // It is horizontal, so x0 and x1 hold percentages of the y axis.
  Band goal;
  goal.label = "the goal, 93 to 97 %";
  goal.vertical = false;
  goal.x0 = 100.0 * GOAL_LOW;
  goal.x1 = 100.0 * GOAL_HIGH;
  chart.bands.push_back(goal);
  // A fixed range gives the plots of different runs the same scale.
  chart.y_range = std::make_pair(60.0, 100.0);
  return chart;
}

// The page, with its plot written to plots_dir/coverage.svg.
std::string study_page(const CoverageSummary& c, const fs::path& plots_dir, const std::string& plots_link) {
  write_file(plots_dir / "coverage.svg", render_svg(coverage_chart(c)));
  return study_text(c, plots_link);
}

// The index runs fastest, so each case fills `seeds` neighbouring places. With 500 seeds, 0 to 499
// are H-3 without undeclared scatter from 2 sources, and 500 starts the same with 3 sources; 18
// cases make 9000 tasks.
std::vector<Task> tasks(int seeds) {
  std::vector<Task> out;
  for (int n = 0; n < NN; ++n)
    for (int o = 0; o < NO; ++o)
      for (int d = 0; d < ND; ++d)
        for (int i = 0; i < seeds; ++i) out.push_back({n, o, d, i});
  return out;
}

// Every simulated measurement, each one task on a pool of `threads`
// threads, in the order of tasks().
std::vector<Outcome> simulate_all(const fs::path& root, const fs::path& scratch, const CoverageStudy& size,
                                  int threads, const BudgetInputs& inputs) {
  const std::vector<Task> all = tasks(size.seeds);
  const int n = static_cast<int>(all.size());
  // Sized before the threads start and never resized, so each thread can write the element of its
  // own task without a lock.
  std::vector<Outcome> outcomes(all.size());
  std::atomic<int> next{0}, done{0};
  std::optional<ProgressLine> line;
  if (size.progress) line.emplace(std::cerr, "zeplix-coverage: simulated measurements", n);
  std::string failure;
  std::mutex failure_lock;
  const auto work = [&] {
    // fetch_add hands out each task once, whichever thread asks, so slow and fast tasks balance
    // themselves.
    for (int t = next.fetch_add(1); t < n; t = next.fetch_add(1)) {
      try {
        outcomes[static_cast<std::size_t>(t)] = simulate(root, scratch, all[static_cast<std::size_t>(t)], size.draws, size.seed_base, inputs);
        if (line) line->update(++done);
      } catch (const std::exception& e) {
        // An exception that left a thread's function would end the process, so its message is kept
        // and thrown after the join. The other tasks still run, and of several failures the last
        // one stored is reported.
        const std::lock_guard<std::mutex> hold(failure_lock);
        failure = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread works as well; with one thread the pool stays empty.
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();
  line.reset();
  if (!failure.empty()) throw std::runtime_error(failure);
  return outcomes;
}

// The rows and cases of the study: for each case, evaluation and interval,
// how often it holds the truth and its mean u^2 against the observed
// variance; for each case the results' mean deviation from the truth and
// the consistency test's rate.
void summarise_outcomes(const std::vector<Outcome>& outcomes, int seeds, CoverageSummary& c) {
  const std::vector<Task> all = tasks(seeds);
  // Steps from case to case by the block length of tasks(), so `seeds` must be the number the
  // outcomes were made with. The variance below divides by seeds - 1 and therefore needs at least
  // two measurements per case.
  for (std::size_t first = 0; first < all.size(); first += static_cast<std::size_t>(seeds)) {
    const Task& t = all[first];
    const auto begin = outcomes.begin() + static_cast<std::ptrdiff_t>(first), end = begin + seeds;
    CoverageCase k;
    k.nuclide = NUCLIDES[t.nuclide];
    k.overdispersion = OVERDISPERSION[t.od];
    k.sources = DESIGNS[t.design];
    double mean = 0;
    for (auto o = begin; o != end; ++o) mean += o->y / seeds;
    double var = 0;
    for (auto o = begin; o != end; ++o) var += (o->y - mean) * (o->y - mean) / (seeds - 1);
    k.deviation = 100.0 * (mean - TRUTH) / TRUTH;
    // The standard error of the mean, in percent of the truth; findings uses it as the weight when
    // it pools the cases.
    k.deviation_se = 100.0 * std::sqrt(var / seeds) / TRUTH;
    for (auto o = begin; o != end; ++o) {
      // The booleans add as 0 or 1, so these are counts of measurements, while the predicted bias
      // is a mean in percent.
      k.fired += o->fired, k.fired_exact += o->fired_exact;
      k.predicted += 100.0 * o->bias / TRUTH / seeds;
    }
    c.cases.push_back(k);
    // One pass more than there are evaluations: the last, e == NE, stands for the Monte Carlo
    // interval of the default evaluation.
    for (int e = 0; e <= NE; ++e) {
      const bool mc = e == NE;
      // The number of draws is the same for the whole study, so the first outcome tells whether
      // the case has Monte Carlo intervals.
      if (mc && !begin->mc.present) continue;
      CoverageRow row;
      row.nuclide = k.nuclide;
      row.overdispersion = k.overdispersion;
      row.sources = k.sources;
      row.evaluation = between_sources_name(EVALUATIONS[mc ? DEFAULT_EVALUATION : e]);
      row.interval = mc ? "Monte Carlo" : "GUM";
      row.measurements = seeds;
      // The observed variance is that of the budget values y, which the evaluations share, so each
      // row of a case carries the same figure, the Monte Carlo row included.
      row.variance = var;
      // The scatter of NS sources drawn as a Student t law of NS - 1
      // degrees of freedom (or of its calibrated ones, at most about 2.5 for
      // three sources) has no finite variance for NS <= 3.
      row.u_defined = !(mc && k.sources <= 3);
      for (auto o = begin; o != end; ++o) {
        const Interval& i = mc ? o->mc : o->gum[e];
        // Both ends belong to the interval.
        row.holds += i.low <= TRUTH && TRUTH <= i.high;
        row.mean_u2 += i.u * i.u / seeds;
        row.mean_expanded += i.expanded / seeds;
      }
      c.rows.push_back(row);
    }
  }
}

// The figures of the study as read_coverage_summary reads them.
void write_summary(const fs::path& file, const CoverageSummary& c) {
  // Each record starts with a keyword and its fields are separated by blanks, so no field may
  // contain one; that is why the interval goes out as "monte_carlo". Doubles keep six significant
  // digits at most, so a page rebuilt from the file starts from rounded figures.
  std::ostringstream summary;
  summary << "measurements " << c.measurements << "\nseed_base " << c.seed_base << "\ndraws " << c.draws
          << "\nthreads " << c.threads
          << "\nwall_seconds " << formatted("%.0f", c.wall_seconds) << "\n";
  for (const CoverageCase& k : c.cases)
    summary << "case " << k.nuclide << ' ' << formatted("%g", k.overdispersion) << ' ' << k.sources << ' '
            << formatted("%.6g", k.deviation) << ' ' << formatted("%.6g", k.deviation_se) << ' ' << k.fired << ' '
            << k.fired_exact << ' ' << formatted("%.6g", k.predicted) << "\n";
  for (const CoverageRow& r : c.rows)
    summary << "row " << r.nuclide << ' ' << formatted("%g", r.overdispersion) << ' ' << r.sources << ' '
            << r.evaluation << ' ' << (r.interval == "GUM" ? "gum" : "monte_carlo") << ' ' << r.holds << ' '
            << formatted("%.6g", r.mean_u2) << ' ' << formatted("%.6g", r.variance) << ' ' << (r.u_defined ? 1 : 0)
            << ' ' << formatted("%.6g", r.mean_expanded) << "\n";
  write_file(file, summary.str());
}

}  // namespace

namespace {

// What the figures say, evaluation by evaluation: the range of the GUM
// coverage over the cases, the pooled coverage with its binomial range,
// the ratio where every effect is declared; the consistency test's rate on
// consistent sources; the bias against the budget's estimate of it.
std::string findings(const CoverageSummary& c) {
  std::ostringstream p;
  p << "Over the cases:\n\n";
  // These names are compared with the text in the rows and must match what between_sources_name
  // returns. One that matches no row is left out of the list.
  for (const char* e : {"scatter-t", "scatter-calibrated", "propagated", "scatter"}) {
    // The starting values lie beyond what a share can be, or far beyond an expected ratio, so the
    // first row replaces them.
    double lo = 1, hi = 0, rlo = 1e9, rhi = 0;
    int held = 0, all = 0;
    for (const CoverageRow& r : c.rows) {
      if (r.evaluation != e || r.interval != "GUM") continue;
      const double share = static_cast<double>(r.holds) / r.measurements;
      lo = std::fmin(lo, share), hi = std::fmax(hi, share);
      held += r.holds, all += r.measurements;
      // The ratio is taken only where everything is declared; elsewhere the budget cannot know the
      // added scatter, and a low ratio would say nothing about its soundness.
      if (r.overdispersion == 0) rlo = std::fmin(rlo, r.mean_u2 / r.variance), rhi = std::fmax(rhi, r.mean_u2 / r.variance);
    }
    if (all == 0) continue;
    const double pooled = static_cast<double>(held) / all;
    const std::pair<double, double> cp = clopper_pearson(held, all);
    p << "- `" << e << "`: the GUM interval holds the truth in " << formatted("%.1f", 100 * lo) << " to "
      << formatted("%.1f", 100 * hi) << " % of the measurements of a case, " << held << " of " << all << " ("
      << formatted("%.1f", 100 * pooled) << " %, Clopper-Pearson range " << formatted("%.1f", 100 * cp.first)
      << " to " << formatted("%.1f", 100 * cp.second) << " %) over all; mean u² over the variance "
      << formatted("%.2f", rlo) << " to " << formatted("%.2f", rhi) << " where every effect is declared.\n";
  }
  // Only cases without undeclared scatter count here. In them a test at 5 % should fire in about 5
  // % of the measurements, whereas extra scatter is meant to make it fire more often.
  int fired = 0, fired_exact = 0, all = 0;
  for (const CoverageCase& k : c.cases)
    if (k.overdispersion == 0) fired += k.fired, fired_exact += k.fired_exact, all += c.measurements;
  if (all > 0) {
    const double rate = static_cast<double>(fired) / all;
    const std::pair<double, double> cp = clopper_pearson(fired, all);
    p << "- The consistency test at 5 % fires in " << fired << " of the " << all << " measurements where every "
      << "effect is declared (" << formatted("%.1f", 100 * rate) << " %, Clopper-Pearson range "
      << formatted("%.1f", 100 * cp.first) << " to " << formatted("%.1f", 100 * cp.second)
      << " %); the chi-squared law that takes the uncertainties as exact fires in " << fired_exact << " ("
      << formatted("%.1f", 100.0 * fired_exact / all) << " %).\n";
  }
  for (const char* n : NUCLIDES) {
    // The deviation from the truth does not depend on the undeclared scatter
    // in expectation: pooled over every case of the nuclide, weighted by
    // the inverse of its variance.
    double w = 0, wx = 0, predicted = 0;
    int cases = 0;
    for (const CoverageCase& k : c.cases) {
      // A standard error of 0 would give an infinite weight, so such a case is left out.
      if (k.nuclide != n || !(k.deviation_se > 0)) continue;
      // For 0.10 ± 0.10 and 0.40 ± 0.20 the weights are 100 and 25, so the pooled deviation is 20
      // / 125 = 0.16 with a standard error of 1 / sqrt(125), about 0.09.
      w += 1 / (k.deviation_se * k.deviation_se), wx += k.deviation / (k.deviation_se * k.deviation_se);
      predicted += k.predicted, ++cases;
    }
    if (cases == 0) continue;
    p << "- " << n << ": the results deviate from the truth by " << formatted("%+.3f", wx / w) << " ± "
      << formatted("%.3f", 1 / std::sqrt(w)) << " % over all its cases; the budget's second-order estimate of "
      << "that bias (the nonlinearity row) is " << formatted("%+.4f", predicted / cases) << " % on average.\n";
  }
  p << "\n";
  return p.str();
}

}  // namespace

std::string coverage_study_page(const fs::path& root, const fs::path& scratch, const fs::path& plots_dir,
                                const std::string& plots_link, const CoverageStudy& size) {
  const auto started = std::chrono::steady_clock::now();
  // hardware_concurrency may return 0 when the number is not known, so at least one thread is
  // asked for.
  const int threads = size.threads > 0 ? size.threads
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  fs::create_directories(scratch);
  // Parsed once, before the threads start, and then shared by them as a constant.
  const BudgetInputs inputs = parse_budget(budget_text(), "coverage study");
  const std::vector<Outcome> outcomes = simulate_all(root, scratch, size, threads, inputs);
  // Taken before summarising and plotting, so the time on the page is that of the simulations.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  CoverageSummary c;
  c.present = true;
  c.measurements = size.seeds;
  c.seed_base = size.seed_base;
  c.draws = size.draws;
  c.threads = threads;
  c.wall_seconds = wall;
  summarise_outcomes(outcomes, size.seeds, c);
  fs::create_directories(plots_dir);
  // The page below is made from the figures in memory, not from this file, though through the same
  // study_page that coverage_page_from_summary uses.
  write_summary(plots_dir / "summary.txt", c);
  return study_page(c, plots_dir, plots_link);
}

std::string coverage_page_from_summary(const fs::path& plots_dir, const std::string& plots_link) {
  const CoverageSummary c = read_coverage_summary(plots_dir / "summary.txt");
  // Unlike the validation page, which can say that the study was not run, this page has nothing to
  // show without figures.
  if (!c.present) throw std::runtime_error("no study in " + (plots_dir / "summary.txt").string());
  return study_page(c, plots_dir, plots_link);
}

CoverageSummary read_coverage_summary(const fs::path& file) {
  CoverageSummary c;
  std::ifstream in(file);
  // A missing file is not an error here: `present` stays false, and the caller decides what that
  // means.
  if (!in) return c;
  for (std::string key; in >> key;) {
    if (key == "measurements") in >> c.measurements;
    else if (key == "seed_base") in >> c.seed_base;
    else if (key == "threads") in >> c.threads;
    else if (key == "draws") in >> c.draws;
    else if (key == "wall_seconds") in >> c.wall_seconds;
    else if (key == "case") {
      CoverageCase k;
      in >> k.nuclide >> k.overdispersion >> k.sources >> k.deviation >> k.deviation_se >> k.fired >> k.fired_exact >>
          k.predicted;
      c.cases.push_back(k);
    } else if (key == "row") {
      CoverageRow r;
      int defined = 1;
      in >> r.nuclide >> r.overdispersion >> r.sources >> r.evaluation >> r.interval >> r.holds >> r.mean_u2 >>
          r.variance >> defined >> r.mean_expanded;
      // Turns the file's word back into the label that the tables, the chart and findings compare
      // with.
      r.interval = r.interval == "gum" ? "GUM" : "Monte Carlo";
      r.u_defined = defined != 0;
      c.rows.push_back(r);
    } else {
      // A keyword not known here is passed over with the rest of its line, so a further one-line
      // record does not upset the reading.
      std::string rest;
      std::getline(in, rest);
    }
  }
  // Rows do not carry the number of measurements. Filling it in after the loop makes the place of
  // that record in the file unimportant.
  for (CoverageRow& r : c.rows) r.measurements = c.measurements;
  c.present = c.measurements > 0 && !c.rows.empty();
  return c;
}

std::string coverage_section(const CoverageSummary& c) {
  std::ostringstream p;
  p << "## 7. Coverage of the uncertainty budget\n\n"
       "How often the budget's 95 % intervals hold the true activity of simulated measurements, in the four "
       "evaluations of the effects that vary between sources (`scatter-t`, the default; `scatter-calibrated`; "
       "`propagated`; `scatter`), where every such effect is declared and where the sources scatter more than declared, "
       "and whether the mean u² matches the observed variance of the results. The study runs the whole "
       "analysis many thousand times, too long for this page's own run, so it has its page, "
       "[validation-coverage.md](validation-coverage.md), made by `make validation-coverage`; "
       "the figures below are read from what that run wrote "
       "(`docs/validation-coverage/summary.txt`).\n\n";
  if (!c.present) {
    p << "The study has not been run in this tree.\n\n";
    return p.str();
  }
  // A double, so that the shares and percentages below are not integer divisions.
  const double n = c.measurements;
  const auto range = [&c](int holds) {
    const std::pair<double, double> cp = clopper_pearson(holds, c.measurements);
    return formatted("%.1f-%.1f", 100.0 * cp.first, 100.0 * cp.second);
  };
  // study_text searches for the start of this heading to cut the section, so a new first column or
  // a table placed before it has to be matched there.
  p << "| Nuclide | Undeclared scatter | Sources | Between sources | Interval | Holds the truth | Clopper-Pearson "
       "range, % | Mean U, kBq/g | Mean u², (kBq/g)² | Observed variance, (kBq/g)² | Ratio | Goals met |\n"
       "|---|---|---:|---|---|---:|---|---:|---:|---:|---:|---|\n";
  for (const CoverageRow& r : c.rows) {
    const double share = r.holds / n;
    const double ratio = r.mean_u2 / r.variance;
    const bool declared = r.overdispersion == 0;
    const std::pair<double, double> cp = clopper_pearson(r.holds, c.measurements);
    const bool coverage_ok =
        share >= GOAL_LOW - 1e-12 && share <= GOAL_HIGH + 1e-12 && cp.first <= 0.95 && 0.95 <= cp.second;
    // Where the law has no variance the mean u² is only a sample figure without a limit, so the
    // ratio is neither judged nor printed.
    const bool ratio_ok = r.u_defined && ratio >= 0.8 && ratio <= 1.25;
    std::string goals;
    // With undeclared scatter only the coverage is asked for. In a declared row, a coverage within
    // the goal and a ratio of 1.4 give "coverage only"; with both met the cell reads "both".
    if (!declared) goals = coverage_ok ? "coverage" : "neither";
    else if (!r.u_defined) goals = coverage_ok ? "coverage (u not defined)" : "neither";
    else goals = coverage_ok && ratio_ok ? "both" : coverage_ok ? "coverage only" : ratio_ok ? "ratio only" : "neither";
    p << "| " << r.nuclide << " | " << od_text(r.overdispersion) << " | " << r.sources << " | " << r.evaluation
      << " | " << r.interval << " | " << r.holds << " of " << c.measurements << " (" << formatted("%.1f", 100.0 * share)
      << " %) | " << range(r.holds) << " | " << formatted("%.3f", r.mean_expanded) << " | "
      << (r.u_defined ? formatted("%.4g", r.mean_u2) : std::string("no variance")) << " | "
      << formatted("%.4g", r.variance) << " | " << (r.u_defined ? formatted("%.2f", ratio) : std::string("-"))
      << " | " << goals << " |\n";
  }
  p << "\nThe coverage goal of a row: its share within " << formatted("%.0f", 100 * GOAL_LOW) << " to "
    << formatted("%.0f", 100 * GOAL_HIGH) << " % and its Clopper-Pearson 95 % range (the exact binomial range "
    << "of its share among " << c.measurements << " measurements) holding 95 %. Even an interval of exactly 95 % "
       "coverage meets it in a row only with the probability "
    << formatted("%.2f", goal_probability(c.measurements)) << " for " << c.measurements
    << " measurements, so some rows of a sound evaluation miss it by chance; the pooled figures below are the "
       "sharper test. The ratio "
       "goal applies where every effect is declared: where an effect is left out of the budget file on purpose, "
       "the propagated u cannot know it, and the study asks only whether the interval still holds. Mean U is "
       "the mean half width of the interval.\n\n";
  p << "The consistency test and the results' deviation from the truth, case by case (the test of the "
       "propagated uncertainties at 5 %, calibrated for the degrees of freedom of each source's uncertainty; "
       "beside it, the chi-squared law of NS − 1 degrees of freedom that takes them as exact):\n\n"
       "| Nuclide | Undeclared scatter | Sources | Test fires | Chi-squared law fires | Mean deviation from the truth, % "
       "| Second-order bias, the budget's mean estimate, % |\n"
       "|---|---|---:|---:|---:|---:|---:|\n";
  for (const CoverageCase& k : c.cases)
    p << "| " << k.nuclide << " | " << od_text(k.overdispersion) << " | " << k.sources << " | " << k.fired << " of "
      << c.measurements << " (" << formatted("%.1f", 100.0 * k.fired / n) << " %) | " << k.fired_exact << " of "
      << c.measurements << " (" << formatted("%.1f", 100.0 * k.fired_exact / n) << " %) | "
      << formatted("%+.3f", k.deviation) << " ± " << formatted("%.3f", k.deviation_se) << " | "
      << formatted("%+.4f", k.predicted) << " |\n";
  p << "\n" << findings(c);
  // For 1000 draws q is 950, and 950 / 1001 gives 94.9 %, slightly under the nominal 95 %; the gap
  // closes as the number of draws grows.
  if (c.draws > 0)
    p << c.draws
      << " Monte Carlo draws per measurement: the shortest interval of M draws spans q + 1 of "
         "them, q = int(0.95 M + 1/2), and holds a further value of the same law with the probability q/(M + 1) ("
      << formatted("%.1f", 100.0 * std::floor(0.95 * c.draws + 0.5) / (c.draws + 1.0))
      << " % here). The default evaluation's Monte Carlo draws the sources' mean from a Student t law of "
         "NS - 1 degrees of freedom scaled by s/sqrt(NS) (GUM Supplement 1, 6.4.9): it has no variance for 2 and 3 "
         "sources, and for 6 sources a variance 5/3 of the GUM's (s/sqrt(NS))^2, so that its ratio is about 5/3 "
         "by construction; its interval is sound, its standard deviation is not the GUM's standard "
         "uncertainty.\n\n";
  else
    p << "This run of the study made no Monte Carlo propagation (`--draws 0`): its rows are of the GUM intervals "
         "only.\n\n";
  return p.str();
}

}  // namespace zeplix::validation
