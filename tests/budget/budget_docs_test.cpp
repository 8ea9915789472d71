// The Monte Carlo figures that docs/export.md quotes for the example are the
// program's own: the test runs the example both ways (Newton's method and
// the simplex in the draws' searches) and finds the sentence that those
// runs give in the page, so that the page cannot go stale.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/formatted.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = ZEPLIX_SOURCE_DIR;
constexpr int DRAWS = 500;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text with every run of blanks and line ends made one blank.
std::string collapsed(const std::string& t) {
  std::string out;
  for (const char c : t) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

struct McFigures {
  double mean = 0, mean_u = 0, sd = 0, sd_u = 0;
  long long searches = 0, fallbacks = 0;
};

McFigures figures_of(const std::string& text) {
  McFigures f;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::sscanf(line.c_str(), "mean %lf kBq/g (+- %lf Monte Carlo)", &f.mean, &f.mean_u);
    std::sscanf(line.c_str(), "standard uncertainty %lf kBq/g (+- %lf Monte Carlo)", &f.sd, &f.sd_u);
    std::sscanf(line.c_str(), "searches of the draws Newton's method: %lld, %lld", &f.searches, &f.fallbacks);
  }
  return f;
}

TEST(BudgetDocs, TheMonteCarloFiguresOfTheExportPageAreTheProgramsOwn) {
  char name[] = "/tmp/zeplix-budget-docs-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path dir = name;
  for (const char* f : {"DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"})
    fs::copy_file(SOURCE / "examples" / f, dir / f);
  McFigures way[2];
  const char* searches[] = {"newton", "simplex"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = (dir / (std::string(searches[i]) + ".txt")).string();
    const std::string command = "cd '" + dir.string() + "' && '" + ZEPLIX_BINARY +
                                "' activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT "
                                "--budget budget.toml --between-sources propagated --monte-carlo " +
                                std::to_string(DRAWS) + " --seed 1 --threads 4 --mc-search " + searches[i] +
                                " >'" + out + "' 2>/dev/null </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    way[i] = figures_of(slurp(out));
  }
  fs::remove_all(dir);
  const McFigures &n = way[0], &s = way[1];
  ASSERT_GT(n.searches, 0);
  const std::string sentence = formatted(
      "On the example with `--between-sources propagated`, N = %d, seed 1, the two ways give means %.5f and "
      "%.5f kBq/g (± %.5f) and standard uncertainties %.5f and %.5f kBq/g (± %.5f): differences of %.3f and "
      "%.3f of their Monte Carlo uncertainties, with %s in %lld searches.",
      DRAWS, n.mean, s.mean, n.mean_u, n.sd, s.sd, n.sd_u, std::fabs(n.mean - s.mean) / n.mean_u,
      std::fabs(n.sd - s.sd) / n.sd_u,
      n.fallbacks == 0 ? "no fallback" : formatted("%lld fallbacks", n.fallbacks).c_str(), n.searches);
  EXPECT_NE(collapsed(slurp(SOURCE / "docs/export.md")).find(sentence), std::string::npos)
      << "docs/export.md should say, as the program does now:\n" << sentence;
}

}  // namespace
}  // namespace zeplix
