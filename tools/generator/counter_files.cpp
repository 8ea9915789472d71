// A simulated measurement written as counter output: one counter file per
// counting run (source runs and background runs), with counts and live
// times per channel for two coincidence windows and two extending dead
// times, the singles of each tube, and an import manifest that lists them.
// Nothing else is written, and nothing at all when a run fails: the files
// are made in memory and put in place together.
//
// The counter is simulated in time, run by run:
// - clusters of pulses arrive as a Poisson process: the decays of the
//   source (each with the tubes its photoelectrons fire, drawn from the
//   model's probabilities of the seven sets of tubes; a decay that fires no
//   tube gives no pulse), the background's coincidences (cosmic events in
//   two or three tubes) and each tube's noise pulses at noise_cps; a
//   decaying source by thinning at its rate at the start of the run;
// - the coincidence unit of each window w is open from the first pulse
//   that arrives while it is live until w later, and registers the tubes
//   of every pulse in that time: an event of two or three tubes is counted
//   in each double it holds and, with all three, in T (the disjoint
//   classes, so T <= every double and D = AB + BC + AC - 2 T exactly);
// - every pulse of any tube makes the unit dead for the extending dead
//   time tau after it (the dead times are far longer than the windows), and
//   the live time of each dead time is the time not within tau after a
//   pulse, the same for the four coincidence channels;
// - each tube's singles are its pulses: all of them in the real time
//   (RAW), and at each dead time those that arrive while its own extending
//   dead time lets them, over its own live time (EXT1, EXT2).
// So the accidental coincidences (a pulse that joins an event it is not
// part of), the losses to dead time and the statistics of T and the doubles
// come from time, not from formulas.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/atomic_file.hpp"
#include "generator/measurement_generator.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix::generator {

namespace {

namespace fs = std::filesystem;

constexpr const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string fixed(double v, int decimals) {
  return formatted("%.*f", decimals, v);
}

// The shortest text that reads back as v (18000 for 18000.0).
std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The value that a printed text stands for.
double as_printed(const std::string& text) { return std::stod(text); }

// Midnight UTC of the measurement's date DD-MON-YYYY, s since 1970.
double measurement_day(const std::string& date) {
  if (date.size() == 11 && date[2] == '-' && date[6] == '-')
    for (int m = 0; m < 12; ++m)
      if (date.substr(3, 3) == MONTHS[m])
        return zeplix::utc_seconds(std::stoi(date.substr(7, 4)), m + 1, std::stoi(date.substr(0, 2)), 0, 0, 0.0);
  throw std::runtime_error("the date " + date + " is not DD-MON-YYYY");
}

// Line 2 of a counter file, DD-MON-YY ,HH:MM:SS, of an instant.
std::string counter_clock(double utc) {
  const std::string iso = zeplix::iso_utc(utc);  // YYYY-MM-DDTHH:MM:SSZ
  return iso.substr(8, 2) + "-" + MONTHS[std::stoi(iso.substr(5, 2)) - 1] + "-" + iso.substr(2, 2) + " ," +
         iso.substr(11, 8);
}

// Channel indices of the rates below.
enum { AB, BC, AC, ABC, CHANNELS };
constexpr const char* CH_NAME[CHANNELS] = {"AB", "BC", "AC", "ABC"};
constexpr const char* TUBE[3] = {"A", "B", "C"};

// What one run registers, at both coincidence windows and both dead times.
struct RunCounts {
  double live[2][CHANNELS];       // [dead time][channel], as printed
  std::string live_text[2][CHANNELS];
  double counts[2][2][CHANNELS];  // [window][dead time][channel]
  // The single tubes: counts [raw, ext1, ext2][tube], live times [dead
  // time][tube] as printed.
  double single_counts[3][3];
  double single_live[2][3];
  std::string single_live_text[2][3];
};

// The tubes of a cluster of pulses, one bit per tube: A 1, B 2, C 4.
enum : unsigned { TA = 1, TB = 2, TC = 4 };

// The sources of clusters of a run: each set of tubes with its rate, cps.
struct ClusterRates {
  double rate[8] = {};  // by the set of tubes (index 0 unused)
};

// The clusters of `decays_per_s` decays per second of the event kinds k,
// over the background b and the noise of each tube.
ClusterRates cluster_rates(double decays_per_s, const EventKinds& k, const EventKinds& b, double noise) {
  ClusterRates c;
  c.rate[TA] = decays_per_s * k.a + noise;
  c.rate[TB] = decays_per_s * k.b + noise;
  c.rate[TC] = decays_per_s * k.c + noise;
  c.rate[TA | TB] = decays_per_s * k.ab + b.ab;
  c.rate[TB | TC] = decays_per_s * k.bc + b.bc;
  c.rate[TA | TC] = decays_per_s * k.ac + b.ac;
  c.rate[TA | TB | TC] = decays_per_s * k.t + b.t;
  return c;
}

// The random numbers of the whole measurement, one generator drawn from in
// the order of the runs.
class Random {
 public:
  explicit Random(unsigned seed) : rng_(seed) {}
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  // An exponential waiting time of rate `rate`.
  double wait(double rate) { return -std::log1p(-uniform()) / rate; }

