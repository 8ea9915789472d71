// Reader of the tracing manifest (TOML): the tracer and its certificate, the
// nuclide measured, the counter's setting (library, scintillator, kB, the
// fit), and the table of vials. Every key is known, every number finite and
// in range after its unit.
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include <toml++/toml.h>

#include "support/error.hpp"
#include "support/strings.hpp"
#include "support/time.hpp"
#include "support/toml_time.hpp"
#include "tracing/tracing.hpp"

namespace zeplix::tracing {

namespace {

// A key must be listed here and also read in parse_manifest: a key that is listed but not read
// would be accepted and then have no effect. The set is sorted, so the error text lists the keys
// alphabetically.
const std::set<std::string> TOP_KEYS = {"title",        "library",         "scintillator", "reference_time",
                                        "kb",           "kb_uncertainty",  "fit_degree",   "qip_uncertainty",
                                        "wall_effect",  "monte_carlo",     "seed",         "tracer",
                                        "nuclide",      "vials"};
const std::set<std::string> TRACER_KEYS = {"nuclide", "activity", "activity_uncertainty", "reference_time",
                                           "half_life"};
const std::set<std::string> NUCLIDE_KEYS = {"name", "half_life", "decay_data"};
const std::set<std::string> HALF_LIFE_KEYS = {"value", "uncertainty", "unit"};
// One list serves all three roles. Which of these keys a vial must have, and which exclude each
// other, is settled in read_vial.
const std::set<std::string> VIAL_KEYS = {"name",     "role",                 "mass_mg",     "mass_uncertainty_mg",
                                         "counts",   "rate_cps",             "rate_uncertainty_cps",
                                         "live_time_s", "qip",               "start"};

// The comma is left out only while s is still empty, so the keys b and a give "a, b" with nothing
// leading or trailing.
std::string listed(const std::set<std::string>& keys) {
  std::string s;
  for (const std::string& k : keys) s += (s.empty() ? "" : ", ") + k;
  return s;
}

// Holds the path by reference, so the string must outlive the reader. The methods report by
// throwing: whatever they return has passed its checks.
struct Reader {
  const std::string& path;

  // Takes the line from the node at fault, so it serves only keys that are present. A missing key
  // has no node and is reported by need().
  Error error(const toml::node& n, const std::string& key, const std::string& detail) const {
    return Error::at_line_key(path, static_cast<int>(n.source().begin.line), key, detail);
  }

  // Looks at the keys of this one table and not inside nested ones, so every subtable needs its
  // own call with its own key set. The prefix serves only the message.
  void known(const toml::table& t, const std::set<std::string>& keys, const std::string& prefix) const {
    for (auto&& [key, node] : t)
      if (!keys.count(std::string(key.str())))
        throw error(node, prefix + std::string(key.str()), "unknown key (expected one of " + listed(keys) + ")");
  }

  // The line is that of the enclosing table, the nearest place to point to when the key is absent;
  // calls for the top level pass 0. The reference returned points into the parsed document and is
  // valid only as long as that is.
  const toml::node& need(const toml::table& t, const std::string& key, const std::string& prefix,
                         int line) const {
    const toml::node* n = t.get(key);
    if (!n) throw Error::in_file(path, line, "the key " + prefix + key + " is missing");
    return *n;
  }

  const toml::table& table(const toml::node& n, const std::string& key) const {
    const toml::table* t = n.as_table();
    if (!t) throw error(n, key, "expected a table");
    return *t;
  }

  // An empty string passes here; callers that need some text test for it afterwards. The limit is
  // compared with the size in bytes.
  std::string text(const toml::node& n, const std::string& key, std::size_t max) const {
    const auto s = n.value<std::string>();
    if (!s) throw error(n, key, "expected a text in quotes");
    // TOML strings can carry line breaks, through an escape or the triple-quoted form, so being a
    // string is not enough.
    if (s->find_first_of("\r\n") != std::string::npos) throw error(n, key, "expected one line of text");
    if (s->size() > max) throw error(n, key, "expected at most " + std::to_string(max) + " characters");
    return *s;
  }

