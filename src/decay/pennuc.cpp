// The reader of PenNuc decay schemes (the format is in pennuc.hpp): one
// pass over the lines, a daughter opened by DAU, a level by LED; the counts
// that DDE and LED state are checked when the daughter or the level ends.

#include "decay/pennuc.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/strings.hpp"

namespace zeplix::decay {
namespace {

// The most records of one kind a file may hold: the largest of the 225
// evaluations has a few hundred levels; a count beyond this is a fault.
constexpr int MAX_COUNT = 100000;
// The largest magnitude of a conversion electron's energy that is read, keV.
constexpr double MAX_ENERGY_KEV = 1e6;

// Ties one branch tag of the file to the kind and shell stored for it. Tags are compared whole, so
// CL and CL1 are different records.
struct Tagged {
  std::string_view kind;
  BranchKind branch;
  Shell shell;
};
// A new branch record needs only a row here: the parser searches the table, and a tag found in
// neither table is refused as unexpected.
constexpr Tagged BRANCH_TAGS[] = {
    {"BEM", BranchKind::beta_minus, Shell::none}, {"BEP", BranchKind::beta_plus, Shell::none},
    {"CK", BranchKind::capture, Shell::K},        {"CL", BranchKind::capture, Shell::L},
    {"CL1", BranchKind::capture, Shell::L1},      {"CL2", BranchKind::capture, Shell::L2},
    {"CL3", BranchKind::capture, Shell::L3},      {"CM", BranchKind::capture, Shell::M},
    {"CN", BranchKind::capture, Shell::N},        {"CO", BranchKind::capture, Shell::O},
    {"ALP", BranchKind::alpha, Shell::none},      {"MS", BranchKind::isomeric, Shell::none},
};
struct TransitionTag {
  std::string_view kind;
  TransitionKind transition;
  Shell shell;
};
// No tag here may repeat one of BRANCH_TAGS: the parser tests the branch match first, so a shared
// tag would never be read as a transition.
constexpr TransitionTag TRANSITION_TAGS[] = {
    {"GA", TransitionKind::gamma, Shell::none},       {"EK", TransitionKind::conversion, Shell::K},
    {"EL", TransitionKind::conversion, Shell::L},     {"EL1", TransitionKind::conversion, Shell::L1},
    {"EL2", TransitionKind::conversion, Shell::L2},   {"EL3", TransitionKind::conversion, Shell::L3},
    {"EM", TransitionKind::conversion, Shell::M},     {"EN", TransitionKind::conversion, Shell::N},
};

// One line being read: its fields after the tag, and the place messages name.
class Record {
 public:
  // Keeps a reference to the file name and views into the parsed text, so a Record must not
  // outlive either.
  Record(const std::string& file, int line, std::string_view tag, std::string_view rest)
      : file_(file), line_(line), tag_(tag) {
    std::size_t start = 0;
    for (;;) {
      // n semicolons give n + 1 fields, blank ones included: "0.5;;3" gives "0.5", "" and "3". A
      // tag with nothing after it still has one empty field, which is why a required text is
      // tested for being empty as well as counted.
      std::size_t semi = rest.find(';', start);
      fields_.push_back(trimmed_view(rest.substr(start, semi == std::string_view::npos ? std::string_view::npos
                                                                                        : semi - start),
                                     LINE_BLANKS));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
  }

  int line() const { return line_; }

  // To be called before any field is read: the accessors below index fields_ without a bounds
  // check.
  void expect_fields(std::size_t n) const {
    if (fields_.size() != n)
      throw Error::in_file(file_, line_,
                           std::string(tag_) + " must have " + std::to_string(n) + " fields separated by ';', found " +
                               std::to_string(fields_.size()));
  }

  std::string_view text(std::size_t i) const { return fields_[i]; }

  // A finite real number, at least `low`; `what` says what it is.
  double real(std::size_t i, const std::string& what, double low = 0.0) const {
    std::string_view s = fields_[i];
    double v = 0.0;
    // The finite test is needed beside the parse because std::from_chars also accepts the words
    // inf and nan.
    if (s.empty() || !is_decimal_text(s) || !parse(s, v) || !std::isfinite(v))
      throw Error::unexpected(file_, line_, std::string(tag_) + " " + what + " (a real number)", std::string(s));
    if (!(v >= low))
      throw Error::in_file(file_, line_,
                           std::string(tag_) + " " + what + " must not be below " + shown(low) + ", found " +
                               std::string(s));
    return v;
  }

  // The same, blank allowed (nullopt).
  std::optional<double> optional_real(std::size_t i, const std::string& what) const {
    // A blank stays distinct from a written 0, so a value given without an uncertainty is not
    // taken as exact.
    if (fields_[i].empty()) return std::nullopt;
    return real(i, what);
  }

  // Reads two neighbouring fields, the value at i and its uncertainty at i + 1. `low` applies to
  // the value alone; the uncertainty may be blank but not negative, even where the value may be.
  Evaluated evaluated(std::size_t i, const std::string& what, double low = 0.0) const {
    return {real(i, what, low), optional_real(i + 1, "uncertainty of the " + what)};
  }

  // A probability in [0, 1] with its uncertainty.
  Evaluated probability(std::size_t i) const {
    Evaluated p = evaluated(i, "probability");
    // Only the upper bound is tested here; real() has already refused a negative value with its
    // default `low` of 0. The uncertainty is not capped.
    if (p.value > 1.0) throw Error::in_file(file_, line_, std::string(tag_) + " probability must not exceed 1, found " +
                                                              std::string(fields_[i]));
    return p;
  }

  // An integer in [low, high].
  int integer(std::size_t i, const std::string& what, int low, int high) const {
    std::string_view s = fields_[i];
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be used up: for "12.0" from_chars stops at the point with v = 12, and
    // the end test refuses it. A number too large for int is refused through ec.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
      throw Error::unexpected(file_, line_, std::string(tag_) + " " + what + " (an integer)", std::string(s));
    if (v < low || v > high)
      throw Error::in_file(file_, line_,
                           std::string(tag_) + " " + what + " must be from " + std::to_string(low) + " to " +
                               std::to_string(high) + ", found " + std::string(s));
    return v;
  }

 private:
  static bool parse(std::string_view s, double& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
  }
  static std::string shown(double v) { return v == 0.0 ? "0" : std::to_string(v); }

  const std::string& file_;
  int line_;
  std::string_view tag_;
  std::vector<std::string_view> fields_;
};

// The counts a DDE or LED record announced, checked when its records end.
struct Announced {
  // `line` is where a wrong count is reported: the DAU line at first, then the DDE line once that
  // record is read.
  int levels = 0, branches = 0, line = 0;
};

}  // namespace

// A linear search that returns a pointer into `levels`, so adding a level may invalidate it. Index
// 0 gives nullptr in a parsed scheme, since LED indices start at 1; callers must treat 0 as the
// ground state themselves.
const Level* Daughter::level(int index) const {
  for (const Level& l : levels)
    if (l.index == index) return &l;
  return nullptr;
}

// Adds the probabilities as the branch records give them, over all daughters and without
// multiplying by a daughter's share. With no branch of the kind the sum is 0.
double DecayScheme::probability(BranchKind kind) const {
  double sum = 0.0;
  for (const Daughter& d : daughters)
    for (const Branch& b : d.branches)
      if (b.kind == kind) sum += b.probability.value;
  return sum;
}

// The shell must match exactly, so L does not take in its subshells: with CL1 at 0.07 and CL2 at
// 0.01 and no CL record, asking for L gives 0 and asking for L1 gives 0.07.
double DecayScheme::capture_probability(Shell shell) const {
  double sum = 0.0;
  for (const Daughter& d : daughters)
    for (const Branch& b : d.branches)
      if (b.kind == BranchKind::capture && b.shell == shell) sum += b.probability.value;
  return sum;
}

std::string_view name(BranchKind kind) {
  switch (kind) {
    case BranchKind::beta_minus: return "beta minus";
    case BranchKind::beta_plus: return "beta plus";
    case BranchKind::capture: return "electron capture";
    case BranchKind::alpha: return "alpha";
    case BranchKind::isomeric: return "isomeric transition";
  }
  return "?";
}

// Shell::none gives an empty text rather than "?", which is left for a value without a case above.
std::string_view name(Shell shell) {
  switch (shell) {
    case Shell::none: return "";
    case Shell::K: return "K";
    case Shell::L: return "L";
    case Shell::L1: return "L1";
    case Shell::L2: return "L2";
    case Shell::L3: return "L3";
    case Shell::M: return "M";
    case Shell::N: return "N";
    case Shell::O: return "O";
  }
  return "?";
}

// Each record is added to the last daughter, or to that daughter's last level, so the order of
// lines carries the structure. NDA must precede DAU, a daughter's branches must precede its
// levels, and transitions follow their LED. `file` is used for messages and kept in the result;
// nothing is opened here.
DecayScheme parse_pennuc(std::string_view text, const std::string& file) {
  DecayScheme s;
  s.file = file;
  // -1 marks that no NDA record has been read; a count that was read is at least 1.
  int announced_daughters = -1;
  Announced daughter_counts;
  int level_records = 0;  // the GA and conversion records the open level announced
  bool have_par = false, have_azp = false;

  // Compares the open level's transitions with level_records, so it must run before the next LED
  // overwrites that count. It does nothing while the daughter has no level.
  auto close_level = [&](int line) {
    if (s.daughters.empty() || s.daughters.back().levels.empty()) return;
    const Level& l = s.daughters.back().levels.back();
    if (static_cast<int>(l.transitions.size()) != level_records)
      throw Error::in_file(file, line ? line : l.line,
                           "the level of line " + std::to_string(l.line) + " announces " +
                               std::to_string(level_records) + " transition records, found " +
                               std::to_string(l.transitions.size()));
  };
  // Ends the open level first, then checks what can only be known once the daughter is complete:
  // its two counts and the levels that its records refer to. Branches are read before the levels
  // they feed, so their targets cannot be checked on reading.
  auto close_daughter = [&](int line) {
    if (s.daughters.empty()) return;
    close_level(line);
    const Daughter& d = s.daughters.back();
    int nl = static_cast<int>(d.levels.size()), nb = static_cast<int>(d.branches.size());
    if (nl != daughter_counts.levels || nb != daughter_counts.branches)
      throw Error::in_file(file, daughter_counts.line,
                           "daughter " + d.name + " announces " + std::to_string(daughter_counts.levels) +
                               " levels and " + std::to_string(daughter_counts.branches) + " branches, found " +
                               std::to_string(nl) + " and " + std::to_string(nb));
    // Every level a branch or a transition names is one of the daughter's.
    auto known = [&](int index) { return index == 0 || d.level(index) != nullptr; };
    // Level 0 passes without an LED record of its own.
    for (const Branch& b : d.branches)
      if (!known(b.level))
        throw Error::in_file(file, b.line, "the branch feeds level " + std::to_string(b.level) + ", which daughter " +
                                               d.name + " does not have");
    // A transition must go to a strictly smaller index: level 2 may go to 1 or 0, not to 2 or 3.
    // Following transitions down from a level therefore always ends, with no cycle.
    for (const Level& l : d.levels)
      for (const Transition& t : l.transitions)
        if (!known(t.final_level) || t.final_level >= l.index)
          throw Error::in_file(file, t.line, "the transition goes to level " + std::to_string(t.final_level) +
                                                 ", which is not a lower level of daughter " + d.name);
  };

  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string_view raw = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    // A last line without a newline is still read, and pos then reaches the end of the text and
    // stops the loop.
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    // Counted before blank lines are skipped, so that messages give the line's place in the file.
    ++line_no;
    std::string_view line = trimmed_view(raw, LINE_BLANKS);
    if (line.empty()) continue;
    std::size_t tag_end = line.find_first_of(" \t");
    std::string_view tag = line.substr(0, tag_end);
    std::string_view rest = tag_end == std::string_view::npos ? std::string_view{} : line.substr(tag_end);
    // Handled before a Record is made, so that semicolons in free text are not taken as field
    // separators.
    if (tag == "COM") {
      std::string_view c = trimmed_view(rest, LINE_BLANKS);
      // The separators are layout, not comments.
      if (c.find("Separator") == std::string_view::npos) s.comments.emplace_back(c);
      continue;
    }
    Record r(file, line_no, tag, rest);
    // Must be called before s.daughters.back(), which is undefined on an empty vector.
    auto need_daughter = [&] {
      if (s.daughters.empty())
        throw Error::in_file(file, line_no, std::string(tag) + " stands before the first DAU record");
    };
    if (tag == "PAR") {
      r.expect_fields(1);
      if (have_par) throw Error::in_file(file, line_no, "a second PAR record");
      if (r.text(0).empty()) throw Error::at_end(file, line_no, "the parent's name");
      s.parent = std::string(r.text(0));
      have_par = true;
    } else if (tag == "AZP") {
      r.expect_fields(2);
      s.mass_number = r.integer(0, "mass number", 1, 300);
      s.atomic_number = r.integer(1, "atomic number", 1, 120);
      // Equal numbers are allowed: hydrogen-1 has both equal to 1.
      if (s.atomic_number > s.mass_number)
        throw Error::in_file(file, line_no, "AZP atomic number exceeds the mass number");
      have_azp = true;
    } else if (tag == "NDA") {
      r.expect_fields(1);
      announced_daughters = r.integer(0, "number of daughters", 1, 100);
    } else if (tag == "DAU") {
      r.expect_fields(1);
      if (announced_daughters < 0) throw Error::in_file(file, line_no, "DAU stands before the NDA record");
      // Must come before the new daughter is added, because the checks look at the last one in the
      // list.
      close_daughter(line_no);
      // Tested before adding, so equality means the list is already full: with NDA 1 the first DAU
      // finds 0 daughters and passes, the second finds 1 and is refused.
      if (static_cast<int>(s.daughters.size()) == announced_daughters)
        throw Error::in_file(file, line_no, "more daughters than NDA announces (" +
                                                std::to_string(announced_daughters) + ")");
      Daughter d;
      d.name = std::string(r.text(0));
      d.line = line_no;
      if (d.name.empty()) throw Error::at_end(file, line_no, "the daughter's name");
      s.daughters.push_back(std::move(d));
      // -1 can match no real count, so a daughter without a DDE record fails in close_daughter
      // even when it has no levels and no branches.
      daughter_counts = {-1, -1, line_no};
    } else if (tag == "DDE") {
      r.expect_fields(4);
      need_daughter();
      s.daughters.back().share = r.probability(0);
      daughter_counts = {r.integer(2, "number of levels", 0, MAX_COUNT),
                         r.integer(3, "number of branches", 0, MAX_COUNT), line_no};
    } else if (tag == "Q") {
      r.expect_fields(2);
      need_daughter();
      s.daughters.back().q_keV = r.evaluated(0, "Q value");
    } else if (tag == "LED") {
      r.expect_fields(6);
      need_daughter();
      // Closes the previous level while level_records still holds its count and it is still the
      // last in the list.
      close_level(line_no);
      Level l;
      l.energy_keV = r.evaluated(0, "level energy");
      level_records = r.integer(2, "number of transitions", 0, MAX_COUNT);
      // A blank half-life leaves the member unset; an uncertainty standing without its value is
      // refused.
      if (!r.text(3).empty()) l.half_life_s = r.evaluated(3, "half-life");
      else if (!r.text(4).empty())
        throw Error::in_file(file, line_no, "LED gives the uncertainty of a half-life it does not give");
      // Starts at 1 because 0 stands for the ground state in the branch and transition records.
      l.index = r.integer(5, "level index", 1, MAX_COUNT);
      l.line = line_no;
      // level() returns the first match, so a second level of the same index could never be
      // reached by a lookup.
      if (s.daughters.back().level(l.index))
        throw Error::in_file(file, line_no, "a second level of index " + std::to_string(l.index));
      s.daughters.back().levels.push_back(std::move(l));
    } else {
      const Tagged* bt = nullptr;
      for (const Tagged& t : BRANCH_TAGS)
        if (t.kind == tag) bt = &t;
      const TransitionTag* tt = nullptr;
      for (const TransitionTag& t : TRANSITION_TAGS)
        if (t.kind == tag) tt = &t;
      if (bt) {
        r.expect_fields(6);
        need_daughter();
        Daughter& d = s.daughters.back();
        // Holds each daughter to the order of branches first, then levels with their transitions.
        if (!d.levels.empty())
          throw Error::in_file(file, line_no, std::string(tag) + " stands after the daughter's first LED record");
        Branch b;
        b.kind = bt->branch;
        b.shell = bt->shell;
        b.probability = r.probability(0);
        // Only the range is checked here; whether the daughter has this level is checked when it
        // is closed.
        b.level = r.integer(2, "daughter level", 0, MAX_COUNT);
        b.energy_keV = r.evaluated(3, "energy");
        b.nature.code = r.integer(5, "nature", -9, 9);
        b.line = line_no;
        d.branches.push_back(b);
      } else if (tt) {
        r.expect_fields(5);
        need_daughter();
        Daughter& d = s.daughters.back();
        if (d.levels.empty())
          throw Error::in_file(file, line_no, std::string(tag) + " stands before the first LED record");
        Transition t;
        t.kind = tt->transition;
        t.shell = tt->shell;
        // As with the half-life, a blank probability stays unset instead of becoming 0, and its
        // uncertainty alone is refused.
        if (!r.text(0).empty()) t.probability = r.probability(0);
        else if (!r.text(1).empty())
          throw Error::in_file(file, line_no, std::string(tag) + " gives the uncertainty of a probability it does not give");
        // A conversion electron's energy may be negative (see Transition).
        t.energy_keV = r.evaluated(2, "energy",
                                   tt->transition == TransitionKind::conversion ? -MAX_ENERGY_KEV : 0.0);
        // That this is a lower level of the daughter is checked in close_daughter, once all her
        // levels are known.
        t.final_level = r.integer(4, "final level", 0, MAX_COUNT);
        t.line = line_no;
        d.levels.back().transitions.push_back(t);
      } else {
        throw Error::unexpected(file, line_no, "a PenNuc record (PAR, AZP, NDA, DAU, DDE, Q, a branch, LED, GA, "
                                               "a conversion electron or COM)",
                                std::string(tag));
      }
    }
  }
  // No DAU follows the last daughter, so without this call her counts and level references would
  // go unchecked.
  close_daughter(line_no);
  // An empty text comes this far with line_no 0 and is refused here for its missing PAR record.
  if (!have_par) throw Error::at_end(file, line_no, "the PAR record");
  if (!have_azp) throw Error::at_end(file, line_no, "the AZP record");
  if (announced_daughters < 0) throw Error::at_end(file, line_no, "the NDA record");
  // A surplus daughter is refused at its DAU record; this finds a file that ends with fewer than
  // announced.
  if (static_cast<int>(s.daughters.size()) != announced_daughters)
    throw Error::in_file(file, 0, "NDA announces " + std::to_string(announced_daughters) + " daughters, found " +
                                      std::to_string(s.daughters.size()));
  return s;
}

DecayScheme read_pennuc(const std::filesystem::path& path) {
  std::string why;
  // The whole file is held in memory for the parse; a failed read is reported with the reason left
  // in `why`.
  std::optional<std::string> bytes = read_input_bytes(path.string(), why);
  if (!bytes) throw Error::refused_file(path.string(), why);
  return parse_pennuc(*bytes, path.string());
}

// The name is checked in full before it is joined to the folder, so no path separator can enter
// the file name. Fe-55 gives Fe-55.PenNuc.txt in `folder`. The case of letters counts: fe-55 is
// refused.
std::filesystem::path pennuc_file(const std::filesystem::path& folder, std::string_view nuclide) {
  // Symbol: a capital and at most one small letter; then '-', 1 to 3
  // digits, an optional 'm' (a metastable state).
  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  // `i` moves along the name and `ok` stays false after the first mismatch, so the later steps no
  // longer advance.
  bool ok = i < nuclide.size() && is_upper(nuclide[i]);
  if (ok) ++i;
  if (ok && i < nuclide.size() && is_lower(nuclide[i])) ++i;
  ok = ok && i < nuclide.size() && nuclide[i] == '-';
  if (ok) ++i;
  // Up to four digits are counted although three are allowed: the fourth makes the range test
  // below fail, as for Fe-5555.
  std::size_t digits = 0;
  while (ok && i < nuclide.size() && is_digit(nuclide[i]) && digits < 4) ++i, ++digits;
  ok = ok && digits >= 1 && digits <= 3;
  if (ok && i < nuclide.size() && nuclide[i] == 'm') ++i;
  // Nothing may follow the optional m: in Ag-108m2 the scan stops at 7 of 8 characters and the
  // name is refused.
  ok = ok && i == nuclide.size();
  if (!ok)
    throw Error("\"" + controls_escaped(nuclide) + "\" is not a nuclide's name (as Fe-55 or Ag-108m)", "decay-data");
  std::filesystem::path p = folder / (std::string(nuclide) + ".PenNuc.txt");
  std::error_code ec;
  // With the error_code overload a failed file query does not throw; it gives false and ends in
  // the same message as a missing file.
  if (!std::filesystem::is_regular_file(p, ec))
    throw Error("there is no decay data of " + std::string(nuclide) + " (" + p.string() + ")", "decay-data");
  return p;
}

}  // namespace zeplix::decay