 private:
  std::mt19937_64 rng_;
};

// One coincidence unit (a window and a dead time) as the pulses reach it.
struct Unit {
  double window = 0, tau = 0;  // s
  double open_until = -1;      // end of the window of the event being formed
  bool open = false;
  unsigned tubes = 0;          // of the event being formed
  double dead_until = 0;       // the unit is live from then on
  double live = 0;             // s
  double counts[CHANNELS] = {};

  void close() {
    if (!open) return;
    open = false;
    const bool a = tubes & TA, b = tubes & TB, c = tubes & TC;
    counts[AB] += a && b;
    counts[BC] += b && c;
    counts[AC] += a && c;
    counts[ABC] += a && b && c;
  }
  void pulse(double t, unsigned set) {
    if (open && t <= open_until) {
      tubes |= set;
    } else {
      close();
      if (t >= dead_until) {
        live += t - dead_until;
        open = true;
        open_until = t + window;
        tubes = set;
      }
    }
    dead_until = std::max(dead_until, t + tau);  // every pulse extends the dead time
  }
  void end(double R) {
    close();
    if (dead_until < R) live += R - dead_until;
  }
};

// One tube's singles at one extending dead time.
struct Singles {
  double tau = 0, dead_until = 0, live = 0, counts = 0;
  void pulse(double t) {
    if (t >= dead_until) {
      live += t - dead_until;
      ++counts;
    }
    dead_until = std::max(dead_until, t + tau);
  }
  void end(double R) {
    if (dead_until < R) live += R - dead_until;
  }
};

// The live times and counts of a run of real time R: the clusters of
// `rates` in time, their source part decaying with the decay constant
// lambda (1/s) from the start of the run.
RunCounts count_run(const Settings& s, const ClusterRates& source, const ClusterRates& rest, double lambda, double R,
                    Random& random) {
  Unit unit[2][2];
  Singles single[2][3];
  for (int w = 0; w < 2; ++w)
    for (int d = 0; d < 2; ++d) unit[w][d] = Unit{s.window_ns[w] * 1e-9, s.dead_time_ns[d] * 1e-9};
  for (int d = 0; d < 2; ++d)
    for (int t = 0; t < 3; ++t) single[d][t].tau = s.dead_time_ns[d] * 1e-9;
  double raw[3] = {};
  double cumulative[15];
  double total = 0;
  for (int k = 1; k < 8; ++k) cumulative[k - 1] = total += source.rate[k];
  const double source_total = total;
  for (int k = 1; k < 8; ++k) cumulative[6 + k] = total += rest.rate[k];
  if (total > 0)
    for (double t = random.wait(total); t < R; t += random.wait(total)) {
      const double u = random.uniform() * total;
      int k = 0;
      while (k < 13 && u >= cumulative[k]) ++k;
      // A decay after the start of the run is kept with the fraction of
      // the source that is left (thinning of the rate at the start).
      if (u < source_total && lambda > 0 && random.uniform() >= std::exp(-lambda * t)) continue;
      const unsigned set = static_cast<unsigned>(k < 7 ? k + 1 : k - 6);
      for (auto& by_window : unit)
        for (Unit& x : by_window) x.pulse(t, set);
      for (int tube = 0; tube < 3; ++tube)
        if (set & (1u << tube)) {
          ++raw[tube];
          for (auto& by_dead : single) by_dead[tube].pulse(t);
        }
    }
  RunCounts c{};
  for (int d = 0; d < 2; ++d) {
    for (int w = 0; w < 2; ++w) unit[w][d].end(R);
    // The dead time does not depend on the window: every pulse extends it.
    for (int ch = 0; ch < CHANNELS; ++ch) {
      c.live_text[d][ch] = fixed(unit[0][d].live, 6);
      c.live[d][ch] = as_printed(c.live_text[d][ch]);
    }
    for (int w = 0; w < 2; ++w)
      for (int ch = 0; ch < CHANNELS; ++ch) c.counts[w][d][ch] = unit[w][d].counts[ch];
    for (int t = 0; t < 3; ++t) {
      single[d][t].end(R);
      c.single_live_text[d][t] = fixed(single[d][t].live, 6);
      c.single_live[d][t] = as_printed(c.single_live_text[d][t]);
      c.single_counts[1 + d][t] = single[d][t].counts;
      if (!(c.live[d][0] > 0) || !(c.single_live[d][t] > 0))
        throw std::runtime_error("the dead time leaves no live time at these rates");
    }
  }
  for (int t = 0; t < 3; ++t) c.single_counts[0][t] = raw[t];
  return c;
}

// The files of the folder, made in memory and put in place together at the
// end, so that a failure leaves none of them.
class Folder {
 public:
  explicit Folder(fs::path dir) : dir_(std::move(dir)) {}
  // A file of the folder written line by line.
  class Text {
   public:
    explicit Text(std::string& bytes) : bytes_(bytes) {}
    void line(const std::string& text) { bytes_ += text + "\n"; }
    void finish() {}

