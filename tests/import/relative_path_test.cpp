// The paths of a list or a run table relative to its folder: worked out
// once a folder, they are the paths worked out in full for every file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/relative_path.hpp"

namespace {

using zeplix::import::RelativePaths;

TEST(RelativePaths, AFolderWorkedOutOnceGivesThePathsWorkedOutInFull) {
  struct Case {
    const char* dir;
    const char* cwd;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/w/out", "/w", {"runs/a.txt", "runs/b.txt", "runs/c.txt"}, {"../runs/a.txt", "../runs/b.txt", "../runs/c.txt"}},
      {"/w/runs", "/w", {"runs/a.txt", "runs/b.txt", "a.txt"}, {"a.txt", "b.txt", "../a.txt"}},
      // The folder on the way to the list's folder: a file of that name in
      // the folder above is not the prefix and its name.
      {"/w/out/sub", "/w", {"a.txt", "out", "b.txt", "out"}, {"../../a.txt", "..", "../../b.txt", ".."}},
      {"/w/out", "/w", {"out", "a.txt"}, {".", "../a.txt"}},
      {"/w/out", "/elsewhere", {"/w/runs/./x/../a.txt", "/w/runs/b.txt", "c.txt", "d.txt"},
       {"../runs/a.txt", "../runs/b.txt", "../../elsewhere/c.txt", "../../elsewhere/d.txt"}},
      {"/w", "/", {"/a.txt", "/b.txt", "../c.txt", "w/d.txt"}, {"../a.txt", "../b.txt", "../c.txt", "d.txt"}},
      {"/", "/w", {"/a.txt", "/w/b.txt", "x"}, {"a.txt", "w/b.txt", "w/x"}},
      {"/w/out", "/w", {"runs/", "runs/.", "runs/..", "runs//a.txt", "runs//b.txt"},
       {"../runs/", "../runs/", "../", "../runs/a.txt", "../runs/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    RelativePaths relative(c.dir, c.cwd);
    for (std::size_t k = 0; k < c.paths.size(); ++k) {
      SCOPED_TRACE(c.paths[k]);
      EXPECT_EQ(relative.worked_out(c.paths[k]), c.expected[k]);
      EXPECT_EQ(relative.of(c.paths[k]), c.expected[k]);
    }
  }
}

}  // namespace
