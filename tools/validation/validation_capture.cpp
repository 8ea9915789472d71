// The validation page's section on the decay data: the decay model of
// Fe-55 (electron capture, the vacancy cascade of manganese, X-rays
// absorbed in the cocktail) beside the stochastic peer and NUR, the part of
// each piece of the model in D, the electron-capture branches of F-18 and
// Cl-36 as changes of the activity, and a simulated Fe-55 measurement
// analysed by the batch command.
#include "validation/validation_capture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/command_line.hpp"
#include "decay/decay_model.hpp"
#include "decay/pennuc.hpp"
#include "validation/reference_data.hpp"

namespace zeplix::validation {

namespace {

// The cocktail of the peers' tables: Ultima Gold (a diisopropylnaphthalene
// cocktail) in a glass vial of radius 1.30 cm and height 1.88 cm, the
// library's second filling.
constexpr std::size_t PEER_FILLING = 1;
// Both comparisons skip a peer row below 0.1 or above 0.9 and keep a row exactly at either end.
// deviation_figure has the same two ends written into its x axis, so the range and the axis must
// be changed together.
constexpr double TDCR_LO = 0.1, TDCR_HI = 0.9;
// A vial so tall that no X-ray leaves through its top or bottom, cm.
constexpr float ENDLESS_CM = 1000.0f;

// One row of the stochastic peer: the free parameter L (photoelectrons per
// keV), D and T with their Monte Carlo standard uncertainties.
struct StochasticRow {
  // uD and uT are standard uncertainties in the same units as D and T, not relative ones;
  // compare_stochastic divides by D and T where it needs the relative form.
  double L = 0, D = 0, uD = 0, T = 0, uT = 0;
  double tdcr() const { return T / D; }
};

// Lines that do not start with seven numbers are passed over, which lets headings and blank lines
// stand in the file. The columns are taken in a fixed order: L, the single efficiency and its u, D
// and its u, T and its u.
std::vector<StochasticRow> read_stochastic(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<StochasticRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    StochasticRow r;
    // The single-tube columns are read just to step over them to D; nothing later uses their
    // values.
    double single = 0, u_single = 0;
    if (!(s >> r.L >> single >> u_single >> r.D >> r.uD >> r.T >> r.uT)) continue;
    rows.push_back(r);
  }
  // Since unreadable lines are dropped silently, this count is what catches a file whose layout
  // has changed: it would otherwise pass as a very short table.
  if (rows.size() < 50) throw std::runtime_error(path.string() + ": fewer than 50 rows");
  return rows;
}

using NurRow = PeerRow;

std::vector<NurRow> read_nur(const fs::path& path) { return read_peer_table(path, 1.0); }

decay::DecayScheme scheme_of(const Inputs& in, const std::string& nuclide) {
  return decay::read_pennuc(decay::pennuc_file(in.root / "data/decay/pennuc", nuclide));
}

// The common starting point of the models in this section: the geometry and density data of the
// peers' filling, with the other options at their defaults. It returns a fresh object, so a caller
// can change one option without touching another caller's model. A library with fewer than two
// fillings makes at() throw.
decay::DecayModelOptions options_of(const Inputs& in) {
  const Scintillator& s = in.library.scintillators.at(PEER_FILLING);
  decay::DecayModelOptions o;
  o.scintillator = zeplix::Scintillator{s.R, s.H, s.RO, s.ZA, s.EJ};
  return o;
}

// The two-tube coincidence of symmetric tubes at the detector figure of
// merit ETA0 (each tube ETA0 / 2): the double AB of the model at those two
// tubes.
double two_tube(double eta0, const ModelAtKb& M) {
  // The light of the whole counter is shared between two tubes here, so ETA0 = 1.2 per keV gives
  // 0.6 to each. The third argument completes the call; the result read is the AB pair.
  return M.efficiencies(eta0 / 2.0, eta0 / 2.0, eta0 / 2.0, EfficiencyParts::ratios).CEAB;
}

// ---------------------------------------------------------------------------
// Fe-55 against the stochastic peer.

struct StochasticComparison {
  std::string file;
  double kb = 0;
  // rows counts the peer rows inside the TDCR range, not the rows of the file, and is the
  // denominator of the means and percentages on the page.
  int rows = 0, within = 0;
  // Within 2 u_t: u with the TDCR's noise added, dD/dTDCR u(TDCR), u(TDCR)
  // from u(T) and u(D) as if independent (T and D come from the same
  // events: an upper bound).
  int within_tdcr = 0;
  // NUR's D (interpolated in TDCR) against the same rows: the two peers
  // against each other.
  int nur_within = 0;
  // Signed mean of (NUR - peer) / u, in the same unit as mean below, so that the two offsets can
  // be compared directly.
  double nur_mean = 0;
  // worst is the deviation of largest size with its sign kept, so -3.1 replaces +2.8; worst_tdcr
  // is the TDCR where it occurs.
  double mean = 0, worst = 0, worst_tdcr = 0;
  std::vector<std::array<double, 5>> shown;  // TDCR, peer D, u, ours, (ours - peer) / u
  // Holds the points alone; section_capture gives its copy a label, a colour and markers when it
  // draws the figure.
  plot::Series deviations;
};

// NUR's D at TDCR t, linear in TDCR between its two rows about t (the rows
// are 0.01 keV apart in FOM); NaN outside them.
double nur_at(const std::vector<NurRow>& rows, double t) {
  // The product is zero or negative when t lies between the two rows or on one of them, whether
  // the table rises or falls in TDCR. Equal neighbours are skipped because they would divide by
  // zero. With D 0.60 at TDCR 0.50 and 0.62 at 0.52, t = 0.51 gives 0.60 + 0.5 x 0.02 = 0.61.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const double a = rows[i].tdcr, b = rows[i + 1].tdcr;
    if ((a - t) * (b - t) <= 0 && a != b) return rows[i].dbl + (t - a) / (b - a) * (rows[i + 1].dbl - rows[i].dbl);
  }
  return std::nan("");
}

