// The import: counting runs from counter files or a generic table, checked
// as one measurement (numbering without gaps or duplicates, equal
// repetitions where the layout holds one number, the program's limits, one
// coincidence window), then written as a source file and a background file
// in the program's measurement layout, each with the list of its inputs and
// their SHA-256 beside it. Nothing is written unless all of it is accepted.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include "import/import.hpp"
#include "import/relative_path.hpp"
#include "support/error.hpp"
#include "types/capacities.hpp"
#include "output/atomic_file.hpp"
#include "output/output_file.hpp"
#include "support/corrections.hpp"
#include "support/decay.hpp"
#include "support/sha256.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix::import {

namespace {

namespace fs = std::filesystem;

// The measurement file's own name, as its line 1 gives it: the dialog reads
// 14 characters of a file name.
constexpr std::size_t NAME_WIDTH = 14;
// The activity line is fitted through the points: three at least.
constexpr int MIN_POINTS = 3;
// The decay correction refuses runs further than this from the reference time.
constexpr double MAX_HALF_LIVES = 50.0;

std::string run_name(const CountingRun& r) {
  return (r.role == Role::Source ? "source " + std::to_string(r.source) + ", " : std::string("background, ")) +
         "point " + std::to_string(r.point) + ", repetition " + std::to_string(r.repetition);
}

std::string plural(int n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

// The runs of one role and source: run index by point, then repetition.
using Grid = std::map<int, std::map<int, std::size_t>>;

// Checks that the points are 1..NP and each point has the repetitions
// 1..NR, NR the same at every point; returns NR.
int check_grid(const Grid& g, const std::vector<CountingRun>& runs, const std::string& who, int NP) {
  for (int p = 1; p <= NP; ++p)
    if (!g.count(p))
      throw Error(who + " has no run at point " + std::to_string(p) + " (the points must be numbered 1 to " +
                  std::to_string(NP) + " without a gap)");
  if (static_cast<int>(g.size()) != NP) {
    const auto& extra = runs[g.rbegin()->second.begin()->second];
    throw Error(who + " has runs at " + plural(static_cast<int>(g.size()), "point") +
                " but the sources have " + std::to_string(NP) + " (" + extra.origin + ")");
  }
  int NR = 0;
  int first_point = 0;
  for (const auto& [p, reps] : g) {
    const int n = static_cast<int>(reps.size());
    for (int i = 1; i <= n; ++i)
      if (!reps.count(i))
        throw Error(who + ", point " + std::to_string(p) + " has no repetition " + std::to_string(i) +
                    " (the repetitions must be numbered 1 to " + std::to_string(n) + " without a gap)");
    if (n > MAXREP)
      throw Error(who + ", point " + std::to_string(p) + " has " + plural(n, "repetition") + " (at most " +
                  std::to_string(MAXREP) + " are allowed)");
    if (NR == 0) {
      NR = n;
      first_point = p;
    } else if (n != NR) {
      throw Error(who + " has " + plural(NR, "repetition") + " at point " + std::to_string(first_point) +
                  " but " + std::to_string(n) + " at point " + std::to_string(p) +
                  " (the measurement layout holds one number of repetitions for all points of a " +
                  (who == "the background" ? "background" : "source") + ")");
    }
  }
  return NR;
}

// Records in reading order and the common time: the largest real time of
// the runs, as it will be read back, times every live-time corrected rate.
MeasurementFile::Source layout_source(const Grid& g, const std::vector<CountingRun>& runs, int NR) {
  MeasurementFile::Source s;
  s.NR = NR;
  double longest = 0;
  for (const auto& [p, reps] : g)
    for (const auto& [i, k] : reps) longest = std::max(longest, runs[k].real_time);
  s.T = time_as_read_back(longest);
  for (const auto& [p, reps] : g)
    for (const auto& [i, k] : reps) {
      std::array<double, CHANNELS> rec{};
      for (std::size_t j = 0; j < rec.size(); ++j) {
        rec[j] = runs[k].rate[j] * static_cast<double>(s.T);
        if (!std::isfinite(rec[j]))
          throw Error(runs[k].origin + ": the " + CHANNEL_NAMES[j] + " rate of " +
                      std::to_string(runs[k].rate[j]) + " 1/s times the counting time of " +
                      std::to_string(s.T) +
                      " s is not a finite number of counts: it cannot be written in the measurement layout");
      }
      s.records.push_back(rec);
    }
  return s;
}

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// The number of runs in the grids.
std::size_t runs_in(const std::vector<Grid>& grids) {
  std::size_t n = 0;
  for (const Grid& g : grids)
    for (const auto& [p, reps] : g) n += reps.size();
  return n;
}

std::vector<FileDigest> inputs_of(const Manifest& m, const std::vector<CountingRun>& runs, const std::vector<Grid>& grids,
                                  const std::optional<FileDigest>& table) {
  std::vector<FileDigest> out;
  out.reserve(2 + runs_in(grids));
  out.push_back({m.path, m.sha256, m.id});
  if (table) out.push_back(*table);
  for (const Grid& g : grids)
    for (const auto& [p, reps] : g)
      for (const auto& [i, k] : reps)
        if (runs[k].input) out.push_back({*runs[k].input, runs[k].sha256, runs[k].input_id});
  return out;
}

// Corrects each source run's rates to the reference time with the exact
// factor for decay during its real time t_r, started at t_s:
//   F = lambda t_r / (1 - exp(-lambda t_r)) * exp(lambda (t_s - t_ref)).
// The background does not decay: the mean background rate of the point
// (what the program subtracts) is taken off before the factor and put back
// after, so that the net rate that the program forms is the corrected one.
void correct_for_decay(const Manifest::Decay& d, const std::map<int, Grid>& by_source, const Grid& background,
                       std::vector<CountingRun>& runs) {
  const double lambda = decay_constant(d.half_life);
  for (const auto& [s, g] : by_source)
    for (const auto& [p, reps] : g) {
      std::array<double, CHANNELS> b{};
      if (const auto bp = background.find(p); bp != background.end()) {
        for (const auto& [i, k] : bp->second)
          for (std::size_t j = 0; j < b.size(); ++j) b[j] += runs[k].rate[j];
        for (double& x : b) x /= static_cast<double>(bp->second.size());
      }
      for (const auto& [i, k] : reps) {
        CountingRun& r = runs[k];
        if (!r.start)
          throw Error(r.origin + ": " + run_name(r) +
                      " has no start time that can be read (a decay correction "
                      "needs the start of every source run: line 2 DD-MON-YY,HH:MM:SS of a counter file, "
                      "the start_time column of a table)");
        // More than 50 half-lives between the reference time and the run,
        // or in the run, leave no counts of the reference activity (a
        // factor beyond 2^50): a time typed wrong is the likely cause.
        if (std::fabs(*r.start - d.reference_time) > MAX_HALF_LIVES * d.half_life ||
            r.real_time > MAX_HALF_LIVES * d.half_life)
          throw Error(r.origin + ": " + run_name(r) + " starts at " + iso_utc(*r.start) + " and counts " +
                      std::to_string(r.real_time) + " s: more than 50 half-lives from the reference time " +
                      iso_utc(d.reference_time) + " or within the run");
        r.decay_factor = decay_factor(lambda, *r.start, r.real_time, d.reference_time);
        if (!std::isfinite(r.decay_factor) || !(r.decay_factor > 0))
          throw Error(
              r.origin + ": the decay factor of " + run_name(r) +
              " is not a finite number (its start is too far from the reference time for the half-life)");
        for (std::size_t j = 0; j < r.rate.size(); ++j) r.rate[j] = (r.rate[j] - b[j]) * r.decay_factor + b[j];
      }
    }
}

// Whether the accidental coincidences are subtracted: as the manifest says,
// else when every run gives the singles of the three tubes.
bool subtracts_accidentals(const Manifest& m, const std::vector<CountingRun>& runs) {
  if (m.accidentals == Manifest::Accidentals::none) return false;
  for (const CountingRun& r : runs)
    if (!r.singles) {
      if (m.accidentals == Manifest::Accidentals::by_default) return false;
      throw Error(m.path + ", line " + std::to_string(m.accidentals_line) +
                  ": accidentals = \"singles\" needs the singles of every run, and " + r.origin + " (" +
                  run_name(r) + ") gives none" +
                  (m.table ? " (the columns A_cps, B_cps and C_cps)"
                           : " (Counts_EXT" + std::to_string(m.dead_time) + "_A, _B, _C with Live_A" +
                                 std::to_string(m.dead_time) + ", B, C)"));
    }
  return true;
}

// Subtracts from each run's coincidence rates the accidental coincidences
// of its singles and the resolving time (the coincidence window of a
// counter file, the manifest's resolving_time_ns for a table), and forms D
// again; sums the shares of the accidentals in the registered rates.
void subtract_accidentals(const Manifest& m, std::vector<CountingRun>& runs, ImportResult& out) {
  AccidentalRates acc_sum{}, two_sum{}, registered_sum{};
  bool every_two = true;
  for (CountingRun& r : runs) {
    const double w_ns = r.window_ns ? *r.window_ns : m.resolving_time_ns.value_or(0.0);
    const AccidentalRates acc = accidental_rates(r.registered, *r.singles, w_ns * 1e-9);
    // The correction's own uncertainty: the singles' counts (a table's
    // rates over the run's live or real time), the resolving time's, the
    // first-order formula's.
    const double u_w_ns = m.resolving_time_uncertainty_ns.value_or(DEFAULT_RESOLVING_TIME_UNCERTAINTY * w_ns);
    if (u_w_ns > w_ns)
      throw Error(m.path + ", line " + std::to_string(m.resolving_time_uncertainty_line) +
                  ": resolving_time_uncertainty_ns: expected at most the coincidence window of " + r.origin + " (" +
                  formatted("%g", w_ns) + " ns), found " + formatted("%g", u_w_ns));
    std::array<double, 3> n{};
    const double counted = r.live[0].value_or(r.real_time);
    for (std::size_t x = 0; x < 3; ++x) n[x] = r.singles_counts ? (*r.singles_counts)[x] : (*r.singles)[x] * counted;
    r.accidentals_u = accidentals_uncertainty(r.registered, *r.singles, n, w_ns * 1e-9, u_w_ns * 1e-9).combined;
    for (std::size_t j = 0; j < acc.size(); ++j) {
      r.rate[j] = r.registered[j] - acc[j];
      acc_sum[j] += acc[j];
      registered_sum[j] += r.registered[j];
      if (r.two_window) two_sum[j] += (*r.two_window)[j];
    }
    every_two = every_two && r.two_window.has_value();
    r.rate[4] = r.rate[0] + r.rate[1] + r.rate[2] - 2.0 * r.rate[3];
    if (!(r.rate[3] >= 0) || !(r.rate[3] <= r.rate[0] && r.rate[3] <= r.rate[1] && r.rate[3] <= r.rate[2]) ||
        !(r.rate[4] >= 0))
      throw Error(r.origin + " (" + run_name(r) +
                  "): the accidental coincidences of its singles take the rates below what a counter registers "
                  "(a triple rate below zero or above a double rate); its singles or its window do not belong "
                  "to its coincidence counts");
    r.accidentals = acc;
  }
  out.accidentals_subtracted = true;
  AccidentalRates share{}, two_share{};
  for (std::size_t j = 0; j < share.size(); ++j) {
    share[j] = registered_sum[j] > 0 ? acc_sum[j] / registered_sum[j] : 0.0;
    two_share[j] = registered_sum[j] > 0 ? two_sum[j] / registered_sum[j] : 0.0;
  }
  out.accidental_share = share;
  if (every_two) out.two_window_share = two_share;
}

// The note at the end of a file's description: the corrections of its
// rates, in full or in the compact spelling.
std::string correction_note_of(const std::optional<Manifest::Decay>& decay, bool accidentals, bool compact) {
  ImportCorrections c;
  if (decay) {
    c.decay_reference = decay->reference_time;
    c.items.push_back(decay_item(decay->reference_time));
  }
  if (accidentals) {
    c.accidentals = true;
    c.items.push_back(std::string(ACCIDENTALS_ITEM));
  }
  return compact ? compact_correction_note(c) : correction_note(c);
}

// The run table of one measurement file: its runs in the order of its
// records.
RunTable run_table_of(const std::string& name, const std::vector<Grid>& grids, const std::vector<CountingRun>& runs,
                      const std::optional<FileDigest>& table, const std::optional<Manifest::Decay>& decay) {
  RunTable t;
  t.measurement = name;
  if (decay) t.decay = RunTable::Decay{decay->reference_time, decay->half_life, decay->half_life_uncertainty};
  t.runs.reserve(runs_in(grids));
  for (const Grid& g : grids)
    for (const auto& [p, reps] : g)
      for (const auto& [i, k] : reps) {
        const CountingRun& c = runs[k];
        RunRecord r;
        r.source = c.source;
        r.point = c.point;
        r.repetition = c.repetition;
        r.file = c.input ? *c.input : table ? table->path : std::string();
        r.sha256 = c.input ? c.sha256 : table ? table->sha256 : std::string();
        r.start = c.start;
        r.real_time = c.real_time;
        r.live = c.live;
        r.counts = c.counts;
        r.window = c.window;
        r.window_ns = c.window_ns;
        r.dead_time = c.dead_time;
        r.dead_time_ns = c.dead_time_ns;
        r.decay_factor = c.decay_factor;
        r.accidentals = c.accidentals;
        r.accidentals_u = c.accidentals_u;
        r.text = c.text;
        t.runs.push_back(std::move(r));
      }
  return t;
}

// The counting run of one counter file listed by the manifest; its bytes
// are handed to the parse (its digest is taken already).
CountingRun counter_run(const Manifest& m, const ManifestRun& mr, InputText& t) {
  const CounterFile f = parse_counter_file(t.path, std::move(t.bytes));
  const CounterRates c = counter_rates(f, m.window, m.dead_time);
  CountingRun r;
  r.role = mr.role;
  r.source = mr.source;
  r.point = mr.point;
  r.repetition = mr.repetition;
  // Every triple coincidence is also a coincidence of each pair of tubes:
  // a triple count above a double count is no counter's registration (the
  // blocks of two settings mixed, or a file edited), and its TDCR above 1
  // has no efficiency.
  for (std::size_t j = 0; j < 3; ++j)
    if (c.counts[3] > c.counts[j])
      throw Error(t.path + " (" + run_name(r) + "): the triple count " + formatted("%.17g", c.counts[3]) +
                  " is above the " + CHANNEL_NAMES[j] + " count " + formatted("%.17g", c.counts[j]) +
                  " (every triple coincidence is also a double one)");
  r.rate = c.rate;
  r.real_time = c.real_time;
  r.origin = t.path;
  r.date = f.start_date;
  r.window_ns = c.window_ns;
  r.input = t.path;
  r.sha256 = t.sha256;
  r.input_id = t.id;
  r.start = counter_start(f, m.clock_offset_minutes);
  for (std::size_t j = 0; j < c.live.size(); ++j) {
    r.live[j] = c.live[j];
    r.counts[j] = c.counts[j];
  }
  r.window = m.window;
  r.dead_time = m.dead_time;
  r.dead_time_ns = c.dead_time_ns;
  r.text = f.text;
  r.singles = c.singles;
  r.singles_counts = c.singles_counts;
  for (std::size_t j = 0; j < r.registered.size(); ++j) r.registered[j] = c.rate[j];
  if (c.other_window_rate)
    r.two_window = two_window_accidentals(r.registered, c.window_ns, *c.other_window_rate, c.other_window_ns);
  return r;
}

// The runs of the counter files the manifest lists, each file read once.
std::vector<CountingRun> counter_file_runs(const Manifest& m) {
  std::vector<CountingRun> runs;
  runs.reserve(m.runs.size());
  // One counting run is one file: a file listed twice, under two names
  // (a link) or as two copies (the same bytes), would count it twice.
  std::map<std::pair<std::uintmax_t, std::uintmax_t>, const ManifestRun*> by_identity;
  std::map<std::string, const ManifestRun*> by_digest;
  const auto listed = [&](const ManifestRun& r) {
    return r.file + " (line " + std::to_string(r.line) + " of " + m.path + ")";
  };
  for (const ManifestRun& mr : m.runs) {
    InputText t;
    try {
      t = read_input(mr.path);
    } catch (const Error& e) {
      throw e.restated(std::string(e.what()) + " (listed on line " + std::to_string(mr.line) + " of " + m.path +
                       ")");
    }
    // The identity of the file as it was read (no second look at it).
    if (const auto [it, fresh] = by_identity.emplace(std::pair{t.id.device, t.id.inode}, &mr); !fresh)
      throw Error(listed(mr) + " is the same file as " + listed(*it->second) +
                  ": one counting run cannot be counted twice");
    if (const auto [it, fresh] = by_digest.emplace(t.sha256, &mr); !fresh)
      throw Error(listed(mr) + " holds the same bytes as " + listed(*it->second) + " (SHA-256 " + t.sha256 +
                  "): one counting run cannot be counted twice");
    runs.push_back(counter_run(m, mr, t));
  }
  return runs;
}

// One coincidence window for the whole measurement, background included:
// the accidental coincidences, and so the rates, depend on its width.
void check_one_window(const Manifest& m, const std::vector<CountingRun>& runs) {
  const CountingRun* first_window = nullptr;
  for (const CountingRun& r : runs) {
    if (!r.window_ns) continue;
    if (!first_window) first_window = &r;
    else if (*r.window_ns != *first_window->window_ns) {
      throw Error("mixed coincidence windows: coincidence window " + std::to_string(m.window) + " is " +
                  formatted("%g", *first_window->window_ns) + " ns in " + first_window->origin + " but " +
                  formatted("%g", *r.window_ns) + " ns in " + r.origin);
    }
  }
}

// The runs by source, point and repetition, and the background's; every
// run once.
struct RunGrids {
  std::map<int, Grid> by_source;
  Grid background;
};

RunGrids grids_of(const std::vector<CountingRun>& runs) {
  RunGrids g;
  std::map<std::tuple<int, int, int, int>, std::size_t> seen;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const CountingRun& r = runs[k];
    const auto key = std::make_tuple(static_cast<int>(r.role), r.source, r.point, r.repetition);
    const auto [it, inserted] = seen.emplace(key, k);
    if (!inserted)
      throw Error("duplicate run: " + run_name(r) + " is given by " + runs[it->second].origin + " and by " +
                  r.origin);
    (r.role == Role::Source ? g.by_source[r.source] : g.background)[r.point][r.repetition] = k;
  }
  return g;
}

// The numbers of sources, points and repetitions, within the program's
// limits and those of the manifest.
void count_the_grid(const Manifest& m, const RunGrids& g, const std::vector<CountingRun>& runs, ImportResult& out) {
  if (g.by_source.empty()) throw Error("there are no source runs (only background runs are listed)");
  out.NS = g.by_source.rbegin()->first;
  if (out.NS > MAXS)
    throw Error(plural(out.NS, "source") + " (at most " + std::to_string(MAXS) + " are allowed)");
  for (int s = 1; s <= out.NS; ++s)
    if (!g.by_source.count(s))
      throw Error("source " + std::to_string(s) + " has no runs (the sources must be numbered 1 to " +
                  std::to_string(out.NS) + " without a gap)");
  if (static_cast<int>(m.masses_mg.size()) != out.NS)
    throw Error(m.path + ": masses_mg lists " + plural(static_cast<int>(m.masses_mg.size()), "mass") +
                " but the runs have " + plural(out.NS, "source"));
  out.NP = g.by_source.begin()->second.rbegin()->first;
  for (const auto& [s, grid] : g.by_source) out.NP = std::max(out.NP, grid.rbegin()->first);
  if (out.NP > MAXP)
    throw Error(plural(out.NP, "counting point") + " (at most " + std::to_string(MAXP) + " are allowed)");
  if (out.NP < MIN_POINTS)
    throw Error(plural(out.NP, "counting point") + " (at least " + std::to_string(MIN_POINTS) +
                " are needed for the activity line)");
  for (const auto& [s, grid] : g.by_source)
    out.NR.push_back(check_grid(grid, runs, "source " + std::to_string(s), out.NP));
  if (!g.background.empty()) out.background_reps = check_grid(g.background, runs, "the background", out.NP);
  if (m.point_values && static_cast<int>(m.point_values->size()) != out.NP)
    throw Error(m.path + ": point_values lists " + plural(static_cast<int>(m.point_values->size()), "value") +
                " but the runs have " + plural(out.NP, "counting point"));
}

// The name that line 1 of a measurement file gives it.
std::string file_name_of(const std::string& path, const char* option) {
  const std::string n = base_name(path);
  if (n.empty() || n.size() > NAME_WIDTH)
    throw Error(option + std::string(": the file name \"") + n + "\" must have 1 to " + std::to_string(NAME_WIDTH) +
                " characters (the program reads that many of a file name)");
  return n;
}

// What the head of both files holds beside the file's own name and text.
struct FileHead {
  std::string NUCL, DATE;
  std::vector<double> point_values;
};

// The date: the manifest's, or the start date of the first run of source 1.
FileHead head_of(const Manifest& m, const RunGrids& g, const std::vector<CountingRun>& runs, int NP) {
  FileHead h;
  h.NUCL = m.nuclide;
  h.NUCL.resize(9, ' ');
  h.DATE = m.date ? *m.date : runs[g.by_source.at(1).begin()->second.begin()->second].date;
  if (h.DATE.size() > 12) h.DATE.resize(12);
  if (m.point_values) h.point_values = *m.point_values;
  else
    for (int p = 1; p <= NP; ++p) h.point_values.push_back(p);
  return h;
}

// The source file with its run table, and a warning for each counting time
// that the report cannot print.
// The lines of the two files as the record engine writes them, made once.
struct MeasurementLines {
  std::vector<std::string> sources, background;
};

void source_file(const Manifest& m, const ImportOptions& o, const RunGrids& g, const FileHead& head,
                 const std::vector<CountingRun>& runs, const std::optional<FileDigest>& table, ImportResult& out,
                 MeasurementLines& lines) {
  MeasurementFile& src = out.sources;
  src.NOMFIC = file_name_of(o.sources_out, "--sources");
  src.NUCL = head.NUCL;
  src.DATE = head.DATE;
  // The note in full where the description leaves room for it, else in
  // its compact spelling.
  src.INFS = m.description + correction_note_of(m.decay, out.accidentals_subtracted, false);
  if (src.INFS.size() > DESCRIPTION_WIDTH)
    src.INFS = m.description + correction_note_of(m.decay, out.accidentals_subtracted, true);
  if (src.INFS.size() > DESCRIPTION_WIDTH)
    throw Error(m.path + ", line " + std::to_string(m.description_line) + ": description: expected at most " +
                std::to_string(DESCRIPTION_WIDTH - (src.INFS.size() - m.description.size())) +
                " characters with the corrections of the rates (the description line also holds \"" +
                src.INFS.substr(m.description.size()) + "\"), found " + std::to_string(m.description.size()));
  src.masses_mg = m.masses_mg;
  src.point_values = head.point_values;
  std::vector<Grid> grids;
  for (int s = 1; s <= out.NS; ++s) {
    grids.push_back(g.by_source.at(s));
    src.sources.push_back(layout_source(grids.back(), runs, out.NR[static_cast<std::size_t>(s - 1)]));
  }
  src.inputs = inputs_of(m, runs, grids, table);
  lines.sources = measurement_lines(src);  // refuses a value that does not fit the layout
  for (int s = 1; s <= out.NS; ++s) {
    const float T = src.sources[static_cast<std::size_t>(s - 1)].T;
    if (!fits_report_time_field(T))
      out.warnings.push_back(formatted(
          "source %d: the counting time %g s does not fit the report's field of the counting time "
          "(it prints as *****); the largest time that fits is %g s",
          s, static_cast<double>(T), REPORT_TIME_LIMIT));
  }
  out.source_runs = run_table_of(src.NOMFIC, grids, runs, table, m.decay);
}

// The background file with its run table (when there are background runs).
void background_file(const Manifest& m, const ImportOptions& o, const RunGrids& g, const FileHead& head,
                     const std::vector<CountingRun>& runs, const std::optional<FileDigest>& table,
                     ImportResult& out, MeasurementLines& lines) {
  if (g.background.empty()) return;
  MeasurementFile bg;
  bg.NOMFIC = file_name_of(o.background_out, "--background");
  bg.NUCL = head.NUCL;
  bg.DATE = head.DATE;
  bg.INFS = m.background_description + correction_note_of(std::nullopt, out.accidentals_subtracted, false);
  bg.masses_mg = m.masses_mg;
  bg.point_values = head.point_values;
  bg.sources.push_back(layout_source(g.background, runs, out.background_reps));
  bg.inputs = inputs_of(m, runs, {g.background}, table);
  lines.background = measurement_lines(bg);
  out.background_runs = run_table_of(bg.NOMFIC, {g.background}, runs, table, std::nullopt);
  out.background = std::move(bg);
}

// Read back as the analysis reads it: a net rate of zero in a channel that
// the analysis divides by, say, is known only from the printed numbers.
void check_read_back(const ImportOptions& o, const ImportResult& out, const MeasurementLines& lines) {
  if (!o.read_back) return;
  if (const std::optional<std::string> why = o.read_back(o.sources_out, lines.sources, o.background_out,
                                                         out.background ? &lines.background : nullptr))
    throw Error("the analysis would refuse the files as written: " + *why);
}

// Both measurements and their lines.
ImportResult build(const Manifest& m, const ImportOptions& o, MeasurementLines& lines) {
  std::vector<CountingRun> runs;
  std::optional<FileDigest> table;
  if (m.table) {
    const InputText t = read_input(*m.table);
    table = FileDigest{t.path, t.sha256, t.id};
    runs = parse_generic_table(t.path, t.bytes, m.clock_offset_minutes);
  } else {
    runs = counter_file_runs(m);
  }
  if (runs.empty())
    throw Error(m.table ? *m.table + ": the table holds no runs" : m.path + ": no runs are listed");
  check_one_window(m, runs);
  RunGrids g = grids_of(runs);
  ImportResult out;
  out.from_table = m.table.has_value();
  count_the_grid(m, g, runs, out);
  // The accidentals first: they are counts of the counter's own, made at
  // the rates as registered, and do not decay with the source.
  if (subtracts_accidentals(m, runs)) subtract_accidentals(m, runs, out);
  if (m.decay) correct_for_decay(*m.decay, g.by_source, g.background, runs);
  const FileHead head = head_of(m, g, runs, out.NP);
  source_file(m, o, g, head, runs, table, out, lines);
  background_file(m, o, g, head, runs, table, out, lines);
  check_read_back(o, out, lines);
  return out;
}

}  // namespace

