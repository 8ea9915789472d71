/*
 * Decides which beta spectrum a run uses and describes it for the user and the exports. A shape
 * factor, a mixture, a spectrum file or, failing these, the library's analytic shape is chosen in
 * that order, and a file attached to a radionuclide by a list stands in when no file is named
 * directly. Each way checks its texts, fills the choice for the run, and adds its source and notes
 * to the plan. The chosen spectrum is then tabulated once to state its endpoint and mean energy.
 * Input that cannot be used ends in an Error, so no partial plan is returned.
 */
#include "app/spectrum_options.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/run_inputs.hpp"
#include "spectrum/spectrum.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

std::string number_text(double v) {
  return formatted("%.6g", v);
}

std::string keV(double v) {
  return formatted("%.4f keV", v);
}

// The position (0-based) of the radionuclide `name`: the first entry of that
// name, else the first that differs only in case; -1 when none.
int position(const LibraryEntries& lib, const std::string& name) {
  // Two full passes, so that an exact match late in the library wins over an earlier entry that
  // differs only in case.
  for (std::size_t i = 0; i < lib.nuclides.size(); ++i)
    if (lib.nuclides[i].name == name) return static_cast<int>(i);
  for (std::size_t i = 0; i < lib.nuclides.size(); ++i)
    if (lower(lib.nuclides[i].name) == lower(name)) return static_cast<int>(i);
  return -1;
}

// True only if the whole text, blanks around it aside, is one finite number. On false, `v` may
// already have been overwritten, so callers must not use it then.
bool finite_number(const std::string& text, double& v) {
  const std::string t = trimmed(text, LINE_BLANKS);
  // strtod alone would also take hexadecimal numbers, so the form of the text is tested first.
  if (!is_decimal_text(t)) return false;
  // strtod sets errno on a range error but does not clear it on success; a value left by an
  // earlier call would otherwise look like ERANGE.
  errno = 0;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && errno != ERANGE && std::isfinite(v);
}

TabulatedSpectrum read_table(const std::string& path) {
  return read_spectrum_file(path, MAXCAN);
}

SpectrumFileUsed file_used(const TabulatedSpectrum& t) {
  SpectrumFileUsed f;
  f.file = t.file;
  f.sha256 = t.sha256;
  f.stated_mean = t.stated_mean;
  // The table is put on the grid here only to get the mean energy of its bins, which is reported
  // beside the mean that the file states, if any.
  Grid EB, SPEB;
  tabulate_table(t, MAXCAN, EB, SPEB);
  f.mean = bins_mean_energy(EB, SPEB, MAXCAN);
  return f;
}

std::string file_line(const SpectrumFileUsed& f) {
  std::string s = f.file + " (SHA-256 " + f.sha256 + "), mean energy ";
  s += f.stated_mean ? "stated " + keV(*f.stated_mean) + ", " : "not stated, ";
  return s + "from the bins " + keV(f.mean);
}

// A library endpoint that disagrees with the file's by more than 0.1 %.
void endpoint_warning(SpectrumPlan& plan, const std::string& name, float library_emax,
                      const TabulatedSpectrum& t) {
  const double lib = static_cast<double>(library_emax);
  // The tolerance is relative to the library's value: for 156 keV a difference above 0.156 keV is
  // told. It is a warning only, and the run goes on with the file's endpoint.
  if (std::fabs(t.endpoint() - lib) > 0.001 * std::fabs(lib))
    plan.lines.push_back("warning: the endpoint of " + t.file + " is " + number_text(t.endpoint()) +
                         " keV, the library gives " + number_text(lib) + " keV for " + name +
                         "; the run uses the file's");
}

}  // namespace