// Compares at equal TDCR, the quantity a counter measures: the peer's T/D goes into at_tdcr, which
// finds the light that gives our model the same ratio, and the D at that light is set against the
// peer's D. The peer's free parameter L takes no part. section_capture runs it twice per file,
// with the nominal vial and with the endless one.
StochasticComparison compare_stochastic(const Inputs& in, const decay::DecayScheme& fe, const std::string& file,
                                        double kb, const std::string& nur_file,
                                        const decay::DecayModelOptions& options) {
  StochasticComparison c;
  c.file = file;
  c.kb = kb;
  const auto model = decay::make_decay_model(fe, options);
  const auto M = model->at_kb(kb);
  const std::vector<StochasticRow> rows = read_stochastic(in.root / "data/peer-capture" / file);
  const std::vector<NurRow> nur = read_nur(in.root / "data/peer-capture" / nur_file);
  int k = 0;
  for (const StochasticRow& r : rows) {
    const double t = r.tdcr();
    if (t < TDCR_LO || t > TDCR_HI) continue;
    const double ours = at_tdcr(t, *M).CED;
    // In units of the peer's own standard uncertainty of D, so a value of 2 is the limit of the
    // count below.
    const double dev = (ours - r.D) / r.uD;
    ++c.rows;
    if (std::fabs(dev) <= 2.0) ++c.within;
    // A central difference: D is solved again 0.001 to either side of t. The model must therefore
    // reach a TDCR slightly beyond the row's own, up to 0.901 at the upper end of the range.
    const double h = 1e-3, slope = (at_tdcr(t + h, *M).CED - at_tdcr(t - h, *M).CED) / (2.0 * h);
    // The relative uncertainties of a quotient add in quadrature. T = 0.3 with u 0.0003 and D =
    // 0.6 with u 0.0006 give 0.5 x hypot(0.001, 0.001) = 0.00071. A slope of 0.8 turns that into
    // 0.00057 in D, and with u(D) the combined value is 0.00082, so the limit of 2 u widens from
    // 0.0012 to about 0.0016.
    const double u_tdcr = t * std::hypot(r.uT / r.T, r.uD / r.D);
    if (std::fabs(ours - r.D) <= 2.0 * std::hypot(r.uD, slope * u_tdcr)) ++c.within_tdcr;
    // A TDCR outside NUR's table makes n a NaN: it fails the count below and turns nur_mean into
    // NaN as well. The NUR table must therefore span the TDCR values of the peer rows that are
    // kept.
    const double n = (nur_at(nur, t) - r.D) / r.uD;
    if (std::fabs(n) <= 2.0) ++c.nur_within;
    c.nur_mean += n;
    c.mean += dev;
    if (std::fabs(dev) > std::fabs(c.worst)) c.worst = dev, c.worst_tdcr = t;
    c.deviations.points.push_back({t, dev, 0});
    // k advances for kept rows alone, since the range test comes before it: the table shows the
    // kept rows 0, 8, 16 and so on. The figure and the counts still use the rows in between.
    if (k++ % 8 == 0) c.shown.push_back({t, r.D, r.uD, ours, dev});
  }
  c.mean /= c.rows;
  c.nur_mean /= c.rows;
  return c;
}

// ---------------------------------------------------------------------------
// Fe-55 against NUR.

struct NurComparison {
  std::string file;
  double kb = 0;
  // Counts of rows whose difference from NUR is at most 1 % in size. NUR's tables are compared in
  // percent because no uncertainty is read from them here.
  int rows = 0, d_within = 0, two_within = 0;
  // Signed percentages; as in the stochastic comparison, the two worst values are chosen by size
  // and keep their sign.
  double d_mean = 0, d_worst = 0, two_mean = 0, two_worst = 0;
  std::vector<std::array<double, 6>> shown;  // TDCR, NUR D, ours, NUR two-tube, ours, ETA0
  plot::Series d_series, two_series;
};

// Like compare_stochastic, it matches the TDCR and not the figure of merit, then adds a second
// test that the match does not force: the two-tube efficiency at the light just found.
NurComparison compare_nur(const Inputs& in, const decay::DecayScheme& fe, const std::string& file, double kb) {
  NurComparison c;
  c.file = file;
  c.kb = kb;
  const auto M = decay::make_decay_model(fe, options_of(in))->at_kb(kb);
  int k = 0;
  for (const NurRow& r : read_nur(in.root / "data/peer-capture" / file)) {
    if (r.tdcr < TDCR_LO || r.tdcr > TDCR_HI) continue;
    // The solution carries ETA0 beside D. two_tube below must be given this ETA0, because the
    // point of the second comparison is that both counters see the same light.
    const Efficiencies e = at_tdcr(r.tdcr, *M);
    const double d = percent(e.CED, r.dbl), two = percent(two_tube(e.ETA0, *M), r.two);
    ++c.rows;
    if (std::fabs(d) <= 1.0) ++c.d_within;
    if (std::fabs(two) <= 1.0) ++c.two_within;
    c.d_mean += d;
    c.two_mean += two;
    if (std::fabs(d) > std::fabs(c.d_worst)) c.d_worst = d;
    if (std::fabs(two) > std::fabs(c.two_worst)) c.two_worst = two;
    c.d_series.points.push_back({r.tdcr, d, 0});
    c.two_series.points.push_back({r.tdcr, two, 0});
    if (k++ % 12 == 0) c.shown.push_back({r.tdcr, r.dbl, e.CED, r.two, two_tube(e.ETA0, *M), e.ETA0});
  }
  c.d_mean /= c.rows;
  c.two_mean /= c.rows;
  return c;
}

