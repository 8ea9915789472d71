/*
 * Turns reference text files into checked structures for the validation page. Peer curves come as
 * two files per nuclide and kB, each read by read_columns and then joined row by row in
 * read_peer_curves. The spectrum reader goes through its file once, collecting header facts until
 * the column heading and checking data rows after it. These two stop with an exception at content
 * that does not fit, while read_peer_table passes over such lines and objects only when too few
 * rows remain.
 */
#include "validation/reference_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace zeplix::validation {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& file, int line, const std::string& expected) {
  throw std::runtime_error(file.string() + ", line " + std::to_string(line) + ": expected " +
                           expected);
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  // A blank string has no first character to keep, and substr at npos would throw. Stripping \r as
  // well lets lines that end in CR LF read the same.
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A whole field as a finite number.
bool number(const std::string& field, double& v) {
  // An empty field needs its own test: strtod would use nothing, end would equal the end of the
  // string, and the field would pass as 0. Otherwise "12x" fails because end stops at the x, and
  // an overflowing value fails because it becomes infinite.
  if (field.empty()) return false;
  char* end = nullptr;
  v = std::strtod(field.c_str(), &end);
  return end == field.c_str() + field.size() && std::isfinite(v);
}

// The numeric rows of a three-column file: free parameter, efficiency, its
// uncertainty.
std::vector<std::array<double, 3>> read_columns(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::array<double, 3>> rows;
  std::string line;
  // n counts blank lines too, so a refusal names the line an editor shows. Headings are not
  // skipped: a line that is not blank must hold three numbers.
  for (int n = 1; std::getline(in, line); ++n) {
    if (trim(line).empty()) continue;
    std::istringstream f(line);
    std::array<double, 3> r{};
    std::string field;
    for (double& v : r)
      if (!(f >> field) || !number(field, v)) refuse(path, n, "three numbers");
    if (f >> field) refuse(path, n, "three numbers, no more");
    // An efficiency of 0 passes here but an uncertainty of 0 does not. read_peer_curves asks more
    // of the D column, because it divides by it.
    if (!(r[1] >= 0 && r[1] <= 1 && r[2] > 0)) refuse(path, n, "an efficiency in [0, 1] and a positive uncertainty");
    rows.push_back(r);
  }
  if (rows.size() < 2) throw std::runtime_error(path.string() + ": expected at least two rows");
  return rows;
}

}  // namespace

std::vector<PeerCurve> read_peer_curves(const fs::path& folder,
                                        const std::vector<std::string>& nuclides) {
  std::vector<PeerCurve> curves;
  std::error_code ec;
  // When the folder cannot be opened, the iterator built with ec equals the end iterator, so the
  // body does not run and the test of ec after the loop reports the failure.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("EffD_", 0) != 0 || e.path().extension() != ".txt") continue;
    const std::string stem = e.path().stem().string();  // EffD_H-3_kB1e-05
    const auto kbpos = stem.rfind("_kB");
    // A position below 5 is the prefix's own underscore, as in "EffD_kB1e-05" where it is 4; kbpos
    // - 5 would then wrap round, being unsigned.
    if (kbpos == std::string::npos || kbpos < 5) throw std::runtime_error(name + ": expected EffD_<nuclide>_kB<k>.txt");
    PeerCurve c;
    c.nuclide = stem.substr(5, kbpos - 5);
    double k = 0;
    if (!number(stem.substr(kbpos + 3), k) || !(k > 0))
      throw std::runtime_error(name + ": expected the Birks constant in cm/keV after _kB");
    // The 1e-05 of a file name becomes 0.01 cm/MeV.
    c.kb = k * 1000.0;  // cm/keV -> cm/MeV
    c.d_file = name;
    c.t_file = "EffT" + name.substr(4);
    if (!fs::exists(folder / c.t_file)) throw std::runtime_error(name + " has no " + c.t_file);
    const auto D = read_columns(folder / c.d_file);
    const auto T = read_columns(folder / c.t_file);
    if (D.size() != T.size())
      throw std::runtime_error(c.d_file + " and " + c.t_file + " have different numbers of rows");
    for (std::size_t i = 0; i < D.size(); ++i) {
      // Exact comparison works because both values come from decimal text: the same number parses
      // to the same double. Rows are paired by position, so T and D must list their points in the
      // same order.
      if (D[i][0] != T[i][0])
        refuse(folder / c.t_file, static_cast<int>(i) + 1, "the free parameter of " + c.d_file);
      if (!(D[i][1] > 0)) refuse(folder / c.d_file, static_cast<int>(i) + 1, "a positive efficiency");
      c.points.push_back({D[i][0], T[i][1], T[i][2], D[i][1], D[i][2], T[i][1] / D[i][1]});
    }
    curves.push_back(c);
  }
  if (ec) throw std::runtime_error("cannot read the folder " + folder.string());
  // The position in `nuclides`; a name not listed there gets the size of the list, which is how
  // the erase below recognises it. Curves are dropped only after reading, so a malformed file of
  // an unlisted nuclide is still refused.
  auto rank = [&](const std::string& n) {
    return std::find(nuclides.begin(), nuclides.end(), n) - nuclides.begin();
  };
  curves.erase(std::remove_if(curves.begin(), curves.end(),
                              [&](const PeerCurve& c) { return rank(c.nuclide) == static_cast<long>(nuclides.size()); }),
               curves.end());
  // Directory iteration has no specified order, so without this sort the result could differ from
  // one machine to another.
  std::sort(curves.begin(), curves.end(), [&](const PeerCurve& a, const PeerCurve& b) {
    return rank(a.nuclide) != rank(b.nuclide) ? rank(a.nuclide) < rank(b.nuclide) : a.kb < b.kb;
  });
  return curves;
}