std::vector<std::string> read_spectrum_attachments(const std::string& path, const LibraryEntries& lib,
                                                   const std::string& library) {
  namespace fs = std::filesystem;
  std::string why;
  const std::optional<std::string> bytes = read_input_bytes(path, why);
  if (!bytes) throw Error("--spectra: " + quoted(path) + " cannot be read: " + why, "--spectra");
  std::istringstream in(*bytes);
  // One slot per library entry, in the library's order, so that the position of a radionuclide is
  // also the index of its file. An empty slot means that no file is attached.
  std::vector<std::string> files(lib.nuclides.size());
  // Relative file names in the list are taken from the folder of the list, not from the working
  // directory.
  const fs::path dir = fs::path(path).parent_path();
  int no = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines are counted too, so that the number in an error matches what an
    // editor shows.
    ++no;
    const std::size_t hash = line.find('#');
    // Cut before the test for blank lines, so a line holding only a comment is skipped. A file
    // name can therefore not contain "#".
    if (hash != std::string::npos) line.erase(hash);
    if (trimmed(line, LINE_BLANKS).empty()) continue;
    // The first "=" divides the line, so later ones belong to the file name.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw Error::in_file(
          path, no, "\"RADIONUCLIDE = FILE\" was expected, found " + quoted(trimmed(line, LINE_BLANKS)));
    const std::string name = trimmed(line.substr(0, eq), LINE_BLANKS);
    const std::string file = trimmed(line.substr(eq + 1), LINE_BLANKS);
    const int at = position(lib, name);
    if (at < 0)
      throw Error::in_file(path, no, "a radionuclide of " + library + " was expected, found " + quoted(name));
    if (file.empty()) throw Error::in_file(path, no, "a spectrum file name was expected after \"=\"");
    // Slots are compared, not spellings, so a second line that names the same entry in another
    // case is refused as well.
    if (!files[static_cast<std::size_t>(at)].empty())
      throw Error::in_file(path, no,
                           "one file per radionuclide was expected, " + quoted(name) + " has one already");
    const fs::path p(file);
    // With the list at "data/list.txt", "c14.txt" becomes "data/c14.txt". A list named without a
    // folder leaves the name as it is.
    files[static_cast<std::size_t>(at)] = p.is_absolute() || dir.empty() ? p.string() : (dir / p).string();
  }
  return files;
}