   private:
    std::string& bytes_;
  };
  Text file(const std::string& name) {
    files_.push_back({(dir_ / name).string(), std::string()});
    return Text(files_.back().second);
  }
  // Puts every file in place; none when one cannot be. The files are staged
  // a block at a time, since at most 4096 temporary files are listed at
  // once (a measurement of 12 sources x 30 points x 15 repetitions has 5461
  // files); a block that fails takes the blocks before it away again. The
  // manifest is the last file, so a folder cut short by a signal between
  // blocks has none and is not taken for a measurement.
  void commit() {
    constexpr std::size_t BLOCK = 1024;
    std::vector<std::string> placed;
    try {
      for (std::size_t first = 0; first < files_.size(); first += BLOCK) {
        zeplix::StagedFiles staged;
        for (std::size_t k = first; k < std::min(files_.size(), first + BLOCK); ++k)
          staged.add(files_[k].first, files_[k].second);
        staged.commit();
        placed.insert(placed.end(), staged.committed().begin(), staged.committed().end());
      }
    } catch (...) {
      std::error_code ec;
      for (const std::string& p : placed) fs::remove(p, ec);
      throw;
    }
  }

 private:
  fs::path dir_;
  std::deque<std::pair<std::string, std::string>> files_;
};

// The counter file of one run that started at `start` (UTC, s) and lasted R.
// Key names: in the counts block the letter is the dead time and the digit
// the window; in the rate block the letter is the window and the digit the
// dead time.
void write_counter_file(Folder& folder, const std::string& name, const Settings& s, const std::string& sample,
                        double start, double R, const RunCounts& c) {
  const char letter[2] = {'N', 'M'};
  const char* single_name[3] = {"RAW", "EXT1", "EXT2"};
  Folder::Text f = folder.file(name);
  f.line("A=100,B=100,C=100,HV=850," + sample);
  f.line(counter_clock(start));
  f.line("TDCR CPS,[1/s]");
  for (int ch = 0; ch < CHANNELS; ++ch)
    for (int w = 0; w < 2; ++w)
      for (int d = 0; d < 2; ++d)
        f.line(std::string("CPS_") + CH_NAME[ch] + "_" + letter[w] + std::to_string(d + 1) + ", " +
               fixed(c.counts[w][d][ch] / c.live[d][ch], 4));
  for (int kind = 0; kind < 3; ++kind)
    for (int t = 0; t < 3; ++t)
      f.line(std::string("CPS_") + single_name[kind] + "_" + TUBE[t] + ", " +
             fixed(c.single_counts[kind][t] / (kind == 0 ? R : c.single_live[kind - 1][t]), 4));
  f.line("TDCR Counters,[counts]");
  for (int ch = 0; ch < CHANNELS; ++ch)
    for (int d = 0; d < 2; ++d)
      for (int w = 0; w < 2; ++w)
        f.line(std::string("Counts_") + CH_NAME[ch] + "_" + letter[d] + std::to_string(w + 1) + "," +
               fixed(c.counts[w][d][ch], 0));
  for (int kind = 0; kind < 3; ++kind)
    for (int t = 0; t < 3; ++t)
      f.line(std::string("Counts_") + single_name[kind] + "_" + TUBE[t] + "," + fixed(c.single_counts[kind][t], 0));
  f.line("TDCR Timers,[s]");
  f.line("Real_Preset," + shortest(R));
  f.line("Real_Time," + shortest(R));
  for (int ch = 0; ch < CHANNELS; ++ch)
    for (int d = 0; d < 2; ++d)
      f.line(std::string("Live_") + CH_NAME[ch] + std::to_string(d + 1) + "," + c.live_text[d][ch]);
  for (int t = 0; t < 3; ++t)
    for (int d = 0; d < 2; ++d)
      f.line(std::string("Live_") + TUBE[t] + std::to_string(d + 1) + "," + c.single_live_text[d][t]);
  f.line("TDCR Hardware");
  f.line("Coinc_Window1_ns," + shortest(s.window_ns[0]));
  f.line("Coinc_Window2_ns," + shortest(s.window_ns[1]));
  f.line("Pulse_Extension1_ns," + fixed(s.dead_time_ns[0], 6));
  f.line("Pulse_Extension2_ns," + fixed(s.dead_time_ns[1], 6));
  f.finish();
}

// The live-time corrected rates of a run at window w and dead time d, with
// D = AB + BC + AC - 2 T: AB, BC, AC, T, D.
std::array<double, 5> chosen_rates(const RunCounts& c, int w, int d) {
  double r[CHANNELS];
  for (int ch = 0; ch < CHANNELS; ++ch) r[ch] = c.counts[w][d][ch] / c.live[d][ch];
  const double D = r[AB] + r[BC] + r[AC] - 2.0 * r[ABC];
  return {r[AB], r[BC], r[AC], r[ABC], D};
}

std::string joined(const std::vector<std::string>& v, const char* separator) {
  std::string out;
  for (const auto& x : v) out += (out.empty() ? "" : separator) + x;
  return out;
}

std::string run_name(const char* fmt, int a, int b, int c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return std::string(buf);
}

// The runs of a measurement in the order they are counted: each writes its
// counter file, and is kept as a row of the generic table and an entry of
// the manifest.
class RunSequence {
 public:
  RunSequence(const Settings& s, const Model& m, Folder& folder)
      : s_(s), m_(m), folder_(folder), random_(s.seed), w_(s.window - 1), d_(s.dead_time - 1) {
    // The runs follow one another from 08:00:00 UTC of the measurement's
    // date, which is also the reference time of the activity.
    reference_ = measurement_day(s.date) + 8 * 3600.0;
    started_ = reference_;
    lambda_ = s.half_life > 0 ? std::log(2.0) / s.half_life : 0.0;
  }

