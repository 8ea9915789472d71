// The locks of the outputs: a file opened as an output of this run is in
// use for any other open of it for as long as the run holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "output/output_file.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

// Whether an open of `path` of its own can take the file's lock (and gives
// it back at once).
bool lockable(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class OutputLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeplix-locks-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    held_ = output_locks_held();
  }
  void TearDown() override {
    release_output_locks(held_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::size_t held_ = 0;
};

// The report, written at once or held until commit, new or existing: while
// it is open a second open sees it in use; once it is closed it is free.
TEST_F(OutputLock, OpenedOutputIsInUse) {
  for (const bool held : {false, true}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << "held " << held << ", existing " << existing);
      const fs::path p = dir_ / "CALC.RES";
      fs::remove(p);
      if (existing) std::ofstream(p) << "an older report\n";
      {
        OutputFile f(p.string(), held);
        f.write("0 a record\n");
        EXPECT_FALSE(lockable(p));
        EXPECT_TRUE(in_use_by_another_run(p.string()));
        f.close();
      }
      EXPECT_TRUE(lockable(p));
      EXPECT_FALSE(in_use_by_another_run(p.string()));
    }
  }
}

// A lock taken before the run is kept until it is given back, and it is
// taken once only: the run's own output opens under it.
TEST_F(OutputLock, LockHeldBeforeTheRunUntilReleased) {
  const fs::path p = dir_ / "r.json";
  std::ofstream(p) << "{}\n";
  ASSERT_TRUE(hold_output_lock(p.string()).held());
  EXPECT_FALSE(lockable(p));
  FileIdentity id;
  ASSERT_TRUE(identity_of(p.string(), id));
  EXPECT_TRUE(holds_output_lock(id));
  EXPECT_TRUE(hold_output_lock(p.string()).held());
  EXPECT_EQ(output_locks_held(), held_ + 1);
  release_output_locks(held_);
  EXPECT_TRUE(lockable(p));
}

// A lock that another run holds is told apart by its kind, not its words;
// a file that cannot be opened fails with its reason.
TEST_F(OutputLock, RefusalsAreKinds) {
  const fs::path p = dir_ / "c.csv", folder = dir_ / "d";
  std::ofstream(p) << "x\n";
  const int other_run = ::open(p.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other_run, LOCK_EX), 0);
  const LockResult busy = hold_output_lock(p.string());
  EXPECT_EQ(busy.kind, LockResult::Kind::in_use);
  EXPECT_EQ(busy.reason(), "it is in use by another run");
  ::close(other_run);
  fs::create_directory(folder);
  const LockResult odd = hold_output_lock(folder.string());
  EXPECT_EQ(odd.kind, LockResult::Kind::failed);
  EXPECT_FALSE(odd.why.empty());
  EXPECT_TRUE(hold_output_lock((dir_ / "absent").string()).held());  // created by the run
  release_output_locks(held_);
}

}  // namespace
}  // namespace zeplix
