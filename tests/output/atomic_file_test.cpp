// Files written whole: an existing file is replaced by a new one renamed
// into place, never rewritten in place, so that whoever still holds the
// old file (a hard link, an open reader) keeps its bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/atomic_file.hpp"
#include "output/output_file.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(AtomicFile, ExistingFileReplacedByRename) {
  char tmpl[] = "/tmp/zeplix-atomic-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::size_t held = output_locks_held();
  const fs::path p = dir / "SOURCES.DAT.runs.csv", kept = dir / "kept.csv";
  std::ofstream(p) << "the old table\n";
  fs::create_hard_link(p, kept);
  FileIdentity before, after;
  ASSERT_TRUE(identity_of(p.string(), before));

  write_file_atomically(p.string(), "the new table\n");

  EXPECT_EQ(slurp(p), "the new table\n");
  EXPECT_EQ(slurp(kept), "the old table\n");
  ASSERT_TRUE(identity_of(p.string(), after));
  EXPECT_NE(after, before);
  EXPECT_EQ(fs::hard_link_count(kept), 1u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left beside them
  release_output_locks(held);
  fs::remove_all(dir);
}

// A private folder, removed however the test ends.
struct Scratch {
  fs::path dir;
  std::size_t held = output_locks_held();
  Scratch() {
    std::string t = (fs::temp_directory_path() / "zeplix-staged-XXXXXX").string();
    if (::mkdtemp(t.data()) != nullptr) dir = t;
  }
  ~Scratch() {
    release_output_locks(held);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

// A rename that fails in the middle of a set: a set that is whole or
// absent takes back the files renamed before it; a set of replacements
// keeps them (and names the failure either way). The file that another
// run holds at the third destination is never touched.
TEST(StagedFiles, FailedRenameRollsBackTheSetOrKeepsIt) {
  for (const bool whole_or_absent : {true, false}) {
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    StagedFiles set(whole_or_absent);
    for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv"}) set.add((s.dir / name).string(), name);
    std::ofstream(s.dir / "c.csv") << "another run's\n";
    const int other_run = ::open((s.dir / "c.csv").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(other_run, LOCK_EX), 0);  // another open file: another run, as the lock sees it
    EXPECT_THROW(set.commit(), Error);
    ::close(other_run);
    const std::vector<std::string> left =
        whole_or_absent ? std::vector<std::string>{"c.csv"} : std::vector<std::string>{"a.csv", "b.csv", "c.csv"};
    EXPECT_EQ(s.names(), left) << whole_or_absent;
    EXPECT_EQ(slurp(s.dir / "c.csv"), "another run's\n");
    EXPECT_TRUE(set.committed().size() == (whole_or_absent ? 0u : 2u)) << set.committed().size();
  }
}

// More files at once than the signal handler can list are refused, never
// written unlisted; the files already staged are removed with the set.
TEST(StagedFiles, TooManyFilesAtOnceAreRefused) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  {
    StagedFiles set;
    bool refused = false;
    for (int i = 0; i < 5000 && !refused; ++i) {
      try {
        set.add((s.dir / ("f" + std::to_string(i))).string(), "x");
      } catch (const Error& e) {
        refused = true;
        EXPECT_NE(std::string(e.what()).find("files are being written at once"), std::string::npos) << e.what();
        EXPECT_EQ(i, 4096);
      }
    }
    EXPECT_TRUE(refused);
  }
  EXPECT_TRUE(s.names().empty());
}

}  // namespace
}  // namespace zeplix
