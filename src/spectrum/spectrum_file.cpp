// Reader of tabulated beta spectra: the output files of an evaluation
// program (header, "E(keV)" line, energy / density / uncertainty columns on
// a non-uniform grid ending at the endpoint) and plain two-column tables
// with '#' comments. Every fault is refused with the file and the line.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "spectrum/evaluated.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/sha256.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// A number in a message, to six significant digits.
std::string shown(double v) {
  return formatted("%.6g", v);
}

bool read_number(const std::string& token, double& v) {
  if (!is_decimal_text(token)) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtod(token.c_str(), &end);
  return end == token.c_str() + token.size() && errno != ERANGE;
}

std::string trimmed_left(const std::string& s) {
  const std::size_t at = s.find_first_not_of(" \t");
  return at == std::string::npos ? std::string() : s.substr(at);
}

// The number after the colon of a "Mean energy ...: M (u) keV" line.
std::optional<double> mean_energy_of(const std::string& line) {
  if (line.find("Mean energy") == std::string::npos) return std::nullopt;
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(colon + 1));
  std::string token;
  double v = 0;
  if (rest >> token && read_number(token, v) && std::isfinite(v)) return v;
  return std::nullopt;
}

// The lines of the file, a CR before each line end dropped.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream stream(bytes);
  for (std::string l; std::getline(stream, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
  }
  return lines;
}

// An evaluation program's file: the header runs up to the "E(keV)" line;
// returns the index of the first line after it (0: no header), and the
// mean energy the header states.
std::size_t read_header(const std::vector<std::string>& lines, TabulatedSpectrum& s) {
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed_left(lines[i]).rfind("E(keV)", 0) == 0) {
      first = i + 1;
      break;
    }
  }
  for (std::size_t i = 0; i < first; ++i)
    if (!s.stated_mean) s.stated_mean = mean_energy_of(lines[i]);
  return first;
}

// One data line, number `no`: an energy above the last one (0 on the first
// line), a density of 0 to MAX_DENSITY, and at most an uncertainty, which
// is not kept. A line without values is passed over.
void read_point(const std::string& path, int no, std::string text, TabulatedSpectrum& s) {
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) {
    if (!s.stated_mean) s.stated_mean = mean_energy_of(text.substr(hash + 1));
    text.erase(hash);
  }
  std::istringstream fields(text);
  std::vector<std::string> tokens;
  for (std::string t; fields >> t;) tokens.push_back(t);
  if (tokens.empty()) return;
  if (tokens.size() > 3)
    throw Error::in_file(path, no,
                         "energy (keV), density and at most its uncertainty were expected, found " +
                             std::to_string(tokens.size()) + " values");
  double v[3] = {0, 0, 0};
  const char* const what[3] = {"an energy in keV", "a density", "an uncertainty"};
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (!read_number(tokens[k], v[k]) || !std::isfinite(v[k]))
      throw Error::in_file(path, no,
                           std::string(what[k]) + " (a finite number) was expected, found " + quoted(tokens[k]));
  if (tokens.size() < 2)
    throw Error::in_file(path, no, "a density was expected after the energy, found the end of the line");
  if (v[1] < 0) throw Error::in_file(path, no, "a density of 0 or more was expected, found " + quoted(tokens[1]));
  if (v[1] > MAX_DENSITY)
    throw Error::in_file(path, no,
                         "a density of at most " + shown(MAX_DENSITY) + " was expected, found " + quoted(tokens[1]));
  if (s.energy.empty() && v[0] != 0)
    throw Error::in_file(path, no, "the spectrum was expected to start at 0 keV, found " + quoted(tokens[0]));
  if (!s.energy.empty() && !(v[0] > s.energy.back()))
    throw Error::in_file(path, no,
                         "increasing energies were expected, found " + quoted(tokens[0]) + " after " +
                             shown(s.energy.back()));
  s.energy.push_back(v[0]);
  s.density.push_back(v[1]);
  s.line.push_back(no);
}