// ---------------------------------------------------------------------------
// The part of each piece of the model in D at a given TDCR.

struct Part {
  std::string name;
  decay::DecayModelOptions options;
  // Kept apart from the options because kB is given to at_kb, after the model is built from the
  // options.
  double kb = 0.010;
};

// The order of this list is a contract: section_capture stores the effects by position and its
// text picks them by number (1 capture ratios, 2 fluorescence yields, 3 oxygen, 4 endless vial, 5
// kB, 6 complete absorption). The nominal model must stay first, as the others are expressed
// relative to it. A new part belongs at the end unless those indices are changed too.
std::vector<Part> parts(const Inputs& in) {
  std::vector<Part> out;
  Part p{"the evaluated decay data and xraylib's atomic data (the nominal model)", options_of(in)};
  out.push_back(p);
  p.name = "capture ratios: P(K) moved by +1 standard uncertainty (the L and M captures take up the rest)";
  p.options.perturbation.capture_ratios = 1.0;
  out.push_back(p);
  // Starting again from options_of drops the previous change. Without it the shifts would pile up
  // and a row would no longer show the effect of one piece alone.
  p = Part{"fluorescence yields: omega_K times 1.03 and the L yields times 1.10 (+1 standard uncertainty)",
           options_of(in)};
  p.options.perturbation.fluorescence_yields = 1.0;
  out.push_back(p);
  p = Part{"X-ray absorption: the cocktail's oxygen doubled (O 0.132, C 0.770 by mass)", options_of(in)};
  // The elements are found by atomic number, 8 for oxygen and 6 for carbon. Carbon is lowered
  // along with the rise in oxygen because the fractions are shares of one mass; the other elements
  // keep theirs.
  for (decay::CocktailElement& e : p.options.cocktail.elements) {
    if (e.Z == 8) e.mass_fraction = 0.132;
    if (e.Z == 6) e.mass_fraction = 0.770;
  }
  out.push_back(p);
  p = Part{"X-ray escape through the side wall alone: the vial made endless (1000 cm tall, its radius kept)",
           options_of(in)};
  p.options.scintillator.H = ENDLESS_CM;
  out.push_back(p);
  p = Part{"kB 0.012 instead of 0.010 cm/MeV", options_of(in)};
  // A step of 0.002 cm/MeV from the default of 0.010; the page quotes the resulting effect as the
  // change over that step.
  p.kb = 0.012;
  out.push_back(p);
  p = Part{"X-ray absorption complete: a cocktail that absorbs every X-ray (half of it tin by mass, whose K "
           "edge is above the X-rays: the photoelectron takes the photon's whole energy), a bound",
           options_of(in)};
  // The halving must come before tin is added. Fractions that sum to 1 become 0.5, and tin's 0.5
  // restores the sum; in the other order tin would be halved too and the sum would be 0.75.
  for (decay::CocktailElement& e : p.options.cocktail.elements) e.mass_fraction *= 0.5;
  p.options.cocktail.elements.push_back({50, 0.5});
  out.push_back(p);
  p = Part{"X-ray absorption left out: every X-ray escapes the vial", options_of(in)};
  // A photon limit below every X-ray of manganese: all of them are left out
  // as escaping.
  p.options.photon_limit_keV = 0.001;
  // Goes with the lowered photon limit: branch_change sets the same value where it leaves photons
  // out and counts them as escaping.
  p.options.outside_fraction_limit = 0.999;
  out.push_back(p);
  return out;
}

// ---------------------------------------------------------------------------
// A branch as an activity change: the activity of the same measurement
// analysed with the branch and without it (the other branches renormalised)
// differs by eff(with) / eff(without) - 1 at the measured TDCR. At given
// figures of merit every efficiency of the decay is the branches' weighted
// sum, so the model without the capture branches is (all - p c) / (1 - p),
// c the model of the capture branches alone and p their probability: F-18
// without its capture is a pure positron emitter, which the decay model
// refuses (its annihilation photons).

decay::DecayScheme only(decay::DecayScheme s, decay::BranchKind kind) {
  // The scheme is a copy, so the caller's keeps its full list of branches. A daughter left with no
  // branch of this kind stays in the scheme with an empty list.
  for (decay::Daughter& d : s.daughters)
    d.branches.erase(std::remove_if(d.branches.begin(), d.branches.end(),
                                    [&](const decay::Branch& b) { return b.kind != kind; }),
                     d.branches.end());
  return s;
}

