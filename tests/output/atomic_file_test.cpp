// Files written whole: an existing file is replaced by a new one renamed
// into place, never rewritten in place, so that whoever still holds the
// old file (a hard link, an open reader) keeps its bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
}  // namespace zeplix