  double reference() const { return reference_; }
  const std::vector<std::string>& table_rows() const { return table_rows_; }
  const std::vector<std::string>& manifest_runs() const { return manifest_runs_; }

  // A background run of point `point`, repetition `rep`.
  void background(int point, int rep) {
    const std::string file = run_name("b_p%02d_r%02d.txt", point, rep, 0);
    const double start = started_;
    const RunCounts c = run(file, "blank vial", 0.0, EventKinds{}, s_.bg_time);
    table_row(c, "background", 0, point, rep, start, s_.bg_time);
    manifest_runs_.push_back("  { file = \"" + file + "\", role = \"background\", point = " + std::to_string(point) +
                             ", repetition = " + std::to_string(rep) + " },");
  }

  // A run of source `source` (of `decays` Bq at the reference time) at
  // point `point`, repetition `rep`.
  void source(int source, double decays, int point, int rep) {
    const std::string file = run_name("s%02d_p%02d_r%02d.txt", source, point, rep);
    const double start = started_;
    const double at_start = lambda_ > 0 ? std::exp(-lambda_ * (start - reference_)) : 1.0;
    const RunCounts c = run(file, "source " + std::to_string(source), decays * at_start,
                            m_.points[static_cast<std::size_t>(point - 1)], s_.time);
    table_row(c, "source", source, point, rep, start, s_.time);
    manifest_runs_.push_back("  { file = \"" + file + "\", role = \"source\", source = " + std::to_string(source) +
                             ", point = " + std::to_string(point) + ", repetition = " + std::to_string(rep) + " },");
  }