// Presents the mixture as an ordinary model at one kB, so at_tdcr and highest_tdcr can solve on it
// exactly as on a real one. That matters because the subtraction holds at equal figures of merit,
// not at equal TDCR: the TDCR has to be solved again after the branch is removed.
class WithoutBranch final : public ModelAtKb {
 public:
  // Takes ownership of both models. They must be made at the same kB and with the same options,
  // and p must be below 1, since the result is divided by 1 - p.
  WithoutBranch(std::unique_ptr<const ModelAtKb> all, std::unique_ptr<const ModelAtKb> branch, double p)
      : all_(std::move(all)), branch_(std::move(branch)), p_(p) {}
  zeplix::Efficiencies efficiencies(double e1, double e2, double e3, EfficiencyParts parts) const override {
    zeplix::Efficiencies a = all_->efficiencies(e1, e2, e3, parts);
    const zeplix::Efficiencies b = branch_->efficiencies(e1, e2, e3, parts);
    // The five coincidence efficiencies are unmixed one by one; the other members of a stay as the
    // full model returned them. With p = 0.02, 0.80 for the full model and 0.30 for capture alone,
    // the remaining branches have (0.80 - 0.02 x 0.30) / 0.98 = 0.810.
    for (auto [x, y] : {std::pair{&a.CEAB, b.CEAB}, {&a.CEBC, b.CEBC}, {&a.CEAC, b.CEAC}, {&a.CET, b.CET},
                        {&a.CED, b.CED}})
      *x = (*x - p_ * y) / (1.0 - p_);
    return a;
  }

 private:
  std::unique_ptr<const ModelAtKb> all_, branch_;
  double p_;
};

struct BranchChange {
  std::string nuclide;
  double capture = 0;  // probability per decay
  // The last number is D without the branch relative to D with it. The page prints it with its
  // sign reversed, because the activity moves against the efficiency.
  std::vector<std::array<double, 4>> rows;  // TDCR, D with, D without, activity change %
};

// Builds the full model and the capture-only model from one set of options, then solves both sides
// at the same TDCR. The full model has to accept the whole scheme, including F-18's positron
// branch, before anything can be subtracted from it.
BranchChange branch_change(const Inputs& in, const std::string& nuclide, double kb) {
  BranchChange c;
  c.nuclide = nuclide;
  const decay::DecayScheme s = scheme_of(in, nuclide);
  decay::DecayModelOptions o = options_of(in);
  // F-18's annihilation photons need photon transport: here they are left
  // out (counted as escaping).
  o.outside_fraction_limit = 0.999;
  const auto all = decay::make_decay_model(s, o);
  // Several capture branches may be present, so their probabilities are summed. The sum must be
  // complete before WithoutBranch is constructed below, since that copies the value.
  for (const decay::BranchSummary& b : all->branches())
    if (b.kind == decay::BranchKind::capture) c.capture += b.probability;
  const auto with_branch = all->at_kb(kb);
  // at_kb is called a second time because WithoutBranch owns the model it is given, while
  // with_branch is still needed for the other column.
  const WithoutBranch without_branch(all->at_kb(kb),
                                     decay::make_decay_model(only(s, decay::BranchKind::capture), o)->at_kb(kb),
                                     c.capture);
  for (double t : {0.5, 0.7, 0.8, 0.9}) {
    // A TDCR that either model cannot reach gives no row, so a nuclide may show fewer than four.
    // The negated form also skips the row if the limit is NaN.
    if (!(t < highest_tdcr(*with_branch)) || !(t < highest_tdcr(without_branch))) continue;
    const double a = at_tdcr(t, *with_branch).CED, b = at_tdcr(t, without_branch).CED;
    c.rows.push_back({t, a, b, percent(b, a)});
  }
  return c;
}

// ---------------------------------------------------------------------------
// The simulated Fe-55 measurement: examples/fe55's settings on fresh seeds,
// each analysed by the batch command at the simulated kB with the example's
// budget.

struct Recovered {
  unsigned seed = 0;
  // y and u are the combined activity and its standard uncertainty as the budget reports them;
  // expected is the simulated activity brought to the same footing by the decay factor.
  double y = 0, u = 0, expected = 0;
  // These stay at zero when the budget has no component of the matching name.
  double capture_row = 0, fluorescence_row = 0;  // u_i(y), kBq/g
};

