/*
 * Checks a small TOML file and turns it into a ReportIdentity, stopping with an Error at the first
 * fault found. parse_report_identity parses the bytes, refuses unknown keys, then missing required
 * ones, and only then reads the values. The helpers text, lines and date each take one node and
 * the key to name in a message. They share no state, so the order of the checks only decides which
 * fault is reported.
 */
#include "export/html_report_info.hpp"

#include <cstdio>
#include <set>

#include <toml++/toml.h>

#include "support/error.hpp"
#include "support/sha256.hpp"

namespace zeplix {

namespace {

// A line of page 1 is a line of text, not a page: 300 characters at most.
constexpr std::size_t MAX_TEXT = 300;
constexpr std::size_t MAX_LINES = 20;
// Both years are accepted. The range also keeps the year at four digits, which date() relies on
// for its YYYY-MM-DD form.
constexpr int FIRST_YEAR = 1900, LAST_YEAR = 2199;

// A text of the identity: a non-empty TOML string without control
// characters (a line break or an escape sequence would change the layout
// of the page), of at most MAX_TEXT bytes.
std::string text(const std::string& file, const std::string& key, const toml::node& n) {
  // Numbers and dates give no value here, so report_number = 117 without quotes is refused rather
  // than converted.
  const std::optional<std::string> v = n.value<std::string>();
  if (!v) throw Error::at_key(file, key, "must be a text in double quotes");
  if (v->find_first_not_of(" \t") == std::string::npos) throw Error::at_key(file, key, "is empty");
  // size() counts bytes, so an accented letter in UTF-8 uses up two or more of the 300.
  if (v->size() > MAX_TEXT)
    throw Error::at_key(file, key, "is longer than " + std::to_string(MAX_TEXT) + " characters");
  for (std::size_t i = 0; i < v->size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // for C0 controls in the test below.
    const unsigned char c = static_cast<unsigned char>((*v)[i]);
    // C0 controls and DEL; C1 controls are U+0080..U+009F, UTF-8 C2 80..C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < v->size() && static_cast<unsigned char>((*v)[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1)
      throw Error::at_key(file, key, "holds a control character (a line break, a tab or an escape); give each line as "
                                     "its own text of a list");
  }
  return *v;
}

// A text, or a list of texts (the lines of an address).
std::vector<std::string> lines(const std::string& file, const std::string& key, const toml::node& n) {
  std::vector<std::string> out;
  if (const toml::array* a = n.as_array()) {
    if (a->empty()) throw Error::at_key(file, key, "is an empty list");
    if (a->size() > MAX_LINES)
      throw Error::at_key(file, key, "has more than " + std::to_string(MAX_LINES) + " lines");
    // List positions in messages count from 1, so a fault in the second line of the address is
    // reported at "address[2]".
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(text(file, key + "[" + std::to_string(i + 1) + "]", (*a)[i]));
    return out;
  }
  out.push_back(text(file, key, n));
  return out;
}

std::string date(const std::string& file, const std::string& key, const toml::node& n) {
  // A TOML date with a time is a different node type, so it ends in the same refusal as a quoted
  // date.
  const toml::date* d = n.is_date() ? &n.as_date()->get() : nullptr;
  if (!d) throw Error::at_key(file, key, "must be a TOML date such as 2027-01-04 (no quotes, no time)");
  if (d->year < FIRST_YEAR || d->year > LAST_YEAR)
    throw Error::at_key(file, key, "the year " + std::to_string(d->year) + " is not from " +
                                       std::to_string(FIRST_YEAR) + " to " + std::to_string(LAST_YEAR));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d->year), static_cast<unsigned>(d->month),
                static_cast<unsigned>(d->day));
  return buf;
}

}  // namespace

ReportIdentity parse_report_identity(const std::string& bytes, const std::string& file) {
  toml::table root;
  try {
    root = toml::parse(bytes, file);
  } catch (const toml::parse_error& e) {
    throw Error::in_file(file, static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  static const std::set<std::string> known = {"laboratory", "address",       "customer",   "item",         "method",
                                              "report_number", "issue_date", "authorised_by", "lines"};
  // This runs before the check for missing keys, so a misspelled "labratory" is reported as
  // unknown and not as a missing laboratory.
  for (const auto& [k, v] : root) {
    (void)v;
    if (!known.count(std::string(k.str())))
      throw Error::at_key(file, std::string(k.str()),
                          "unknown key (the keys are laboratory, address, customer, item, method, report_number, "
                          "issue_date, authorised_by and lines)");
  }
  ReportIdentity r;
  r.file = file;
  // The hash covers the raw bytes, so a changed comment or blank in the file changes it too.
  r.sha256 = sha256_hex(bytes);
  // The three dereferences of root.get below depend on this check, since get returns null for an
  // absent key.
  for (const char* required : {"laboratory", "report_number", "issue_date"})
    if (!root.get(required)) throw Error::at_key(file, required, "missing (a report needs it)");
  r.laboratory = text(file, "laboratory", *root.get("laboratory"));
  r.report_number = text(file, "report_number", *root.get("report_number"));
  r.issue_date = date(file, "issue_date", *root.get("issue_date"));
  // An absent optional key leaves its field empty, while a key that is present with an empty value
  // is refused by the helpers.
  if (const toml::node* n = root.get("address")) r.address = lines(file, "address", *n);
  if (const toml::node* n = root.get("customer")) r.customer = text(file, "customer", *n);
  if (const toml::node* n = root.get("item")) r.item = text(file, "item", *n);
  if (const toml::node* n = root.get("method")) r.method = text(file, "method", *n);
  if (const toml::node* n = root.get("authorised_by")) r.authorised_by = text(file, "authorised_by", *n);
  if (const toml::node* n = root.get("lines")) r.lines = lines(file, "lines", *n);
  return r;
}

}  // namespace zeplix