 private:
  // Counts one run of `decays_per_s` at its start and writes its counter
  // file; the next run starts 30 s after this one ends.
  RunCounts run(const std::string& file, const std::string& sample, double decays_per_s, const EventKinds& k,
                double R) {
    const ClusterRates source = cluster_rates(decays_per_s, k, EventKinds{}, 0.0);
    const ClusterRates rest = cluster_rates(0.0, EventKinds{}, m_.background, s_.noise_cps);
    const RunCounts c = count_run(s_, source, rest, lambda_, R, random_);
    write_counter_file(folder_, file, s_, sample, started_, R, c);
    started_ += std::ceil(R) + 30;
    return c;
  }

  // The same run as a row of the generic table: the rates of the chosen
  // setting, the singles, the real time and the start.
  void table_row(const RunCounts& c, const std::string& role, int source, int point, int rep, double start,
                 double R) {
    std::string row = role + "," + std::to_string(source) + "," + std::to_string(point) + "," + std::to_string(rep) +
                      "," + zeplix::iso_utc(start) + "," + shortest(R);
    for (const double v : chosen_rates(c, w_, d_)) row += "," + shortest(v);
    for (int t = 0; t < 3; ++t) row += "," + shortest(c.single_counts[1 + d_][t] / c.single_live[d_][t]);
    table_rows_.push_back(row);
  }

