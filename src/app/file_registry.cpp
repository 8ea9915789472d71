/*
 * Gathers the paths a run reads and writes, refuses combinations in which a write would destroy or
 * collide with another file, then locks and clears the destinations. The declaring methods fill
 * three lists, and check(), lock() and remove_earlier() only read them, so a path declared after
 * one of these calls is missed by it. remove_earlier() deletes without repeating the comparisons
 * with the inputs, so check() has to come before it. Problems are thrown as Error, except in
 * remove_earlier(), which returns them as text.
 */
#include "app/file_registry.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "output/output_file.hpp"
#include "output/temporary_files.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace fs = std::filesystem;

namespace {

// Two names of one file: the same device and inode when both exist, the
// same resolved path otherwise.
bool same_file(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  const bool ea = identity_of(a, ia), eb = identity_of(b, ib);
  if (ea && eb) return ia == ib;
  // A file that exists and one that does not cannot be the same, so the paths are compared only
  // when neither has an identity.
  if (ea != eb) return false;
  std::error_code e1, e2;
  // weakly_canonical resolves links in the part of the path that exists and tidies the rest by its
  // text, so "new/../a.csv" and "a.csv" compare equal before either is created. An error on either
  // side counts as different.
  const fs::path ra = fs::weakly_canonical(fs::absolute(a), e1);
  const fs::path rb = fs::weakly_canonical(fs::absolute(b), e2);
  return !e1 && !e2 && ra == rb;
}

std::string parent_of(const std::string& path) {
  const fs::path p(path);
  // A bare name such as "a.csv" has no parent part and lies in the current directory, so "."
  // stands for it.
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

// Whether the file `path` is one of the files that the folder output writes.
bool inside(const std::string& path, const std::string& folder, const FileRegistry::Owns& owns) {
  const fs::path p(path);
  if (!owns(p.filename().string())) return false;
  return same_file(parent_of(path), folder);
}

// Why the names of `path` are too long for the file system, if they are.
std::string length_problem(const std::string& path) {
  // PATH_MAX counts the terminating null and NAME_MAX does not, hence >= here and > below: with a
  // PATH_MAX of 4096, a path of 4095 characters passes and one of 4096 is refused.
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
  // With only /data present, /data/a/b/x.csv is tried as /data/a/b, then /data/a, then /data. The
  // root is its own parent, which the last condition uses to end the walk.
  while (!fs::exists(dir, ec) && dir.has_parent_path() && dir != dir.parent_path())
    dir = dir.parent_path();
  // The walk also stops at a regular file in the middle of the path, and that case is refused
  // here.
  if (!fs::is_directory(dir, ec)) return quoted(dir.string()) + " is not a directory";
  // Making an entry in a directory takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "the directory " + quoted(dir.string()) + " cannot be written: " + std::strerror(errno);
  return "";
}

}  // namespace

std::string FileRegistry::input(const std::string& option, const std::string& path) {
  if (const std::string why = input_file_problem(path); !why.empty())
    throw Error(option + ": " + quoted(path) + " cannot be read: " + why, option);
  inputs_.push_back({option, path});
  return path;
}

void FileRegistry::optional_input(const std::string& option, const std::string& path) {
  std::error_code ec;
  // Unlike input(), this does not run input_file_problem(); an empty path, or one whose existence
  // cannot be determined, is passed over without an error.
  if (!path.empty() && fs::exists(path, ec)) inputs_.push_back({option, path});
}

std::string FileRegistry::output(const std::string& option, const std::string& path) {
  // Only recorded here: the comparisons wait for check(), since inputs and outputs may be declared
  // in any order.
  outputs_.push_back({option, path, false});
  return path;
}

std::string FileRegistry::report(const std::string& option, const std::string& path) {
  outputs_.push_back({option, path, true});
  return path;
}

std::string FileRegistry::folder(const std::string& option, const std::string& path, Owns owns) {
  folders_.push_back({option, path, std::move(owns)});
  return path;
}

void FileRegistry::check() const {
  const auto refuse = [](const std::string& m) { throw Error(m); };
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const File& out = outputs_[i];
    if (out.path.empty()) refuse(out.option + ": the file name is empty");
    if (is_null_device(out.path)) continue;  // takes everything, keeps nothing
    for (const File& in : inputs_)
      if (same_file(out.path, in.path))
        refuse(out.option + ": " + quoted(out.path) + " is the input file of " + in.option +
               "; an output never overwrites an input");
    // Looking only at earlier outputs compares each pair once, and the message is headed by the
    // option declared later.
    for (std::size_t j = 0; j < i; ++j)
      if (same_file(out.path, outputs_[j].path))
        refuse(out.option + ": " + quoted(out.path) + " is also the output of " + outputs_[j].option);
    for (const Folder& f : folders_)
      if (inside(out.path, f.path, f.owns))
        refuse(out.option + ": " + quoted(out.path) + " is a file that " + f.option + " writes");
    if (const std::string why = output_kind_problem(out.path); !why.empty())
      refuse(out.option + ": " + quoted(out.path) + " cannot be written: " + why);
    std::error_code ec;
    if (fs::is_directory(out.path, ec)) refuse(out.option + ": " + quoted(out.path) + " is a directory");
    const fs::path parent = fs::path(out.path).parent_path();
    // The directory of a single output must exist already, whereas a folder output below may be
    // missing together with its parents.
    if (!parent.empty() && !fs::is_directory(parent, ec))
      refuse(out.option + ": the directory " + quoted(parent.string()) + " does not exist");
    if (!fs::exists(out.path, ec))
      if (const std::string why = creation_problem(out.path); !why.empty())
        refuse(out.option + ": " + quoted(out.path) + " cannot be created: " + why);
  }
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    const Folder& f = folders_[i];
    // An input may lie in an output folder as long as its name is not one that the folder's owner
    // claims.
    for (const File& in : inputs_)
      if (inside(in.path, f.path, f.owns))
        refuse(f.option + ": the input file " + quoted(in.path) + " of " + in.option +
               " has the name of a file that " + f.option + " writes into " + quoted(f.path));
    std::error_code ec;
    if (fs::exists(f.path, ec)) {
      if (!fs::is_directory(f.path, ec)) refuse(f.option + ": " + quoted(f.path) + " is not a directory");
      if (::access(f.path.c_str(), W_OK | X_OK) != 0)
        refuse(f.option + ": the directory " + quoted(f.path) + " cannot be written: " + std::strerror(errno));
    } else if (const std::string why = creation_problem(f.path); !why.empty()) {
      refuse(f.option + ": the directory " + quoted(f.path) + " cannot be created: " + why);
    }
    for (const File& in : inputs_)
      if (same_file(f.path, in.path)) refuse(f.option + ": " + quoted(f.path) + " is the input file of " + in.option);
  }
}

