/*
 * Records what a run read: the SHA-256 of each input, checked against an optional digest list and
 * run table found beside it by name. trace_input hashes bytes its caller already holds, then calls
 * the two readers, passing that hash on to the run table's check. The readers open files
 * themselves, and report a bad list line, a listed file that differs or a table that does not fit
 * as data in the result. sources_run_table later searches the finished trace by the role and
 * status strings set here.
 */
#include "export/trace.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "import/import.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/sha256.hpp"
#include "support/strings.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace fs = std::filesystem;

std::string analysis_time_utc(std::string* warning) {
  if (const char* env = std::getenv("SOURCE_DATE_EPOCH")) {
    std::int64_t v = 0;
    const char* end = env + std::strlen(env);
    // from_chars skips no leading blank and takes no plus sign, and p == end turns down a tail, as
    // in "12x". An empty value or an overflow shows in ec.
    const auto [p, ec] = std::from_chars(env, end, v);
    // At most the year 9999, so that the time keeps its four-digit year.
    if (ec == std::errc() && p == end && p != env && v >= 0 && v <= 253402300799) return iso_utc(static_cast<double>(v));
    if (warning)
      *warning = "SOURCE_DATE_EPOCH=\"" + std::string(env) +
                 "\" is not a number of seconds since 1970-01-01T00:00:00Z; the clock's time is used";
  }
  return iso_utc(static_cast<double>(std::time(nullptr)));
}

namespace {

bool is_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<DigestList> read_digest_list(const std::string& list_path) {
  std::error_code ec;
  if (!fs::is_regular_file(list_path, ec)) return std::nullopt;
  // Every file is read through the bounded reader: a list or a listed
  // file that is a FIFO or a device is never read.
  std::string why;
  const std::optional<std::string> text = read_input_bytes(list_path, why);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  DigestList list;
  list.file = list_path;
  const fs::path dir = fs::path(list_path).parent_path();
  // Each distinct file (by device and inode) is read and hashed once,
  // however many lines name it and by whatever names.
  std::map<std::pair<std::uintmax_t, std::uintmax_t>, std::string> digests;  // "" when unreadable
  const auto digest_of = [&](const fs::path& target) -> std::optional<std::string> {
    InputFileId id;
    if (!input_file_problem(target.string(), MAX_INPUT_BYTES, id).empty()) return std::nullopt;
    // A new entry starts as "", and a failed read leaves it so: a later line naming the same file
    // gets "unreadable" without a second attempt.
    const auto [at, fresh] = digests.try_emplace({id.device, id.inode});
    if (fresh) {
      const std::optional<std::string> bytes = read_input_bytes(target.string(), why);
      at->second = bytes ? sha256_hex(*bytes) : std::string();
    }
    if (at->second.empty()) return std::nullopt;
    return at->second;
  };
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so that the numbers in malformed_lines are those an editor shows,
    // from 1.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // 67 is 64 digits, two separator characters and a name of at least one.
    if (line.empty()) continue;
    // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary mode).
    if (line.size() < 67 || !is_digest(line.substr(0, 64)) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*')) {
      list.malformed_lines.push_back(number);
      continue;
    }
    // Digests are compared as plain strings below, hence the lowering of a list written in
    // capitals.
    ListedFile e{line.substr(66), lower(line.substr(0, 64)), ""};
    // A relative name is taken from the list's own directory, not from the working directory.
    const fs::path target = fs::path(e.name).is_absolute() ? fs::path(e.name) : dir / e.name;
    if (!fs::exists(target, ec)) {
      e.status = "missing";
    } else {
      const std::optional<std::string> digest = digest_of(target);
      e.status = !digest ? "unreadable" : *digest == e.sha256 ? "verified" : "differs";
    }
    list.entries.push_back(std::move(e));
  }
  return list;
}

InputFileTrace trace_input(const std::string& role, const std::string& name,
                           const std::string& bytes) {
  InputFileTrace t;
  t.role = role;
  t.name = name;
  t.size = bytes.size();
  t.sha256 = sha256_hex(bytes);
  t.inputs = read_digest_list(name + ".sha256");
  // Needs t.sha256 already set. A library gets no run table lookup.
  if (role != "library") t.runs = read_run_table(import::run_table_path(name), t.sha256);
  return t;
}

std::optional<RunTableTrace> read_run_table(const std::string& table_path, const std::string& sha256) {
  std::error_code ec;
  // Only here does the result stay empty; once the file is found, status tells the outcome.
  if (!fs::is_regular_file(table_path, ec)) return std::nullopt;
  RunTableTrace r;
  r.file = table_path;
  std::string why;
  const std::optional<std::string> bytes = read_input_bytes(table_path, why);
  if (!bytes) {
    r.status = "unreadable";
    r.problem = why;
    return r;
  }
  try {
    import::RunTable t = import::parse_run_table(table_path, *bytes);
    // The table is kept only on a match; with any other status r.table stays as constructed.
    if (t.measurement_sha256 != sha256) {
      r.status = "another file";
      r.problem = "it names the SHA-256 " + t.measurement_sha256 + ", not that of the file read";
      return r;
    }
    r.status = "matches";
    r.table = std::move(t);
  } catch (const Error& e) {
    r.status = "not a run table";
    r.problem = e.what();
  }
  return r;
}

// The first match in input order, or null. The pointer leads into `t`, so it lasts no longer than
// the trace and its inputs.
const import::RunTable* sources_run_table(const RunTrace& t) {
  for (const InputFileTrace& in : t.inputs)
    if (in.role == "sources" && in.runs && in.runs->status == "matches") return &in.runs->table;
  return nullptr;
}

}  // namespace zeplix