// The points as a whole: two or more, 0 at the endpoint, somewhere above
// 0, and an endpoint from MIN_ENDPOINT to MAX_ENDPOINT.
void check_shape(const std::string& path, const TabulatedSpectrum& s, bool after_header) {
  if (s.energy.empty())
    throw Error::in_file(path, 0,
                         "no data lines: lines of energy (keV) and density were expected" +
                             std::string(after_header ? " after the E(keV) line" : ""));
  if (s.energy.size() < 2)
    throw Error::in_file(path, s.line.back(), "at least two data lines (from 0 keV to the endpoint) were expected");
  if (s.density.back() != 0)
    throw Error::in_file(
        path, s.line.back(),
        "the density at the endpoint (the last line) was expected to be 0, found " + shown(s.density.back()));
  bool any = false;
  for (const double d : s.density) any = any || d > 0;
  if (!any) throw Error::in_file(path, 0, "the density is 0 on every line; a spectrum was expected");
  if (!(s.endpoint() >= MIN_ENDPOINT && s.endpoint() <= MAX_ENDPOINT))
    throw Error::in_file(path, s.line.back(),
                         "an endpoint from " + shown(MIN_ENDPOINT) + " to " + shown(MAX_ENDPOINT) +
                             " keV was expected, found " + shown(s.endpoint()) + " keV");
}

// The grid of the program up to this endpoint, and the widest step the
// file may take on it.
void check_resolution(const std::string& path, const TabulatedSpectrum& s, int NCAN) {
  Grid EB;
  const double DEM = grid_centres(static_cast<float>(s.endpoint()), NCAN, EB);
  const double widest = MAX_STEP_IN_BINS * DEM;
  for (std::size_t i = 1; i < s.energy.size(); ++i) {
    const double step = s.energy[i] - s.energy[i - 1];
    if (step > widest)
      throw Error::in_file(path, s.line[i],
                           "the grid is too coarse: steps of at most " + shown(widest) + " keV (" +
                               shown(MAX_STEP_IN_BINS) + " bins of " + shown(DEM) + " keV, the endpoint / " +
                               std::to_string(NCAN) + ") were expected, found a step of " + shown(step) +
                               " keV from " + shown(s.energy[i - 1]) + " keV");
  }
}

// The bin weights are the bins' integrals over their sum: a density above
// 0 only over a width of 1e-300 keV, say, integrates to 0 and would give
// weights of 0 / 0. Above the smallest normal number, no bin can lose more
// than a denormal to underflow.
void check_integral(const std::string& path, const TabulatedSpectrum& s) {
  const double total = linear_integral(s, 0.0, s.endpoint());
  if (!(total >= std::numeric_limits<double>::min()))
    throw Error::in_file(path, 0,
                         "a density whose integral over the spectrum is above " +
                             shown(std::numeric_limits<double>::min()) +
                             " keV times its unit was expected, found " + shown(total));
}

}  // namespace

TabulatedSpectrum read_spectrum_file(const std::string& path, int NCAN) {
  // The bytes are read once: the checksum is that of the bytes parsed.
  std::string why;
  const std::optional<std::string> whole = read_input_bytes(path, why);
  if (!whole) throw Error::in_file(path, 0, "cannot be read (" + why + ")");
  const std::string& bytes = *whole;
  const std::vector<std::string> lines = lines_of(bytes);
  TabulatedSpectrum s;
  s.file = path;
  const std::size_t first = read_header(lines, s);
  for (std::size_t i = first; i < lines.size(); ++i) read_point(path, static_cast<int>(i + 1), lines[i], s);
  check_shape(path, s, first > 0);
  check_resolution(path, s, NCAN);
  check_integral(path, s);
  s.sha256 = sha256_hex(bytes);
  if (s.sha256.empty()) throw Error::in_file(path, 0, "its SHA-256 could not be computed");
  return s;
}

}  // namespace zeplix
