// Writer of the program's measurement layout: the lines of a source file or
// a background file, each written from its layout by the record engine.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "import/import.hpp"
#include "records/layout.hpp"
#include "support/corrections.hpp"
#include "support/error.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"

namespace zeplix::import {

namespace {

// Lines 1 to 3 are name reads and start in column 1: NOMFIC, then NUCL
// (its 9 characters) followed at once by DATE, then INFS.
constexpr std::string_view NAME_LINE = R"~(A)~";
constexpr std::string_view NUCL_DATE_LINE = R"~(A, A)~";
constexpr std::string_view INFS_LINE = R"~(A)~";
// The numbers are free-form reads: a blank before each.
constexpr std::string_view SIZES_LINE = R"~(1X, I2, 1X, I2)~";
constexpr std::string_view MASSES_LINE = R"~(12(1X, F12.4))~";
constexpr std::string_view POINT_VALUES_LINE = R"~(30(1X, F10.4))~";
constexpr std::string_view TIME_LINE = R"~(1X, F16.6, 1X, I2)~";
constexpr std::string_view COUNTS_LINE = R"~(5(1X, F17.4))~";
// The field in which the report prints a source's counting time.
constexpr std::string_view REPORT_TIME_FIELD = R"~(F5.0)~";

// A numeric record that does not fit its fields (the engine fills a field
// too narrow with asterisks) must never reach a file.
void add_numbers(std::vector<std::string>& lines, std::string_view layout, std::span<const Value> values,
                 const std::string& what) {
  for (const Value& v : values)
    if (v.kind() == Value::Kind::Real && !std::isfinite(v.real()))
      throw Error(what + " is not a finite number (" + std::to_string(v.real()) +
                  "): it cannot be written in the measurement layout");
  Formatted f = format(layout, values);
  for (std::string& r : f.records) {
    if (r.find('*') != std::string::npos)
      throw Error(what + " does not fit the measurement layout's field (" + std::string(layout) + ")");
    lines.push_back(std::move(r));
  }
}

// A mass is read back from its field with four decimals in mg: a mass
// that they would change by more than 0.1 % (1e-9 mg read as .0000, 0.00006
// mg as .0001) would change every activity per unit mass by as much.
void check_masses(const std::vector<double>& masses) {
  constexpr double MOST = 1e-3;
  for (std::size_t k = 0; k < masses.size(); ++k) {
    const double m = masses[k];
    if (!std::isfinite(m)) continue;  // refused by add_numbers
    const Formatted f = format(R"~(F12.4)~", {m});
    double back = 0;
    const std::string& field = f.records.at(0);
    const auto first = field.find_first_not_of(' ');
    if (first != std::string::npos) std::from_chars(field.data() + first, field.data() + field.size(), back);
    if (!(back > 0) || std::fabs(back - m) > MOST * std::fabs(m)) {
      throw Error("the mass " + std::to_string(k + 1) + " of " + formatted("%.6g", m) +
                  " mg cannot be written in the " +
                  "measurement layout's field of four decimals: it would read back as " +
                  (first == std::string::npos ? field : field.substr(first)) +
                  " mg (at most 0.1 % off is allowed)");
    }
  }
}

}  // namespace

std::vector<std::string> measurement_lines(const MeasurementFile& m) {
  std::vector<std::string> lines;
  const auto add = [&](std::string_view layout, std::initializer_list<Value> values) {
    for (std::string& r : format(layout, values).records) lines.push_back(std::move(r));
  };
  add(NAME_LINE, {m.NOMFIC});
  add(NUCL_DATE_LINE, {m.NUCL, m.DATE});
  add(INFS_LINE, {m.INFS});
  const int NS = static_cast<int>(m.masses_mg.size());
  const int NP = static_cast<int>(m.point_values.size());
  add_numbers(lines, SIZES_LINE, std::vector<Value>{NS, NP}, "the number of sources or points");
  check_masses(m.masses_mg);
  add_numbers(lines, MASSES_LINE, std::vector<Value>(m.masses_mg.begin(), m.masses_mg.end()), "a mass");
  add_numbers(lines, POINT_VALUES_LINE, std::vector<Value>(m.point_values.begin(), m.point_values.end()),
              "a point value");
  for (const MeasurementFile::Source& s : m.sources) {
    add_numbers(lines, TIME_LINE, std::vector<Value>{s.T, s.NR}, "the counting time");
    for (const auto& r : s.records)
      add_numbers(lines, COUNTS_LINE, std::vector<Value>(r.begin(), r.end()), "a count (rate x time)");
  }
  return lines;
}

std::string decay_note(double reference_time) {
  ImportCorrections c;
  c.decay_reference = reference_time;
  c.items.push_back(decay_item(reference_time));
  return correction_note(c);
}

bool fits_report_time_field(double seconds) {
  const Formatted f = format(REPORT_TIME_FIELD, {seconds});
  return f.records.at(0).find('*') == std::string::npos;
}

float time_as_read_back(double seconds) {
  const Formatted f = format(TIME_LINE, {seconds, 0});
  const std::string& r = f.records.at(0);
  const std::string field = r.substr(1, 16);
  if (field.find('*') != std::string::npos)
    throw Error("a counting time of " + std::to_string(seconds) + " s does not fit the measurement layout");
  float v = 0;
  const auto first = field.find_first_not_of(' ');
  std::from_chars(field.data() + first, field.data() + field.size(), v);
  return v;
}

}  // namespace zeplix::import
