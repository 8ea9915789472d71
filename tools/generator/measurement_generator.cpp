// The counts of one repetition are drawn as four independent Poisson
// numbers, one per disjoint kind of event (A and B only, B and C only, A and
// C only, all three), so that every repetition obeys D = AB + BC + AC - 2T
// exactly, as a real coincidence unit does. Without noise the expected
// numbers are written as they are, with decimals.
#include "generator/measurement_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "decay/decay_model.hpp"
#include "decay/pennuc.hpp"
#include "detector/efficiency_model.hpp"
#include "driver/analyse.hpp"
#include "generator/line_file.hpp"
#include "input/library_entries.hpp"
#include "spectrum/evaluated.hpp"

namespace zeplix::generator {
namespace {

const NuclideEntry& library_nuclide(const LibraryEntries& lib, const std::string& name, const Settings& s) {
  for (const NuclideEntry& e : lib.nuclides)
    if (e.name == name) return e;
  throw std::runtime_error("no nuclide " + name + " in " + s.library);
}

QuenchingRule quenching_rule(const std::string& rule) {
  if (rule == "edge") return QuenchingRule::edge;
  if (rule == "centre") return QuenchingRule::centre;
  if (rule == "exact") return QuenchingRule::exact;
  throw std::runtime_error("no quenching rule " + rule);
}

// The model of the simulation: the nuclide's analytic spectrum, or the
// mixture's members each on its own grid, under the chosen quenching rule.
std::unique_ptr<const EfficiencyModel> simulation_model(const Settings& s) {
  const auto lib = read_library_entries(s.library);
  if (!lib) throw std::runtime_error("cannot open " + s.library);
  if (s.scintillator < 1 || s.scintillator > static_cast<int>(lib->scintillators.size()))
    throw std::runtime_error("no such scintillator");
  if (!s.decay_data.empty()) {
    if (!s.mixture.empty()) throw std::runtime_error("--decay-data and --mixture do not go together");
    const ScintillatorEntry& e = lib->scintillators[static_cast<std::size_t>(s.scintillator - 1)];
    decay::DecayModelOptions o;
    o.scintillator = Scintillator{e.RX, e.HX, e.ROX, e.ZAX, e.EJX};
    o.quenching = QuenchingChoice{nullptr, true, quenching_rule(s.quenching)};
    return decay::make_decay_model(decay::read_pennuc(s.decay_data), o);
  }
  const NuclideEntry& nuclide = library_nuclide(*lib, s.nuclide, s);
  const RunParameters p = run_parameters(nuclide, lib->scintillators[static_cast<std::size_t>(s.scintillator - 1)],
                                         QuenchingChoice{nullptr, true, quenching_rule(s.quenching)});
  SpectrumChoice choice;
  for (const std::string& item : s.mixture) {
    const std::size_t colon = item.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--mixture: NAME:WEIGHT was expected, found " + item);
    MixtureMember m = mixture_member(library_nuclide(*lib, item.substr(0, colon), s));
    m.weight = std::stod(item.substr(colon + 1));
    if (!(m.weight > 0) || !std::isfinite(m.weight)) throw std::runtime_error("--mixture: a weight above 0 was expected");
    choice.mixture.push_back(m);
  }
  if (!choice.mixture.empty() && choice.mixture.front().name != nuclide.name)
    throw std::runtime_error("--mixture: the first member must be the --nuclide");
  return run_model(p, spectrum_grid(p), choice.mixture.empty() ? nullptr : &choice);
}

std::string format_count(double v, bool integral) {
  char buf[64];
  if (integral) std::snprintf(buf, sizeof buf, "%.0f", v);
  else std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// The file's own name, as its first line gives it.
std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string head_line2(const Settings& s) {
  std::string nucl = s.nuclide;
  nucl.resize(9, ' ');
  return nucl + s.date;
}

}  // namespace

Model build_model(const Settings& s) {
  // The program's own model of the run: its analytic spectrum, and the
  // quenching table of the chosen kB.
  const auto at_kb = simulation_model(s)->at_kb(s.kb);

  Model m;
  // Figures of merit of the counting points: ETA0 falls geometrically from
  // eta_high to eta_low; the tubes differ by a few percent.
  m.points.resize(static_cast<std::size_t>(s.points));
  for (int p = 0; p < s.points; ++p) {
    const double f = s.points > 1 ? static_cast<double>(p) / (s.points - 1) : 0.0;
    const double eta0 = s.eta_high * std::pow(s.eta_low / s.eta_high, f);
    const double e1 = eta0 * 0.34, e2 = eta0 * 0.32, e3 = eta0 * 0.34;
    const Efficiencies e = at_kb->efficiencies(e1, e2, e3);
    // The probability that one tube fires at all: that of a pair whose other
    // tube is certain to fire wherever there is light (a figure of merit so
    // large that its zero term is 0 in every bin with light).
    constexpr double CERTAIN = 1e12;
    const double pa = at_kb->efficiencies(e1, CERTAIN, e3).CEAB;
    const double pb = at_kb->efficiencies(CERTAIN, e2, e3).CEAB;
    const double pc = at_kb->efficiencies(e1, CERTAIN, e3).CEBC;
    m.points[static_cast<std::size_t>(p)] = {e.CEAB - e.CET,
                                             e.CEBC - e.CET,
                                             e.CEAC - e.CET,
                                             e.CET,
                                             std::max(0.0, pa - e.CEAB - e.CEAC + e.CET),
                                             std::max(0.0, pb - e.CEAB - e.CEBC + e.CET),
                                             std::max(0.0, pc - e.CEBC - e.CEAC + e.CET)};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", eta0);
    m.ufoc.push_back(buf);
  }
  // Background of the counter: mostly triple coincidences of cosmic origin.
  m.background = {0.25 * s.bg_rate, 0.2 * s.bg_rate, 0.22 * s.bg_rate, s.bg_rate};
  for (int i = 0; i < s.sources; ++i) m.masses.push_back(s.mass_mg * (1.0 + 0.07 * i - 0.013 * i * i));
  for (double mass : m.masses) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", mass);
    m.mass_text.push_back(buf);
  }
  return m;
}

namespace {

// The records of a measurement file: the five counts of one repetition,
// drawn from one generator for the whole measurement in the order the
// records are written.
class Records {
 public:
  explicit Records(const Settings& s) : rng_(s.seed), noise_(s.noise) {}

