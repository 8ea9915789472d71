#include "app/file_registry.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "output/output_file.hpp"
#include "output/temporary_files.hpp"
#include "support/error.hpp"
#include "support/file_bytes.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace fs = std::filesystem;

namespace {

std::string parent_of(const std::string& path) {
  const fs::path p(path);
  // A bare name such as "a.csv" has no parent part and lies in the current directory, so "."
  // stands for it.
  return p.has_parent_path() ? p.parent_path().string() : ".";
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

// The files of `dir` whose names `owns` takes (links included, whatever
// they point at), in the folder's order; throws an Error naming `option`
// when the folder cannot be listed.
std::vector<fs::path> owned_entries(const std::string& option, const std::string& dir,
                                    const FileRegistry::Owns& owns) {
  std::vector<fs::path> found;
  std::error_code ec;
  const auto fail = [&] {
    throw Error(option + ": the directory " + quoted(dir) + " cannot be read: " + ec.message(), option);
  };
  fs::directory_iterator it(dir, ec), end;
  if (ec) fail();
  for (; it != end; it.increment(ec)) {
    if (ec) fail();
    if (owns(it->path().filename().string())) found.push_back(it->path());
  }
  if (ec) fail();
  return found;
}

// What check() knows of each file it compares, each found out once: its
// identity (one stat, following links), and, for a file not there yet, the
// path it resolves to.
class Identities {
 public:
  std::optional<FileIdentity> of(const std::string& path) {
    const auto [at, fresh] = ids_.try_emplace(path);
    if (fresh) {
      FileIdentity id;
      if (identity_of(path, id)) at->second = id;
    }
    return at->second;
  }
  // Two names of one file: the same device and inode when both exist, the
  // same resolved path when neither does.
  bool same(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> ia = of(a), ib = of(b);
    if (ia && ib) return *ia == *ib;
    if (ia || ib) return false;
    const std::string ra = resolved(a), rb = resolved(b);
    return !ra.empty() && ra == rb;
  }
  // Whether the file `path` is one of the files that the folder output
  // writes: a name it owns, in that folder.
  bool inside(const std::string& path, const std::string& folder, const FileRegistry::Owns& owns) {
    return owns(fs::path(path).filename().string()) && same(parent_of(path), folder);
  }

 private:
  std::string resolved(const std::string& path) {
    const auto [at, fresh] = resolved_.try_emplace(path);
    if (fresh) {
      std::error_code ec;
      const fs::path r = fs::weakly_canonical(fs::absolute(path), ec);
      if (!ec) at->second = r.string();
    }
    return at->second;
  }
  std::map<std::string, std::optional<FileIdentity>> ids_;
  std::map<std::string, std::string> resolved_;
};

// The refusal of a lock that could not be taken.
[[noreturn]] void refuse_lock(const std::string& option, const std::string& path, const LockResult& r) {
  throw Error(option + ": " + quoted(path) + " " +
                  (r.kind == LockResult::Kind::in_use ? std::string("is in use by another run")
                                                      : "cannot be locked: " + r.why),
              option);
}

}  // namespace

std::string FileRegistry::input(const std::string& option, const std::string& path) {
  InputFileId id;
  if (const std::string why = input_file_problem(path, MAX_INPUT_BYTES, id); !why.empty())
    throw Error(option + ": " + quoted(path) + " cannot be read: " + why, option);
  inputs_.push_back({option, path, false, FileIdentity{static_cast<dev_t>(id.device), static_cast<ino_t>(id.inode)}});
  return path;
}

std::string FileRegistry::read_input(const std::string& option, const std::string& path, FileIdentity identity) {
  inputs_.push_back({option, path, false, identity});
  return path;
}

void FileRegistry::optional_input(const std::string& option, const std::string& path) {
  FileIdentity id;
  if (identity_of(path, id)) inputs_.push_back({option, path, false, id});
}

std::string FileRegistry::output(const std::string& option, const std::string& path) {
  outputs_.push_back({option, path, false, std::nullopt});
  return path;
}

std::string FileRegistry::report(const std::string& option, const std::string& path) {
  outputs_.push_back({option, path, true, std::nullopt});
  return path;
}

std::string FileRegistry::folder(const std::string& option, const std::string& path, Owns owns) {
  folders_.push_back({option, path, std::move(owns)});
  return path;
}

void FileRegistry::check() const {
  const auto refuse = [](const std::string& m) { throw Error(m); };
  Identities ids;
  // Every input is there, with the identity found when it was declared:
  // it is looked up by identity, not compared with every output in turn.
  std::map<std::pair<dev_t, ino_t>, const File*> input_at;
  for (const File& in : inputs_) {
    if (!in.identity) continue;
    input_at.try_emplace({in.identity->device, in.identity->inode}, &in);
  }
  const auto input_of = [&](const std::string& path) -> const File* {
    const std::optional<FileIdentity> id = ids.of(path);
    if (!id) return nullptr;
    const auto at = input_at.find({id->device, id->inode});
    return at == input_at.end() ? nullptr : at->second;
  };
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const File& out = outputs_[i];
    if (out.path.empty()) refuse(out.option + ": the file name is empty");
    if (is_null_device(out.path)) continue;  // takes everything, keeps nothing
    if (const File* in = input_of(out.path))
      refuse(out.option + ": " + quoted(out.path) + " is the input file of " + in->option +
             "; an output never overwrites an input");
    for (std::size_t j = 0; j < i; ++j)
      if (ids.same(out.path, outputs_[j].path))
        refuse(out.option + ": " + quoted(out.path) + " is also the output of " + outputs_[j].option);
    for (const Folder& f : folders_)
      if (ids.inside(out.path, f.path, f.owns))
        refuse(out.option + ": " + quoted(out.path) + " is a file that " + f.option + " writes");
    if (const std::string why = output_kind_problem(out.path); !why.empty())
      refuse(out.option + ": " + quoted(out.path) + " cannot be written: " + why);
    std::error_code ec;
    if (fs::is_directory(out.path, ec)) refuse(out.option + ": " + quoted(out.path) + " is a directory");
    const fs::path parent = fs::path(out.path).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
      refuse(out.option + ": the directory " + quoted(parent.string()) + " does not exist");
    if (!ids.of(out.path))
      if (const std::string why = creation_problem(out.path); !why.empty())
        refuse(out.option + ": " + quoted(out.path) + " cannot be created: " + why);
  }
  for (const Folder& f : folders_) {
    for (const File& in : inputs_)
      if (ids.inside(in.path, f.path, f.owns))
        refuse(f.option + ": the input file " + quoted(in.path) + " of " + in.option +
               " has the name of a file that " + f.option + " writes into " + quoted(f.path));
    std::error_code ec;
    if (fs::exists(f.path, ec)) {
      if (!fs::is_directory(f.path, ec)) refuse(f.option + ": " + quoted(f.path) + " is not a directory");
      if (::access(f.path.c_str(), W_OK | X_OK) != 0)
        refuse(f.option + ": the directory " + quoted(f.path) + " cannot be written: " + std::strerror(errno));
      // The files of its names that are there already are replaced: none
      // may be another name of an input (a hard link, a symbolic link) or
      // of another output.
      for (const fs::path& e : owned_entries(f.option, f.path, f.owns)) {
        if (const File* in = input_of(e.string()))
          refuse(f.option + ": " + quoted(e.string()) + ", a file that " + f.option +
                 " writes, is the input file of " + in->option + " by another name; an output never "
                 "overwrites an input");
        for (const File& out : outputs_)
          if (!is_null_device(out.path) && ids.same(e.string(), out.path))
            refuse(f.option + ": " + quoted(e.string()) + ", a file that " + f.option +
                   " writes, is also the output of " + out.option);
      }
    } else if (const std::string why = creation_problem(f.path); !why.empty()) {
      refuse(f.option + ": the directory " + quoted(f.path) + " cannot be created: " + why);
    }
    if (const File* in = input_of(f.path))
      refuse(f.option + ": " + quoted(f.path) + " is the input file of " + in->option);
  }
}