namespace {

// The coefficients of --shape-factor, each finite and of a sensible size,
// giving a factor above 0 over the spectrum of `entry`.
ShapeFactor shape_factor_of(const std::vector<std::string>& given, const NuclideEntry& entry) {
  ShapeFactor C{};
  const char* const names[4] = {"a", "b", "c", "d"};
  if (given.size() != 4) throw Error("--shape-factor: four coefficients a,b,c,d were expected", "--shape-factor");
  for (std::size_t k = 0; k < 4; ++k)
    if (!finite_number(given[k], C[k]) || !(std::fabs(C[k]) <= MAX_SHAPE_COEFFICIENT))
      throw Error("--shape-factor: the coefficient " + std::string(names[k]) +
                      " (a number from -1e+06 to 1e+06) was expected, found " + quoted(given[k]),
                  "--shape-factor");
  // The bounds on the coefficients do not keep the factor positive, so its minimum up to the
  // library endpoint is looked up too. Written as !(lowest > 0), the test also refuses a NaN.
  const auto [lowest, at] = shape_factor_minimum(C, entry.EMA, MAXCAN);
  if (!(lowest > 0))
    throw Error(
        "--shape-factor: a factor 1 + a/W + bW + cW^2 + dW^3 above 0 over the spectrum "
        "was expected, found " +
            number_text(lowest) + " at " + keV(at),
        "--shape-factor");
  return C;
}

void plan_shape_factor(const std::vector<std::string>& given, const NuclideEntry& entry, SpectrumChoice& choice,
                       SpectrumPlan& plan) {
  const ShapeFactor C = shape_factor_of(given, entry);
  choice.shape = C;
  plan.used.source = "shape_factor";
  plan.used.shape_factor = C;
  plan.lines.push_back("spectrum: allowed shape of " + entry.name +
                       " times the shape factor 1 + a/W + bW + cW^2 + dW^3, a = " + number_text(C[0]) +
                       ", b = " + number_text(C[1]) + ", c = " + number_text(C[2]) + ", d = " + number_text(C[3]));
  // The entry is converted to a member only to read its shape class; no mixture is set up.
  const MixtureMember m = mixture_member(entry);
  if (m.IFORBN != 1)
    plan.lines.push_back("note: the shape factor replaces the shape class " + std::to_string(m.IFORBN) +
                         " of the library entry " + entry.name);
}

// What the options of a mixture refer to: the library, the radionuclide of
// the run and the spectrum files attached to the library entries.
struct MixtureContext {
  // Holds references only, so the library, its name and the attachments must outlive it.
  // plan_spectrum builds one for the length of a single call.
  const LibraryEntries& lib;
  const std::string& library;
  int nuclide;  // 1-based
  const std::vector<std::string>& attached;
};

// One NUCLIDE:WEIGHT of --mixture, after the `members` already read.
MixtureMember mixture_member(const std::string& item, const MixtureContext& x,
                             const std::vector<MixtureMember>& members, SpectrumPlan& plan) {
  const NuclideEntry& entry = x.lib.nuclides.at(static_cast<std::size_t>(x.nuclide - 1));
  // The last colon divides the item, so that a name containing a colon would stay whole: "A:B:0.5"
  // gives "A:B" and 0.5.
  const std::size_t colon = item.rfind(':');
  if (colon == std::string::npos)
    throw Error("--mixture: NUCLIDE:WEIGHT was expected, found " + quoted(item), "--mixture");
  const std::string name = trimmed(item.substr(0, colon), LINE_BLANKS);
  double w = 0;
  // A weight per decay of the first member: 1 for a daughter in
  // equilibrium, a fraction for a branch. Beyond 1e-6 to 1e6 one member
  // is the whole mixture or nothing, and the activity per decay of the
  // first loses its meaning.
  if (!finite_number(item.substr(colon + 1), w) || !(w >= MIN_MIXTURE_WEIGHT && w <= MAX_MIXTURE_WEIGHT))
    throw Error("--mixture: a weight from 1e-06 to 1e+06 was expected after " + quoted(name + ":") + ", found " +
                    quoted(item.substr(colon + 1)),
                "--mixture");
  // From here on the member is known by its 0-based library position, while x.nuclide counts from
  // 1.
  const int at = position(x.lib, name);
  if (at < 0) {
    std::string listed;
    for (const NuclideEntry& e : x.lib.nuclides) listed += (listed.empty() ? "" : ", ") + e.name;
    throw Error("--mixture: " + x.library + " lists no radionuclide named " + quoted(name) +
                    "; the radionuclides listed are: " + listed,
                "--mixture");
  }
  // The library's spelling is compared, so the same radionuclide typed in two cases is still found
  // to be named twice.
  for (const MixtureMember& m : members)
    if (m.name == x.lib.nuclides[static_cast<std::size_t>(at)].name)
      throw Error("--mixture: " + quoted(name) + " is named twice", "--mixture");
  // An empty list marks the first item. It has to be the radionuclide of the run, because the
  // weights are per decay of it and the activity reported is its own.
  if (members.empty() && at != x.nuclide - 1)
    throw Error("--mixture: the first member is the radionuclide whose activity is found; " + quoted(entry.name) +
                    " (--nuclide) was expected first, found " + quoted(name),
                "--mixture");
  MixtureMember m = mixture_member(x.lib.nuclides[static_cast<std::size_t>(at)]);
  m.weight = w;
  const std::string& file = x.attached[static_cast<std::size_t>(at)];
  // A member without an attached file keeps the analytic spectrum of its library entry.
  if (!file.empty()) {
    m.table = read_table(file);
    endpoint_warning(plan, m.name, m.EMAX, *m.table);
  }
  return m;
}

// The largest endpoint of the members: the grid of a mixture ends there.
float mixture_endpoint(const std::vector<MixtureMember>& members) {
  // Members with endpoints of 546 and 2280 keV give 2280; an empty list would give 0.
  float grid = 0.0f;
  for (const MixtureMember& m : members) grid = std::max(grid, m.endpoint());
  return grid;
}

void describe_mixture(const std::vector<MixtureMember>& members, SpectrumPlan& plan) {
  plan.used.source = "mixture";
  std::string text = "spectrum: mixture";
  for (const MixtureMember& m : members) {
    MixtureMemberUsed u;
    u.radionuclide = m.name;
    u.weight = m.weight;
    // The first member is recognised by its name, which works because a repeated name was refused
    // earlier. Two members read as "A:1 + B:0.5".
    text += (u.radionuclide == members.front().name ? " " : " + ") + m.name + ":" + number_text(m.weight);
    if (m.table) u.file = file_used(*m.table);
    plan.used.mixture.push_back(u);
  }
  text += " (the activity is that of " + members.front().name + ", weights per decay of it)";
  plan.lines.push_back(text);
  // A second loop, so that the line on the whole mixture comes before the lines on its members.
  for (const MixtureMemberUsed& u : plan.used.mixture)
    plan.lines.push_back("spectrum: " + u.radionuclide + ": " + (u.file ? file_line(*u.file) : "analytic"));
}

void plan_mixture(const std::vector<std::string>& items, const MixtureContext& x, SpectrumChoice& choice,
                  SpectrumPlan& plan) {
  std::vector<MixtureMember> members;
  // The new member is complete before push_back changes the list, so the checks for order and
  // repetition see only the members before it.
  for (const std::string& item : items) members.push_back(mixture_member(item, x, members, plan));
  if (members.size() < 2) throw Error("--mixture: two members or more were expected", "--mixture");
  // Must come before the move below, which empties the list.
  describe_mixture(members, plan);
  choice.mixture = std::move(members);
}

// The analytic spectrum of the library entry: only described, with its
// endpoint and the mean energy of its bins.
void describe_analytic(const NuclideEntry& entry, SpectrumPlan& plan) {
  // Only the description is filled in: no line is added for the user, and the choice handed to the
  // run is left at its default.
  Grid EB, SPEB;
  const MixtureMember m = mixture_member(entry);
  SPECTB(m.NA, m.NM, m.ISIGNE, m.EMAX, m.IFORBN, MAXCAN, EB, SPEB);
  plan.used.endpoint = static_cast<double>(m.EMAX);
  plan.used.mean = bins_mean_energy(EB, SPEB, MAXCAN);
}

void plan_file(const std::string& file, const NuclideEntry& entry, SpectrumChoice& choice, SpectrumPlan& plan) {
  choice.table = read_table(file);
  // The library's endpoint serves only for this comparison; describe_grid later takes the endpoint
  // from the table.
  endpoint_warning(plan, entry.name, entry.EMA, *choice.table);
  plan.used.source = "file";
  plan.used.file = file_used(*choice.table);
  plan.lines.push_back("spectrum: " + file_line(*plan.used.file));
}

// The chosen spectrum on the program's grid: its endpoint and the mean
// energy of its bins, as the run will tabulate it.
void describe_grid(const SpectrumChoice& choice, const NuclideEntry& entry, SpectrumPlan& plan) {
  Grid EB, SPEB;
  const MixtureMember m = mixture_member(entry);
  // The library's endpoint holds for a shape factor, which changes the shape but not where the
  // spectrum ends. A table or a mixture replaces it below.
  float grid = m.EMAX;
  if (choice.table) grid = static_cast<float>(choice.table->endpoint());
  if (!choice.mixture.empty()) {
    // Each member on its own grid, as the run evaluates it: the mean per
    // emission is the weighted mean of the members' means.
    grid = mixture_endpoint(choice.mixture);
    double sum = 0, weights = 0;
    for (std::size_t i = 0; i < choice.mixture.size(); ++i) {
      member_grid(choice.mixture[i], MAXCAN, EB, SPEB);
      // Members with weights 1 and 3 and means of 100 and 300 keV give (100 + 900) / 4 = 250 keV.
      // EB and SPEB are filled again for each member.
      sum += member_weight(choice.mixture, i) * bins_mean_energy(EB, SPEB, MAXCAN);
      weights += member_weight(choice.mixture, i);
    }
    plan.used.mean = sum / weights;
  } else {
    tabulate_choice(choice, m.NA, m.NM, m.ISIGNE, m.EMAX, m.IFORBN, MAXCAN, EB, SPEB);
    plan.used.mean = bins_mean_energy(EB, SPEB, MAXCAN);
  }
  plan.used.endpoint = static_cast<double>(grid);
  plan.lines.push_back("spectrum: mean energy per emission from the " + std::to_string(MAXCAN) + " bins" +
                       (choice.mixture.empty() ? " " : " of each member's own grid ") + keV(plan.used.mean) +
                       ", endpoint " + number_text(plan.used.endpoint) + " keV");
}

}  // namespace

