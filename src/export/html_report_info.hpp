// The identity of a report that a laboratory issues (ISO/IEC 17025, 7.8.2):
// who issues it, for whom, on what item, by which method, its unique
// number, its date and who authorises it. Read from a small TOML file
// (--report-info, docs/export.md):
//
//   laboratory = "Radionuclide Metrology Laboratory"   # required
//   address = ["1 Example Road", "Example Town"]       # a text or lines
//   customer = "Hospital radiopharmacy"
//   item = "H-3 solution, ampoule 2026-117"
//   method = "TDCR liquid scintillation counting, procedure LS-04"
//   report_number = "RML-2026-0117"                    # required
//   issue_date = 2027-01-04                             # required, a TOML date
//   authorised_by = "Head of the laboratory"
//   lines = ["Received 2026-12-20."]                    # any further lines
//
// Every other key is refused, and so is a text that is empty, longer than
// 300 characters or holds a control character.
#pragma once

#include <string>
#include <vector>

namespace zeplix {

struct ReportIdentity {
  std::string file;    // where it was read
  std::string sha256;  // of the bytes read
  std::string laboratory;
  std::vector<std::string> address;  // its lines
  std::string customer, item, method;
  std::string report_number;
  std::string issue_date;            // YYYY-MM-DD
  std::string authorised_by;
  std::vector<std::string> lines;    // further lines of page 1
};

// Reads the file's bytes `text` (named `file` in the messages); throws an
// Error naming the file and the key.
ReportIdentity parse_report_identity(const std::string& text, const std::string& file);

}  // namespace zeplix
