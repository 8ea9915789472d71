// A simulated measurement written as counter output: one counter file per
// counting run (source runs and background runs), with counts and live
// times per channel for two coincidence windows and two extending dead
// times, an import manifest that lists them, and the measurement files that
// the import must give back, written from the same counts.
//
// Counter model of one run of real time R:
// - true rate of each coincidence channel from the event kinds of the point
//   (decays x probability + background), plus the accidental coincidences
//   of a resolving time equal to the window: 2 w rX rY for a double, and
//   2 w (rAB rC + rBC rA + rAC rB) for the triple;
// - each tube also counts its own noise pulses (NOISE_CPS) besides the
//   coincident ones, which feed the accidentals and the single-tube blocks;
// - an extending dead time tau on every channel: live time
//   L = R (1 - r tau), with r the channel's rate at the first window;
// - counts: Poisson numbers of mean rate x L (the expected counts rounded
//   to whole numbers without noise).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

#include "generator/line_file.hpp"
#include "generator/measurement_generator.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix::generator {

namespace {

namespace fs = std::filesystem;

constexpr double NOISE_CPS = 150.0;  // noise pulses of one tube, cps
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

// The rates of one run before dead time: each coincidence channel at each
// window with its accidentals, and each tube alone.
struct RunRates {
  double window[2][CHANNELS];
  double single[3];
};

// The rates of a run of `decays_per_s` decays per second of the event kinds
// k over the background b, with the accidental coincidences of each window.
RunRates run_rates(const Settings& s, double decays_per_s, const EventKinds& k, const EventKinds& b) {
  const double rate[CHANNELS] = {decays_per_s * (k.ab + k.t) + b.ab + b.t, decays_per_s * (k.bc + k.t) + b.bc + b.t,
                                 decays_per_s * (k.ac + k.t) + b.ac + b.t, decays_per_s * k.t + b.t};
  RunRates r{};
  r.single[0] = NOISE_CPS + decays_per_s * (k.ab + k.ac + k.t) + b.ab + b.ac + b.t;
  r.single[1] = NOISE_CPS + decays_per_s * (k.ab + k.bc + k.t) + b.ab + b.bc + b.t;
  r.single[2] = NOISE_CPS + decays_per_s * (k.bc + k.ac + k.t) + b.bc + b.ac + b.t;
  const double* single = r.single;
  for (int w = 0; w < 2; ++w) {
    const double tau = s.window_ns[w] * 1e-9;
    r.window[w][AB] = rate[AB] + 2 * tau * single[0] * single[1];
    r.window[w][BC] = rate[BC] + 2 * tau * single[1] * single[2];
    r.window[w][AC] = rate[AC] + 2 * tau * single[0] * single[2];
    r.window[w][ABC] = rate[ABC] + 2 * tau * (rate[AB] * single[2] + rate[BC] * single[0] + rate[AC] * single[1]);
  }
  return r;
}

// The counts of a run: Poisson numbers of the expected counts, or those
// rounded to whole numbers without noise. One generator for the whole
// measurement, drawn from in the order of the runs.
class Draw {
 public:
  Draw(unsigned seed, bool noise) : rng_(seed), noise_(noise) {}
  double operator()(double mean) {
    if (!noise_) return std::round(mean);
    if (mean <= 0) return 0;
    std::poisson_distribution<long long> d(mean);
    return static_cast<double>(d(rng_));
  }

