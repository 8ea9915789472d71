// Self-consistency of the decay correction of the import: counter files of
// a nuclide that decays during the measurement, imported with and without
// the correction run by run, analysed by the program's analysis.
#include <cmath>
#include <fstream>
#include <iterator>

#include "import/import.hpp"
#include "generator/measurement_generator.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

namespace {

// Filled from the analysis in source_1, except mean_factor, which keeps its 1 until imported
// replaces it with the average over the imported runs.
struct Result {
  double A = 0, U = 0, kb = 0, scatter = 0;  // scatter: relative standard deviation of the mean, %
  bool extrapolated = false;
  double mean_factor = 1;  // the mean decay factor of the source runs
};

// Source 1 of the analysis of the measurement files in `dir`.
Result source_1(const fs::path& dir) {
  // The analysis runs with its defaults: the library's first nuclide, its first scintillator and
  // the analytic spectrum.
  const Analysis a = analyse(dir);
  const SourceSummary& st = a.summary();
  // The scatter is the standard deviation over the activity of kB slot 6, in percent, so 0.5 on an
  // activity of 100 gives 0.5 %.
  Result r{st.SACT(1), st.SSIGMA(1), st.SKB(1), 100.0 * st.SIGMA(6, 1) / st.ACT(6, 1), false};
  // The limits start inverted so that the first trial kB replaces both. If no pass matched they
  // would stay inverted and the result would count as extrapolated.
  double lo = 1e30, hi = -1e30;
  // Only slots 1 to 5 of source 1 set the range; slot 6, from which the scatter is read, must not
  // widen it.
  for (const PassRecord& p : a.passes)
    if (p.IS == 1 && p.K <= 5) lo = std::fmin(lo, p.XKB), hi = std::fmax(hi, p.XKB);
  // The comparisons are strict: a kB equal to the smallest or largest trial value still counts as
  // interpolated.
  r.extrapolated = r.kb < lo || r.kb > hi;
  return r;
}

// The counter files of `s` imported into dir/NAME with `manifest`, then
// analysed.
Result imported(const fs::path& dir, const char* name, const fs::path& manifest) {
  const fs::path out = dir / name;
  fs::create_directories(out);
  // The analysis reads its library from the directory of the measurement files, so each import
  // directory needs its own copy. The directories are reused from seed to seed, hence the
  // overwriting here and in the import options.
  fs::copy_file(dir / "DONNE.TAB", out / "DONNE.TAB", fs::copy_options::overwrite_existing);
  import::ImportOptions o;
  o.sources_out = (out / "SOURCES.DAT").string();
  o.background_out = (out / "BACKGR.DAT").string();
  o.overwrite = true;
  const import::ImportResult i = import::import_measurement(manifest.string(), o);
  // Must follow the import, which writes the two files that this analysis reads.
  Result r = source_1(out);
  double sum = 0;
  for (const import::RunRecord& run : i.source_runs.runs) sum += run.decay_factor;
  r.mean_factor = sum / static_cast<double>(i.source_runs.runs.size());
  return r;
}

struct Trio {
  Result corrected, uncorrected, still;  // still: the same measurement without decay
};

// Takes the settings by value, since the lambda changes the counter directory and half-life in
// them. Both generated measurements share the caller's seed and all other settings.
Trio run(const fs::path& dir, generator::Settings s) {
  // Generates one measurement into dir/name and returns the path of its manifest there.
  const auto counter = [&](const char* name, double half_life) {
    s.counter_dir = (dir / name).string();
    s.half_life = half_life;
    generator::write_measurement(s);
    return dir / name / "import.toml";
  };
  Trio t;
  // 6000 s is the 100 min half-life quoted in the page text and in the summary row; change them
  // together.
  const fs::path decaying = counter("decaying", 6000.0);
  t.corrected = imported(dir, "corrected", decaying);
  // The same manifest without its decay correction (the last keys).
  {
    std::ifstream in(decaying);
    // The whole manifest is read so that it can be cut at the first "reference_time". That key has
    // to be present and everything after it dispensable: without a match, find returns npos and
    // substr keeps the full text, correction included.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The copy sits beside import.toml, with the same counter files. The temporary stream closes
    // at the end of this statement, so the file is complete before the next import opens it.
    std::ofstream(dir / "decaying" / "plain.toml") << text.substr(0, text.find("reference_time"));
  }
  t.uncorrected = imported(dir, "uncorrected", dir / "decaying" / "plain.toml");
  // A half-life of 0 stands for no decay.
  t.still = imported(dir, "still", counter("still", 0.0));
  return t;
}

// The measurement of the section, its files in `dir`.
generator::Settings decay_settings(const fs::path& dir) {
  // Activity, kB and the other values not set below remain those of generated_in.
  generator::Settings s = generated_in(dir);
  s.sources = 1;
  s.points = 6;
  s.reps = 2;
  s.bg_reps = 1;
  s.time = 600;
  return s;
}

// How the measurements are made, imported and analysed.
void decay_method(Page& p, const generator::Settings& s) {
  const double A0 = s.activity;
  p.s("## 8. Decay during the measurement\n\n");
  // The arguments must keep the order of the placeholders. The last one counts 30 s on top of each
  // run's time: 6 x 2 x (600 + 30) / 3600 = 2.1 h.
  p.f("Counter files are generated (`zeplix-generate --counter-dir DIR --half-life 6000`) of "
      "one source of H-3 at %.0f kBq/g and kB %.4f cm/MeV, given a half-life of 100 min: the "
      "correction meets the nuclide only through its half-life. The runs follow one another "
      "from the reference time (a background run per point first, then %d points x %d "
      "repetitions of %.0f s, %.1f h of source counting), and each registers the mean decay "
      "rate over its own interval. The import corrects each run to the reference time with "
      "the factor λ t_r / (1 − exp(−λ t_r)) · exp(λ (t_s − t_ref)) of its start t_s and real "
      "time t_r; the same files are also imported without the correction, and the same "
      "measurement is generated without decay (its counting statistics alone, the "
      "counts of the reference time throughout). Each is analysed by the program's analysis "
      "(`analyse`). The point scatter is the relative standard deviation of the mean "
      "of the point activities at the source's kB.\n\n",
      A0, s.kb, s.points, s.reps, s.time, s.points * s.reps * (s.time + 30) / 3600.0);
}

// What the runs with noise show, counted over the seeds.
struct NoisyCounts {
  // within and interpolated count corrected results; only the last counter concerns the
  // uncorrected ones.
  int seeds = 0, within = 0, interpolated = 0, uncorrected_extrapolated = 0;
  double mean_from_still = 0;  // mean of (corrected - no decay) / no decay over the seeds, %
};

// The three imports with Poisson noise, seed by seed: their table and what
// it shows.
NoisyCounts with_noise(Page& p, const fs::path& dir, generator::Settings s) {
  const double A0 = s.activity;
  const int seeds = 10;
  p.f("### %d seeds\n\n"
      "The counter is simulated in time, pulse by pulse, so every measurement has its counting "
      "statistics. Generator seeds 1 to %d. z = (A − A0)/u with u the source's stated standard "
      "uncertainty.\n\n"
      "| Seed | Corrected, kBq/g | z | kB | Point scatter | Not corrected, kBq/g | z | kB | Point scatter "
      "| No decay: point scatter |\n|---:|---:|---:|---|---:|---:|---:|---|---:|---:|\n",
      seeds, seeds);
  // factor is overwritten for each seed, so the closing text quotes the last seed's value; the
  // sums cover all seeds.
  int within = 0, interpolated = 0, uncorrected_far = 0, uncorrected_extrapolated = 0;
  double ratio_sum = 0, ratio_u_sum = 0, factor = 1, from_still = 0;
  for (int i = 1; i <= seeds; ++i) {
    s.seed = static_cast<unsigned>(i);
    const Trio t = run(dir, s);
    factor = t.corrected.mean_factor;
    // With a truth of 100, a result of 101 ± 0.8 gives z = +1.25 and counts as within two
    // uncertainties.
    const double zc = (t.corrected.A - A0) / t.corrected.U, zu = (t.uncorrected.A - A0) / t.uncorrected.U;
    // The comparison adds 0 or 1; a |z| of exactly 2 counts as within, here and in the count of
    // the uncorrected results.
    within += std::fabs(zc) <= 2.0;
    interpolated += !t.corrected.extrapolated;
    uncorrected_far += std::fabs(zu) > 2.0;
    uncorrected_extrapolated += t.uncorrected.extrapolated;
    // The ratio is formed seed by seed and then averaged, so each seed weighs the same.
    ratio_sum += t.corrected.scatter / t.still.scatter;
    // Divided by the number of seeds already here, unlike the two ratio sums, which are divided
    // when printed.
    from_still += percent(t.corrected.A, t.still.A) / seeds;
    ratio_u_sum += t.uncorrected.scatter / t.still.scatter;
    p.f("| %d | %.2f ± %.2f | %+.2f | %s | %.3f %% | %.1f ± %.1f | %+.1f | %s | %.2f %% | %.3f %% |\n", i,
        t.corrected.A, t.corrected.U, zc, t.corrected.extrapolated ? "extrapolated" : "interpolated",
        t.corrected.scatter, t.uncorrected.A, t.uncorrected.U, zu,
        t.uncorrected.extrapolated ? "extrapolated" : "interpolated", t.uncorrected.scatter, t.still.scatter);
  }
  // Relative counting scatter goes as one over the root of the counts, hence the square root of
  // the factor: a factor of 4 would double the scatter.
  p.f("\nCorrected, %d of %d activities lie within two of their stated uncertainties of the "
      "truth and %d of %d kB values are interpolated; the point scatter is on average %.2f "
      "times that of the measurement without decay, whose counts are those of the reference "
      "time throughout (the decaying runs register fewer counts: their mean decay factor is "
      "%.2f, so counting statistics alone make their scatter about %.2f times larger). Not "
      "corrected, %d of %d activities lie more than two uncertainties from the truth, %d of "
      "%d kB values are extrapolated and the point scatter is %.0f times that of counting "
      "statistics.\n\n",
      within, seeds, interpolated, seeds, ratio_sum / seeds, factor, std::sqrt(factor), uncorrected_far, seeds, uncorrected_extrapolated,
      seeds, ratio_u_sum / seeds);
  // Positional, so the order must follow the fields of NoisyCounts.
  return {seeds, within, interpolated, uncorrected_extrapolated, from_still};
}

}  // namespace

// Builds the library directory first, because generation and every import take DONNE.TAB from it,
// then appends the method and the seed table to one page. It adds one summary row and no plots.
Section section_decay(const Inputs& in) {
  Section out;
  Page p;
  const fs::path dir = library_dir(in.root, in.scratch, "decay");
  const generator::Settings s = decay_settings(dir);
  decay_method(p, s);
  const NoisyCounts n = with_noise(p, dir, s);
  const int seeds = n.seeds, within = n.within, interpolated = n.interpolated,
            uncorrected_extrapolated = n.uncorrected_extrapolated;
  // The half-life and duration in this label are fixed text and do not follow decay_settings or
  // run.
  out.summary.push_back({"Decay correction of the import, 100 min half-life over 2 h", kSelf,
                         "the known activity of the program's own model",
                         "corrected " + formatted("%+.3f", n.mean_from_still) + " % from no decay (mean of the seeds); " + std::to_string(within) +
                             " of " + std::to_string(seeds) + " within 2 u, " + std::to_string(interpolated) +
                             " kB interpolated (uncorrected: " + std::to_string(uncorrected_extrapolated) +
                             " extrapolated)"});
  out.markdown = p.text();
  return out;
}

}  // namespace zeplix::validation
