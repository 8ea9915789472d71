// Self-consistency of the whole analysis: a measurement simulated with the
// program's own model, analysed without and with Poisson noise.
#include <cmath>

#include "generator/measurement_generator.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

namespace {

// Probability that a Student t variable with 2 degrees of freedom lies
// within +-k: k / sqrt(2 + k^2).
double t2_coverage(double k) { return k / std::sqrt(2.0 + k * k); }

// How the measurements are made and analysed.
void recovery_method(Page& p, const generator::Settings& s) {
  // The wording takes its numbers from the same settings that both studies are run with, so the
  // page follows any change made to them.
  const double A0 = s.activity, kb0 = s.kb;
  p.s("## 5. Recovery of a known activity and kB\n\n");
  p.f("Measurements are generated with the project's generator (`zeplix-generate`, called "
      "in-process) from the program's own model: H-3 in vial filling 1, activity %.1f kBq/g, "
      "kB %.4f cm/MeV, %d sources of about %.0f mg, %d counting points from ETA0 %.1f down to "
      "%.1f with tubes that differ by a few percent, %d repetitions of %.0f s, and a "
      "background. They are analysed in-process by the program's analysis (`analyse`), "
      "the one that the dialog's activity run calls.\n\n",
      A0, kb0, s.sources, s.mass_mg, s.points, s.eta_high, s.eta_low, s.reps, s.time);
}

// The measurement without noise in `dir`, analysed: its table, what it
// shows and its summary row.
void without_noise(Page& p, Section& out, const fs::path& dir, generator::Settings s) {
  // `s` is a copy, so switching the noise off here leaves the caller's settings alone. A0 and kb0
  // are the truth that every deviation below is measured against.
  const double A0 = s.activity, kb0 = s.kb;
  s.noise = false;
  // The measurement has to be written before `analyse` is called, since the analysis takes its
  // input from the directory.
  generator::write_measurement(s);
  const Analysis clean = analyse(dir);
  const SourceSummary& c = clean.summary();
  p.s("### Without noise\n\nThe counts are the expected numbers themselves.\n\n");
  p.s("| Source | Activity, kBq/g | Deviation | kB, cm/MeV | Its uncertainty | kB - true kB |\n"
      "|---:|---:|---:|---:|---:|---:|\n");
  // Starts with the sources only; the solution's own deviation joins it in `recovered` after the
  // table.
  double worst_a = 0;
  bool kb_inside = true;
  // Source indices start at 1 and run up to and including NS.
  for (int IS = 1; IS <= clean.outcome->NS; ++IS) {
    worst_a = std::fmax(worst_a, std::fabs(percent(c.SACT(IS), A0)));
    // The flag is shared by all sources: one kB further from the truth than its own SIGMAK turns
    // it false for good. A distance equal to SIGMAK still counts as inside.
    kb_inside = kb_inside && std::fabs(c.SKB(IS) - kb0) <= c.SIGMAK(IS);
    p.f("| %d | %.4f | %+.4f %% | %.6f | %.1e | %+.1e |\n", IS, c.SACT(IS),
        percent(c.SACT(IS), A0), c.SKB(IS), c.SIGMAK(IS), c.SKB(IS) - kb0);
  }
  // The kB columns stay empty in this row, because kB is found for each source and not for the
  // combined solution.
  p.f("| solution | %.4f +- %.1e | %+.4f %% | | | |\n", clean.solution().N0SOL1, clean.solution().ER1, percent(clean.solution().N0SOL1, A0));
  // The larger of the worst source deviation and the solution's, both without sign: sources off by
  // -0.02 % and +0.01 % with a solution off by -0.005 % give 0.02 %.
  const double recovered = std::fmax(worst_a, std::fabs(percent(clean.solution().N0SOL1, A0)));
  // The scatter of the point activities of source 1 at its interpolated kB:
  // the standard deviation of their mean, relative.
  const double scatter = 100.0 * c.SIGMA(6, 1) / c.ACT(6, 1);
  p.f("\nThe activity is recovered to %.4f %% (better than 0.05 %% is asked for) and the kB %s. "
      "The counts are the expected ones to six decimals, so what remains comes from the "
      "inversion: the figure-of-merit search of each point stops at its tolerance, which "
      "leaves the point activities of a source scattered by %.4f %% (standard deviation of "
      "their mean), and the kB of zero slope is interpolated by a polynomial through the "
      "five trial values, which the relation between slope and kB is not exactly.\n\n",
      recovered,
      kb_inside ? "of every source lies within its stated uncertainty"
                : "of at least one source lies OUTSIDE its stated uncertainty",
      scatter);
  // The summary row carries the signed deviation of the solution, not the unsigned worst case
  // quoted in the text above.
  out.summary.push_back({"Whole analysis, noise-free measurement", kSelf,
                         "the known activity and kB of the program's own model",
                         "activity " + formatted("%+.4f", percent(clean.solution().N0SOL1, A0)) + " %, kB " +
                             (kb_inside ? "within its uncertainty" : "OUTSIDE its uncertainty")});
}

// The runs with Poisson noise: each run's solution, and how often the
// solution, the source activities and the source kB values lie within 1
// and 2 of their stated uncertainties of the truth.
struct NoiseStudy {
  // One row of the table of runs: the solution activity, its stated uncertainty and the mean of
  // the sources' interpolated kB.
  struct Result {
    unsigned seed;
    double A, U, kb;
  };
  std::vector<Result> results;
  // Counts within 1 and 2 uncertainties: a for the solution, s for source activities, k for source
  // kB values. The counts for 2 include those for 1. The a counts are out of the number of runs,
  // the s and k counts out of n_src.
  int a1 = 0, a2 = 0, s1 = 0, s2 = 0, k1 = 0, k2 = 0, n_src = 0;
  // Running sums over the runs, from which `noise_text` forms the mean, the standard deviation and
  // the root mean square uncertainty.
  double sum = 0, sum2 = 0, sum_u2 = 0, kb_sum = 0;
};

// Shared by the loop that fills the sums and the text that divides by the number of runs, so the
// two cannot disagree. It must be at least 2, because the standard deviation divides by one less.
constexpr int kSeeds = 20;

// The measurement with Poisson noise in `dir`, generator seeds 1 to kSeeds,
// each analysed.
NoiseStudy with_noise(const fs::path& dir, generator::Settings s) {
  const double A0 = s.activity, kb0 = s.kb;
  // The solution uncertainty of three sources has two degrees of freedom
  // (t2_coverage).
  if (s.sources != 3) throw std::runtime_error("the noise study needs three sources");
  s.noise = true;
  const int seeds = kSeeds;
  NoiseStudy n;
  // These references are other names for the fields of `n`, so the loop fills the returned study
  // directly.
  auto& results = n.results;
  int &a1 = n.a1, &a2 = n.a2, &s1 = n.s1, &s2 = n.s2, &k1 = n.k1, &k2 = n.k2, &n_src = n.n_src;
  double &sum = n.sum, &sum2 = n.sum2, &sum_u2 = n.sum_u2, &kb_sum = n.kb_sum;
  for (int i = 1; i <= seeds; ++i) {
    // Only the seed differs between runs. All runs use the same directory, so each is analysed
    // before the next is generated.
    s.seed = static_cast<unsigned>(i);
    generator::write_measurement(s);
    const Analysis a = analyse(dir);
    const SolutionActivity& sol = a.solution();
    const SourceSummary& st = a.summary();
    results.push_back({s.seed, sol.N0SOL1, sol.ER1, a.mean_kb()});
    // The distance is measured in this run's own uncertainty, which varies from run to run; that
    // is why the expected fractions come from Student's t.
    const double z = std::fabs(sol.N0SOL1 - A0) / sol.ER1;
    // A comparison adds 0 or 1. With a truth of 100, a result of 101.5 and an uncertainty of 1, z
    // is 1.5 and only a2 grows.
    a1 += z <= 1.0;
    a2 += z <= 2.0;
    sum += sol.N0SOL1;
    sum2 += sol.N0SOL1 * sol.N0SOL1;
    // Squares are summed because variances average, which makes the resulting root mean square
    // comparable with the observed standard deviation.
    sum_u2 += sol.ER1 * sol.ER1;
    kb_sum += a.mean_kb();
    for (int IS = 1; IS <= a.outcome->NS; ++IS) {
      // Counts every source of every run: 20 runs with three sources each give 60.
      ++n_src;
      const double zs = std::fabs(st.SACT(IS) - A0) / st.SSIGMA(IS);
      s1 += zs <= 1.0;
      s2 += zs <= 2.0;
      const double zk = std::fabs(st.SKB(IS) - kb0) / st.SIGMAK(IS);
      k1 += zk <= 1.0;
      k2 += zk <= 2.0;
    }
  }
  return n;
}

// The noise study's tables, what they show and its summary row.
void noise_text(Page& p, Section& out, const generator::Settings& s, const NoiseStudy& n) {
  const double A0 = s.activity, kb0 = s.kb;
  const int seeds = kSeeds;
  const auto& results = n.results;
  const int a1 = n.a1, a2 = n.a2, s1 = n.s1, s2 = n.s2, k1 = n.k1, k2 = n.k2, n_src = n.n_src;
  const double sum = n.sum, sum2 = n.sum2, sum_u2 = n.sum_u2, kb_sum = n.kb_sum;
  const double mean = sum / seeds;
  // Sample standard deviation from the sums alone, with one degree of freedom spent on the mean.
  // For 99, 100 and 101: (30002 - 3 * 10000) / 2 = 1, so sd is 1.
  const double sd = std::sqrt((sum2 - seeds * mean * mean) / (seeds - 1));
  const double rms_u = std::sqrt(sum_u2 / seeds);

  p.f("### With Poisson noise, %d seeds\n\n"
      "The same measurement with Poisson counts, generator seeds 1 to %d. For each run: the "
      "solution activity and its stated standard uncertainty (the standard deviation of the "
      "mean of the %d source activities), its distance from the truth in those uncertainties, "
      "and the mean of the sources' interpolated kB.\n\n",
      seeds, seeds, s.sources);
  p.s("| Seed | Activity, kBq/g | Uncertainty, kBq/g | (A - A0)/u | Mean kB, cm/MeV |\n"
      "|---:|---:|---:|---:|---:|\n");
  // The distance keeps its sign here, unlike in the counts, so a drift to one side can be seen in
  // the column.
  for (const auto& r : results)
    p.f("| %u | %.3f | %.3f | %+.2f | %.5f |\n", r.seed, r.A, r.U, (r.A - A0) / r.U, r.kb);
  p.s("\n| Quantity | Within 1 u | Within 2 u | Expected |\n|---|---:|---:|---|\n");
  // The expected shares are 1/sqrt(3), about 58 %, and 2/sqrt(6), about 82 %, lower than the
  // normal 68 % and 95 %.
  p.f("| Solution activity, %d runs | %d (%.0f %%) | %d (%.0f %%) | %.0f %% and %.0f %% "
      "(Student t, 2 degrees of freedom) |\n",
      seeds, a1, 100.0 * a1 / seeds, a2, 100.0 * a2 / seeds, 100.0 * t2_coverage(1.0),
      100.0 * t2_coverage(2.0));
  p.f("| Source activity, %d results | %d (%.0f %%) | %d (%.0f %%) | 68 %% and 95 %% "
      "(normal) |\n",
      n_src, s1, 100.0 * s1 / n_src, s2, 100.0 * s2 / n_src);
  p.f("| Source kB, %d results | %d (%.0f %%) | %d (%.0f %%) | 68 %% and 95 %% (normal) |\n",
      n_src, k1, 100.0 * k1 / n_src, k2, 100.0 * k2 / n_src);
  // Binomial standard deviation of a fraction observed in `seeds` runs.
  auto binomial = [&](double q) { return 100.0 * std::sqrt(q * (1.0 - q) / seeds); };
  // With 20 runs the binomial deviations are about 11 and 9 points. If 13 runs lie within one
  // uncertainty, 65 % against 57.7 % is +0.7 of these.
  p.f("\nThe solution uncertainty is the standard deviation of the mean of three source "
      "activities, so it has two degrees of freedom and scatters from run to run: the "
      "fraction of results within one and two of their own uncertainties is that of a "
      "Student t variable, not of a normal one. With %d runs each observed fraction has a "
      "binomial standard deviation of about %.0f and %.0f percentage points; the observed "
      "fractions differ from the expected ones by %+.1f and %+.1f of these. The source "
      "activities and kB values rest on %d counting points each, and the activity "
      "uncertainties include half the activity spread over the kB band.\n\n",
      seeds, binomial(t2_coverage(1.0)), binomial(t2_coverage(2.0)),
      (100.0 * a1 / seeds - 100.0 * t2_coverage(1.0)) / binomial(t2_coverage(1.0)),
      (100.0 * a2 / seeds - 100.0 * t2_coverage(2.0)) / binomial(t2_coverage(2.0)), s.points);
  // Uses the observed scatter of the runs and not their stated uncertainties, so the bias test
  // does not depend on the latter being right.
  const double se = sd / std::sqrt(seeds);
  // The relative standard deviation of a standard deviation estimated from n
  // values is about 1/sqrt(2(n - 1)); the ratio of two such has sqrt(2) times that.
  const double rel = 1.0 / std::sqrt(2.0 * (seeds - 1));
  const bool unbiased = std::fabs(mean - A0) <= 2.0 * se;
  // With 20 runs `rel` is about 0.16 and the limit about 0.46, so ratios from roughly 0.54 to 1.46
  // pass.
  const bool consistent = std::fabs(rms_u / sd - 1.0) <= 2.0 * std::sqrt(2.0) * rel;
  p.f("Over the %d runs the solution activity has a mean of %.3f kBq/g (%+.3f %% from the "
      "truth, against a standard error of that mean of %.3f %%: %s) and a standard "
      "deviation of %.3f kBq/g, while the root mean square of the stated uncertainties is "
      "%.3f kBq/g. Each of the two is known to about %.0f %% from %d runs, so their ratio, "
      "%.2f, %s. The mean interpolated kB is %.5f cm/MeV (true %.4f).\n\n",
      seeds, mean, percent(mean, A0), 100.0 * se / A0,
      unbiased ? "no bias shows" : "a bias shows", sd, rms_u, 100.0 * rel, seeds, rms_u / sd,
      consistent ? "is 1 within its uncertainty: the stated uncertainty describes the scatter"
                 : "differs from 1 by more than twice its uncertainty",
      kb_sum / seeds, kb0);
  // Only the solution counts reach the summary; those of the source activities and kB values stay
  // in the section's table.
  out.summary.push_back({"Whole analysis, Poisson noise, " + std::to_string(seeds) + " seeds", kSelf,
                         "the known activity of the program's own model",
                         std::to_string(a1) + " and " + std::to_string(a2) + " of " +
                             std::to_string(seeds) + " within 1 and 2 stated uncertainties"});
}

}  // namespace

Section section_recovery(const Inputs& in) {
  Section out;
  Page p;
  const fs::path dir = library_dir(in.root, in.scratch, "recovery");
  // Both studies start from these settings and change only their own copies.
  const generator::Settings s = generated_in(dir);
  recovery_method(p, s);
  without_noise(p, out, dir, s);
  // The noisy runs reuse the directory, so they come after the noise-free analysis has finished.
  // They are all complete before `noise_text` writes its first line.
  noise_text(p, out, s, with_noise(dir, s));
  // Taken last, once each step has appended its part to the page; the summary rows went straight
  // into `out`.
  out.markdown = p.text();
  return out;
}


}  // namespace zeplix::validation
