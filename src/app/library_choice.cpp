/*
 * Turns the entries of a library file into two lists of names and resolves what the user typed to
 * a 1-based position in one of them. read_library comes first, since both lookups search the lists
 * it fills. A lookup that finds no acceptable entry throws an Error that carries the option at
 * fault and, where there are entries, lists the candidates; the path serves only those messages.
 */
#include "app/library_choice.hpp"

#include <algorithm>
#include <cctype>

#include "support/error.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// The indices in `which` are 0-based but printed from 1, so a number shown here is one that
// find_scintillator accepts.
std::string numbered_list(const std::vector<std::string>& items,
                          const std::vector<std::size_t>& which) {
  std::string s;
  for (const std::size_t i : which) s += "\n  " + std::to_string(i + 1) + ") " + items[i];
  return s;
}

std::vector<std::size_t> all_of(const std::vector<std::string>& items) {
  std::vector<std::size_t> v(items.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

}  // namespace

Library read_library(const FileLines& file) {
  const LibraryEntries entries = read_library_entries(file);
  Library out;
  // File order is kept, so a position in these lists is also the position in `entries`.
  for (const NuclideEntry& e : entries.nuclides) out.nuclides.push_back(e.name);
  for (const ScintillatorEntry& e : entries.scintillators)
    out.scintillators.push_back(e.description);
  out.entries = entries;
  return out;
}

// The position (1-based) of the radionuclide named `name`: the first entry
// of that name, or else the first whose name differs only in case.
int find_nuclide(const Library& lib, const std::string& path, const std::string& name) {
  const auto& n = lib.nuclides;
  // The exact pass covers the whole list first: with "h-3" before "H-3", asking for "H-3" gives 2,
  // not 1.
  for (std::size_t i = 0; i < n.size(); ++i)
    if (n[i] == name) return static_cast<int>(i + 1);
  for (std::size_t i = 0; i < n.size(); ++i)
    if (lower(n[i]) == lower(name)) return static_cast<int>(i + 1);
  std::string listed;
  for (const std::string& s : n) listed += (listed.empty() ? "" : ", ") + s;
  if (listed.empty()) throw Error(path + " lists no radionuclide", "--nuclide");
  throw Error(
      path + " lists no radionuclide named " + quoted(name) + "; the radionuclides listed are: " + listed,
      "--nuclide");
}

// The position (1-based) of the scintillator given by its number or by a
// text that its description contains (in any case); the text must fit one
// entry only.
int find_scintillator(const Library& lib, const std::string& path, const std::string& what) {
  const auto& s = lib.scintillators;
  if (s.empty()) throw Error(path + " lists no scintillator", "--scintillator");
  const bool number = !what.empty() && std::all_of(what.begin(), what.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (number) {
    // More than nine digits become 0, which the range check refuses, so std::stoul cannot
    // overflow; "007" still gives 7.
    const unsigned long n = what.size() <= 9 ? std::stoul(what) : 0;
    if (n >= 1 && n <= s.size()) return static_cast<int>(n);
    throw Error(
        path + " lists " + std::to_string(s.size()) + " scintillators, so " + what +
            " is not one of their numbers; the scintillators listed are:" + numbered_list(s, all_of(s)),
        "--scintillator");
  }
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!what.empty() && lower(s[i]).find(lower(what)) != std::string::npos) hits.push_back(i);
  if (hits.size() == 1) return static_cast<int>(hits[0] + 1);
  if (hits.empty())
    throw Error(path + " lists no scintillator whose description contains " + quoted(what) +
                    "; the scintillators listed are:" + numbered_list(s, all_of(s)),
                "--scintillator");
  throw Error(quoted(what) + " fits " + std::to_string(hits.size()) + " scintillators of " + path +
                  "; give the number or a longer text:" + numbered_list(s, hits),
              "--scintillator");
}

}  // namespace zeplix