 private:
  std::mt19937_64 rng_;
  bool noise_;
};

// The live times and counts of a run of real time R at the rates r: the
// coincidence channels first, then each tube (raw, then at each dead time).
RunCounts count_run(const Settings& s, const RunRates& r, double R, Draw& draw) {
  RunCounts c{};
  for (int d = 0; d < 2; ++d)
    for (int ch = 0; ch < CHANNELS; ++ch) {
      const double fraction = 1.0 - r.window[0][ch] * s.dead_time_ns[d] * 1e-9;
      if (fraction <= 0) throw std::runtime_error("the dead time leaves no live time at this rate");
      c.live_text[d][ch] = fixed(R * fraction, 6);
      c.live[d][ch] = as_printed(c.live_text[d][ch]);
    }
  // Every triple coincidence is also a coincidence of each pair of tubes:
  // the triple count is drawn first, and each double count is it plus the
  // pair's events without the third tube, so that no run registers more
  // triples than doubles.
  for (int w = 0; w < 2; ++w)
    for (int d = 0; d < 2; ++d) {
      const double triples = r.window[w][ABC] * c.live[d][ABC];
      c.counts[w][d][ABC] = draw(triples);
      for (int ch = 0; ch < ABC; ++ch)
        c.counts[w][d][ch] = c.counts[w][d][ABC] + draw(std::max(0.0, r.window[w][ch] * c.live[d][ch] - triples));
    }
  for (int t = 0; t < 3; ++t) {
    c.single_counts[0][t] = draw(r.single[t] * R);
    for (int d = 0; d < 2; ++d) {
      c.single_live_text[d][t] = fixed(R * (1.0 - r.single[t] * s.dead_time_ns[d] * 1e-9), 6);
      c.single_live[d][t] = as_printed(c.single_live_text[d][t]);
      c.single_counts[1 + d][t] = draw(r.single[t] * c.single_live[d][t]);
    }
  }
  return c;
}

// The counter file of one run that started at `start` (UTC, s) and lasted R.
// Key names: in the counts block the letter is the dead time and the digit
// the window; in the rate block the letter is the window and the digit the
// dead time.
void write_counter_file(const fs::path& path, const Settings& s, const std::string& sample, double start,
                        double R, const RunCounts& c) {
  const char letter[2] = {'N', 'M'};
  const char* single_name[3] = {"RAW", "EXT1", "EXT2"};
  LineFile f(path.string());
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
// counter file, and is kept as a line of the measurement layout, a row of
// the generic table and an entry of the manifest.
class RunSequence {
 public:
  RunSequence(const Settings& s, const Model& m)
      : s_(s), m_(m), dir_(s.counter_dir), draw_(s.seed, s.noise), w_(s.window - 1), d_(s.dead_time - 1) {
    // The runs follow one another from 08:00:00 UTC of the measurement's
    // date, which is also the reference time of the activity.
    reference_ = measurement_day(s.date) + 8 * 3600.0;
    started_ = reference_;
    lambda_ = s.half_life > 0 ? std::log(2.0) / s.half_life : 0.0;
  }

  double reference() const { return reference_; }
  const std::vector<std::string>& table_rows() const { return table_rows_; }
  const std::vector<std::string>& manifest_runs() const { return manifest_runs_; }

  // A background run of point `point`, repetition `rep`; its line of the
  // background file.
  std::string background(int point, int rep) {
    const std::string file = run_name("b_p%02d_r%02d.txt", point, rep, 0);
    const double start = started_;
    const RunCounts c = run(file, "blank vial", 0.0, EventKinds{}, s_.bg_time);
    table_row(c, "background", 0, point, rep, start, s_.bg_time);
    manifest_runs_.push_back("  { file = \"" + file + "\", role = \"background\", point = " + std::to_string(point) +
                             ", repetition = " + std::to_string(rep) + " },");
    return record(c, s_.bg_time);
  }

  // A run of source `source` (of `decays` Bq at the reference time) at
  // point `point`, repetition `rep`; its line of the source file.
  std::string source(int source, double decays, int point, int rep) {
    const std::string file = run_name("s%02d_p%02d_r%02d.txt", source, point, rep);
    const double start = started_;
    const RunCounts c = run(file, "source " + std::to_string(source), decays * decaying(start, s_.time),
                            m_.points[static_cast<std::size_t>(point - 1)], s_.time);
    table_row(c, "source", source, point, rep, start, s_.time);
    manifest_runs_.push_back("  { file = \"" + file + "\", role = \"source\", source = " + std::to_string(source) +
                             ", point = " + std::to_string(point) + ", repetition = " + std::to_string(rep) + " },");
    return record(c, s_.time);
  }

 private:
  // The mean decay rate over a run that starts at t and lasts R, per decay
  // per s at the reference time: exp(-lambda (t - t_ref)) (1 - exp(-lambda R)) / (lambda R).
  double decaying(double t, double R) const {
    if (lambda_ == 0) return 1.0;
    return std::exp(-lambda_ * (t - reference_)) * -std::expm1(-lambda_ * R) / (lambda_ * R);
  }

  // Counts one run and writes its counter file; the next run starts 30 s
  // after this one ends.
  RunCounts run(const std::string& file, const std::string& sample, double decays_per_s, const EventKinds& k,
                double R) {
    const RunCounts c = count_run(s_, run_rates(s_, decays_per_s, k, m_.background), R, draw_);
    write_counter_file(dir_ / file, s_, sample, started_, R, c);
    started_ += std::ceil(R) + 30;
    return c;
  }

  // The five live-time corrected counts of the chosen setting, x the
  // common time T, as the measurement layout holds them.
  std::string record(const RunCounts& c, double T) const {
    std::string line;
    for (const double v : chosen_rates(c, w_, d_)) line += " " + fixed(v * T, 4);
    return line;
  }

  // The same run as a row of the generic table: the rates of the chosen
  // setting, the real time and the start.
  void table_row(const RunCounts& c, const std::string& role, int source, int point, int rep, double start,
                 double R) {
    std::string row = role + "," + std::to_string(source) + "," + std::to_string(point) + "," + std::to_string(rep) +
                      "," + zeplix::iso_utc(start) + "," + shortest(R);
    for (const double v : chosen_rates(c, w_, d_)) row += "," + shortest(v);
    table_rows_.push_back(row);
  }

  const Settings& s_;
  const Model& m_;
  fs::path dir_;
  Draw draw_;
  int w_, d_;
  double reference_ = 0, started_ = 0, lambda_ = 0;
  std::vector<std::string> table_rows_, manifest_runs_;
};

const std::string kNote = " (live-time corrected rate x T)";
const std::string kBackgroundDescription = "Background, blank vial";

// A decay-corrected file shares its description line with a longer note.
std::string description_of(const Settings& s) {
  return s.nuclide + (s.half_life > 0 ? ", simulated, decaying" : " solution, simulated counter output");
}

// The head of a measurement file, as the measurement layout has it.
void measurement_head(LineFile& f, const Settings& s, const Model& m, const std::string& path, const std::string& info) {
  f.line(fs::path(path).filename().string());
  std::string nucl = s.nuclide;
  nucl.resize(9, ' ');
  f.line(nucl + s.date);
  f.line(info + kNote);
  f.line(std::to_string(s.sources) + " " + std::to_string(s.points));
  f.line(joined(m.mass_text, " "));
  f.line(joined(m.ufoc, " "));
}

// The background runs, point by point, and the background file.
void write_background(const Settings& s, const Model& m, RunSequence& runs) {
  LineFile bgf(s.background_file);
  measurement_head(bgf, s, m, s.background_file, kBackgroundDescription);
  bgf.line(fixed(s.bg_time, 6) + " " + std::to_string(s.bg_reps));
  for (int p = 1; p <= s.points; ++p)
    for (int r = 1; r <= s.bg_reps; ++r) bgf.line(runs.background(p, r));
  bgf.finish();
}

// The source runs, source by source and point by point, and the source file.
void write_sources(const Settings& s, const Model& m, RunSequence& runs) {
  LineFile src(s.source_file);
  measurement_head(src, s, m, s.source_file, description_of(s));
  for (int i = 0; i < s.sources; ++i) {
    src.line(fixed(s.time, 6) + " " + std::to_string(s.reps));
    const double decays = s.activity * m.masses[static_cast<std::size_t>(i)];  // Bq (kBq/g = Bq/mg)
    for (int p = 1; p <= s.points; ++p)
      for (int r = 1; r <= s.reps; ++r) src.line(runs.source(i + 1, decays, p, r));
  }
  src.finish();
}

// The keys that both manifests begin with.
void manifest_head(LineFile& f, const Settings& s, const Model& m) {
  f.line("nuclide = \"" + s.nuclide + "\"");
  f.line("date = \"" + s.date + "\"");
  f.line("description = \"" + description_of(s) + "\"");
  f.line("background_description = \"" + kBackgroundDescription + "\"");
  f.line("masses_mg = [" + joined(m.mass_text, ", ") + "]");
  f.line("point_values = [" + joined(m.ufoc, ", ") + "]");
}

// The decay correction of a decaying nuclide: to the reference time, with
// the half-life of the simulation. A table comes after every key.
void decay_keys(LineFile& f, const Settings& s, double reference) {
  if (s.half_life <= 0) return;
  f.line("reference_time = " + zeplix::iso_utc(reference));
  f.line("");
  f.line("[half_life]");
  f.line("value = " + shortest(s.half_life));
  f.line("uncertainty = 0.0");
  f.line("unit = \"s\"");
}

// The runs as a generic table, table.csv, and its manifest table.toml.
void write_table(const Settings& s, const Model& m, const RunSequence& runs) {
  const fs::path dir(s.counter_dir);
  LineFile t((dir / "table.csv").string());
  t.line("role,source,point,repetition,start_time,real_time,AB_cps,BC_cps,AC_cps,T_cps,D_cps");
  for (const std::string& row : runs.table_rows()) t.line(row);
  t.finish();
  LineFile tm((dir / "table.toml").string());
  tm.line("# Import manifest of the same runs as a generic table (zeplix-generate --table).");
  manifest_head(tm, s, m);
  tm.line("table = \"table.csv\"");
  decay_keys(tm, s, runs.reference());
  tm.finish();
}

// The import manifest of the counter files, import.toml.
void write_manifest(const Settings& s, const Model& m, const RunSequence& runs) {
  LineFile man((fs::path(s.counter_dir) / "import.toml").string());
  man.line("# Import manifest of a simulated measurement (zeplix-generate --counter-dir).");
  manifest_head(man, s, m);
  man.line("coincidence_window = " + std::to_string(s.window) + "  # " + shortest(s.window_ns[s.window - 1]) + " ns");
  man.line("dead_time = " + std::to_string(s.dead_time) + "           # " + shortest(s.dead_time_ns[s.dead_time - 1]) +
           " ns");
  man.line("runs = [");
  for (const std::string& l : runs.manifest_runs()) man.line(l);
  man.line("]");
  decay_keys(man, s, runs.reference());
  man.finish();
}

}  // namespace

void write_counter_measurement(const Settings& s, const Model& m) {
  if (s.window < 1 || s.window > 2 || s.dead_time < 1 || s.dead_time > 2)
    throw std::runtime_error("--window and --dead-time take 1 or 2");
  const fs::path dir(s.counter_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw std::runtime_error("cannot create the directory " + s.counter_dir);
  RunSequence runs(s, m);
  write_background(s, m, runs);
  write_sources(s, m, runs);
  if (s.table) write_table(s, m, runs);
  write_manifest(s, m, runs);
}

}  // namespace zeplix::generator