  const Settings& s_;
  const Model& m_;
  Folder& folder_;
  Random random_;
  int w_, d_;
  double reference_ = 0, started_ = 0, lambda_ = 0;
  std::vector<std::string> table_rows_, manifest_runs_;
};

const std::string kBackgroundDescription = "Background, blank vial";

// A decay-corrected file shares its description line with a longer note.
std::string description_of(const Settings& s) {
  return s.half_life > 0 ? s.nuclide : s.nuclide + " solution, simulated counter output";
}

// The runs in the order they are counted: the background runs point by
// point, then the source runs source by source and point by point.
void count_runs(const Settings& s, const Model& m, RunSequence& runs) {
  for (int p = 1; p <= s.points; ++p)
    for (int r = 1; r <= s.bg_reps; ++r) runs.background(p, r);
  for (int i = 0; i < s.sources; ++i) {
    const double decays = s.activity * m.masses[static_cast<std::size_t>(i)];  // Bq (kBq/g = Bq/mg)
    for (int p = 1; p <= s.points; ++p)
      for (int r = 1; r <= s.reps; ++r) runs.source(i + 1, decays, p, r);
  }
}

// The keys that both manifests begin with.
void manifest_head(Folder::Text& f, const Settings& s, const Model& m) {
  f.line("nuclide = \"" + s.nuclide + "\"");
  f.line("date = \"" + s.date + "\"");
  f.line("description = \"" + description_of(s) + "\"");
  f.line("background_description = \"" + kBackgroundDescription + "\"");
  f.line("masses_mg = [" + joined(m.mass_text, ", ") + "]");
  f.line("point_values = [" + joined(m.ufoc, ", ") + "]");
}

// The decay correction of a decaying nuclide: to the reference time, with
// the half-life of the simulation. A table comes after every key.
void decay_keys(Folder::Text& f, const Settings& s, double reference) {
  if (s.half_life <= 0) return;
  f.line("reference_time = " + zeplix::iso_utc(reference));
  f.line("");
  f.line("[half_life]");
  f.line("value = " + shortest(s.half_life));
  f.line("uncertainty = 0.0");
  f.line("unit = \"s\"");
}

// The runs as a generic table, table.csv, and its manifest table.toml.
void write_table(const Settings& s, const Model& m, const RunSequence& runs, Folder& folder) {
  Folder::Text t = folder.file("table.csv");
  t.line("role,source,point,repetition,start_time,real_time,AB_cps,BC_cps,AC_cps,T_cps,D_cps,A_cps,B_cps,C_cps");
  for (const std::string& row : runs.table_rows()) t.line(row);
  Folder::Text tm = folder.file("table.toml");
  tm.line("# Import manifest of the same runs as a generic table (zeplix-generate --table).");
  manifest_head(tm, s, m);
  tm.line("table = \"table.csv\"");
  tm.line("resolving_time_ns = " + shortest(s.window_ns[s.window - 1]) + "  # the coincidence window of the runs");
  decay_keys(tm, s, runs.reference());
}

// The import manifest of the counter files, import.toml.
void write_manifest(const Settings& s, const Model& m, const RunSequence& runs, Folder& folder) {
  Folder::Text man = folder.file("import.toml");
  man.line("# Import manifest of a simulated measurement (zeplix-generate --counter-dir).");
  manifest_head(man, s, m);
  man.line("coincidence_window = " + std::to_string(s.window) + "  # " + shortest(s.window_ns[s.window - 1]) + " ns");
  man.line("dead_time = " + std::to_string(s.dead_time) + "           # " + shortest(s.dead_time_ns[s.dead_time - 1]) +
           " ns");
  man.line("runs = [");
  for (const std::string& l : runs.manifest_runs()) man.line(l);
  man.line("]");
  decay_keys(man, s, runs.reference());
}

}  // namespace

void write_counter_measurement(const Settings& s, const Model& m) {
  if (s.window < 1 || s.window > 2 || s.dead_time < 1 || s.dead_time > 2)
    throw std::runtime_error("--window and --dead-time take 1 or 2");
  if (!s.noise) throw std::runtime_error("the counter simulated in time draws every pulse: it has no noise-free counts");
  const fs::path dir(s.counter_dir);
  // Every run is counted before anything is written.
  Folder folder(dir);
  RunSequence runs(s, m, folder);
  count_runs(s, m, runs);
  if (s.table) write_table(s, m, runs, folder);
  write_manifest(s, m, runs, folder);
  const bool existed = fs::exists(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw std::runtime_error("cannot create the directory " + s.counter_dir);
  try {
    folder.commit();
  } catch (...) {
    if (!existed) fs::remove(dir, ec);  // only when it is empty again
    throw;
  }
}

}  // namespace zeplix::generator
