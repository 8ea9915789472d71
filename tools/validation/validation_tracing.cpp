// The validation page's section on two-tube counters: the tracing curves of
// C-14 and Ni-63 against H-3 beside the peer tables of NUR, with the peer's
// inputs, the causes of the differences measured one by one, and the
// relation of the two-tube to the three-tube efficiency of H-3 beside EFFY
// and NUR.
#include "validation/validation_tracing.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "detector/two_tube.hpp"
#include "driver/run_inputs.hpp"
#include "input/library_entries.hpp"
#include "spectrum/evaluated.hpp"
#include "validation/reference_data.hpp"

namespace zeplix::validation {

namespace {

// The peer's curve of the nuclide's two-tube efficiency against H-3's at
// the same FOM, interpolated linearly at a tracer efficiency.
double peer_at(const std::vector<PeerRow>& tracer, const std::vector<PeerRow>& nuclide, double e) {
  // The tracer's efficiency falls as FOM rises; the rows share their FOMs.
  for (std::size_t i = 0; i + 1 < tracer.size() && i + 1 < nuclide.size(); ++i) {
    const double a = tracer[i].two, b = tracer[i + 1].two;
    // The product is zero or negative when e lies between a and b, ends included, whichever of the
    // two is larger, and a != b keeps the division below from being by zero. With a = 0.50, b =
    // 0.40 and e = 0.43 the product is 0.07 times -0.03, and t = -0.07 / -0.10 = 0.7.
    if ((a - e) * (b - e) <= 0 && a != b) {
      const double t = (e - a) / (b - a);
      // The t found on the tracer's rows is applied to the same two rows of the nuclide, so row i
      // must mean the same FOM in both tables. A row missing from one of them would pair
      // efficiencies at different light without any error.
      return nuclide[i].two + t * (nuclide[i + 1].two - nuclide[i].two);
    }
  }
  // There is no extrapolation: an efficiency beyond the rows, or a table with fewer than two of
  // them, ends here.
  throw std::runtime_error("tracer efficiency " + std::to_string(e) + " outside the peer table");
}

// The physics of one variant of the comparison.
struct Variant {
  // Variants are written as positional brace lists, so the order of the fields matters: exchanging
  // the two bools would still compile, but would swap the choice of spectra with the wall effect.
  std::string name;
  bool evaluated = false;            // the evaluated spectra of data/betashape/
  bool wall_effect = true;
  std::shared_ptr<const StoppingTable> stopping = nullptr;
  // In cm/MeV; passed to both the two-tube and the three-tube models.
  double kb = 0.010;
};

// The models of one variant, all at its kB. Both H-3 models are built from the same spectrum,
// scintillator and quenching, which is what lets an ETA0 found with one be used in the other.
struct Models {
  std::unique_ptr<const TwoTubeAtKb> tracer, c14, ni63;
  std::unique_ptr<const ModelAtKb> tracer3;  // the three-tube model of H-3
};

// Builds the four models of a variant. For each nuclide it takes the library entry, turns it into
// run parameters, tabulates the spectrum and fixes the kB; H-3 gets a three-tube model as well. A
// missing nuclide or an empty scintillator list throws.
Models models(const fs::path& root, const LibraryEntries& lib, const Variant& v) {
  const std::map<std::string, std::string> files = {{"H-3", "H3.bs"}, {"C-14", "C14.bs"}, {"Ni-63", "Ni63.bs"}};
  QuenchingChoice q;
  q.wall_effect = v.wall_effect;
  q.stopping = v.stopping;
  const auto make = [&](const std::string& name) {
    // Points into lib.nuclides, so no copy is made. The search does not stop at the first match:
    // with duplicate names the last entry is used.
    const NuclideEntry* n = nullptr;
    for (const NuclideEntry& e : lib.nuclides)
      if (e.name == name) n = &e;
    if (!n) throw std::runtime_error("the peer library has no " + name);
    const RunParameters p = run_parameters(*n, lib.scintillators.at(0), q);
    SpectrumChoice choice;
    // The table is read only for the evaluated variants; otherwise the grid gets a null choice and
    // the spectrum is the analytic one. A nuclide added to the loop below also needs its file name
    // in the map, or at() throws.
    if (v.evaluated) choice.table = read_spectrum_file((root / "data/betashape" / files.at(name)).string());
    const SpectrumGrid g = spectrum_grid(p, v.evaluated ? &choice : nullptr);
    return std::make_pair(p, g);
  };
  Models m;
  for (const char* name : {"H-3", "C-14", "Ni-63"}) {
    const auto [p, g] = make(name);
    const zeplix::Scintillator s{p.R, p.H, p.RO, p.ZA, p.EJ};
    auto two = TwoTubeModel(p.NCAN, g.EB, g.SPEB, s, p.quenching).two_tube_at_kb(v.kb);
    // The name is a char pointer; comparing it as a std::string compares the text, where == on two
    // pointers would compare addresses.
    if (std::string(name) == "H-3") {
      m.tracer = std::move(two);
      m.tracer3 = BirksPoissonModel(p.NCAN, g.EB, g.SPEB, s, p.quenching).at_kb(v.kb);
    } else if (std::string(name) == "C-14") {
      m.c14 = std::move(two);
    } else {
      m.ni63 = std::move(two);
    }
  }
  return m;
}

// The program's nuclide efficiency at the ETA0 where its tracer efficiency
// is e.
double ours_at(const Models& m, const TwoTubeAtKb& nuclide, double e) {
  // Inverts the tracer's curve to get ETA0, then reads the nuclide's curve at that ETA0. The
  // figure of merit thus drops out, and the result can be set beside peer_at() at the same e.
  const std::optional<double> eta = m.tracer->figure_of_merit(e);
  if (!eta) throw std::runtime_error("tracer efficiency out of the model's reach");
  return nuclide.symmetric(*eta);
}

// Parallel vectors: index i is the same H-3 efficiency in all five.
struct Deviations {
  std::vector<double> e, peer_c14, ours_c14, peer_ni, ours_ni;
  double max_c14 = 0, max_ni = 0;  // largest |deviation|, %
};

Deviations compare(const Models& m, const std::vector<PeerRow>& h3, const std::vector<PeerRow>& c14,
                   const std::vector<PeerRow>& ni, double step) {
  Deviations d;
  // The step is added repeatedly, so rounding can carry the last value just past 0.55; the 1e-9
  // keeps that point. A step of 0.05 gives eight points, 0.20 to 0.55.
  for (double e = 0.20; e <= 0.55 + 1e-9; e += step) {
    d.e.push_back(e);
    d.peer_c14.push_back(peer_at(h3, c14, e));
    d.ours_c14.push_back(ours_at(m, *m.c14, e));
    d.peer_ni.push_back(peer_at(h3, ni, e));
    d.ours_ni.push_back(ours_at(m, *m.ni63, e));
    // The sign is dropped here, so the maximum tells the size of the worst deviation but not its
    // direction; above() looks at the direction for Ni-63.
    d.max_c14 = std::max(d.max_c14, std::fabs(percent(d.ours_c14.back(), d.peer_c14.back())));
    d.max_ni = std::max(d.max_ni, std::fabs(percent(d.ours_ni.back(), d.peer_ni.back())));
  }
  return d;
}

// The two-tube efficiency of H-3 at the light where its three-tube D
// efficiency is the peer's: the program's against the peer's, in %.
struct Relation {
  // Holds only the rows that passed the filter on D, so an index here is not a row number of the
  // peer's table.
  std::vector<double> d, peer, ours;
  double max = 0;
};
Relation relation(const Models& m, const std::vector<PeerRow>& rows, double lo, double hi) {
  Relation r;
  for (const PeerRow& row : rows) {
    // Both limits are included. If no row passes, the vectors stay empty and max stays 0.
    if (row.dbl < lo || row.dbl > hi) continue;
    const auto f = [&](double x) { return symmetric(std::exp(x), *m.tracer3).CED - row.dbl; };
    // The search runs in ln ETA0, from 0.001 to 1000. The ends are not tested for a change of
    // sign: the wanted D has to be reached within this range, otherwise the bisection closes on
    // one of its ends.
    double a = std::log(1e-3), b = std::log(1e3);
    for (int i = 0; i < 200; ++i) {  // bisection: D rises with ETA0
      // The conditional below picks the variable to overwrite: a if D at c is still too low,
      // otherwise b, so the solution stays enclosed. The first c is 0, that is ETA0 = 1; if D is
      // too low there, the next trial is the geometric mean of 1 and 1000, about 31.6.
      const double c = 0.5 * (a + b);
      (f(c) < 0 ? a : b) = c;
    }
    const double eta = std::exp(0.5 * (a + b));
    r.d.push_back(row.dbl);
    r.peer.push_back(row.two);
    // The two-tube efficiency is taken at the ETA0 solved with the three-tube model, so both
    // describe the same light.
    r.ours.push_back(m.tracer->symmetric(eta));
    r.max = std::max(r.max, std::fabs(percent(r.ours.back(), r.peer.back())));
  }
  return r;
}

// Colour tells the nuclide and the series flags tell the program from NUR. The axes are fixed and
// do not follow the data.
plot::Figure tracing_figure(const Deviations& d) {
  plot::Figure f;
  f.title = "Tracing curves against H-3, two-tube counter, kB 0.010 cm/MeV";
  f.x = {"two-tube efficiency of H-3", 0.15, 0.6, false, plot::linear_ticks(0.2, 0.6, 0.1, 1)};
  f.y = {"two-tube efficiency of the nuclide", 0.6, 1.0, false, plot::linear_ticks(0.6, 1.0, 0.1, 1)};
  plot::Series a{"C-14, this program", kColours[0], true, false, false, {}};
  plot::Series b{"C-14, NUR", kColours[0], false, false, true, {}};
  plot::Series c{"Ni-63, this program", kColours[1], true, false, false, {}};
  plot::Series e{"Ni-63, NUR", kColours[1], false, false, true, {}};
  for (std::size_t i = 0; i < d.e.size(); ++i) {
    a.points.push_back({d.e[i], d.ours_c14[i], 0});
    b.points.push_back({d.e[i], d.peer_c14[i], 0});
    c.points.push_back({d.e[i], d.ours_ni[i], 0});
    e.points.push_back({d.e[i], d.peer_ni[i], 0});
  }
  f.series = {a, b, c, e};
  f.legend = plot::Corner::BottomRight;
  return f;
}

plot::Figure deviation_figure(const Deviations& d) {
  plot::Figure f;
  f.title = "Tracing curves: this program minus NUR, at equal H-3 efficiency";
  // Starting both at 0 keeps the line of zero deviation inside the plot even if all deviations
  // have one sign.
  double lo = 0, hi = 0;
  for (std::size_t i = 0; i < d.e.size(); ++i) {
    lo = std::min({lo, percent(d.ours_c14[i], d.peer_c14[i]), percent(d.ours_ni[i], d.peer_ni[i])});
    hi = std::max({hi, percent(d.ours_c14[i], d.peer_c14[i]), percent(d.ours_ni[i], d.peer_ni[i])});
  }
  // Rounds outwards to a multiple of 0.5 with at least 0.5 to spare, so the ticks fall on the
  // ends: -0.3 gives floor(-1.6) / 2 = -1.0, and a hi of 0.8 gives ceil(2.6) / 2 = 1.5. If all
  // deviations are 0 the axis still runs from -0.5 to 0.5.
  lo = std::floor(lo * 2 - 1) / 2;
  hi = std::ceil(hi * 2 + 1) / 2;
  f.x = {"two-tube efficiency of H-3", 0.15, 0.6, false, plot::linear_ticks(0.2, 0.6, 0.1, 1)};
  f.y = {"deviation, %", lo, hi, false, plot::linear_ticks(lo, hi, 0.5, 1)};
  plot::Series a{"C-14", kColours[0], true, false, true, {}};
  plot::Series c{"Ni-63", kColours[1], true, false, true, {}};
  for (std::size_t i = 0; i < d.e.size(); ++i) {
    a.points.push_back({d.e[i], percent(d.ours_c14[i], d.peer_c14[i]), 0});
    c.points.push_back({d.e[i], percent(d.ours_ni[i], d.peer_ni[i]), 0});
  }
  f.series = {a, c};
  return f;
}

// Whether the program's Ni-63 curve lies above NUR's at every row.
bool above(const Deviations& d) {
  // Looks at the compared H-3 efficiencies, not at the rows of the peer's table. Equality counts
  // as not above.
  for (std::size_t i = 0; i < d.e.size(); ++i)
    if (!(d.ours_ni[i] > d.peer_ni[i])) return false;
  return true;
}

}  // namespace

Section section_two_tube(const Inputs& in) {
  Section out;
  Page p;
  const fs::path dir = in.root / "data/peer-two-tube";
  const std::optional<LibraryEntries> lib = read_library_entries((dir / "DONNE.TAB").string());
  if (!lib) throw std::runtime_error("cannot read data/peer-two-tube/DONNE.TAB");
  const std::vector<PeerRow> h3 = read_peer_table(dir / "H-3_NUREFF.TAB", 1.0);
  const std::vector<PeerRow> c14 = read_peer_table(dir / "C-14_NUREFF.TAB", 1.0);
  const std::vector<PeerRow> ni = read_peer_table(dir / "Ni-63_NUREFF.TAB", 1.0);
  // The last argument differs from that of the NUR tables, but relation() filters both kinds with
  // the same limits, 0.2 to 0.9, so both must come out as fractions of one.
  const std::vector<PeerRow> effy = read_peer_table(dir / "H-3_EFFY_1_10.TAB", 100.0);
  // Read once and shared by the two variants that use the peer's stopping power.
  const auto joined = std::make_shared<const StoppingTable>([&] {
    std::ifstream f(in.root / "data/stopping-power/joined.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_stopping_table(ss.str(), "data/stopping-power/joined.txt");
  }());

  p.s("## 9. Two-tube counters: tracing curves against NUR, the two- and three-tube relation against EFFY\n\n");
  p.s("A two-tube counter counts the coincidences of its two tubes; in the program's model a tube of figure of "
      "merit eta gives on average FE eta / 3 photoelectrons in either counter, so the detector figure of merit "
      "ETA0 (the sum of the tubes') measures the same light in a two-tube and a three-tube counter "
      "(`src/detector/two_tube.hpp`). The efficiency tracing method needs only the curve of the nuclide's "
      "two-tube efficiency against the tracer's at equal light, which needs no common definition of the figure "
      "of merit: each row of a NUR table gives both at one FOM.\n\n");
  // The entry described here is the first scintillator, the same one that models() takes; the two
  // must stay in step. EJX is in keV, hence the factor 1000 for eV.
  p.f("Inputs, the peer's (`data/peer-two-tube/`, README there): the cocktail as the scintillator entry "
      "\"%s\" of `data/peer-two-tube/DONNE.TAB` (radius %.2f cm, height %.2f cm, density %.2f g/cm3, Z/A %.4f, "
      "mean excitation energy %.1f eV: Ultima Gold taken as diisopropylnaphthalene, density as stated for the "
      "cocktail, I by Bragg's additivity with ICRU Report 37's values), kB 0.010 cm/MeV, symmetric tubes; the "
      "program's analytic spectra of H-3, C-14 and Ni-63 (allowed shape), its Bethe stopping power and its wall "
      "effect. The peer curve is interpolated linearly between its rows at each H-3 efficiency.\n\n",
      lib->scintillators[0].description.c_str(), lib->scintillators[0].RX, lib->scintillators[0].HX,
      lib->scintillators[0].ROX, lib->scintillators[0].ZAX, 1000.0 * lib->scintillators[0].EJX);

  const Variant base{"the model as it is (analytic spectra, Bethe formula, wall effect)"};
  // Kept to the end of the section, because relation() needs its H-3 models again; the models of
  // the other variants last only for their own comparison.
  const Models m = models(in.root, *lib, base);
  const Deviations d = compare(m, h3, c14, ni, 0.05);
  p.s("### Tracing curves\n\n| H-3 efficiency | C-14, NUR | C-14, program | deviation, % | Ni-63, NUR | Ni-63, "
      "program | deviation, % |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < d.e.size(); ++i)
    p.f("| %.2f | %.5f | %.5f | %+.3f | %.5f | %.5f | %+.3f |\n", d.e[i], d.peer_c14[i], d.ours_c14[i],
        percent(d.ours_c14[i], d.peer_c14[i]), d.peer_ni[i], d.ours_ni[i], percent(d.ours_ni[i], d.peer_ni[i]));
  p.f("\nLargest deviation over H-3 efficiencies 0.20 to 0.55: C-14 %.2f %% (aim 0.5 %%), Ni-63 %.2f %% "
      "(aim 1 %%).\n\n",
      d.max_c14, d.max_ni);
  // The file names appear again in the image links below and must be changed together with them.
  out.plot("two_tube_tracing.svg", tracing_figure(d));
  out.plot("two_tube_tracing_deviation.svg", deviation_figure(d));
  p.s("![Tracing curves](validation/two_tube_tracing.svg)\n\n"
      "![Deviation from NUR](validation/two_tube_tracing_deviation.svg)\n\n");

  // The causes, one physics choice at a time.
  std::vector<Variant> variants = {
      {"evaluated spectra (`data/betashape/`) in place of the analytic ones", true, true, nullptr, 0.010},
      {"no wall effect", false, false, nullptr, 0.010},
      {"the peer's low-energy stopping power (`data/stopping-power/joined.txt`)", false, true, joined, 0.010},
      {"evaluated spectra, no wall effect and the peer's stopping power together", true, false, joined, 0.010},
      {"kB 0.009 cm/MeV", false, true, nullptr, 0.009},
      {"kB 0.011 cm/MeV", false, true, nullptr, 0.011},
  };
  p.s("### The deviation taken apart by physics choice\n\nThe largest deviation over H-3 efficiencies 0.20 to "
      "0.55, with one choice changed from the model as it is:\n\n| Choice | C-14, % | Ni-63, % |\n|---|---:|---:|\n");
  p.f("| %s | %.2f | %.2f |\n", base.name.c_str(), d.max_c14, d.max_ni);
  // Filled in the order of variants. The text and the summary pick dv[0] (evaluated spectra) and
  // dv[2] (the peer's stopping power) by position, so a variant inserted before these would change
  // the quoted figures without an error.
  std::vector<Deviations> dv;
  for (const Variant& v : variants) {
    dv.push_back(compare(models(in.root, *lib, v), h3, c14, ni, 0.05));
    p.f("| %s | %.2f | %.2f |\n", v.name.c_str(), dv.back().max_c14, dv.back().max_ni);
  }
  // The words meets, misses and above follow the results, but the rest of the reading, such as
  // which cause is largest, is fixed text and has to be checked when the inputs or models change.
  // The aims are tested on unrounded values: 0.504 prints as 0.50 and still misses 0.5.
  p.f("\nReading. C-14 %s the aim of 0.5 %% with the model as it is (%.2f %%). Ni-63 %s the aim of 1 %% with "
      "the analytic spectra (%.2f %%, the program %s NUR at every row); the largest cause is the spectrum: with the "
      "evaluated spectra, whose shape at low energy (with their screening and atomic exchange corrections) the "
      "analytic allowed shape of the library lacks, it is %.2f %%, C-14 %.2f %%. The peer's stopping power moves the curves by less (%.2f %% and %.2f %%), the "
      "wall effect hardly at all (these low-energy electrons stop well inside the vial); kB moves them as much "
      "as the spectrum does, and NUR's kB 0.010 cm/MeV is the one of its own stopping power, so that part of the "
      "remaining difference is the two programs' different Birks integrals at one stated kB.\n\n",
      d.max_c14 <= 0.5 ? "meets" : "misses", d.max_c14, d.max_ni <= 1.0 ? "meets" : "misses", d.max_ni,
      above(d) ? "above" : "not always above",
      dv[0].max_ni, dv[0].max_c14, dv[2].max_c14, dv[2].max_ni);

  // The relation of two- and three-tube efficiencies of H-3.
  const Relation re = relation(m, effy, 0.2, 0.9), rn = relation(m, h3, 0.2, 0.9);
  p.s("### Two-tube against three-tube efficiency of H-3\n\nAt each row of the peer's table, the program's "
      "ETA0 is the one at which its three-tube D efficiency (symmetric tubes) is the peer's DOUBLE; the table "
      "sets the program's two-tube efficiency there beside the peer's C/N(2PMT) (rows with D from 0.2 to "
      "0.9; every fifth shown).\n\n| three-tube D | EFFY two-tube | program | deviation, % |\n|---:|---:|---:|---:|\n");
  // Every fifth row that passed the filter is printed, while the maximum below covers all of them
  // and may exceed every deviation shown.
  for (std::size_t i = 0; i < re.d.size(); i += 5)
    p.f("| %.4f | %.5f | %.5f | %+.3f |\n", re.d[i], re.peer[i], re.ours[i], percent(re.ours[i], re.peer[i]));
  p.f("\nLargest deviation from EFFY over those rows: %.2f %%; from NUR's H-3 table the same way: %.2f %%.\n\n",
      re.max, rn.max);

  out.summary.push_back({"Two-tube tracing curve C-14 vs H-3", kIndependent, "NUR (peer tables)",
                         formatted("largest deviation %.2f %% over H-3 efficiency 0.20-0.55", d.max_c14)});
  out.summary.push_back({"Two-tube tracing curve Ni-63 vs H-3", kIndependent, "NUR (peer tables)",
                         formatted("largest deviation %.2f %% over H-3 efficiency 0.20-0.55 (%.2f %% with the "
                                   "evaluated spectra)",
                                   d.max_ni, dv[0].max_ni)});
  out.summary.push_back({"Two-tube vs three-tube efficiency, H-3", kIndependent, "EFFY (peer table)",
                         formatted("largest deviation %.2f %% at D 0.2-0.9", re.max)});
  out.markdown = p.text();
  return out;
}

}  // namespace zeplix::validation
