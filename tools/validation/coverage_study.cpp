// zeplix-coverage: writes the coverage study of the uncertainty budget
// (validation-coverage.md and validation-coverage/coverage.svg) into a
// directory.
//
//   zeplix-coverage --root SOURCE_TREE --out DIRECTORY [--seeds N] [--draws M] [--seed-base B] [--threads T]
//   zeplix-coverage --root SOURCE_TREE --out DIRECTORY --from-summary
//
// The second form writes the page and plot again from the figures of the
// last run (DIRECTORY/validation-coverage/summary.txt), without running.
// The result depends on the source tree and the study's size only, not on
// the number of threads.
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

#include "support/exit_status.hpp"
#include "validation/validation_budget.hpp"
#include "validation/validation_common.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path root, out;
  zeplix::validation::CoverageStudy size;
  const auto usage = [] {
    std::cerr << "usage: zeplix-coverage --root SOURCE_TREE --out DIRECTORY [--seeds N] [--draws M] "
                 "[--seed-base B] [--threads T]\n";
    return zeplix::EXIT_INPUT;
  };
  bool from_summary = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--from-summary") {
      from_summary = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    try {
      if (a == "--root") root = fs::absolute(v);
      else if (a == "--out") out = fs::absolute(v);
      else if (a == "--seeds") size.seeds = std::stoi(v);
      else if (a == "--draws") size.draws = std::stoi(v);
      else if (a == "--seed-base") size.seed_base = static_cast<unsigned>(std::stoul(v));
      else if (a == "--threads") size.threads = std::stoi(v);
      else return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  if (root.empty() || out.empty() || size.seeds < 2 || size.seeds > 1000 || (size.draws != 0 && size.draws < 20))
    return usage();
  if (from_summary) {
    try {
      const std::string page = zeplix::validation::coverage_page_from_summary(out / "validation-coverage",
                                                                              "validation-coverage");
      zeplix::validation::write_file(out / "validation-coverage.md", page);
    } catch (const std::exception& e) {
      std::cerr << "zeplix-coverage: " << e.what() << '\n';
      return zeplix::EXIT_TOOL_FAILED;
    }
    return zeplix::EXIT_DONE;
  }
  size.progress = ::isatty(STDERR_FILENO) == 1;
  try {
    // A private directory of its own, removed on the way out whatever happens.
    const zeplix::validation::ScratchDir scratch(fs::temp_directory_path(), "zeplix-coverage");
    const std::string page = zeplix::validation::coverage_study_page(root, scratch.path(), out / "validation-coverage",
                                                                     "validation-coverage", size);
    zeplix::validation::write_file(out / "validation-coverage.md", page);
  } catch (const std::exception& e) {
    std::cerr << "zeplix-coverage: " << e.what() << '\n';
    return zeplix::EXIT_TOOL_FAILED;
  }
  return zeplix::EXIT_DONE;
}