  // The counts of the event kinds e over `scale` decays and of the
  // background b over `btime` s; t_above_ab writes T 5 % above AB.
  std::string record(const EventKinds& e, double scale, const EventKinds& b, double btime, bool t_above_ab = false) {
    const double ab = draw(e.ab * scale) + draw(b.ab * btime);
    const double bc = draw(e.bc * scale) + draw(b.bc * btime);
    const double ac = draw(e.ac * scale) + draw(b.ac * btime);
    const double t = draw(e.t * scale) + draw(b.t * btime);
    const double AB = ab + t, BC = bc + t, AC = ac + t, D = ab + bc + ac + t;
    const double T = t_above_ab ? std::round(AB * 1.05) : t;
    std::string line;
    for (double v : {AB, BC, AC, T, D}) line += " " + format_count(v, noise_);
    return line;
  }

 private:
  double draw(double mean) {
    if (!noise_ || mean <= 0) return mean;
    std::poisson_distribution<long long> d(mean);
    return static_cast<double>(d(rng_));
  }

  std::mt19937_64 rng_;
  bool noise_;
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& x : v) out += (out.empty() ? "" : " ") + x;
  return out;
}

// The masses as the files give them and each source's preparation factor:
// the model's, or with the weighing, the balance and the preparation drawn
// from a generator of their own.
struct WrittenMasses {
  std::vector<std::string> text;
  std::vector<double> preparation;
};

WrittenMasses written_masses(const Settings& s, const Model& model) {
  const std::vector<double>& masses = model.masses;
  WrittenMasses w{model.mass_text, std::vector<double>(masses.size(), 1.0)};
  if (s.mass_scatter > 0 || s.preparation_scatter > 0 || s.balance != 1) {
    std::mt19937_64 own(s.seed ^ 0x5eedULL);
    std::normal_distribution<double> z(0.0, 1.0);
    for (std::size_t i = 0; i < masses.size(); ++i) {
      char buf[32];
      const double written = masses[i] * s.balance * (1.0 + s.mass_scatter * z(own));
      std::snprintf(buf, sizeof buf, "%.4f", written);
      w.text[i] = buf;
      w.preparation[i] = 1.0 + s.preparation_scatter * z(own);
    }
  }
  return w;
}

// The background file: the first bg_points points (all with none).
void write_background_file(const Settings& s, const Model& model, const WrittenMasses& masses, Records& records) {
  const std::vector<std::string>& ufoc = model.ufoc;
  const EventKinds none{};
  LineFile w(s.background_file);
  w.line(base_name(s.background_file));
  w.line(head_line2(s));
  const int bg_points = s.bg_points > 0 ? std::min(s.bg_points, s.points) : s.points;
  w.line("Background, blank vial, " + std::to_string(bg_points) + " counting points");
  w.line(std::to_string(s.sources) + " " + std::to_string(bg_points));
  w.line(joined(masses.text));
  w.line(joined(std::vector<std::string>(ufoc.begin(), ufoc.begin() + bg_points)));
  w.line(format_count(s.bg_time, false) + " " + std::to_string(s.bg_reps));
  for (int p = 0; p < bg_points; ++p)
    for (int r = 0; r < s.bg_reps; ++r) w.line(records.record(none, 0.0, model.background, s.bg_time));
  w.finish();
}

// The source file, source by source; the background under the sources is
// the background file's times background_factor.
void write_source_file(const Settings& s, const Model& model, const WrittenMasses& masses, Records& records) {
  const EventKinds bg = model.background;
  const EventKinds bg_sources{bg.ab * s.background_factor, bg.bc * s.background_factor,
                              bg.ac * s.background_factor, bg.t * s.background_factor};
  LineFile w(s.source_file);
  w.line(base_name(s.source_file));
  w.line(head_line2(s));
  std::ostringstream info;
  info << s.nuclide << " solution, " << s.sources << " sources, " << s.points
       << " points (simulated: " << s.activity << " kBq/g, kB " << s.kb << " cm/MeV)";
  w.line(info.str());
  w.line(std::to_string(s.sources) + " " + std::to_string(s.points));
  w.line(joined(masses.text));
  w.line(joined(model.ufoc));
  for (int i = 0; i < s.sources; ++i) {
    w.line(format_count(s.time, false) + " " + std::to_string(s.reps));
    const double decays = s.activity * model.masses[static_cast<std::size_t>(i)] *
                          masses.preparation[static_cast<std::size_t>(i)] * s.time;
    for (int p = 0; p < s.points; ++p)
      for (int r = 0; r < s.reps; ++r)
        w.line(records.record(model.points[static_cast<std::size_t>(p)], decays, bg_sources, s.time,
                              p + 1 == s.t_above_ab));
  }
  w.finish();
}

}  // namespace

void write_measurement(const Settings& s) {
  const Model model = build_model(s);
  if (!s.counter_dir.empty()) {
    write_counter_measurement(s, model);
    return;
  }
  const WrittenMasses masses = written_masses(s, model);
  Records records(s);
  write_background_file(s, model, masses, records);
  write_source_file(s, model, masses, records);
}

}  // namespace zeplix::generator