  // A number in [lo, hi] (open at an end when the flag says so).
  double real(const toml::node& n, const std::string& key, double lo, double hi, bool lo_open,
              const std::string& range) const {
    // The is_number test lets both 5 and 5.0 through and keeps other types from being converted.
    // TOML also allows inf and nan as floats, hence the isfinite test.
    const auto v = n.is_number() ? n.value<double>() : std::nullopt;
    if (!v || !std::isfinite(*v)) throw error(n, key, "expected a finite number");
    // The upper end is always closed and only the lower can be open: with lo = 0 a live time of 0
    // is refused, while a rate of 0 is accepted.
    if ((lo_open ? !(*v > lo) : !(*v >= lo)) || !(*v <= hi)) throw error(n, key, "expected " + range);
    return *v;
  }

  // No conversion is made: as_integer gives null for a float, so 3.0 is refused where 3 passes.
  std::int64_t whole(const toml::node& n, const std::string& key, std::int64_t lo, std::int64_t hi) const {
    const auto v = n.as_integer();
    if (!v || v->get() < lo || v->get() > hi)
      throw error(n, key, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v->get();
  }

  // A date with or without a time is accepted; a time of day alone is not, since it fixes no
  // instant.
  double instant(const toml::node& n, const std::string& key) const {
    const std::optional<double> when = n.is_date_time() || n.is_date() ? toml_utc_seconds(n) : std::nullopt;
    if (!when)
      throw error(n, key, "expected a TOML date and time such as 2026-12-22T08:00:00Z (without an offset it is UTC)");
    // The check above leaves only these two node types, so the pointers are not null. The year
    // tested is the one written in the file, before any offset is applied.
    const int year = n.is_date() ? n.as_date()->get().year : n.as_date_time()->get().date.year;
    if (year < 1900 || year > 2199) throw error(n, key, "the year " + std::to_string(year) + " is not from 1900 to 2199");
    return *when;
  }

  // { value, uncertainty, unit }: seconds, from 1 s to 1e20 a.
  HalfLife half_life(const toml::node& n, const std::string& key) const {
    // The unit is read before the numbers because their limits depend on it.
    const toml::table& t = table(n, key);
    known(t, HALF_LIFE_KEYS, key + ".");
    const int line = static_cast<int>(n.source().begin.line);
    const std::string unit = text(need(t, "unit", key + ".", line), key + ".unit", 8);
    const std::optional<double> scale = unit_seconds(unit);
    if (!scale) throw error(*t.get("unit"), key + ".unit", "expected s, min, h, d or a (365.25 d)");
    const double year = *unit_seconds("a");
    // The limits are divided by the unit's scale so that the number is tested as it was written:
    // in hours the lowest value is 1/3600, in years the highest is 1e20.
    const double v = real(need(t, "value", key + ".", line), key + ".value", 1.0 / *scale, 1e20 * year / *scale,
                          false, "a half-life from 1 s to 1e20 a");
    // The half-life just read is the upper limit. Both numbers are still in the same unit here, so
    // they compare directly.
    const double u = real(need(t, "uncertainty", key + ".", line), key + ".uncertainty", 0.0, v, false,
                          "an uncertainty from 0 to the half-life");
    // One scale converts both numbers: 2 h with an uncertainty of 0.5 h becomes 7200 s and 1800 s.
    return {v * *scale, u * *scale};
  }
};

// The index counts from 0 but messages count from 1, so the first vial is shown as vials[1]. The
// role is read early because it decides whether mass and qip are required.
Vial read_vial(const Reader& r, const toml::node& e, std::size_t i) {
  const std::string name = "vials[" + std::to_string(i + 1) + "]";
  const toml::table& t = r.table(e, name);
  r.known(t, VIAL_KEYS, name + ".");
  const int line = static_cast<int>(e.source().begin.line);
  const auto key = [&](const char* k) { return name + "." + k; };
  Vial v;
  v.line = line;
  v.name = r.text(r.need(t, "name", name + ".", line), key("name"), 32);
  if (v.name.empty()) throw r.error(*t.get("name"), key("name"), "expected a name of 1 to 32 characters");
  const std::string role = r.text(r.need(t, "role", name + ".", line), key("role"), 16);
  if (role == "tracer")
    v.role = Role::tracer;
  else if (role == "sample")
    v.role = Role::sample;
  else if (role == "blank")
    v.role = Role::blank;
  else
    throw r.error(*t.get("role"), key("role"), "expected \"tracer\", \"sample\" or \"blank\"");
  // Read before the counts, which are divided by it; the limit open at 0 keeps that division from
  // being by zero.
  v.live_time_s = r.real(r.need(t, "live_time_s", name + ".", line), key("live_time_s"), 0.0, 1e8, true,
                         "a live time above 0 and at most 1e8 s");
  const toml::node* counts = t.get("counts");
  const toml::node* rate = t.get("rate_cps");
  // The two presence flags are equal when both keys are given and when neither is, so one
  // comparison refuses both cases.
  if ((counts != nullptr) == (rate != nullptr))
    throw Error::in_file(r.path, line, name + ": give either counts or rate_cps (with rate_uncertainty_cps)");
  if (counts) {
    if (t.get("rate_uncertainty_cps"))
      throw r.error(*t.get("rate_uncertainty_cps"), key("rate_uncertainty_cps"),
                    "goes with rate_cps; the uncertainty of counts is their square root");
    // The limit of 1e15 lies below 2^53, so the conversion to double is exact.
    const double n = static_cast<double>(r.whole(*counts, key("counts"), 0, 1000000000000000LL));
    v.counts = n;
    v.rate = n / v.live_time_s;
    // Counting statistics: 10000 counts in 100 s give a rate of 100 cps with an uncertainty of 1
    // cps.
    v.rate_uncertainty = std::sqrt(n) / v.live_time_s;
  } else {
    // A vial given by its rate leaves v.counts as it was constructed, and must state its own
    // uncertainty since there are no counts to derive it from.
    v.rate = r.real(*rate, key("rate_cps"), 0.0, 1e12, false, "a rate from 0 to 1e12 cps");
    v.rate_uncertainty = r.real(r.need(t, "rate_uncertainty_cps", name + ".", line), key("rate_uncertainty_cps"),
                                0.0, 1e12, false, "an uncertainty from 0 to 1e12 cps");
  }
  v.start = r.instant(r.need(t, "start", name + ".", line), key("start"));
  if (v.role != Role::blank) {
    v.mass_mg = r.real(r.need(t, "mass_mg", name + ".", line), key("mass_mg"), 0.0, 1e7, true,
                       "a mass above 0 and at most 1e7 mg");
    // The mass read just before is the upper limit, so the two reads must stay in this order.
    v.mass_uncertainty_mg = r.real(r.need(t, "mass_uncertainty_mg", name + ".", line), key("mass_uncertainty_mg"),
                                   0.0, v.mass_mg, false, "an uncertainty from 0 to the mass");
  } else {
    // A blank's masses may be given and must then be valid numbers, but the results are dropped
    // and the vial's mass fields stay untouched.
    for (const char* k : {"mass_mg", "mass_uncertainty_mg"})
      if (const toml::node* n = t.get(k)) r.real(*n, key(k), 0.0, 1e7, false, "a mass from 0 to 1e7 mg (a blank's is not used)");
  }
  // A blank may omit qip, which then stays unset; code that reads it has to test for that, as
  // csv_files does.
  if (const toml::node* q = t.get("qip"))
    v.qip = r.real(*q, key("qip"), -1e9, 1e9, false, "a quench parameter from -1e9 to 1e9");
  else if (v.role != Role::blank)
    throw Error::in_file(r.path, line, "the key " + key("qip") + " is missing");
  return v;
}

}  // namespace

// These words are the same as those read_vial accepts, so a new role has to be added in both
// places.
const char* role_name(Role r) {
  switch (r) {
    case Role::tracer: return "tracer";
    case Role::sample: return "sample";
    case Role::blank: return "blank";
  }
  // Reached only by a value outside the three enumerators.
  return "sample";
}

// Works on text already loaded; the path serves the messages and the place of the library. The
// first error throws, so a caller never gets a half-filled manifest. Checks that need all the
// vials come last.
Manifest parse_manifest(const std::string& bytes, const std::string& path) {
  toml::table doc;
  try {
    doc = toml::parse(bytes, path);
  } catch (const toml::parse_error& e) {
    // Turns the TOML library's exception into the program's own Error, so a syntax error carries
    // path and line like the errors found later.
    throw Error::in_file(path, static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  const Reader r{path};
  r.known(doc, TOP_KEYS, "");
  Manifest m;
  m.path = path;
  if (const toml::node* n = doc.get("title")) m.title = r.text(*n, "title", 200);
  const std::string library = r.text(r.need(doc, "library", "", 0), "library", 4096);
  // A relative library path is taken from the manifest's folder, not the working directory; an
  // absolute one replaces the folder. The clean-up is purely textual: runs/a.toml with
  // ../lib/x.dat gives lib/x.dat.
  m.library = (std::filesystem::path(path).parent_path() / library).lexically_normal().string();
  const toml::node& sc = r.need(doc, "scintillator", "", 0);
  // Number and description both end up as text, so 12 and "12" store the same value. Any other
  // type, 12.5 for example, is refused by text().
  if (sc.is_integer())
    m.scintillator = std::to_string(r.whole(sc, "scintillator", 1, 1000));
  else
    m.scintillator = r.text(sc, "scintillator", 70);
  if (m.scintillator.empty()) throw r.error(sc, "scintillator", "expected the entry's number or a word of its description");
  m.reference_time = r.instant(r.need(doc, "reference_time", "", 0), "reference_time");
  m.kb = r.real(r.need(doc, "kb", "", 0), "kb", 0.0, 0.05, false, "a kB from 0 to 0.05 cm/MeV");
  m.kb_uncertainty = r.real(r.need(doc, "kb_uncertainty", "", 0), "kb_uncertainty", 0.0, 0.05, false,
                            "an uncertainty from 0 to 0.05 cm/MeV");
  // With kb 0.01 an uncertainty of 0.003 passes, as 0.01 - 0.009 is above 0, and 0.004 is refused.
  // A kb of exactly 0 is exempt from this test.
  if (m.kb_uncertainty > 0 && m.kb - 3 * m.kb_uncertainty < 0 && m.kb > 0)
    throw r.error(*doc.get("kb_uncertainty"), "kb_uncertainty",
                  "expected at most a third of kb (the budget evaluates the chain at kb +- its uncertainty and "
                  "the Monte Carlo draws it; a negative kB has no meaning)");
  // The optional keys overwrite a field only when present; otherwise the default set in Manifest
  // stands. The vial count at the end depends on this degree.
  if (const toml::node* n = doc.get("fit_degree")) m.fit_degree = static_cast<int>(r.whole(*n, "fit_degree", 1, 3));
  if (const toml::node* n = doc.get("qip_uncertainty"))
    m.qip_uncertainty = r.real(*n, "qip_uncertainty", 0.0, 1e9, false, "an uncertainty from 0 to 1e9");
  if (const toml::node* n = doc.get("wall_effect")) {
    const auto b = n->value<bool>();
    // The is_boolean test holds the file to the literals true and false, so a 1 is refused
    // whatever value<bool> would make of it.
    if (!b || !n->is_boolean()) throw r.error(*n, "wall_effect", "expected true or false");
    m.wall_effect = *b;
  }
  if (const toml::node* n = doc.get("monte_carlo"))
    m.monte_carlo_draws = static_cast<int>(r.whole(*n, "monte_carlo", 0, 1000000));
  // TOML integers are signed 64-bit, so the upper half of the unsigned range cannot be written in
  // the file.
  if (const toml::node* n = doc.get("seed"))
    m.seed = static_cast<std::uint64_t>(r.whole(*n, "seed", 0, INT64_MAX));

  const toml::node& tn = r.need(doc, "tracer", "", 0);
  const toml::table& t = r.table(tn, "tracer");
  r.known(t, TRACER_KEYS, "tracer.");
  const int tl = static_cast<int>(tn.source().begin.line);
  m.tracer_nuclide = r.text(r.need(t, "nuclide", "tracer.", tl), "tracer.nuclide", 9);
  m.certified_activity = r.real(r.need(t, "activity", "tracer.", tl), "tracer.activity", 0.0, 1e9, true,
                                "an activity concentration above 0 and at most 1e9 kBq/g");
  // The activity read just before is the upper limit, so a relative uncertainty of up to 100 % is
  // accepted.
  m.certified_uncertainty =
      r.real(r.need(t, "activity_uncertainty", "tracer.", tl), "tracer.activity_uncertainty", 0.0,
             m.certified_activity, false, "an uncertainty from 0 to the activity");
  m.tracer_reference = r.instant(r.need(t, "reference_time", "tracer.", tl), "tracer.reference_time");
  m.tracer_half_life = r.half_life(r.need(t, "half_life", "tracer.", tl), "tracer.half_life");

  const toml::node& nn = r.need(doc, "nuclide", "", 0);
  const toml::table& n = r.table(nn, "nuclide");
  r.known(n, NUCLIDE_KEYS, "nuclide.");
  const int nl = static_cast<int>(nn.source().begin.line);
  m.nuclide = r.text(r.need(n, "name", "nuclide.", nl), "nuclide.name", 9);
  m.nuclide_half_life = r.half_life(r.need(n, "half_life", "nuclide.", nl), "nuclide.half_life");
  if (const toml::node* dd = n.get("decay_data")) {
    m.nuclide_decay_data = r.text(*dd, "nuclide.decay_data", 4096);
    if (m.nuclide_decay_data.empty())
      throw r.error(*dd, "nuclide.decay_data", "expected a nuclide of the decay data (Fe-55) or a PenNuc file");
  }

  const toml::node& vn = r.need(doc, "vials", "", 0);
  const toml::array* vials = vn.as_array();
  // as_array gives null for a single [vials] table, which is therefore refused along with an empty
  // list.
  if (!vials || vials->empty()) throw r.error(vn, "vials", "expected a table of vials, [[vials]] ...");
  if (vials->size() > 1000) throw r.error(vn, "vials", "expected at most 1000 vials");
  std::set<std::string> names;
  for (std::size_t i = 0; i < vials->size(); ++i) {
    Vial v = read_vial(r, *vials->get(i), i);
    // The set holds the names after lower(), while the vial keeps its own spelling for the
    // outputs.
    if (!names.insert(lower(v.name)).second)
      throw Error::in_file(path, v.line, "the vial name " + v.name + " is given twice");
    m.vials.push_back(std::move(v));
  }
  int tracers = 0, samples = 0;
  for (const Vial& v : m.vials) {
    tracers += v.role == Role::tracer;
    samples += v.role == Role::sample;
  }
  // A polynomial of degree 2 has 3 coefficients, so 4 tracer vials are the least that leave one
  // degree of freedom. Blanks are not counted, and having none is no error here.
  if (tracers < m.fit_degree + 2)
    throw Error::in_file(path, 0,
                         "the fit of degree " + std::to_string(m.fit_degree) + " needs at least " +
                             std::to_string(m.fit_degree + 2) + " tracer vials (one degree of freedom to test it), found " +
                             std::to_string(tracers));
  if (samples == 0) throw Error::in_file(path, 0, "no vial has the role \"sample\"");
  return m;
}

}  // namespace zeplix::tracing