ImportResult build_import(const Manifest& m, const ImportOptions& o) {
  MeasurementLines lines;
  return build(m, o, lines);
}

namespace {

// Lines of "<sha256>  <path>", each path relative to the directory of the
// list (so that a checksum tool run there verifies the inputs).
std::vector<std::string> digest_lines(const std::vector<FileDigest>& inputs, const std::string& list_path) {
  const fs::path cwd = fs::current_path();  // once: fs::absolute would ask for it for every file
  const fs::path list(list_path);
  RelativePaths relative((list.is_absolute() ? list : cwd / list).lexically_normal().parent_path(), cwd);
  std::vector<std::string> lines;
  lines.reserve(inputs.size());
  for (const FileDigest& d : inputs) lines.push_back(d.sha256 + "  " + relative.of(d.path));
  return lines;
}

using Output = ImportOutput;

// The one name of a file, whatever path leads to it.
std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

// A measurement file, its run table (which names the file's digest) and the
// list of its inputs, the run table last.
void add_outputs(std::vector<Output>& outputs, const std::string& option, const std::string& path,
                 const MeasurementFile& file, std::vector<std::string> lines, RunTable& runs) {
  runs.measurement_sha256 = sha256_hex(text_of_lines(lines));
  const std::string table_path = run_table_path(path);
  std::vector<std::string> table = run_table_lines(runs, table_path);
  std::vector<FileDigest> listed = file.inputs;
  listed.push_back({table_path, sha256_hex(text_of_lines(table)), std::nullopt});
  outputs.push_back({path, std::move(lines), option});
  outputs.push_back({table_path, std::move(table), option + " (its run table)"});
  outputs.push_back({path + ".sha256", digest_lines(listed, path), option + " (its list of inputs)"});
}

}  // namespace

