/*
 * Ties the rows of imported run tables to the records of a measurement. imported_runs matches the
 * two and yields a structure indexed like the records by source, point and repetition; the other
 * functions walk it in parallel with the counts, so both must come from the same measurement. An
 * empty source or background list in it means that no such table is in use. From it come Poisson
 * statistics on registered counts, and sensitivities to the half-life and the accidental
 * coincidences, both found by rebuilding the records with a changed correction and running the
 * analysis again on either side.
 */
#include "budget/run_counts.hpp"

#include <cmath>
#include <memory>

#include "budget/measurement_mc.hpp"
#include "support/decay.hpp"

namespace zeplix {

namespace {

// The registered counts of D: given by a table of counts, or formed from
// the counter's four coincidence counts as the logical sum
// AB + BC + AC - 2 T (a triple event is in all three doubles).
std::optional<double> d_counts(const import::RunRecord& r) {
  // A D count given directly wins over the sum, which needs all four others: 500, 450 and 400 with
  // T = 300 give 1350 - 600 = 750.
  if (r.counts[4]) return r.counts[4];
  if (r.counts[0] && r.counts[1] && r.counts[2] && r.counts[3])
    return *r.counts[0] + *r.counts[1] + *r.counts[2] - 2.0 * *r.counts[3];
  return std::nullopt;
}

RecordRun record_run(const import::RunRecord& row, const CountRecord& record) {
  RecordRun r;
  const std::optional<double> n = d_counts(row);
  // D alone sets the scale for all channels of the record: 750 counts behind a record of 1500 give
  // 0.5. A missing or zero count, or a record whose D is not positive, leaves the scale at 1 and
  // the run uncounted, so that later divisions by the scale stay defined.
  if (n && *n > 0 && record(5) > 0 && std::isfinite(*n / record(5))) {
    r.count_scale = *n / record(5);
    r.counted = true;
  }
  r.decay_factor = row.decay_factor;
  r.start = row.start;
  r.real_time = row.real_time;
  r.accidentals = row.accidentals;
  r.accidentals_u = row.accidentals_u;
  return r;
}

std::string rows_of(std::size_t n) { return std::to_string(n) + " row" + (n == 1 ? "" : "s"); }

}  // namespace

RunsRead imported_runs(const import::RunTable* sources, const std::string& sources_path,
                       const import::RunTable* background, const std::string& background_path,
                       const MeasurementCounts& m) {
  RunsRead read;
  std::vector<std::string>& why = read.why;
  ImportedRuns out;
  if (sources) {
    // k runs through the table across all sources and points and moves on after each match, so the
    // rows must follow the nesting order of these loops.
    std::size_t k = 0;
    bool fits = true;
    std::size_t expected = 0;
    for (const SourceCounts& s : m.source) expected += s.record.size() * static_cast<std::size_t>(s.NR);
    out.source.resize(m.source.size());
    for (std::size_t IS = 0; IS < m.source.size() && fits; ++IS)
      for (std::size_t L = 0; L < m.source[IS].record.size() && fits; ++L) {
        out.source[IS].emplace_back();
        for (std::size_t I = 0; I < m.source[IS].record[L].size() && fits; ++I, ++k) {
          // The bound is tested before the row is read, so a table that is too short counts as a
          // mismatch. The table numbers source, point and repetition from 1, the loops from 0.
          const bool same = k < sources->runs.size() && sources->runs[k].source == static_cast<int>(IS + 1) &&
                            sources->runs[k].point == static_cast<int>(L + 1) &&
                            sources->runs[k].repetition == static_cast<int>(I + 1);
          if (!same) {
            fits = false;
            break;
          }
          out.source[IS][L].push_back(record_run(sources->runs[k], m.source[IS].record[L][I]));
        }
      }
    // Matching every record is not enough: with 12 records and 13 rows k ends at 12, and the table
    // is refused for its extra row.
    if (fits && k == sources->runs.size()) {
      out.sources_table = sources_path;
      out.decay = sources->decay;
    } else {
      why.push_back(sources_path + " is not used: its " + rows_of(sources->runs.size()) +
                    " are not the " + std::to_string(expected) + " records of the sources file in their order");
      // Rows matched before the mismatch are dropped too, since the other functions take a list
      // that is not empty as complete.
      out.source.clear();
    }
  }
  if (background && m.background.present) {
    std::size_t k = 0;
    bool fits = true;
    for (std::size_t L = 0; L < m.background.record.size() && fits; ++L) {
      out.background.emplace_back();
      for (std::size_t I = 0; I < m.background.record[L].size(); ++I, ++k) {
        if (!(k < background->runs.size() && background->runs[k].point == static_cast<int>(L + 1) &&
              background->runs[k].repetition == static_cast<int>(I + 1))) {
          fits = false;
          break;
        }
        out.background[L].push_back(record_run(background->runs[k], m.background.record[L][I]));
      }
    }
    if (fits && k == background->runs.size()) {
      out.background_table = background_path;
    } else {
      why.push_back(background_path + " is not used: its " + rows_of(background->runs.size()) +
                    " are not the records of the background file in their order");
      out.background.clear();
    }
  }
  // The caller still gets the reasons in `why`, with `runs` left unset.
  if (out.source.empty() && out.background.empty()) return read;
  for (const auto& s : out.source)
    for (const auto& p : s)
      for (const RecordRun& r : p) out.records += 1, out.counted += r.counted;
  for (const auto& p : out.background)
    for (const RecordRun& r : p) out.records += 1, out.counted += r.counted;
  read.runs = std::move(out);
  return read;
}

CountRecord as_counts(const CountRecord& r, const RecordRun& run) {
  CountRecord c = r;
  for (int J = 1; J <= MAXCH; ++J) c(J) = r(J) * run.count_scale;
  return c;
}

namespace {

// The class variances of a point in record units: each repetition's class
// counts over its scale.
ClassSigmas sigmas(const std::vector<CountRecord>& reps, const std::vector<RecordRun>* runs) {
  ClassSigmas v{};
  for (std::size_t I = 0; I < reps.size(); ++I) {
    const ClassSigmas c = event_classes(reps[I]);
    const double scale = runs ? (*runs)[I].count_scale : 1.0;
    // A class of 400 at scale 4 stands for 1600 counts with variance 1600, which is 1600 / 16 =
    // 100 in record units, the same as 400 / 4. Variances add over the repetitions, so the root is
    // taken after the sum. A negative class counts as zero, which keeps the root real.
    for (std::size_t k = 0; k < v.size(); ++k) v[k] += std::fmax(c[k], 0.0) / scale;
  }
  for (double& x : v) x = std::sqrt(x);
  return v;
}

}  // namespace

// A null run list makes sigmas use scale 1. Where a list exists it is indexed by source and point
// without a check, so its shape must be that of `m`.
CountingStatistics counting_statistics(const MeasurementCounts& m, const ImportedRuns& runs) {
  CountingStatistics s;
  for (std::size_t IS = 0; IS < m.source.size(); ++IS) {
    std::vector<ClassSigmas> points;
    for (std::size_t L = 0; L < m.source[IS].record.size(); ++L)
      points.push_back(sigmas(m.source[IS].record[L], runs.source.empty() ? nullptr : &runs.source[IS][L]));
    s.source.push_back(std::move(points));
  }
  if (m.background.present)
    for (std::size_t L = 0; L < m.background.record.size(); ++L)
      s.background.push_back(sigmas(m.background.record[L], runs.background.empty() ? nullptr : &runs.background[L]));
  return s;
}

CountRecord redraw_counted(const CountRecord& r, const RecordRun& run, std::mt19937_64& g) {
  // The draw is made on the scaled-up record because the Poisson law belongs to counts; dividing
  // afterwards brings the result back to record units.
  CountRecord c = redraw(as_counts(r, run), g);
  for (int J = 1; J <= MAXCH; ++J) c(J) /= run.count_scale;
  return c;
}

double import_half_life_sensitivity(const ImportedRuns& runs, const MeasurementCounts& m, const RunParameters& p,
                                    const EfficiencyModel& model, const AnalysisFigures& a, bool fixed_kb) {
  if (!runs.decay || runs.source.empty()) return 0;
  // For a half-life of 100 s the analyses run at 101 s and 99 s, and their difference is divided
  // by 2 s.
  const double T = runs.decay->half_life, step = 0.01 * T;
  const auto y_at = [&](double half_life) {
    const std::vector<SourceCounts> changed = corrected_again(m.source, m, runs, half_life);
    // The background goes in unchanged: the half-life acts on the source records alone.
    const MeasurementSet set = net_rates(m.background, changed, m.NP);
    // With the kB fixed, the first source's value serves for all sources; `at` throws if the
    // analysis holds none.
    const std::unique_ptr<RunOutcome> o =
        fixed_kb ? analyse_at_kb(p, model, set, a.source.at(0).kb, 0.0) : analyse(p, model, set);
    double y = 0;
    for (int IS = 1; IS <= o->NS; ++IS) y += o->summary.SACT(IS) / static_cast<double>(o->NS);
    return y;
  };
  return (y_at(T + step) - y_at(T - step)) / (2.0 * step);
}

std::optional<ImportedAccidentals> imported_accidentals(const ImportedRuns& runs) {
  std::optional<ImportedAccidentals> out;
  const auto take = [&out](const RecordRun& r) {
    if (!r.accidentals) return;
    // The result comes into being with the first run that had accidentals subtracted, so a
    // measurement without such runs returns none rather than an uncertainty of zero.
    if (!out) out = ImportedAccidentals{};
    if (!r.accidentals_u) out->defaulted = true;
    out->uncertainty = std::fmax(out->uncertainty, r.accidentals_u.value_or(import::DEFAULT_RESOLVING_TIME_UNCERTAINTY));
  };
  for (const auto& s : runs.source)
    for (const auto& p : s)
      for (const RecordRun& r : p) take(r);
  for (const auto& p : runs.background)
    for (const RecordRun& r : p) take(r);
  return out;
}

MeasurementCounts accidentals_scaled(const MeasurementCounts& m, const ImportedRuns& runs, double factor) {
  MeasurementCounts out = m;
  // Factor 1 changes nothing, factor 0 adds the subtracted accidentals back, and factor 2 takes
  // them off a second time.
  const double more = factor - 1.0;
  // The accidentals of channel J (AB, BC, AC, T, and D = AB + BC + AC - 2 T).
  const auto acc = [](const std::array<double, 4>& a, int J) {
    return J <= 4 ? a[static_cast<std::size_t>(J - 1)] : a[0] + a[1] + a[2] - 2.0 * a[3];
  };
  // The background is changed first, because the source loop below compares its new rates with
  // those of the untouched `m`.
  BackgroundCounts& bg = out.background;
  if (bg.present && !runs.background.empty())
    for (std::size_t L = 0; L < bg.record.size() && L < runs.background.size(); ++L)
      for (std::size_t I = 0; I < bg.record[L].size() && I < runs.background[L].size(); ++I)
        if (const auto& a = runs.background[L][I].accidentals)
          for (int J = 1; J <= MAXCH; ++J) bg.record[L][I](J) -= more * acc(*a, J) * static_cast<double>(bg.TMP);
  for (std::size_t IS = 0; IS < out.source.size() && IS < runs.source.size(); ++IS) {
    SourceCounts& s = out.source[IS];
    const double T = static_cast<double>(s.T);
    for (std::size_t L = 0; L < s.record.size(); ++L) {
      const int point = static_cast<int>(L + 1);
      for (std::size_t I = 0; I < s.record[L].size(); ++I) {
        const RecordRun& run = runs.source[IS][L][I];
        const double F = run.decay_factor;
        for (int J = 1; J <= MAXCH; ++J) {
          const double db = background_rate(bg, J, point) - background_rate(m.background, J, point);
          const double own = run.accidentals ? more * acc(*run.accidentals, J) : 0.0;
          // A corrected record is F (g - b) + b times T, with g the run's own rate and b the
          // background. A rise of g by -own and of b by db therefore changes it by -(own F + db (F
          // - 1)) T. With own = 2, F = 1.1, db = -0.5 and T = 100 the record falls by (2.2 - 0.05)
          // 100 = 215.
          s.record[L][I](J) -= (own * F + db * (F - 1.0)) * T;
        }
      }
    }
  }
  return out;
}

double import_accidentals_sensitivity(const ImportedRuns& runs, const MeasurementCounts& m, const RunParameters& p,
                                      const EfficiencyModel& model, const AnalysisFigures& a, bool fixed_kb) {
  // The searches start from the nominal analysis and go on by Newton's
  // method, converged far below the change (the dialog's simplex from its
  // fixed start leaves the activity free by more than the accidentals
  // move it at the example's rates).
  AnalysisOptions o;
  // A borrowed pointer: `a` must keep its outcome until both analyses are done. The options apply
  // to the free search; the fixed-kB call does not take them.
  o.nominal = a.outcome.get();
  o.search = NominalSearch::newton;
  const auto y_at = [&](double factor) {
    const MeasurementCounts changed = accidentals_scaled(m, runs, factor);
    const MeasurementSet set = net_rates(changed);
    const std::unique_ptr<RunOutcome> out =
        fixed_kb ? analyse_at_kb(p, model, set, a.source.at(0).kb, 0.0) : analyse(p, model, set, o);
    const RunOutcome* r = out.get();
    double y = 0;
    for (int IS = 1; IS <= r->NS; ++IS) y += r->summary.SACT(IS) / static_cast<double>(r->NS);
    return y;
  };
  // The factors 2 and 0 lie 2 apart, hence the divisor: 9.9 and 10.1 give -0.1 per unit of the
  // factor.
  return (y_at(2.0) - y_at(0.0)) / 2.0;
}

std::vector<SourceCounts> corrected_again(std::vector<SourceCounts> sources, const MeasurementCounts& nominal,
                                          const ImportedRuns& runs, double half_life) {
  // Without a decay correction or source runs there is no factor to replace, and the records
  // return as they came.
  if (!runs.decay || runs.source.empty()) return sources;
  const double lambda = decay_constant(half_life);
  for (std::size_t IS = 0; IS < sources.size(); ++IS) {
    SourceCounts& s = sources[IS];
    const double T = static_cast<double>(s.T);
    for (std::size_t L = 0; L < s.record.size(); ++L)
      for (std::size_t I = 0; I < s.record[L].size(); ++I) {
        const RecordRun& run = runs.source[IS][L][I];
        // A run without a start time cannot have its factor formed again, so its record keeps the
        // import's correction.
        if (!run.start) continue;
        // Dividing by the factor already applied undoes it, so the records must still carry the
        // import's own correction on entry.
        const double ratio = decay_factor(lambda, *run.start, run.real_time, runs.decay->reference_time) /
                             run.decay_factor;
        for (int J = 1; J <= MAXCH; ++J) {
          // Decay acts on the net part only, so the background is taken off before scaling and put
          // back after: a record of 1100 with b = 100 and a ratio of 1.02 becomes 100 + 1000 x
          // 1.02 = 1120. The background is the nominal one even when the sources are drawn.
          const double b = background_rate(nominal.background, J, static_cast<int>(L + 1)) * T;
          s.record[L][I](J) = b + (s.record[L][I](J) - b) * ratio;
        }
      }
  }
  return sources;
}

}  // namespace zeplix
