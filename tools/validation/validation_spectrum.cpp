// Mean beta energies of the model's spectrum against the evaluated spectra.
#include <algorithm>
#include <cmath>

#include "validation/reference_data.hpp"
#include "spectrum/constants.hpp"
#include "spectrum/evaluated.hpp"
#include "validation/validation_common.hpp"

namespace zeplix::validation {

namespace {

// The class of each transition as nuclear spectroscopy assigns it (spins and
// parities of the two ground states), beside the shape that the bundled
// library codes for it.
struct Transition {
  const char* nuclide;
  // Printed in the table and also used as a key: spectrum_summary picks its rows by the exact text
  // "unique first forbidden".
  const char* kind;
};
const Transition kTransitions[] = {
    {"H-3", "allowed"},
    {"C-14", "allowed (hindered)"},
    {"S-35", "allowed"},
    {"Ca-45", "allowed"},
    {"Ni-63", "allowed"},
    {"Pm-147", "first forbidden non-unique"},
    {"Tc-99", "second forbidden non-unique"},
    {"P-32", "allowed"},
    {"Sr-90", "unique first forbidden"},
    {"Y-90", "unique first forbidden"},
    {"F-18", "allowed, beta plus, with electron capture"},
};

// Looks the nuclide up by its exact name. One that is missing from the list is no error; its table
// cell reads "not stated".
std::string transition_of(const std::string& nuclide) {
  for (const auto& t : kTransitions)
    if (nuclide == t.nuclide) return t.kind;
  return "not stated";
}

// Names the shape the model uses, not the true class of the transition, and adds the library code
// in brackets. The two can differ: Tc-99 is second forbidden, but the library codes it as allowed.
// Shapes other than the first two show the bare code.
std::string shape_of(const Nuclide& n) {
  if (n.forbiddenness() == 1) return "allowed (" + std::to_string(n.INTER) + ")";
  if (n.forbiddenness() == 2) return "p^2 + q^2 (" + std::to_string(n.INTER) + ")";
  return "code " + std::to_string(n.INTER);
}

// One nuclide with its reference and the model's means in keV. n points into the library of the
// Inputs, so rows must not outlive it.
struct Row {
  const Nuclide* n = nullptr;
  EvaluatedSpectrum ref;
  // The model's mean at the library's endpoint on 500 bins, the same on 250 bins for the grid
  // effect, and at the file's endpoint on 500 bins.
  double m500 = 0, m250 = 0, m_file_end = 0;
  double table_mean = 0;  // the mean of the file's tabulated density on the bins, keV
};

// The nuclides of the library with an evaluated spectrum, and those without
// (beta minus without a file, and beta plus).
struct Comparison {
  // Every nuclide of the library lands in exactly one of the two lists, in library order.
  std::vector<Row> rows;
  std::vector<const Nuclide*> without;
};

// The model's mean energies of every nuclide of the library beside the
// evaluated spectrum of `folder`.
Comparison compare_means(const Inputs& in, const fs::path& folder) {
  Comparison cmp;
  std::vector<Row>& rows = cmp.rows;
  std::vector<const Nuclide*>& without = cmp.without;
  // One work space for all tabulations. Each call of tabulate overwrites it, so the mean has to be
  // taken before the next call.
  Spectrum sp;
  for (const Nuclide& n : in.library.nuclides) {
    bool found = false;
    Row r;
    r.n = &n;
    // Files are looked for only for beta minus emitters. For beta plus, found stays false and the
    // nuclide goes to the list without comparison.
    if (n.sign() < 0) r.ref = read_evaluated_spectrum(folder, n.name, found);
    if (!found) {
      without.push_back(&n);
      continue;
    }
    tabulate(n, n.EMA, 500, sp);
    r.m500 = bins_mean_energy(sp.EB, sp.SPEB, 500);
    // Doubling the bin width is what lets worst_grid and mean_table estimate the error of the
    // 500-bin mean. The bin count given to bins_mean_energy must be that of the tabulation just
    // made.
    tabulate(n, n.EMA, 250, sp);
    r.m250 = bins_mean_energy(sp.EB, sp.SPEB, 250);
    // Only the endpoint changes here, the shape stays the model's. What is left between this mean
    // and the stated one is then due to the shape.
    tabulate(n, static_cast<float>(r.ref.endpoint), 500, sp);
    r.m_file_end = bins_mean_energy(sp.EB, sp.SPEB, 500);
    Grid EB, SPEB;
    // The same file is read again for its density, since the header's mean and the table can
    // disagree and both serve as references.
    tabulate_table(read_spectrum_file((folder / r.ref.file).string()), MAXCAN, EB, SPEB);
    r.table_mean = bins_mean_energy(EB, SPEB, MAXCAN);
    rows.push_back(r);
  }
  return cmp;
}

// The row of a nuclide.
const Row& row_of(const std::vector<Row>& rows, const char* name) {
  // The returned reference points into rows and holds as long as the vector is not changed.
  for (const Row& r : rows)
    if (r.n->name == name) return r;
  // The names written out in why_text and spectrum_summary all pass through here, so a nuclide
  // missing from the library or from the folder stops the section instead of leaving a gap in the
  // text.
  throw std::runtime_error(std::string("no evaluated spectrum of ") + name);
}
// The model's mean against the stated one, %, and in its uncertainties.
double stated_deviation(const std::vector<Row>& rows, const char* name) {
  const Row& r = row_of(rows, name);
  // Positive when the model's mean is the higher: 50.5 against 50.0 keV gives +1 %.
  return percent(r.m500, r.ref.mean);
}
double deviation_in_u(const std::vector<Row>& rows, const char* name) {
  const Row& r = row_of(rows, name);
  // Signed like the percentage. A model mean of 50.5 keV against 50.0 with an uncertainty of 0.1
  // is +5 u. The stated uncertainty must not be zero.
  return (r.m500 - r.ref.mean) / r.ref.u_mean;
}
// The model's mean against the mean of the file's density, %.
double table_deviation(const std::vector<Row>& rows, const char* name) {
  const Row& r = row_of(rows, name);
  // The model's side is the same as in stated_deviation, so a gap between the two results comes
  // from the file alone.
  return percent(r.m500, r.table_mean);
}
// The model's mean at the file's endpoint against the stated one, %.
double end_deviation(const std::vector<Row>& rows, const char* name) {
  const Row& r = row_of(rows, name);
  // Compared with stated_deviation, only the endpoint of the model has changed, so the difference
  // of the two is the effect of the endpoint.
  return percent(r.m_file_end, r.ref.mean);
}

// The largest grid effect of the rows, keV.
double worst_grid(const std::vector<Row>& rows) {
  double worst = 0;
  // The error falls with the square of the bin width, so on 250 bins it is four times that on 500,
  // and the difference of the two means is three times the smaller error. Means of 100.001 and
  // 100.004 keV give 0.001 keV.
  for (const Row& r : rows) worst = std::fmax(worst, std::fabs(r.m500 - r.m250) / 3.0);
  return worst;
}

// How the means are compared, and the table of them.
void mean_table(Page& p, const std::vector<Row>& rows) {
  p.s("## 1. Beta spectrum: mean energies\n\n");
  p.s("The spectrum is tabulated by `SPECTB` on 500 bins of equal width, as in every run, and "
      "the mean energy is the sum of `EB(i)` weighted by `SPEB(i)`. The reference is the mean "
      "energy that each evaluated spectrum of `data/betashape/` states in its header (the "
      "files and their sources are listed below). The model is taken at the endpoint of the "
      "bundled library and, in a second column, at the endpoint of the evaluated file (its "
      "last row), which separates the effect of the endpoint from that of the shape. The "
      "grid effect is the midpoint rule's error estimated from a second tabulation on 250 "
      "bins, (mean(500) - mean(250))/3, since that error falls with the square of the bin "
      "width. A second reference is the density that each file tabulates, the spectrum that "
      "`--spectrum` uses: its mean on the same 500 bins (section 4 shows that it reproduces the "
      "mean of the file's own interpolant), against which the model is compared too, since a "
      "header and its table do not always describe the same spectrum.\n\n");
  p.s("| Nuclide | Transition | Shape used (library code) | Endpoint, library, keV | "
      "Endpoint, file, keV | Mean, model, keV | Grid effect, keV | Mean, model at the file's "
      "endpoint, keV | Mean, evaluated (u), keV | Deviation | In u | Mean of the file's density, "
      "keV | Deviation from it |\n");
  p.s("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& r : rows) {
    // The thirteen values follow the columns of the header above. The strings behind the c_str()
    // calls on temporaries live until the end of this statement, which is long enough for the
    // formatting. The evaluated mean is printed as the file writes it, with its own digits and
    // uncertainty.
    p.f("| %s | %s | %s | %.3f | %.3f | %.3f | %+.1e | %.3f | %s | %+.2f %% | %+.1f | %.3f | %+.2f %% |\n",
        r.n->name.c_str(), transition_of(r.n->name).c_str(), shape_of(*r.n).c_str(),
        static_cast<double>(r.n->EMA), r.ref.endpoint, r.m500, (r.m500 - r.m250) / 3.0,
        r.m_file_end, r.ref.mean_text.c_str(), percent(r.m500, r.ref.mean),
        (r.m500 - r.ref.mean) / r.ref.u_mean, r.table_mean, percent(r.m500, r.table_mean));
  }
  p.s("\n");
}

// The files whose header and table do not describe the same spectrum.
void header_against_table(Page& p, const std::vector<Row>& rows) {
  {
    std::string differ;
    for (const Row& r : rows) {
      const double stated = percent(r.m500, r.ref.mean), table = percent(r.m500, r.table_mean);
      // Both deviations start from the same model mean, so their gap shows how far the header is
      // from the table. With a model mean of 101, a stated 100 and a tabulated 100.5 keV they are
      // +1.00 % and +0.50 %, and the nuclide is listed.
      if (std::fabs(stated - table) > 0.1)
        differ += (differ.empty() ? "" : ", ") + r.n->name + " " + formatted("%+.2f", table) + " % against " +
                  formatted("%+.2f", stated) + " %";
    }
    // With no such file the whole paragraph is left out, so the page does not print a sentence
    // with an empty list.
    if (!differ.empty())
      p.f("Against the files' tabulated densities the deviations differ by more than 0.1 %% from those "
          "against the stated means for %s (against the density, against the statement): for these files the "
          "header and the table do not describe the same spectrum, and a run with `--spectrum` gets the "
          "table's.\n\n",
          differ.c_str());
  }
}

// The evaluated files with the source that each states.
void sources_table(Page& p, const std::vector<Row>& rows) {
  p.s("The evaluated files, as their headers state their source:\n\n");
  p.s("| File | Nuclide | Source stated in the file |\n|---|---|---|\n");
  for (const Row& r : rows) {
    std::string src;
    // A header can give its source on several lines; they are joined with semicolons because a
    // table cell has to stay on one line.
    for (const auto& l : r.ref.source) src += (src.empty() ? "" : "; ") + l;
    p.f("| `data/betashape/%s` | %s | %s |\n", r.ref.file.c_str(), r.n->name.c_str(), src.c_str());
  }
  p.s("\n");
}

// Why the deviations are what they are, nuclide by nuclide.
void why_text(Page& p, const Inputs& in, const std::vector<Row>& rows) {
  const auto dev = [&](const char* name) { return stated_deviation(rows, name); };
  const auto in_u = [&](const char* name) { return deviation_in_u(rows, name); };
  const auto dev_end = [&](const char* name) { return end_deviation(rows, name); };
  // Gives the library's endpoint first and the file's second, both in keV. The Ca-45 item unpacks
  // them in that order.
  const auto endpoint = [&](const char* name) {
    const Row& r = row_of(rows, name);
    return std::make_pair(static_cast<double>(r.n->EMA), r.ref.endpoint);
  };
  // Coulomb energy at the nuclear surface of the Pm-147 daughter, alpha Z / 2R,
  // with the radius of SPECTB in units of hbar/(m_e c), against the total
  // endpoint energy W0.
  const Nuclide& pm = in.library.nuclide("Pm-147");
  // Beta minus decay raises the charge by one and keeps the mass number, so the daughter has Z +
  // 1. The electron leaves in the field of the daughter.
  const double A147 = pm.A, Z147 = pm.Z + 1.0;
  const double R147 =
      phys::R13 * std::pow(A147, 1.0 / 3.0) - phys::RM13 * std::pow(A147, -1.0 / 3.0);
  const double coulomb147 = phys::ALPHA * Z147 / (2.0 * R147);
  // The total endpoint energy in units of the electron rest energy: 1 for the rest mass plus the
  // kinetic part. The library's endpoint is in keV and EM_MEV in MeV, hence the 1000; an endpoint
  // equal to the rest energy, about 511 keV, would give 2.
  const double W0_147 = 1.0 + static_cast<double>(pm.EMA) / (1000.0 * phys::EM_MEV);
  // The allowed shapes apart from H-3 and Ca-45 (whose endpoint differs).
  double lo_others = 1e300, hi_others = -1e300, lo_u = 1e300, hi_u = -1e300;
  // The limits start at the far ends of the range so that the first nuclide replaces them. The
  // names repeat in the sentence printed below, so list and text must change together.
  for (const char* name : {"S-35", "Ni-63", "Pm-147", "P-32"}) {
    lo_others = std::fmin(lo_others, dev_end(name));
    hi_others = std::fmax(hi_others, dev_end(name));
    lo_u = std::fmin(lo_u, in_u(name));
    hi_u = std::fmax(hi_u, in_u(name));
  }
  // The percent signs of the text are doubled in these calls because the strings are formats. Only
  // the numbers are computed; words such as "high" or "agrees" are fixed and hold for the present
  // library and files.
  p.f("Why the deviations are what they are. The model's density is p W (W0 - W)^2 F0(Z, W) "
      "S(p, q): the phase-space factor, the Fermi function F0 of a point charge taken at the "
      "nuclear radius, and a shape factor S that is 1 for allowed transitions and p^2 + q^2, "
      "p^4 + (10/3) p^2 q^2 + q^4 ... for the unique forbidden ones. It has no finite-size or "
      "atomic screening correction, no atomic exchange correction, no radiative correction and "
      "no experimental shape factor; the evaluated spectra include them, or are measured or "
      "calculated shapes. The grid contributes nothing that shows: its effect is at most "
      "%.1e keV.\n\n",
      worst_grid(rows));
  p.f("- H-3 agrees within the file's uncertainty (%+.3f %%, %+.1f u).\n", dev("H-3"), in_u("H-3"));
  p.f("- S-35, Ni-63, Pm-147 and P-32, at the file's endpoint, are %+.2f %% to %+.2f %% high, "
      "%.0f to %.0f of the files' uncertainties: the evaluated spectra have more slow electrons "
      "than the model's. The atomic exchange effect, which the model lacks, adds slow "
      "electrons (the beta electron created in a bound orbital of the daughter atom, an "
      "atomic electron set free instead); screening, also lacking, removes some; the finite "
      "nuclear size and the radiative corrections change the shape at the higher endpoints. "
      "This comparison cannot separate their parts; it shows that the model's allowed "
      "spectrum is about 1 %% too hard in its mean.\n",
      lo_others, hi_others, lo_u, hi_u);
  {
    // Shows the two endpoints and their gap next to the deviation at each of them, so that the
    // cancelling can be read from the numbers. A library value of 256 and a file value of 258
    // would print as 2.0 keV above.
    const auto [lib, file] = endpoint("Ca-45");
    p.f("- Ca-45 agrees at the library's endpoint (%+.2f %%), but only because two errors "
        "cancel: the evaluated spectrum ends at %.1f keV, %.1f keV above the library's %.1f "
        "keV, and at that endpoint the model's mean is %+.2f %% high, like the other allowed "
        "spectra. The library's Ca-45 endpoint is not that of the evaluation.\n",
        dev("Ca-45"), file, file - lib, lib, dev_end("Ca-45"));
  }
  // The two numbers in brackets are coulomb147 and W0_147, both in electron rest energies, so they
  // can be compared directly. The argument holds only while the first is much larger than the
  // second.
  p.f("- Pm-147 decays by a first forbidden non-unique transition, which the library codes as "
      "allowed, as the evaluated file does too (its header says so). That is the usual "
      "approximation for such transitions when the Coulomb energy at the nuclear surface, "
      "alpha Z / 2R, is far above the endpoint energy (%.1f against %.2f in units of the "
      "electron rest energy here); the %+.2f %% that remains is that of the other allowed "
      "spectra.\n",
      coulomb147, W0_147, dev("Pm-147"));
  p.f("- C-14 is allowed in spin and parity, but its nuclear matrix element is strongly "
      "hindered, so the small terms that the allowed approximation drops show: the measured "
      "shape (the file's source) favours low energies. With the allowed shape the model's "
      "mean is %+.2f %% (%+.0f u) high.\n",
      dev("C-14"), in_u("C-14"));
  p.f("- Tc-99 decays by a second forbidden non-unique transition, which the library codes as "
      "allowed. Its shape factor depends on nuclear matrix elements and rises with energy; the "
      "calculated shape of the file puts more electrons at high energy, and the model's mean "
      "is %+.1f %% off (%+.0f u). The library's Tc-99 does not describe the spectrum: its "
      "efficiencies, and an activity from them, carry that error, which no section of this "
      "page measures.\n",
      dev("Tc-99"), in_u("Tc-99"));
  p.f("- Sr-90 and Y-90 are unique first forbidden. The model's shape factor p^2 + q^2 gives "
      "the electron's p-wave the same Coulomb enhancement as its s-wave; the full shape factor "
      "is q^2 + lambda2 p^2, where lambda2, the ratio of the two Coulomb functions, is above 1 "
      "for electrons and grows towards low momentum at a charge of 39 or 40. Without it the "
      "model lacks slow electrons and its mean is %+.2f %% (Sr-90) and %+.2f %% (Y-90) high. In "
      "a TDCR analysis of these high-energy emitters the efficiency is close to 1 and depends "
      "little on the spectrum's low end; the deviation matters most for the quenched, "
      "low-TDCR counting points (section 3).\n\n",
      dev("Sr-90"), dev("Y-90"));
}

// The nuclides of the library without a comparison, and the files of
// `folder` of nuclides that the library does not hold.
void without_comparison(Page& p, const Comparison& cmp, const fs::path& folder) {
  const std::vector<Row>& rows = cmp.rows;
  const std::vector<const Nuclide*>& without = cmp.without;
  p.s("Nuclides of the library without a comparison:\n\n");
  for (const Nuclide* n : without) {
    // Beta plus emitters have no comparison by design of compare_means, and the text says what the
    // model leaves out for them. The other nuclides of the list are those whose file was not
    // found.
    if (n->sign() > 0)
      p.f("- %s is a beta-plus emitter (library code %+d). The model tabulates its positron "
          "spectrum with the Fermi function of a positron and nothing else: it leaves out the "
          "electron-capture branch, whose decays give no beta particle and only Auger "
          "electrons and X-rays, and the two 511 keV annihilation photons of every positron, "
          "which can make light through Compton electrons in the cocktail. There is no "
          "evaluated spectrum of it in `data/betashape/`. Section 10 measures what the capture "
          "branch changes in the activity; the annihilation photons need photon transport, and a "
          "run on its decay data (`--decay-data`) refuses it for them by name.\n",
          n->name.c_str(), n->INTER);
    else
      p.f("- %s has no evaluated spectrum in `data/betashape/`; its mean energy is not "
          "checked.\n",
          n->name.c_str());
  }
  // Files of nuclides that the library does not hold, in name order.
  std::vector<std::string> unused;
  // The iterator throws if the folder does not exist. Its order is unspecified, which is why the
  // names are gathered first and sorted before printing; otherwise the page could change from one
  // machine to another.
  for (const auto& e : fs::directory_iterator(folder)) {
    // The folder holds other files too, such as its README; only spectrum files are listed.
    if (e.path().extension() != ".bs") continue;
    bool used = false;
    // Compared by file name alone, since the rows keep the name without the folder.
    for (const Row& r : rows) used = used || r.ref.file == e.path().filename().string();
    if (!used) unused.push_back(e.path().filename().string());
  }
  std::sort(unused.begin(), unused.end());
  for (const std::string& f : unused)
    p.f("- `data/betashape/%s` is the evaluated spectrum of a nuclide that the bundled library "
        "does not hold; it is not used here.\n",
        f.c_str());
  p.s("\n");
}

// The section's rows of the summary table.
void spectrum_summary(Section& out, const std::vector<Row>& rows) {
  const auto dev = [&](const char* name) { return stated_deviation(rows, name); };
  const auto in_u = [&](const char* name) { return deviation_in_u(rows, name); };
  const auto dev_end = [&](const char* name) { return end_deviation(rows, name); };
  const auto dev_table = [&](const char* name) { return table_deviation(rows, name); };
  // The largest magnitude among the rows of that class, whatever its sign. The rows are chosen by
  // the text from kTransitions, while the label of the summary row names Sr-90 and Y-90 outright.
  double worst_unique = 0;
  for (const Row& r : rows)
    if (transition_of(r.n->name) == "unique first forbidden")
      worst_unique = std::fmax(worst_unique, std::fabs(percent(r.m500, r.ref.mean)));
  double lo_allowed = 1e300, hi_allowed = -1e300;
  // Ca-45 is included here, unlike in why_text, because these deviations are taken at the file's
  // endpoint, where the difference between the two endpoints plays no part.
  for (const char* name : {"S-35", "Ca-45", "Ni-63", "Pm-147", "P-32"}) {
    lo_allowed = std::fmin(lo_allowed, dev_end(name));
    hi_allowed = std::fmax(hi_allowed, dev_end(name));
  }
  // The percent signs outside formatted are joined as plain text and stand single; inside a format
  // they would have to be doubled.
  out.summary.push_back({"Mean beta energy, H-3", kIndependent,
                         "evaluated spectrum, `data/betashape/H3.bs`",
                         formatted("%+.3f", dev("H-3")) + " % (" + formatted("%+.1f", in_u("H-3")) + " u) against the stated "
                         "mean, " + formatted("%+.2f", dev_table("H-3")) + " % against the tabulated density"});
  out.summary.push_back({"Mean beta energy, other allowed shapes (S-35, Ca-45, Ni-63, Pm-147, "
                         "P-32), at the file's endpoint",
                         kIndependent, "evaluated spectra, `data/betashape/`",
                         formatted("%+.2f", lo_allowed) + " % to " + formatted("%+.2f", hi_allowed) + " %"});
  out.summary.push_back({"Mean beta energy, C-14 (hindered) and Tc-99 (second forbidden, coded "
                         "allowed)", kIndependent, "evaluated spectra, `data/betashape/`",
                         formatted("%+.2f", dev("C-14")) + " % and " + formatted("%+.2f", dev("Tc-99")) + " %"});
  out.summary.push_back({"Mean beta energy, unique first forbidden (Sr-90, Y-90)", kIndependent,
                         "evaluated spectra, `data/betashape/`",
                         "up to " + formatted("%+.2f", worst_unique) + " %"});
}

}  // namespace

Section section_spectrum(const Inputs& in) {
  Section out;
  Page p;
  const fs::path folder = in.root / "data/betashape";
  // The rows and the list without comparison point into in.library, and the writers below only
  // read them, so the means are computed once for the whole section.
  const Comparison cmp = compare_means(in, folder);
  mean_table(p, cmp.rows);
  header_against_table(p, cmp.rows);
  sources_table(p, cmp.rows);
  why_text(p, in, cmp.rows);
  without_comparison(p, cmp, folder);
  // The text is taken once the last writer has finished. The summary rows do not go through the
  // page and are added to the section directly.
  out.markdown = p.text();
  spectrum_summary(out, cmp.rows);
  return out;
}

}  // namespace zeplix::validation
