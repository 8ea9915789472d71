/*
 * Vets the destinations of a run, then clears what an earlier run left there. Both public
 * functions stop at the first problem and return it as text that starts with the option behind the
 * path. check_output_paths has to come first: remove_earlier_outputs compares nothing with the
 * inputs, so an input named as an output would be deleted. The helpers compare paths through the
 * file system, not as plain text, and find the nearest folder in which a missing path could be
 * created.
 */
#include "app/output_paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "records/output_file.hpp"

namespace zeplix {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Two names of one file: the same device and inode when both exist, the
// same resolved path otherwise.
bool same_file(const std::string& a, const std::string& b) {
  // Identities come first because links can give one file several unrelated paths. When just one
  // of the two exists, they cannot be the same file.
  FileIdentity ia, ib;
  const bool ea = identity_of(a, ia), eb = identity_of(b, ib);
  if (ea && eb) return ia == ib;
  if (ea != eb) return false;
  std::error_code e1, e2;
  // weakly_canonical resolves the part that exists and tidies the rest as text, so "out.txt" and
  // "./out.txt" match before either is created. A path that cannot be resolved counts as
  // different.
  const fs::path ra = fs::weakly_canonical(fs::absolute(a), e1);
  const fs::path rb = fs::weakly_canonical(fs::absolute(b), e2);
  return !e1 && !e2 && ra == rb;
}

// Whether the file `path` would be one of the files that `folder` holds.
bool inside(const std::string& path, const OutputFolder& folder) {
  const fs::path p(path);
  if (!folder.owns(p.filename().string())) return false;
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : ".";
  return same_file(parent, folder.path);
}

// Why the names of `path` are too long for the file system, if they are.
std::string length_problem(const std::string& path) {
  // PATH_MAX counts the closing null byte, so a path may have one character fewer; NAME_MAX does
  // not count it, hence >= here and > below.
  if (path.size() >= PATH_MAX)
    return "the path is longer than " + std::to_string(PATH_MAX - 1) + " characters";
  for (const fs::path& part : fs::path(path))
    if (part.string().size() > NAME_MAX)
      return "a name in the path is longer than " + std::to_string(NAME_MAX) + " characters";
  return "";
}

// Why nothing can be created at `path` (a file or a folder to be created
// with its parents), if so: the nearest existing folder above it must be
// a folder that can be written.
std::string creation_problem(const std::string& path) {
  if (const std::string why = length_problem(path); !why.empty()) return why;
  fs::path dir = fs::absolute(path).parent_path();
  std::error_code ec;
  // With only /data in existence, /data/new/run/a.txt climbs from /data/new/run to /data. The root
  // is its own parent, which ends the loop. A regular file in the way also ends it, and the next
  // test reports that file.
  while (!fs::exists(dir, ec) && dir.has_parent_path() && dir != dir.parent_path())
    dir = dir.parent_path();
  if (!fs::is_directory(dir, ec)) return quoted(dir.string()) + " is not a directory";
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "the directory " + quoted(dir.string()) + " cannot be written: " + std::strerror(errno);
  return "";
}

}  // namespace

std::string check_output_paths(const std::vector<NamedPath>& inputs,
                               const std::vector<NamedPath>& files,
                               const std::vector<OutputFolder>& folders) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const NamedPath& out = files[i];
    // The null device keeps nothing, so several outputs may share it. Only the comparisons are
    // skipped; the later tests still apply.
    const bool null_device = is_null_device(out.path);
    for (const NamedPath& in : inputs)
      if (!null_device && same_file(out.path, in.path))
        return out.option + ": " + quoted(out.path) + " is the input file of " + in.option +
               "; an output never overwrites an input";
    for (std::size_t j = 0; j < i; ++j)
      if (!null_device && same_file(out.path, files[j].path))
        return out.option + ": " + quoted(out.path) + " is also the output of " +
               files[j].option;
    for (const OutputFolder& f : folders)
      if (!null_device && inside(out.path, f))
        return out.option + ": " + quoted(out.path) + " is a file that " + f.option +
               " writes";
    if (const std::string why = output_kind_problem(out.path); !why.empty())
      return out.option + ": " + quoted(out.path) + " cannot be written: " + why;
    std::error_code ec;
    if (fs::is_directory(out.path, ec))
      return out.option + ": " + quoted(out.path) + " is a directory";
    // A file's parent must exist already, whereas the folders below may be created with their
    // parents. An empty parent means the current directory.
    const fs::path parent = fs::path(out.path).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
      return out.option + ": the directory " + quoted(parent.string()) + " does not exist";
    if (!fs::exists(out.path, ec))
      if (const std::string why = creation_problem(out.path); !why.empty())
        return out.option + ": " + quoted(out.path) + " cannot be created: " + why;
  }
  for (const OutputFolder& f : folders) {
    // Such an input would be deleted by remove_earlier_outputs, which picks the files in the
    // folder by name.
    for (const NamedPath& in : inputs)
      if (inside(in.path, f))
        return f.option + ": the input file " + quoted(in.path) + " of " + in.option +
               " has the name of a file that " + f.option + " writes into " + quoted(f.path);
    std::error_code ec;
    if (fs::exists(f.path, ec)) {
      if (!fs::is_directory(f.path, ec))
        return f.option + ": " + quoted(f.path) + " is not a directory";
      if (::access(f.path.c_str(), W_OK | X_OK) != 0)
        return f.option + ": the directory " + quoted(f.path) + " cannot be written: " +
               std::strerror(errno);
    } else if (const std::string why = creation_problem(f.path); !why.empty()) {
      return f.option + ": the directory " + quoted(f.path) + " cannot be created: " + why;
    }
  }
  return "";
}

std::string remove_earlier_outputs(const std::vector<NamedPath>& files,
                                   const std::vector<OutputFolder>& folders) {
  std::error_code ec;
  // remove returns false without an error when the file has already gone, so only a set ec is a
  // failure. The null device is not a regular file and is left alone.
  for (const NamedPath& f : files)
    if (fs::is_regular_file(f.path, ec) && !fs::remove(f.path, ec) && ec)
      return f.option + ": " + quoted(f.path) + " of an earlier run cannot be removed: " +
             ec.message();
  for (const OutputFolder& d : folders) {
    if (!fs::is_directory(d.path, ec)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(d.path, ec)) {
      std::error_code ec2;
      if (!e.is_regular_file(ec2) || !d.owns(e.path().filename().string())) continue;
      if (!fs::remove(e.path(), ec2) && ec2)
        return d.option + ": " + quoted(e.path().string()) +
               " of an earlier run cannot be removed: " + ec2.message();
    }
  }
  return "";
}

}  // namespace zeplix