SpectrumPlan plan_spectrum(const SpectrumRequest& rq, const LibraryEntries& lib,
                           const std::string& library, int nuclide) {
  SpectrumPlan plan;
  // Each comparison counts as 0 or 1, so the sum is the number of options given. The attachment
  // list is not counted, as it may accompany any of them.
  const int chosen = (!rq.spectrum.empty()) + (!rq.shape_factor.empty()) + (!rq.mixture.empty());
  if (chosen > 1)
    throw Error("--spectrum, --shape-factor and --mixture each choose the spectrum; give one of them");
  const NuclideEntry& entry = lib.nuclides.at(static_cast<std::size_t>(nuclide - 1));
  std::vector<std::string> attached(lib.nuclides.size());
  // The list is read and checked whenever it is named, even if the way chosen below uses none of
  // its files, so an error in it is told in any case.
  if (!rq.spectra.empty()) attached = read_spectrum_attachments(rq.spectra, lib, library);

  SpectrumChoice choice;
  if (!rq.shape_factor.empty()) {
    plan_shape_factor(rq.shape_factor, entry, choice, plan);
  } else if (!rq.mixture.empty()) {
    plan_mixture(rq.mixture, {lib, library, nuclide, attached}, choice, plan);
  } else {
    // A file named directly takes precedence over one attached to the radionuclide.
    const std::string file = !rq.spectrum.empty() ? rq.spectrum : attached[static_cast<std::size_t>(nuclide - 1)];
    if (file.empty()) {
      describe_analytic(entry, plan);
      // Returns before describe_grid, since describe_analytic has already set the endpoint and the
      // mean.
      return plan;
    }
    plan_file(file, entry, choice, plan);
  }
  describe_grid(choice, entry, plan);
  // Moved only now, because describe_grid still reads the choice.
  plan.choice = std::move(choice);
  return plan;
}

}  // namespace zeplix
