#include "import/relative_path.hpp"

#include <utility>

namespace zeplix::import {

namespace fs = std::filesystem;

RelativePaths::RelativePaths(fs::path dir, fs::path cwd) : dir_(std::move(dir)), cwd_(std::move(cwd)) {}

std::string RelativePaths::worked_out(const std::string& path) const {
  const fs::path given(path);
  const fs::path p = (given.is_absolute() ? given : cwd_ / given).lexically_normal();
  const fs::path r = p.lexically_relative(dir_);
  return (r.empty() ? p : r).string();
}

std::string RelativePaths::of(const std::string& path) {
  // The folder part and the name: only a plain name (not empty, not . or
  // ..) is appended to its folder's prefix.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                           : std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return worked_out(path);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  Parent& parent = parents_[folder];
  if (!parent.known) {
    // The normal folder of any plain name in it, and the name that would
    // lead from it towards dir_ (a plain name elsewhere keeps the rule
    // that the answer is the prefix and the name).
    const fs::path given(folder.empty() ? fs::path(".") : fs::path(folder));
    const fs::path base = ((given.is_absolute() ? given : cwd_ / given) / "name").lexically_normal().parent_path();
    auto b = base.begin();
    auto d = dir_.begin();
    for (; b != base.end() && d != dir_.end() && *b == *d; ++b, ++d) {
    }
    if (b == base.end() && d != dir_.end()) parent.exception = d->string();
    const std::string whole = worked_out(path);
    if (name == parent.exception || whole.size() < name.size() ||
        whole.compare(whole.size() - name.size(), name.size(), name) != 0 ||
        (whole.size() > name.size() && whole[whole.size() - name.size() - 1] != '/')) {
      parents_.erase(folder);
      return whole;
    }
    parent.prefix = whole.substr(0, whole.size() - name.size());
    parent.known = true;
    return whole;
  }
  if (name == parent.exception) return worked_out(path);
  std::string out;
  out.reserve(parent.prefix.size() + name.size());
  return out.append(parent.prefix).append(name);
}

}  // namespace zeplix::import