// A round trip through files: the generator writes the sources and the background into dir, the
// batch command analyses them and writes a JSON budget, and the results are read back from that.
// The same entry point as a user's run is exercised, not an inner function. Any nonzero exit code
// becomes an exception with the command's error text.
Recovered simulated_fe55(const Inputs& in, const fs::path& dir, unsigned seed) {
  // One call simulates and analyses a whole measurement, so the loop over seeds can be stopped
  // between two of them.
  check_interrupt();
  fs::create_directories(dir);
  generator::Settings s;
  s.library = (in.root / "examples/DONNE.TAB").string();
  s.nuclide = "Fe-55";
  s.decay_data = (in.root / "data/decay/pennuc/Fe-55.PenNuc.txt").string();
  // Counted from one, so this is the filling that PEER_FILLING calls 1. It is repeated as text in
  // the command's arguments, and the two must agree or the data would be analysed in another vial
  // than the simulated one.
  s.scintillator = 2;
  s.activity = 200;
  // Must equal the --fixed-kb argument below. The test asks whether the activity is recovered at
  // the true kB, so a difference here would add a bias of its own.
  s.kb = 0.0105;
  s.eta_high = 3;
  s.eta_low = 0.5;
  s.time = 300;
  s.seed = seed;
  s.source_file = (dir / "SOURCES.DAT").string();
  s.background_file = (dir / "BACKGR.DAT").string();
  generator::write_measurement(s);
  const std::string json = (dir / "budget.json").string();
  const std::vector<std::string> args = {"zeplix7", "activity", "--library", s.library, "--decay-data", s.decay_data,
                                         "--scintillator", "2", "--background", s.background_file, "--sources",
                                         s.source_file, "--budget", (in.root / "examples/fe55/budget.toml").string(),
                                         "--fixed-kb", "0.0105", "--kb-uncertainty", "0.001", "--budget-json", json,
                                         "--threads", "1"};
  // argv borrows the characters of args, so args must stay alive and unchanged until the command
  // returns.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  if (run_command_line(static_cast<int>(argv.size()), argv.data(), out, err) != 0)
    throw std::runtime_error("the simulated Fe-55 measurement of seed " + std::to_string(seed) +
                             " was not analysed: " + err.str());
  const nlohmann::json b = nlohmann::json::parse(read_file(json));
  Recovered r;
  r.seed = seed;
  r.y = b["combined"]["activity"].get<double>();
  r.u = b["combined"]["standard_uncertainty"].get<double>();
  // The mean of the sources' decay factors with equal weights. Factors of 0.98, 0.99 and 1.00 give
  // 0.99, and the simulated 200 kBq/g becomes an expected 198 kBq/g.
  double F = 0;
  for (const auto& src : b["sources"]) F += src["decay_factor"].get<double>() / static_cast<double>(b["sources"].size());
  r.expected = s.activity * F;
  // The rows are found by their exact names in the budget, so renaming a component there has to be
  // followed here; the columns would otherwise print 0.000 without an error.
  for (const auto& c : b["components"]) {
    if (c["name"] == "decay data: capture ratios") r.capture_row = c["contribution"].get<double>();
    if (c["name"] == "decay data: fluorescence yields") r.fluorescence_row = c["contribution"].get<double>();
  }
  return r;
}

// The shared frame of the two Fe-55 figures, which differ in their y axis and the corner of the
// legend. The caller adds the series.
plot::Figure deviation_figure(const std::string& title, const std::string& y, double lo, double hi, double step,
                              plot::Corner legend) {
  plot::Figure f;
  f.title = title;
  f.x = {"TDCR (T/D)", 0.1, 0.9, false, plot::linear_ticks(0.1, 0.9, 0.1, 1)};
  f.y = {y, lo, hi, false, plot::linear_ticks(lo, hi, step, 1)};
  f.legend = legend;
  return f;
}

}  // namespace