EvaluatedSpectrum read_evaluated_spectrum(const fs::path& folder, const std::string& nuclide,
                                          bool& found) {
  EvaluatedSpectrum s;
  std::string file = nuclide;
  file.erase(std::remove(file.begin(), file.end(), '-'), file.end());
  s.file = file + ".bs";
  const fs::path path = folder / s.file;
  found = fs::exists(path);
  // With no file, only s.file is filled in, and the caller must look at `found` before using the
  // rest.
  if (!found) return s;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string line;
  int n = 0, dashes = 0;
  bool data = false, have_mean = false;
  // Starting below zero lets the first row have energy 0, and doubles as the sign that no row was
  // read.
  double last_e = -1;
  while (std::getline(in, line)) {
    ++n;
    const std::string t = trim(line);
    if (data) {
      if (t.empty()) continue;
      std::istringstream f(t);
      std::string field;
      double e = 0, d = 0;
      if (!(f >> field) || !number(field, e) || !(f >> field) || !number(field, d))
        refuse(path, n, "an energy in keV and a spectrum density");
      // Strictly rising energies make the last row the highest, which is what allows last_e to
      // serve as the endpoint. Repeated energies are refused.
      if (!(e > last_e)) refuse(path, n, "energies that rise");
      last_e = e;
      continue;
    }
    if (t.rfind("-----", 0) == 0) {
      ++dashes;
      continue;
    }
    if (t.rfind("E(keV)", 0) == 0) {
      data = true;
      continue;
    }
    // The source statement is whatever stands between the first and the second rule of dashes,
    // apart from blank lines and the author line.
    if (dashes == 1 && !t.empty() && t.rfind("Author:", 0) != 0) s.source.push_back(t);
    const std::string from = "spectrum from the ";
    if (const auto p = t.find(from); p != std::string::npos && t.find(" decay") != std::string::npos) {
      const auto b = p + from.size();
      s.nuclide = t.substr(b, t.find(" decay", b) - b);
    }
    const std::string mean = "Mean energy from the total beta - spectrum:";
    if (t.rfind(mean, 0) == 0) {
      // "M (u) keV", u in units of the last digits of M.
      std::string rest = trim(t.substr(mean.size()));
      const auto open = rest.find('('), close = rest.find(')');
      const std::string m = trim(rest.substr(0, open == std::string::npos ? 0 : open));
      const std::string u =
          open == std::string::npos || close == std::string::npos || close < open
              ? ""
              : rest.substr(open + 1, close - open - 1);
      // Without an opening parenthesis m is empty, and with missing or reversed parentheses u is
      // empty; number refuses either, so one test covers each malformed form.
      double mv = 0, uv = 0;
      if (!number(m, mv) || !number(u, uv) || trim(rest.substr(close + 1)) != "keV")
        refuse(path, n, "the mean energy as 'M (u) keV'");
      const auto dot = m.find('.');
      const int decimals = dot == std::string::npos ? 0 : static_cast<int>(m.size() - dot - 1);
      s.mean = mv;
      // For "5.69565 (32) keV" the mean has 5 decimals, so the uncertainty is 32 * 10^-5 = 0.00032
      // keV.
      s.u_mean = uv * std::pow(10.0, -decimals);
      s.mean_text = m + " (" + u + ")";
      have_mean = true;
    }
  }
  if (!have_mean) throw std::runtime_error(path.string() + ": expected a line with the mean energy");
  if (s.nuclide != nuclide)
    throw std::runtime_error(path.string() + ": expected the spectrum of " + nuclide);
  if (!(last_e > 0)) throw std::runtime_error(path.string() + ": expected rows of the spectrum after E(keV)");
  s.endpoint = last_e;
  return s;
}

std::vector<PeerRow> read_peer_table(const std::filesystem::path& path, double scale) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // A row: "FOM | C/N | TRIPLE DOUBLE TDCR", five numbers and two bars;
  // every other line (headings, rules, the conditions) is passed over.
  std::vector<PeerRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find('|'), b = line.find('|', a == std::string::npos ? 0 : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::istringstream first(line.substr(0, a)), second(line.substr(a + 1, b - a - 1)), rest(line.substr(b + 1));
    PeerRow r;
    std::string extra;
    // A heading with two bars fails here because its words are not numbers, and a sixth number
    // lands in `extra`; both are passed over.
    if (!(first >> r.fom) || !(second >> r.two) || !(rest >> r.triple >> r.dbl >> r.tdcr) || (rest >> extra))
      continue;
    // With scale 100, 45.2 becomes 0.452. FOM is not an efficiency and TDCR is a ratio in which
    // the scale cancels, so both stay as read.
    r.two /= scale;
    r.triple /= scale;
    r.dbl /= scale;
    rows.push_back(r);
  }
  // Since unreadable lines are skipped silently, this minimum is what notices a table whose layout
  // has changed.
  if (rows.size() < 10) throw std::runtime_error(path.string() + ": fewer than 10 rows of efficiencies");
  return rows;
}


}  // namespace zeplix::validation
