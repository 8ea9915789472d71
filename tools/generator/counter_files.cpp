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
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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

class File {
 public:
  explicit File(const fs::path& p) : path_(p), out_(p, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot create " + p.string());
  }
  void line(const std::string& text) { out_ << text << '\n'; }
  void finish() {
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
  }

 private:
  fs::path path_;
  std::ofstream out_;
};

// Channel indices of the rates below.
enum { AB, BC, AC, ABC, CHANNELS };
constexpr const char* CH_NAME[CHANNELS] = {"AB", "BC", "AC", "ABC"};
constexpr const char* TUBE[3] = {"A", "B", "C"};

struct RunCounts {
  double live[2][CHANNELS];       // [dead time][channel], as printed
  std::string live_text[2][CHANNELS];
  double counts[2][2][CHANNELS];  // [window][dead time][channel]
};

}  // namespace

void write_counter_measurement(const Settings& s, const Model& m) {
  if (s.window < 1 || s.window > 2 || s.dead_time < 1 || s.dead_time > 2)
    throw std::runtime_error("--window and --dead-time take 1 or 2");
  const fs::path dir(s.counter_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw std::runtime_error("cannot create the directory " + s.counter_dir);

  std::mt19937_64 rng(s.seed);
  const auto draw = [&](double mean) -> double {
    if (!s.noise) return std::round(mean);
    if (mean <= 0) return 0;
    std::poisson_distribution<long long> d(mean);
    return static_cast<double>(d(rng));
  };
  // The runs follow one another from 08:00:00 UTC of the measurement's
  // date, which is also the reference time of the activity.
  const double reference = measurement_day(s.date) + 8 * 3600.0;
  double started = reference;
  // The mean decay rate over a run that starts at t and lasts R, per decay
  // per s at the reference time: exp(-lambda (t - t_ref)) (1 - exp(-lambda R)) / (lambda R).
  const double lambda = s.half_life > 0 ? std::log(2.0) / s.half_life : 0.0;
  const auto decaying = [&](double t, double R) {
    if (lambda == 0) return 1.0;
    return std::exp(-lambda * (t - reference)) * -std::expm1(-lambda * R) / (lambda * R);
  };

  // Writes the counter file of one run and returns its counts.
  const auto counter_file = [&](const fs::path& path, const std::string& sample, double decays_per_s,
                                const EventKinds& k, double R) {
    const EventKinds& b = m.background;
    double rate[CHANNELS] = {decays_per_s * (k.ab + k.t) + b.ab + b.t, decays_per_s * (k.bc + k.t) + b.bc + b.t,
                             decays_per_s * (k.ac + k.t) + b.ac + b.t, decays_per_s * k.t + b.t};
    const double single[3] = {NOISE_CPS + decays_per_s * (k.ab + k.ac + k.t) + b.ab + b.ac + b.t,
                              NOISE_CPS + decays_per_s * (k.ab + k.bc + k.t) + b.ab + b.bc + b.t,
                              NOISE_CPS + decays_per_s * (k.bc + k.ac + k.t) + b.bc + b.ac + b.t};
    RunCounts c{};
    double window_rate[2][CHANNELS];
    for (int w = 0; w < 2; ++w) {
      const double tau = s.window_ns[w] * 1e-9;
      window_rate[w][AB] = rate[AB] + 2 * tau * single[0] * single[1];
      window_rate[w][BC] = rate[BC] + 2 * tau * single[1] * single[2];
      window_rate[w][AC] = rate[AC] + 2 * tau * single[0] * single[2];
      window_rate[w][ABC] =
          rate[ABC] + 2 * tau * (rate[AB] * single[2] + rate[BC] * single[0] + rate[AC] * single[1]);
    }
    for (int d = 0; d < 2; ++d)
      for (int ch = 0; ch < CHANNELS; ++ch) {
        const double fraction = 1.0 - window_rate[0][ch] * s.dead_time_ns[d] * 1e-9;
        if (fraction <= 0) throw std::runtime_error("the dead time leaves no live time at this rate");
        c.live_text[d][ch] = fixed(R * fraction, 6);
        c.live[d][ch] = as_printed(c.live_text[d][ch]);
      }
    for (int w = 0; w < 2; ++w)
      for (int d = 0; d < 2; ++d)
        for (int ch = 0; ch < CHANNELS; ++ch) c.counts[w][d][ch] = draw(window_rate[w][ch] * c.live[d][ch]);
    double single_live[2][3], single_counts[3][3];  // [raw, ext1, ext2][tube]
    std::string single_live_text[2][3];
    for (int t = 0; t < 3; ++t) {
      single_counts[0][t] = draw(single[t] * R);
      for (int d = 0; d < 2; ++d) {
        single_live_text[d][t] = fixed(R * (1.0 - single[t] * s.dead_time_ns[d] * 1e-9), 6);
        single_live[d][t] = as_printed(single_live_text[d][t]);
        single_counts[1 + d][t] = draw(single[t] * single_live[d][t]);
      }
    }

    // Key names: in the counts block the letter is the dead time and the
    // digit the window; in the rate block the letter is the window and the
    // digit the dead time.
    const char letter[2] = {'N', 'M'};
    File f(path);
    f.line("A=100,B=100,C=100,HV=850," + sample);
    f.line(counter_clock(started));
    started += std::ceil(R) + 30;
    f.line("TDCR CPS,[1/s]");
    for (int ch = 0; ch < CHANNELS; ++ch)
      for (int w = 0; w < 2; ++w)
        for (int d = 0; d < 2; ++d)
          f.line(std::string("CPS_") + CH_NAME[ch] + "_" + letter[w] + std::to_string(d + 1) + ", " +
                 fixed(c.counts[w][d][ch] / c.live[d][ch], 4));
    const char* single_name[3] = {"RAW", "EXT1", "EXT2"};
    for (int kind = 0; kind < 3; ++kind)
      for (int t = 0; t < 3; ++t)
        f.line(std::string("CPS_") + single_name[kind] + "_" + TUBE[t] + ", " +
               fixed(single_counts[kind][t] / (kind == 0 ? R : single_live[kind - 1][t]), 4));
    f.line("TDCR Counters,[counts]");
    for (int ch = 0; ch < CHANNELS; ++ch)
      for (int d = 0; d < 2; ++d)
        for (int w = 0; w < 2; ++w)
          f.line(std::string("Counts_") + CH_NAME[ch] + "_" + letter[d] + std::to_string(w + 1) + "," +
                 fixed(c.counts[w][d][ch], 0));
    for (int kind = 0; kind < 3; ++kind)
      for (int t = 0; t < 3; ++t)
        f.line(std::string("Counts_") + single_name[kind] + "_" + TUBE[t] + "," + fixed(single_counts[kind][t], 0));
    f.line("TDCR Timers,[s]");
    f.line("Real_Preset," + shortest(R));
    f.line("Real_Time," + shortest(R));
    for (int ch = 0; ch < CHANNELS; ++ch)
      for (int d = 0; d < 2; ++d) f.line(std::string("Live_") + CH_NAME[ch] + std::to_string(d + 1) + "," + c.live_text[d][ch]);
    for (int t = 0; t < 3; ++t)
      for (int d = 0; d < 2; ++d) f.line(std::string("Live_") + TUBE[t] + std::to_string(d + 1) + "," + single_live_text[d][t]);
    f.line("TDCR Hardware");
    f.line("Coinc_Window1_ns," + shortest(s.window_ns[0]));
    f.line("Coinc_Window2_ns," + shortest(s.window_ns[1]));
    f.line("Pulse_Extension1_ns," + fixed(s.dead_time_ns[0], 6));
    f.line("Pulse_Extension2_ns," + fixed(s.dead_time_ns[1], 6));
    f.finish();
    return c;
  };

  // The five live-time corrected counts of the chosen setting, x the
  // common time T, as the measurement layout holds them.
  const int w = s.window - 1, d = s.dead_time - 1;
  const auto record = [&](const RunCounts& c, double T) {
    double r[CHANNELS];
    for (int ch = 0; ch < CHANNELS; ++ch) r[ch] = c.counts[w][d][ch] / c.live[d][ch];
    const double D = r[AB] + r[BC] + r[AC] - 2.0 * r[ABC];
    std::string line;
    for (const double v : {r[AB], r[BC], r[AC], r[ABC], D}) line += " " + fixed(v * T, 4);
    return line;
  };
  const auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& x : v) out += (out.empty() ? "" : " ") + x;
    return out;
  };
  // The same runs as a generic table: the rates of the chosen setting,
  // the real time and the start.
  std::vector<std::string> table_rows;
  const auto table_row = [&](const RunCounts& c, const std::string& role, int source, int point, int rep,
                             double start, double R) {
    double r[CHANNELS];
    for (int ch = 0; ch < CHANNELS; ++ch) r[ch] = c.counts[w][d][ch] / c.live[d][ch];
    const double D = r[AB] + r[BC] + r[AC] - 2.0 * r[ABC];
    std::string row = role + "," + std::to_string(source) + "," + std::to_string(point) + "," + std::to_string(rep) +
                      "," + zeplix::iso_utc(start) + "," + shortest(R);
    for (const double v : {r[AB], r[BC], r[AC], r[ABC], D}) row += "," + shortest(v);
    table_rows.push_back(row);
  };
  const std::string note = " (live-time corrected rate x T)";
  // A decay-corrected file shares its description line with a longer note.
  const std::string description =
      s.nuclide + (s.half_life > 0 ? ", simulated, decaying" : " solution, simulated counter output");
  const std::string bg_description = "Background, blank vial";
  const auto head = [&](File& f, const std::string& path, const std::string& info) {
    f.line(fs::path(path).filename().string());
    std::string nucl = s.nuclide;
    nucl.resize(9, ' ');
    f.line(nucl + s.date);
    f.line(info + note);
    f.line(std::to_string(s.sources) + " " + std::to_string(s.points));
    f.line(join(m.mass_text));
    f.line(join(m.ufoc));
  };

  std::vector<std::string> manifest_runs;
  const auto name = [](const char* fmt, int a, int b, int c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return std::string(buf);
  };
  {
    File bgf(s.background_file);
    head(bgf, s.background_file, bg_description);
    bgf.line(fixed(s.bg_time, 6) + " " + std::to_string(s.bg_reps));
    for (int p = 0; p < s.points; ++p)
      for (int r = 0; r < s.bg_reps; ++r) {
        const std::string file = name("b_p%02d_r%02d.txt", p + 1, r + 1, 0);
        const double start = started;
        const RunCounts c = counter_file(dir / file, "blank vial", 0.0, EventKinds{}, s.bg_time);
        table_row(c, "background", 0, p + 1, r + 1, start, s.bg_time);
        bgf.line(record(c, s.bg_time));
        manifest_runs.push_back("  { file = \"" + file + "\", role = \"background\", point = " +
                                std::to_string(p + 1) + ", repetition = " + std::to_string(r + 1) + " },");
      }
    bgf.finish();
  }
  {
    File src(s.source_file);
    head(src, s.source_file, description);
    for (int i = 0; i < s.sources; ++i) {
      src.line(fixed(s.time, 6) + " " + std::to_string(s.reps));
      const double decays = s.activity * m.masses[static_cast<std::size_t>(i)];  // Bq (kBq/g = Bq/mg)
      for (int p = 0; p < s.points; ++p)
        for (int r = 0; r < s.reps; ++r) {
          const std::string file = name("s%02d_p%02d_r%02d.txt", i + 1, p + 1, r + 1);
          const double start = started;
          const RunCounts c = counter_file(dir / file, "source " + std::to_string(i + 1),
                                           decays * decaying(start, s.time), m.points[static_cast<std::size_t>(p)],
                                           s.time);
          table_row(c, "source", i + 1, p + 1, r + 1, start, s.time);
          src.line(record(c, s.time));
          manifest_runs.push_back("  { file = \"" + file + "\", role = \"source\", source = " +
                                  std::to_string(i + 1) + ", point = " + std::to_string(p + 1) +
                                  ", repetition = " + std::to_string(r + 1) + " },");
        }
    }
    src.finish();
  }

  // The decay correction of a decaying nuclide: to the reference time, with
  // the half-life of the simulation. A table comes after every key.
  const auto decay_keys = [&](File& f) {
    if (s.half_life <= 0) return;
    f.line("reference_time = " + zeplix::iso_utc(reference));
    f.line("");
    f.line("[half_life]");
    f.line("value = " + shortest(s.half_life));
    f.line("uncertainty = 0.0");
    f.line("unit = \"s\"");
  };
  const auto head_keys = [&](File& f) {
    f.line("nuclide = \"" + s.nuclide + "\"");
    f.line("date = \"" + s.date + "\"");
    f.line("description = \"" + description + "\"");
    f.line("background_description = \"" + bg_description + "\"");
    f.line("masses_mg = [" + [&] {
      std::string out;
      for (const auto& x : m.mass_text) out += (out.empty() ? "" : ", ") + x;
      return out;
    }() + "]");
    f.line("point_values = [" + [&] {
      std::string out;
      for (const auto& x : m.ufoc) out += (out.empty() ? "" : ", ") + x;
      return out;
    }() + "]");
  };
  if (s.table) {
    File t(dir / "table.csv");
    t.line("role,source,point,repetition,start_time,real_time,AB_cps,BC_cps,AC_cps,T_cps,D_cps");
    for (const std::string& row : table_rows) t.line(row);
    t.finish();
    File tm(dir / "table.toml");
    tm.line("# Import manifest of the same runs as a generic table (zeplix-generate --table).");
    head_keys(tm);
    tm.line("table = \"table.csv\"");
    decay_keys(tm);
    tm.finish();
  }

  File man(dir / "import.toml");
  man.line("# Import manifest of a simulated measurement (zeplix-generate --counter-dir).");
  head_keys(man);
  man.line("coincidence_window = " + std::to_string(s.window) + "  # " + shortest(s.window_ns[w]) + " ns");
  man.line("dead_time = " + std::to_string(s.dead_time) + "           # " + shortest(s.dead_time_ns[d]) + " ns");
  man.line("runs = [");
  for (const std::string& l : manifest_runs) man.line(l);
  man.line("]");
  decay_keys(man);
  man.finish();
}

}  // namespace zeplix::generator
