/*
 * Simulates many measurements of one known activity, analyses each with its uncertainty budget,
 * and counts how often the resulting intervals hold that activity. Tasks run in parallel, each
 * filling its own slot of a shared outcome array; once all threads have joined, the slots are
 * reduced to rows per design, evaluation and interval type. The rows go to a summary text file, a
 * Markdown page and a chart. A separate reader rebuilds the same rows from the summary file, so
 * the section with the table can be made without repeating the study. Writer and reader must
 * therefore agree on the file's words and their order.
 */
#include "validation_budget.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "budget/analysis_run.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/measurement_mc.hpp"
#include "export/svg.hpp"
#include "measurement_generator.hpp"
#include "support/progress.hpp"

namespace zeplix::validation {

namespace {

namespace fs = std::filesystem;

// Formats one double with a printf format. The result is cut at 63 characters, enough for the
// short numeric formats used here.
std::string f(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The generator starts from this value and the interval test compares against it, so both sides of
// the study share one constant.
constexpr double TRUTH = 100.0;  // kBq/g
// A task finds its design by index here. The page text spells out the three designs and their seed
// range, so a change here needs the same change there.
constexpr int DESIGNS[] = {2, 3, 6};
constexpr int POINTS = 4, REPS = 2;
// Seeds of the generator (and, offset, of the draws) that no test uses.
constexpr unsigned SEED_BASE = 71000;

// The common components that the study keeps, each drawn once per
// simulated measurement, and the effects that vary between sources, drawn
// for each source by the generator; the budget file states the same.
constexpr double U_MASS = 0.0005, U_BALANCE = 0.0005, U_PREPARATION = 0.002, U_LIVE = 0.001,
                 U_BACKGROUND = 0.02, U_ADSORPTION = 0.002;

// Builds the budget from the same constants that scale the generator's random factors. If the two
// differed, the study would test a budget that states other uncertainties than those simulated.
std::string budget_text() {
  return "reference_time = 2026-12-22T00:00:00Z\n[relative_uncertainty]\nmass = " + f("%g", U_MASS) +
         "\nbalance = " + f("%g", U_BALANCE) + "\npreparation = " + f("%g", U_PREPARATION) +
         "\nlive_time = " + f("%g", U_LIVE) + "\nbackground = " + f("%g", U_BACKGROUND) +
         "\n[[component]]\nname = \"adsorption\"\nrelative_uncertainty = " + f("%g", U_ADSORPTION) + "\n";
}

// The ends of one 95 % interval and the standard uncertainty that belongs to it, all in kBq/g.
struct Interval {
  double low = 0, high = 0, u = 0;
};

// Index 0 of both arrays is the propagated evaluation and 1 the scatter one, the same order as
// EVALUATIONS.
struct Outcome {
  double y = 0;                       // the budget's value (the same for both evaluations)
  Interval gum[2], mc[2];             // [propagated, scatter]
};

// Runs one measurement from generated files to intervals. Everything it changes is local or in its
// own directory, and the parsed inputs are only read, which lets several threads call it at once.
Outcome simulate(const fs::path& root, const fs::path& scratch, int sources, int index, int draws,
                 const BudgetInputs& inputs) {
  // Design and index fix the seed: 3 sources and index 17 give 71000 + 3000 + 17 = 74017. Seeds of
  // 2 and 3 sources stay apart only while a design has at most 1000 measurements, since 2 sources
  // with index 1000 would also give 74000.
  const unsigned seed = SEED_BASE + 1000u * static_cast<unsigned>(sources) + static_cast<unsigned>(index);
  // One value of each common component for this measurement.
  std::mt19937_64 common(seed);
  // All common factors come from this one stream, so adding, removing or moving a draw changes the
  // later ones and with them the results for a given seed.
  std::normal_distribution<double> z(0.0, 1.0);
  generator::Settings g;
  g.library = (root / "examples/DONNE.TAB").string();
  // Live time and adsorption have no setting of their own here; both are folded into the activity
  // as factors. With both draws at +1 the generator gets 100 × 1.001 × 1.002 = 100.3002 kBq/g,
  // while the intervals are still tested against 100.
  g.activity = TRUTH * (1.0 + U_LIVE * z(common)) * (1.0 + U_ADSORPTION * z(common));
  g.balance = 1.0 + U_BALANCE * z(common);
  g.background_factor = 1.0 + U_BACKGROUND * z(common);
  g.mass_scatter = U_MASS;
  g.preparation_scatter = U_PREPARATION;
  g.sources = sources;
  g.points = POINTS;
  g.reps = REPS;
  g.seed = seed;
  // The name joins design and index, such as 3-17, so tasks running at the same time do not
  // overwrite each other's files.
  const fs::path dir = scratch / (std::to_string(sources) + "-" + std::to_string(index));
  fs::create_directories(dir);
  g.source_file = (dir / "SOURCES.DAT").string();
  g.background_file = (dir / "BACKGR.DAT").string();
  generator::write_measurement(g);
  const MeasurementCounts m = read_counts(g.background_file, g.source_file, 3);
  // The counts are in memory by now, so the directory can go; the scratch space then holds only
  // the measurements in progress.
  fs::remove_all(dir);
  auto st = std::make_unique<RunState>();
  prepare_state(g.library, 1, 1, *st);
  NetRates r;
  net_rates(m, r);
  load_rates(r, *st);
  // One analysis serves both evaluations: the loop below changes only how the budget treats the
  // effects between sources.
  const AnalysisFigures a = analyse_run(*st, 1);
  Outcome o;
  for (int e = 0; e < 2; ++e) {
    BudgetSettings settings;
    settings.between = e == 0 ? BetweenSources::propagated : BetweenSources::scatter;
    const Budget b = make_budget(inputs, m, a, *st, settings);
    o.y = b.combined.value;
    // The GUM interval is symmetric about the value: a value of 100 with an expanded uncertainty
    // of 1.2 gives 98.8 to 101.2.
    o.gum[e] = {b.combined.value - b.combined.expanded, b.combined.value + b.combined.expanded,
                b.combined.uncertainty};
    // The setup holds plain pointers to locals of this function, so they must stay alive until the
    // Monte Carlo run returns.
    McSetup setup;
    setup.state = st.get();
    setup.counts = &m;
    setup.inputs = &inputs;
    setup.budget = &b;
    setup.start = &a;
    setup.nominal = &a;
    // The offset keeps the draws' seeds apart from the generator's: 74017 becomes 574017. Both
    // evaluations use the same seed.
    const McSummary mc = run_measurement_mc(setup, draws, seed + 500000u, 1);
    o.mc[e] = {mc.low, mc.high, mc.uncertainty};
  }
  // The value was set in both passes of the loop; the variance over measurements is later taken
  // from it once per design.
  return o;
}

// These words are written to the summary file and read back with >>, so they must not contain
// spaces.
const char* const EVALUATIONS[] = {"propagated", "scatter"};

}  // namespace

// Runs the study, writes summary.txt and coverage.svg to plots_dir and returns the Markdown page.
// It needs at least two measurements per design, because the observed variance divides by seeds -
// 1.
std::string coverage_study_page(const fs::path& root, const fs::path& scratch, const fs::path& plots_dir,
                                const std::string& plots_link, const CoverageStudy& size) {
  const auto started = std::chrono::steady_clock::now();
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one thread.
  const int threads = size.threads > 0 ? size.threads
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  fs::create_directories(scratch);
  const BudgetInputs inputs = parse_budget(budget_text(), "coverage study");
  // Every simulated measurement is one task; each runs in one thread.
  const int ND = static_cast<int>(std::size(DESIGNS));
  // Sized in full before any thread starts. Each task writes only its own element and the vector
  // never grows, so the writes need no lock.
  std::vector<Outcome> outcomes(static_cast<std::size_t>(ND * size.seeds));
  std::atomic<int> next{0}, done{0};
  std::optional<ProgressLine> line;
  if (size.progress) line.emplace(std::cerr, "zeplix-coverage: simulated measurements", ND * size.seeds);
  std::string failure;
  std::mutex failure_lock;
  const auto work = [&] {
    // fetch_add hands each task number to exactly one thread. With 1000 seeds, task 2345 is design
    // 2345 / 1000 = 2, that is 6 sources, and index 345.
    for (int t = next.fetch_add(1); t < ND * size.seeds; t = next.fetch_add(1)) {
      try {
        outcomes[static_cast<std::size_t>(t)] =
            simulate(root, scratch, DESIGNS[t / size.seeds], t % size.seeds, size.draws, inputs);
        if (line) line->update(++done);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the program, so its message is kept
        // here instead. The remaining tasks still run, and the last failure recorded is the one
        // reported.
        const std::lock_guard<std::mutex> hold(failure_lock);
        failure = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works too, so only threads - 1 are started. The lambda refers to locals of
  // this function, which is why all threads are joined before anything else happens.
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();
  line.reset();
  // Thrown only after the joins, since destroying a thread that is still joinable would end the
  // program. One failed task rejects the whole study, so no empty outcome enters the statistics.
  if (!failure.empty()) throw std::runtime_error(failure);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::vector<CoverageRow> rows;
  for (int d = 0; d < ND; ++d) {
    // The outcomes of one design lie side by side, because the task number divided by seeds gave
    // the design.
    const auto begin = outcomes.begin() + d * size.seeds, end = begin + size.seeds;
    double mean = 0;
    for (auto o = begin; o != end; ++o) mean += o->y / size.seeds;
    // Sample variance of the results about their own mean, not about the truth: 99, 100 and 101
    // give (1 + 0 + 1) / 2 = 1. The four rows of a design share it.
    double var = 0;
    for (auto o = begin; o != end; ++o) var += (o->y - mean) * (o->y - mean) / (size.seeds - 1);
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 2; ++k) {
        CoverageRow row;
        row.sources = DESIGNS[d];
        row.evaluation = EVALUATIONS[e];
        row.interval = k == 0 ? "GUM" : "Monte Carlo";
        row.measurements = size.seeds;
        row.variance = var;
        // The scatter of NS sources drawn as a Student t law of NS - 1
        // degrees of freedom has no variance for NS <= 3.
        row.u_defined = !(k == 1 && e == 1 && DESIGNS[d] <= 3);
        for (auto o = begin; o != end; ++o) {
          const Interval& i = k == 0 ? o->gum[e] : o->mc[e];
          // Adds 1 when the truth lies within the interval, ends included.
          row.holds += i.low <= TRUTH && TRUTH <= i.high;
          // The mean of the squares, not the square of the mean, since it is compared with a
          // variance: u of 1 and 2 give 2.5, not 2.25.
          row.mean_u2 += i.u * i.u / size.seeds;
        }
        rows.push_back(row);
      }
  }

  fs::create_directories(plots_dir);
  {
    std::ofstream summary(plots_dir / "summary.txt", std::ios::binary);
    summary << "measurements " << size.seeds << "\ndraws " << size.draws << "\nwall_seconds " << f("%.0f", wall)
            << "\n";
    // Fields are separated by blanks and read back in this order, so Monte Carlo is written as one
    // word, monte_carlo.
    for (const CoverageRow& r : rows)
      summary << "row " << r.sources << ' ' << r.evaluation << ' ' << (r.interval == "GUM" ? "gum" : "monte_carlo")
              << ' ' << r.holds << ' ' << f("%.6g", r.mean_u2) << ' ' << f("%.6g", r.variance) << ' '
              << (r.u_defined ? 1 : 0) << "\n";
    if (!summary) throw std::runtime_error("cannot write " + (plots_dir / "summary.txt").string());
  }
  CoverageSummary c;
  c.present = true;
  c.measurements = size.seeds;
  c.draws = size.draws;
  c.wall_seconds = wall;
  c.rows = rows;

  std::ostringstream p;
  p << "# Coverage of the uncertainty budget\n\n"
    << "This page is generated by `make validation-coverage` (`tools/coverage_study.cpp`, "
       "`tools/validation_budget.cpp`). The generator simulates "
    << size.seeds << " measurements of an H-3 solution of known activity, " << f("%.1f", TRUTH)
    << " kBq/g at kB 0.0105 cm/MeV, for each of three designs: 2, 3 and 6 sources, each of " << POINTS
    << " counting points and " << REPS
    << " repetitions, with a background of 2 repetitions (generator seeds " << SEED_BASE + 2000 << " to "
    << SEED_BASE + 6000 + size.seeds - 1
    << ", which no test uses). What varies between sources is drawn for each source: the counts (Poisson), "
       "each weighing (relative standard deviation "
    << f("%g", U_MASS) << ") and each source's preparation (" << f("%g", U_PREPARATION)
    << "). The common components that the study keeps are drawn once per simulated measurement: the "
       "background counts (Poisson), the background under the sources against the background file's ("
    << f("%g", U_BACKGROUND) << "), the live time (" << f("%g", U_LIVE) << "), the balance's calibration ("
    << f("%g", U_BALANCE) << ") and a named factor, adsorption (" << f("%g", U_ADSORPTION)
    << "). Left out, because no simulation can draw them: the efficiency model's own error (the generator "
       "uses the program's model), a kB common to all sources beyond each source's determination (the "
       "generator's kB is the model's), and the half-life (the simulation has no decay).\n\n"
    << "Each measurement is analysed as the report does it, with its budget in both evaluations of the "
       "effects that vary between sources, and a Monte Carlo propagation of "
    << size.draws
    << " draws for each (searches started at the nominal figures of merit). The whole study took "
    << f("%.0f", wall) << " s on " << threads
    << " threads. Goals: the fraction of 95 % intervals that hold the true activity within two binomial "
       "standard deviations of 95 %, and the ratio of the mean u² to the observed variance of the "
       "results between 0.8 and 1.25.\n\n";
  // Takes the shared section from its table on, leaving out the heading and introduction. The
  // search text must match the start of the table's header: if it is not found, substr throws.
  p << coverage_section(c).substr(coverage_section(c).find("| Sources"));
  p << "![Coverage of each design and evaluation](" << plots_link << "/coverage.svg)\n";

  Chart chart;
  chart.title = "Simulated measurements: share of 95 % intervals holding the truth";
  chart.subtitle = std::to_string(size.seeds) + " measurements per design";
  chart.x_label = "sources per measurement";
  chart.y_label = "intervals holding the truth [%]";
  const char* colours[] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd"};
  int colour = 0;
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 2; ++k) {
      Series s;
      s.label = std::string(k == 0 ? "GUM" : "Monte Carlo") + ", " + EVALUATIONS[e];
      s.colour = colours[colour++];
      s.marker = k == 0 ? Marker::Circle : Marker::Square;
      // Picks the rows of one evaluation and interval type, one point per design, so the four
      // series use the four colours in turn.
      for (const CoverageRow& r : rows)
        if (r.evaluation == EVALUATIONS[e] && (r.interval == "GUM") == (k == 0)) {
          s.x.push_back(r.sources);
          s.y.push_back(100.0 * r.holds / r.measurements);
        }
      chart.series.push_back(s);
    }
  // Standard deviation of a share when the true coverage is 95 %. For 200 measurements it is
  // 0.0154, so the goal runs from 91.9 to 98.1 %. Below 76 measurements the upper end would pass
  // 100 % and is capped.
  const double binomial = std::sqrt(0.95 * 0.05 / size.seeds);
  Band goal;
  goal.label = "95 % within two binomial standard deviations";
  // The band lies across the chart, so x0 and x1 hold percentages of the vertical axis.
  goal.vertical = false;
  goal.x0 = 100.0 * (0.95 - 2 * binomial);
  goal.x1 = std::fmin(100.0, 100.0 * (0.95 + 2 * binomial));
  chart.bands.push_back(goal);
  chart.y_range = std::make_pair(80.0, 100.0);
  std::ofstream(plots_dir / "coverage.svg", std::ios::binary) << render_svg(chart);
  return p.str();
}

// Reads what the study wrote. A file that cannot be opened gives the summary as constructed,
// without an exception.
CoverageSummary read_coverage_summary(const fs::path& file) {
  CoverageSummary c;
  std::ifstream in(file);
  if (!in) return c;
  for (std::string key; in >> key;) {
    if (key == "measurements") in >> c.measurements;
    else if (key == "draws") in >> c.draws;
    else if (key == "wall_seconds") in >> c.wall_seconds;
    else if (key == "row") {
      CoverageRow r;
      int defined = 1;
      in >> r.sources >> r.evaluation >> r.interval >> r.holds >> r.mean_u2 >> r.variance >> defined;
      // Turns the file's word back into the label that tables and charts use; a word other than
      // gum becomes Monte Carlo.
      r.interval = r.interval == "gum" ? "GUM" : "Monte Carlo";
      r.u_defined = defined != 0;
      c.rows.push_back(r);
    } else {
      // An unknown key is skipped together with the rest of its line, so its values are not taken
      // for keys.
      std::string rest;
      std::getline(in, rest);
    }
  }
  // Row lines do not carry the number of measurements, so it is filled in at the end, wherever its
  // own line stood.
  for (CoverageRow& r : c.rows) r.measurements = c.measurements;
  // Requiring a positive count also keeps the divisions by it in coverage_section away from zero.
  c.present = c.measurements > 0 && !c.rows.empty();
  return c;
}

// Used for the study's own page as well as for a summary read from file, so both show the same
// table and verdicts.
std::string coverage_section(const CoverageSummary& c) {
  std::ostringstream p;
  p << "## 7. Coverage of the uncertainty budget\n\n"
       "How often the budget's 95 % intervals (GUM and Monte Carlo, with the effects that vary between "
       "sources propagated or taken from their scatter) hold the true activity of simulated measurements, "
       "and whether the mean u² matches the observed variance of the results. The study runs the whole "
       "analysis many thousand times, too long for this page's own run, so it has its page, "
       "[validation-coverage.md](validation-coverage.md), made by `make validation-coverage`; "
       "the figures below are read from what that run wrote "
       "(`docs/validation-coverage/summary.txt`).\n\n";
  if (!c.present) {
    p << "The study has not been run in this tree.\n\n";
    return p.str();
  }
  const double n = c.measurements;
  const double binomial = std::sqrt(0.95 * 0.05 / n);
  const double lo = 100.0 * (0.95 - 2 * binomial), hi = std::fmin(100.0, 100.0 * (0.95 + 2 * binomial));
  p << "| Sources | Between sources | Interval | Holds the truth | Mean u², (kBq/g)² | Observed variance, (kBq/g)² "
       "| Ratio | Goals met |\n|---:|---|---|---:|---:|---:|---:|---|\n";
  for (const CoverageRow& r : c.rows) {
    const double share = 100.0 * r.holds / n;
    const double ratio = r.mean_u2 / r.variance;
    // The small margin keeps rounding from rejecting a share exactly on a limit. With 200
    // measurements, 184 to 196 hits pass and 183 or 197 do not.
    const bool coverage_ok = share >= lo - 1e-9 && share <= hi + 1e-9;
    // Where u is not defined the ratio goal cannot be met; the table then shows a dash, and the
    // verdict can at best be for coverage alone.
    const bool ratio_ok = r.u_defined && ratio >= 0.8 && ratio <= 1.25;
    p << "| " << r.sources << " | " << r.evaluation << " | " << r.interval << " | " << r.holds << " of "
      << c.measurements << " (" << f("%.1f", share) << " %) | "
      << (r.u_defined ? f("%.4g", r.mean_u2) : std::string("no variance")) << " | " << f("%.4g", r.variance)
      << " | " << (r.u_defined ? f("%.2f", ratio) : std::string("-")) << " | "
      << (coverage_ok && ratio_ok ? "both"
          : coverage_ok           ? (r.u_defined ? "coverage only" : "coverage (u not defined)")
          : ratio_ok              ? "ratio only"
                                  : "neither")
      << " |\n";
  }
  // The limits and counts come from the summary, but the figures in the closing paragraph are
  // fixed text that a new run does not change.
  p << "\nFor " << c.measurements << " measurements a true coverage of 95 % shows as " << f("%.1f", lo) << " to "
    << f("%.1f", hi) << " % (two binomial standard deviations); " << c.draws
    << " Monte Carlo draws per measurement and evaluation. With the scatter evaluation the Monte Carlo draws "
       "the sources' mean from a Student t law of NS - 1 degrees of freedom, which has no variance for 2 "
       "and 3 sources: its interval is sound, its standard deviation is not a standard uncertainty.\n\n"
       "Before (the budget that counted the effects that vary between sources twice, on 50 simulated "
       "measurements of 3 sources × 4 points × 2 repetitions, generator seeds 1 to 50): the results "
       "scattered with a standard deviation of 0.6339 kBq/g (variance 0.402 (kBq/g)²); the GUM interval "
       "held the truth 50 of 50 times (100 %) with a mean u of 1.0642 kBq/g (u² 1.13, ratio 2.8), the Monte "
       "Carlo interval 46 of 50 times (92 %) with a mean u of 0.7904 kBq/g (u² 0.62, ratio 1.6).\n\n";
  return p.str();
}

}  // namespace zeplix::validation