// Runs the comparisons and writes the text in one pass, so later paragraphs quote numbers
// collected by earlier loops. The explanation after the table of parts needs the stochastic, NUR
// and part results, and the summary needs the totals of the whole section. Blocks can be moved
// only as far as these dependencies allow.
Section section_capture(const Inputs& in) {
  Section out;
  Page p;
  const decay::DecayScheme fe = scheme_of(in, "Fe-55");
  const Scintillator& filling = in.library.scintillators.at(PEER_FILLING);

  p.s("## 10. Electron capture: Fe-55 against two peers, and the capture branches of F-18 and Cl-36\n\n");
  p.f("The decay model (`src/decay/decay_model.hpp`) of a nuclide's evaluated decay data "
      "(`data/decay/pennuc/`, every branch) is what `zeplix7 activity --decay-data` analyses. For Fe-55 "
      "it is the capture from the K, L1, L2 and M shells of manganese (the evaluation's probabilities), "
      "the vacancy cascade of each capture with xraylib's binding energies, yields, line energies and "
      "rates, every pathway enumerated with its probability, each X-ray absorbed in the cocktail with the "
      "probability of the vial's photoelectric attenuation or escaping, each electron quenched by Birks' "
      "law on its own and the Poisson statistics of the three tubes on the pathway's summed light. It is "
      "taken here in the library's filling %zu (%s: radius %.2f cm, height %.2f cm, the vial of both peers' "
      "tables), with symmetric tubes; the D efficiency is computed at exactly each peer row's TDCR (ETA0 "
      "found by Brent's method on CET/CED), over the rows of TDCR %.1f to %.1f.\n\n",
      PEER_FILLING + 1, filling.name.c_str(), static_cast<double>(filling.R), static_cast<double>(filling.H), TDCR_LO,
      TDCR_HI);

  // The stochastic peer.
  p.s("### Against the stochastic peer\n\n");
  p.s("The reference is the stochastic model of TDCRPy (BIPM): sampled decays, atomic relaxation and "
      "photon interactions, its D and T with their Monte Carlo standard uncertainties, in "
      "`data/peer-capture/result_A_Fe-55_*.txt` (`data/peer-capture/README.md`; the `_10_0` file is a "
      "second run at kB 0.010 cm/MeV). The deviation is (ours - peer) / u, u the peer's standard "
      "uncertainty of D; the peer's TDCR carries Monte Carlo noise too (T and D come from the same events "
      "and their covariance is not given), which u does not include.\n\n");
  // The order of the files matters afterwards: it fixes the colours in the figure and the st[0] to
  // st[2] used in the text.
  std::vector<StochasticComparison> st;
  for (const auto& [file, kb, nur_file] : std::vector<std::tuple<std::string, double, std::string>>{
           {"result_A_Fe-55_10.txt", 0.010, "Fe-55_1_10.TAB"},
           {"result_A_Fe-55_10_0.txt", 0.010, "Fe-55_1_10.TAB"},
           {"result_A_Fe-55_15.txt", 0.015, "Fe-55_1_15.TAB"}})
    st.push_back(compare_stochastic(in, fe, file, kb, nur_file, options_of(in)));
  p.s("Beside ours, NUR's D (its table at the same kB, interpolated linearly in TDCR) against the same rows: "
      "the two peers against each other. u_t adds to u the TDCR's noise through the slope of D, dD/dTDCR "
      "u(TDCR), with u(TDCR) from u(T) and u(D) taken as independent (an upper bound: T and D come from the "
      "same events).\n\n"
      "| peer file | kB, cm/MeV | rows, TDCR 0.1-0.9 | ours within 2 u | ours within 2 u_t | mean (ours - peer) / u "
      "| largest, at TDCR | NUR within 2 u | mean (NUR - peer) / u |\n|---|---|---|---|---|---|---|---|---|\n");
  // Totals over the three files, kept for the summary line at the end.
  int rows = 0, within = 0;
  for (const StochasticComparison& c : st) {
    p.f("| `%s` | %.3f | %d | %d (%.0f %%) | %d (%.0f %%) | %+.2f | %+.2f at %.3f | %d (%.0f %%) | %+.2f |\n",
        c.file.c_str(), c.kb, c.rows, c.within, 100.0 * c.within / c.rows, c.within_tdcr,
        100.0 * c.within_tdcr / c.rows, c.mean, c.worst, c.worst_tdcr, c.nur_within, 100.0 * c.nur_within / c.rows,
        c.nur_mean);
    rows += c.rows;
    within += c.within;
  }
  p.s("\nThe deviations, every eighth row:\n\n| peer file | TDCR | peer D | u | ours | (ours - peer) / u |\n"
      "|---|---|---|---|---|---|\n");
  for (const StochasticComparison& c : st)
    for (const auto& r : c.shown)
      p.f("| `%s` | %.4f | %.5f | %.5f | %.5f | %+.2f |\n", c.file.c_str(), r[0], r[1], r[2], r[3], r[4]);
  p.s("\n![Fe-55, D against the stochastic peer](validation/capture_stochastic.svg)\n\n");
  // The trailing underscore keeps the name apart from fs, the filesystem namespace used in this
  // code.
  plot::Figure fs_ = deviation_figure("Fe-55: D at the peer's TDCR, (ours - peer) / u", "(ours - peer) / u", -6, 6, 2,
                                     plot::Corner::TopRight);
  for (std::size_t i = 0; i < st.size(); ++i) {
    plot::Series s = st[i].deviations;
    s.label = st[i].file;
    s.colour = kColours[i];
    s.line = false;
    s.markers = true;
    fs_.series.push_back(s);
  }
  // Two unlabelled grey dashed lines mark the limits of 2 u, the same limit that the counts use.
  for (double y : {-2.0, 2.0}) fs_.series.push_back({"", "#888888", true, true, false, {{0.1, y, 0}, {0.9, y, 0}}});
  out.plot("capture_stochastic.svg", fs_);

  // NUR.
  p.s("### Against NUR\n\n");
  p.s("The reference is the tables of NUR (`data/peer-capture/Fe-55_1_10.TAB` and `Fe-55_1_15.TAB`, kB "
      "0.010 and 0.015 cm/MeV): its three-tube T and D and its two-tube efficiency at each figure of merit, "
      "in the same vial of Ultima Gold. Ours is D at NUR's TDCR, and the two-tube coincidence at the same "
      "light (two tubes at ETA0 / 2 each, ETA0 the three-tube counter's at that TDCR), in percent of "
      "NUR's.\n\n");
  // Element 0 is kB 0.010 and element 1 is kB 0.015; the explanation and the summary rely on that
  // order.
  std::vector<NurComparison> nur;
  for (const auto& [file, kb] :
       std::vector<std::pair<std::string, double>>{{"Fe-55_1_10.TAB", 0.010}, {"Fe-55_1_15.TAB", 0.015}})
    nur.push_back(compare_nur(in, fe, file, kb));
  p.s("| NUR table | kB, cm/MeV | rows | D within 1 % | D: mean, largest % | two-tube within 1 % | two-tube: mean, "
      "largest % |\n|---|---|---|---|---|---|---|\n");
  for (const NurComparison& c : nur)
    p.f("| `%s` | %.3f | %d | %d | %+.2f, %+.2f | %d | %+.2f, %+.2f |\n", c.file.c_str(), c.kb, c.rows, c.d_within,
        c.d_mean, c.d_worst, c.two_within, c.two_mean, c.two_worst);
  p.s("\n| NUR table | TDCR | NUR D | ours | NUR two-tube | ours | ETA0, /keV |\n|---|---|---|---|---|---|---|\n");
  for (const NurComparison& c : nur)
    for (const auto& r : c.shown)
      p.f("| `%s` | %.4f | %.5f | %.5f | %.5f | %.5f | %.3f |\n", c.file.c_str(), r[0], r[1], r[2], r[3], r[4], r[5]);
  p.s("\n![Fe-55 against NUR](validation/capture_nur.svg)\n\n");
  plot::Figure fn = deviation_figure("Fe-55 against NUR, ours - NUR (%)", "ours - NUR, %", -2, 1, 0.5, plot::Corner::BottomRight);
  for (std::size_t i = 0; i < nur.size(); ++i) {
    plot::Series d = nur[i].d_series, t = nur[i].two_series;
    d.label = "D, " + nur[i].file;
    t.label = "two-tube, " + nur[i].file;
    // The D and two-tube curves of one table share a colour, and the dashes tell them apart.
    d.colour = t.colour = kColours[i];
    t.dashed = true;
    fn.series.push_back(d);
    fn.series.push_back(t);
  }
  out.plot("capture_nur.svg", fn);

  // The parts of the model.
  p.s("### The part of each piece of the model in D\n\n");
  p.s("D of Fe-55 at kB 0.010 cm/MeV at three TDCR values with one piece changed at a time, in percent of "
      "the nominal model's D at the same TDCR (which is what an activity changes by, with the sign "
      "reversed):\n\n| model | D at TDCR 0.3 | 0.5 | 0.7 |\n|---|---|---|---|\n");
  std::vector<double> nominal;
  std::vector<double> effect;  // percent at TDCR 0.5, by part
  for (const Part& part : parts(in)) {
    const auto M = decay::make_decay_model(fe, part.options)->at_kb(part.kb);
    p.f("| %s |", part.name.c_str());
    int i = 0;
    for (double t : {0.3, 0.5, 0.7}) {
      const double d = at_tdcr(t, *M).CED;
      // True during the first part alone: its three values of D fill nominal and are printed as
      // they are. From the second part on, the vector is full and the cells show percentages of
      // it.
      if (nominal.size() < 3) {
        nominal.push_back(d);
        p.f(" %.5f |", d);
      } else {
        p.f(" %+.3f %% |", percent(d, nominal[static_cast<std::size_t>(i)]));
      }
      // Index 1 is TDCR 0.5. During the first part nominal holds two values at this point, so the
      // nominal model stores 0 and the position in effect stays equal to the position in parts.
      if (i == 1) effect.push_back(nominal.size() < 3 ? 0.0 : percent(d, nominal[1]));
      ++i;
    }
    p.s("\n");
  }
  {
    const auto model = decay::make_decay_model(fe, options_of(in));
    p.s("\nThe X-rays followed and the probability that each is absorbed in the vial:");
    for (const decay::PhotonAbsorption& a : model->photons()) p.f(" %.3f keV %.3f;", a.energy_keV, a.absorbed);
    p.s("\n\n");
  }
  // The starting values are reversed on purpose, so that the first X-ray above 1 keV replaces
  // both. Absorbed fractions of 0.90 and 0.93 would give escapes from 0.07 to 0.10, printed as 7.0
  // to 10.0 %.
  double escape_lo = 1, escape_hi = 0;  // of the X-rays above 1 keV (the K X-rays)
  // The model held while its photons are read (a range over a temporary's
  // member would outlive the temporary).
  const auto fe_model = decay::make_decay_model(fe, options_of(in));
  for (const decay::PhotonAbsorption& a : fe_model->photons())
    if (a.energy_keV > 1.0) escape_lo = std::fmin(escape_lo, 1 - a.absorbed), escape_hi = std::fmax(escape_hi, 1 - a.absorbed);
  // The numbers are computed but the sentences around them are fixed, including which model lies
  // below and what explains it. After a change of the model or the peer data the wording must be
  // read again beside the new figures. The offset is the two NUR means averaged with the sign
  // turned: -1.0 and -1.2 % would read as 1.1 % below.
  p.f("Why the stochastic peer's rows are not within 2 u: the two peers agree with each other (NUR within 2 u "
      "of the stochastic peer on %d of %d rows), and ours is below both by about %.1f %% of D (against NUR: "
      "%+.2f %% and %+.2f %% on average at kB 0.010 and 0.015), a difference that hardly depends on TDCR "
      "or kB. The decay data's uncertainties move D by %+.2f %% (the capture ratios) and %+.2f %% (the "
      "fluorescence yields) per standard uncertainty, and kB by %+.2f %% over 0.002 cm/MeV. The X-rays' "
      "absorption in the vial is the piece that can: %.1f to %.1f %% of the K X-rays escape in our vial and "
      "cocktail, and absorbing all of them raises D by %.1f %%; doubling the cocktail's oxygen raises it by "
      "%.2f %%. The program's uncertainty budget of a "
      "--decay-data run holds the decay data's rows, not this one: a laboratory's budget should carry the "
      "uncertainty of the X-ray absorption of its own vial as a component of its own.\n\n",
      st[0].nur_within + st[1].nur_within + st[2].nur_within, st[0].rows + st[1].rows + st[2].rows,
      -0.5 * (nur[0].d_mean + nur[1].d_mean), nur[0].d_mean, nur[1].d_mean, effect[1], effect[2], effect[5],
      100 * escape_lo, 100 * escape_hi, effect[6], effect[3]);
  // The peers' escape, through the side wall alone, on the stochastic rows.
  decay::DecayModelOptions endless = options_of(in);
  endless.scintillator.H = ENDLESS_CM;
  // The list below repeats the three files, kB values and NUR tables of the first comparison. They
  // must stay the same, since the summary sets side_within beside within as the effect of the
  // escape alone.
  int side_rows = 0, side_within = 0;
  for (const auto& [file, kb, nur_file] : std::vector<std::tuple<std::string, double, std::string>>{
           {"result_A_Fe-55_10.txt", 0.010, "Fe-55_1_10.TAB"},
           {"result_A_Fe-55_10_0.txt", 0.010, "Fe-55_1_10.TAB"},
           {"result_A_Fe-55_15.txt", 0.015, "Fe-55_1_15.TAB"}}) {
    const StochasticComparison c = compare_stochastic(in, fe, file, kb, nur_file, endless);
    side_rows += c.rows;
    side_within += c.within;
  }
  // effect[4] is the endless vial's change of D at TDCR 0.5 and kB 0.010, while the row counts
  // come from the full TDCR range at both kB values.
  p.f("The cause, measured: as if the X-rays left the cocktail through the vial's side wall alone (the same "
      "vial made endless, its radius kept), D rises by %+.2f %%, about the peers' offset; with that escape our "
      "D is within 2 u of the stochastic peer on %d of %d rows (%.0f %%). The peers' photon transport lets the "
      "X-rays out through the side wall only; ours follows the vial's cylinder of the library entry's radius "
      "and height, top and bottom included.\n\n",
      effect[4], side_within, side_rows, 100.0 * side_within / side_rows);

  // F-18 and Cl-36.
  p.s("### The capture branches of F-18 and Cl-36 as changes of the activity\n\n");
  p.s("The library's F-18 is a pure positron emitter (and an entry of Cl-36 would be a pure beta-minus "
      "emitter); the evaluated decay data give F-18 a capture branch and Cl-36 one of capture to sulphur. Below, D of the decay "
      "model with every branch and without the capture branches (the others renormalised), at kB 0.010 "
      "cm/MeV, and the change of the activity of a measurement at that TDCR that leaving the branch out "
      "makes (D with / D without - 1, reversed: a higher D gives a lower activity). F-18's annihilation "
      "photons need photon transport, which the model does not do: here they are left out in both models "
      "(counted as escaping), and a run refuses F-18 by name.\n\n"
      "| nuclide | capture per decay | TDCR | D with the branch | D without | activity without the branch |\n"
      "|---|---|---|---|---|---|\n");
  std::vector<BranchChange> changes;
  for (const char* n : {"F-18", "Cl-36"}) changes.push_back(branch_change(in, n, 0.010));
  // The sign is turned when printing: if D without the branch is 2 % above D with it, the stored
  // +2 appears as -2 % of activity.
  for (const BranchChange& c : changes)
    for (const auto& r : c.rows)
      p.f("| %s | %.4f | %.1f | %.5f | %.5f | %+.3f %% |\n", c.nuclide.c_str(), c.capture, r[0], r[1], r[2], -r[3]);
  p.s("\n");

  // The simulated measurement.
  p.s("### A simulated Fe-55 measurement analysed end to end\n\n");
  p.s("`examples/fe55/` is an Fe-55 solution simulated by the generator with the decay model (200 kBq/g, kB "
      "0.0105 cm/MeV, three sources of six points, ETA0 from 3 to 0.5 per keV, 3 x 300 s per point; its "
      "README gives the command). Fe-55's efficiency at a given TDCR hardly depends on kB, so the activity "
      "line is flat at every trial kB and the kB of zero slope is not determined by the data; the "
      "measurement is analysed at the simulated kB with 0.001 cm/MeV of uncertainty "
      "(`--fixed-kb 0.0105 --kb-uncertainty 0.001`) and the example's budget, which holds the decay data's "
      "rows. Below, the same settings on ten seeds that no test uses:\n\n"
      "| seed | activity, kBq/g | u | simulated x decay factor | (found - simulated) / u | u(capture ratios) | "
      "u(fluorescence yields) |\n|---|---|---|---|---|---|---|\n");
  int recovered = 0;
  const int seeds = 10;
  for (int k = 1; k <= seeds; ++k) {
    // The seeds run from 3001 to 3010. A directory of its own for each keeps one run's sources,
    // background and budget from overwriting another's.
    const Recovered r = simulated_fe55(in, in.scratch / ("fe55-" + std::to_string(k)), 3000u + static_cast<unsigned>(k));
    // Measured in the budget's own combined uncertainty, so the count tests the size of u as well
    // as the activity.
    const double z = (r.y - r.expected) / r.u;
    if (std::fabs(z) <= 2.0) ++recovered;
    p.f("| %u | %.3f | %.3f | %.3f | %+.2f | %.3f | %.3f |\n", r.seed, r.y, r.u, r.expected, z, r.capture_row,
        r.fluorescence_row);
  }
  p.f("\n%d of %d within 2 u.\n\n", recovered, seeds);

  // The first two entries rest on peers outside this program. The last is marked kSelf because the
  // same decay model both made the data and analysed them: it shows that the chain is consistent,
  // not that the model is right.
  out.summary.push_back({"Fe-55 D at the stochastic peer's TDCR, kB 0.010 and 0.015, TDCR 0.1-0.9", kIndependent,
                         "TDCRPy's stochastic model (Monte Carlo u)",
                         formatted("%d of %d rows (%.0f %%) within 2 u; %d (%.0f %%) with the X-rays escaping through "
                                   "the side wall alone, as the peers let them",
                                   within, rows, 100.0 * within / rows, side_within, 100.0 * side_within / side_rows)});
  out.summary.push_back(
      {"Fe-55 D and two-tube efficiency at NUR's TDCR, kB 0.010 and 0.015", kIndependent, "NUR's tables",
       formatted("D: mean %+.2f %% and %+.2f %%; two-tube: mean %+.2f %% and %+.2f %%", nur[0].d_mean,
                 nur[1].d_mean, nur[0].two_mean, nur[1].two_mean)});
  out.summary.push_back({"Simulated Fe-55 measurement, the decay data in the budget", kSelf,
                         "the known activity of the program's own decay model",
                         formatted("%d of %d seeds within 2 u", recovered, seeds)});
  // Taken last, since the page text is complete only after the final table has been written.
  out.markdown = p.text();
  return out;
}

}  // namespace zeplix::validation
