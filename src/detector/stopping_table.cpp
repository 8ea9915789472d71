// A tabulated electron stopping power: the reader of its file of energy
// (keV) and stopping power (MeV/cm) rows, and the linear interpolation that
// the Birks integral evaluates. Every fault of the file is refused with the
// file and the line.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "detector/detector.hpp"
#include "support/strings.hpp"
#include "support/error.hpp"

namespace zeplix {

namespace {

// A token of the file in a message: quoted, control characters shown as '?'.
std::string shown_token(std::string_view s) {
  std::string t = "\"";
  for (const char c : s) t += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return t + "\"";
}

// A number in a message, to six significant digits.
std::string shown(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The whole token as a finite number.
bool finite_number(const std::string& token, double& v) {
  if (!is_decimal_text(token)) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtod(token.c_str(), &end);
  return end == token.c_str() + token.size() && errno != ERANGE && std::isfinite(v);
}

// The fields of a line: separated by blanks, tabs or commas.
std::vector<std::string> fields_of(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!cur.empty()) out.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

double StoppingTable::at(double E) const {
  if (!(E > energy.front())) return power.front();
  if (!(E < energy.back())) return power.back();
  // The first row above E; the row before it is at or below E.
  const std::size_t b =
      static_cast<std::size_t>(std::upper_bound(energy.begin(), energy.end(), E) - energy.begin());
  const std::size_t a = b - 1;
  const double w = (E - energy[a]) / (energy[b] - energy[a]);
  return power[a] + w * (power[b] - power[a]);
}

StoppingTable parse_stopping_table(std::string_view bytes, const std::string& file) {
  StoppingTable t;
  t.file = file;
  int no = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t nl = bytes.find('\n', pos);
    std::string_view text = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    ++no;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    const std::vector<std::string> f = fields_of(text);
    if (f.empty()) continue;
    if (f.size() != 2)
      throw Error::in_file(file, no,
                           "two values, an energy in keV and a stopping power in MeV/cm, were "
                           "expected, found " +
                               std::to_string(f.size()) + (f.size() == 1 ? " value" : " values"));
    double E = 0, S = 0;
    if (!finite_number(f[0], E))
      throw Error::in_file(file, no,
                           "an energy in keV (a finite number) was expected, found " + shown_token(f[0]));
    if (!finite_number(f[1], S))
      throw Error::in_file(
          file, no, "a stopping power in MeV/cm (a finite number) was expected, found " + shown_token(f[1]));
    if (E < 0)
      throw Error::in_file(file, no, "an energy of 0 keV or more was expected, found " + shown_token(f[0]));
    if (!t.energy.empty() && !(E > t.energy.back()))
      throw Error::in_file(
          file, no,
          "increasing energies were expected, found " + shown_token(f[0]) + " after " + shown(t.energy.back()));
    if (!(S > 0))
      throw Error::in_file(file, no, "a stopping power above 0 MeV/cm was expected, found " + shown_token(f[1]));
    t.energy.push_back(E);
    t.power.push_back(S);
    t.line.push_back(no);
  }
  if (t.energy.size() < 2)
    throw Error::in_file(
        file, t.line.empty() ? 0 : t.line.back(),
        "at least two rows of energy (keV) and stopping power (MeV/cm) were expected, found " +
            std::to_string(t.energy.size()));
  return t;
}

}  // namespace zeplix