std::string text_of_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& l : lines) size += l.size() + 1;
  std::string text;
  text.reserve(size);  // the text of a run table of thousands of runs, allocated once
  for (const std::string& l : lines) (text += l) += '\n';
  return text;
}

ImportPlan plan_import(const std::string& manifest_path, const ImportOptions& options) {
  const InputText text = read_input(manifest_path);
  Manifest m = parse_manifest(text.path, text.bytes);
  m.sha256 = text.sha256;
  m.id = text.id;
  ImportPlan plan;
  MeasurementLines lines;
  plan.result = build(m, options, lines);
  ImportResult& result = plan.result;
  std::vector<Output>& outputs = plan.outputs;
  add_outputs(outputs, "--sources", options.sources_out, result.sources, std::move(lines.sources),
              result.source_runs);
  if (result.background) {
    add_outputs(outputs, "--background", options.background_out, *result.background, std::move(lines.background),
                *result.background_runs);
    if (canonical(options.sources_out) == canonical(options.background_out))
      throw Error("--sources and --background name the same file, " + options.sources_out);
  }
  // No output may be another (--background SOURCES.DAT.runs.csv, say): the
  // later would replace the earlier.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (canonical(outputs[i].path) == canonical(outputs[j].path))
        throw Error(outputs[i].path + " would be written twice by this import, as the file of " +
                    outputs[j].option + " and as the file of " + outputs[i].option +
                    " (the later would replace the earlier); choose other names for --sources and --background");
  // An input is never overwritten, not even when overwriting is allowed: an
  // output that exists must not be the same file as any input (by device
  // and inode, so that links and other paths to an input are caught too).
  // Each input's identity is that of the file as it was read.
  std::set<std::pair<std::uintmax_t, std::uintmax_t>> inputs;
  const auto identity = [](const std::string& path) -> std::optional<std::pair<std::uintmax_t, std::uintmax_t>> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair<std::uintmax_t, std::uintmax_t>{st.st_dev, st.st_ino};
  };
  for (const Output& o : outputs) {
    const auto id = identity(o.path);
    if (!id) continue;
    if (inputs.empty()) {
      const auto add = [&](const std::vector<FileDigest>& listed) {
        for (const FileDigest& d : listed)
          if (d.id) inputs.insert({d.id->device, d.id->inode});
          else if (const auto i = identity(d.path)) inputs.insert(*i);
      };
      add(result.sources.inputs);
      if (result.background) add(result.background->inputs);
    }
    if (inputs.count(*id)) throw Error(o.path + ": is an input of this import and is not overwritten");
    if (!options.overwrite) throw Error(o.path + ": exists already (give --overwrite to replace it)");
  }

  return plan;
}

ImportResult import_measurement(const std::string& manifest_path, const ImportOptions& options) {
  ImportPlan plan = plan_import(manifest_path, options);
  ImportResult& result = plan.result;
  std::vector<Output>& outputs = plan.outputs;
  // Every file is written in full beside its place first; only then are
  // they moved into place (a file that replaces another is not taken back).
  StagedFiles staged(false);
  for (const Output& o : outputs) staged.add(o.path, text_of_lines(o.lines));
  staged.commit();
  result.written = staged.committed();
  return result;
}

}  // namespace zeplix::import