void FileRegistry::lock() const {
  for (const File& out : outputs_)
    if (const LockResult r = hold_output_lock(out.path); !r.held()) refuse_lock(out.option, out.path, r);
  std::error_code ec;
  for (const Folder& f : folders_) {
    if (!fs::is_directory(f.path, ec)) continue;
    for (const fs::path& e : owned_entries(f.option, f.path, f.owns)) {
      std::error_code ec2;
      if (!fs::is_regular_file(e, ec2)) continue;
      if (const LockResult r = hold_output_lock(e.string()); !r.held()) refuse_lock(f.option, e.string(), r);
    }
  }
}

std::string FileRegistry::remove_earlier() const {
  std::error_code ec;
  for (const File& f : outputs_) {
    if (f.is_report) continue;  // the report is truncated by its writer
    remove_abandoned_temporaries(parent_of(f.path));
    if (fs::is_regular_file(f.path, ec) && !fs::remove(f.path, ec) && ec)
      return f.option + ": " + quoted(f.path) + " of an earlier run cannot be removed: " + ec.message();
  }
  for (const Folder& d : folders_) {
    if (!fs::is_directory(d.path, ec)) continue;
    remove_abandoned_temporaries(d.path);
    std::vector<fs::path> owned;
    try {
      owned = owned_entries(d.option, d.path, d.owns);
    } catch (const Error& e) {
      return e.what();
    }
    for (const fs::path& e : owned) {
      std::error_code ec2;
      if (!fs::is_regular_file(e, ec2)) continue;
      if (!fs::remove(e, ec2) && ec2)
        return d.option + ": " + quoted(e.string()) + " of an earlier run cannot be removed: " + ec2.message();
    }
  }
  return "";
}

}  // namespace zeplix