void FileRegistry::lock() const {
  for (const File& out : outputs_)
    if (const std::string why = hold_output_lock(out.path); !why.empty())
      throw Error(out.option + ": " + quoted(out.path) + " " +
                      (why == "it is in use by another run" ? std::string("is in use by another run")
                                                            : "cannot be locked: " + why),
                  out.option);
  std::error_code ec;
  for (const Folder& f : folders_) {
    // A folder that does not exist yet holds no files to lock.
    if (!fs::is_directory(f.path, ec)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(f.path, ec)) {
      std::error_code ec2;
      if (!e.is_regular_file(ec2) || !f.owns(e.path().filename().string())) continue;
      if (const std::string why = hold_output_lock(e.path().string()); !why.empty())
        throw Error(f.option + ": " + quoted(e.path().string()) + " " +
                        (why == "it is in use by another run" ? std::string("is in use by another run")
                                                              : "cannot be locked: " + why),
                    f.option);
    }
  }
}

std::string FileRegistry::remove_earlier() const {
  std::error_code ec;
  for (const File& f : outputs_) {
    if (f.is_report) continue;  // the report is truncated by its writer
    remove_abandoned_temporaries(parent_of(f.path));
    // Only regular files are removed, so the null device stays. For a symbolic link to a regular
    // file, the link goes and its target remains. remove() returns false without an error when the
    // file is already gone, which is no problem here.
    if (fs::is_regular_file(f.path, ec) && !fs::remove(f.path, ec) && ec)
      return f.option + ": " + quoted(f.path) + " of an earlier run cannot be removed: " + ec.message();
  }
  for (const Folder& d : folders_) {
    if (!fs::is_directory(d.path, ec)) continue;
    remove_abandoned_temporaries(d.path);
    for (const fs::directory_entry& e : fs::directory_iterator(d.path, ec)) {
      std::error_code ec2;
      // Subdirectories and files with names the folder's owner does not claim are left alone.
      if (!e.is_regular_file(ec2) || !d.owns(e.path().filename().string())) continue;
      if (!fs::remove(e.path(), ec2) && ec2)
        return d.option + ": " + quoted(e.path().string()) + " of an earlier run cannot be removed: " +
               ec2.message();
    }
  }
  return "";
}

}  // namespace zeplix
