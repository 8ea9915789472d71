// The report file and the printer: the bytes that reach CALC.RES, the
// spooler, and PRN.txt when the spooler cannot be started.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "records/channel.hpp"
#include "output/report.hpp"
#include "support/error.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A fresh directory per test, made the working directory while the test
// runs (PRN.txt is written there), with ZEPLIX_PRINTER restored afterwards.
class ReportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeplix-records-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    if (const char* p = std::getenv("ZEPLIX_PRINTER")) old_printer_ = p;
  }
  void TearDown() override {
    if (old_printer_) {
      ::setenv("ZEPLIX_PRINTER", old_printer_->c_str(), 1);
    } else {
      ::unsetenv("ZEPLIX_PRINTER");
    }
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  fs::path script(const char* name, const char* body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // Two write statements, the first left open, as the program writes them.
  static void write_report(Channel& ch) {
    write(ch, R"~(/, 1X, "NCAN = ", I4, \)~", {500});
    write(ch, R"~("1PAGE", /, "0gap", /, "+over")~");
  }

  fs::path dir_;
  fs::path old_cwd_;
  std::optional<std::string> old_printer_;
};

TEST_F(ReportDir, FileKeepsControlCharactersAndEndsEveryRecord) {
  std::ofstream("CALC.RES") << "old contents that must go\n";
  {
    FileChannel f("CALC.RES");
    write_report(f);
    // Flushed after every write: complete before the channel is closed.
    EXPECT_EQ(slurp("CALC.RES"), "\n NCAN =  500\n1PAGE\n0gap\n+over\n");
  }
  EXPECT_EQ(slurp("CALC.RES"), "\n NCAN =  500\n1PAGE\n0gap\n+over\n");
  EXPECT_THROW(FileChannel((dir_ / "no-such-dir" / "CALC.RES").string()), Error);
}

// The printer's bytes: carriage control applied as on the console, and one
// final line break when the channel is closed.
constexpr const char* kPrinted = "\nNCAN =  5001PAGE\n\ngap\rover\n";

TEST_F(ReportDir, PrinterPipesToTheSpoolerWithoutAShell) {
  const fs::path spool = script("spool.sh", "#!/bin/sh\ncat > \"$1\"\n");
  // A shell would run the second command; started directly, the spooler
  // gets "out;touch" and "pwned" as its two arguments.
  const std::string cmd = spool.string() + "  " + (dir_ / "out;touch").string() + "\t" +
                          (dir_ / "pwned").string();
  ::setenv("ZEPLIX_PRINTER", cmd.c_str(), 1);
  PrinterChannel p;
  EXPECT_EQ(p.fallback_reason(), "");
  write_report(p);
  EXPECT_EQ(p.close(), "");
  EXPECT_EQ(p.close(), "");  // a second close does nothing
  EXPECT_EQ(slurp(dir_ / "out;touch"), kPrinted);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  // The report was written to PRN.txt as the run went, and stays there.
  EXPECT_EQ(slurp("PRN.txt"), kPrinted);
}

TEST_F(ReportDir, MissingSpoolerFallsBackToPrnTxt) {
  ::setenv("ZEPLIX_PRINTER", (dir_ / "no-such-spooler").c_str(), 1);
  {
    PrinterChannel p;
    EXPECT_NE(p.fallback_reason().find("could not be started"), std::string::npos)
        << p.fallback_reason();
    EXPECT_NE(p.fallback_reason().find("PRN.txt"), std::string::npos);
    EXPECT_EQ(p.fallback_reason().find('\n'), std::string::npos);
    write_report(p);
  }  // the destructor ends the file
  EXPECT_EQ(slurp("PRN.txt"), kPrinted);
}

TEST_F(ReportDir, SpoolerExitingEarlyDoesNotKillTheProgram) {
  ::setenv("ZEPLIX_PRINTER", script("quit.sh", "#!/bin/sh\nexit 0\n").c_str(), 1);
  PrinterChannel p;
  EXPECT_EQ(p.fallback_reason(), "");
  // Far more than a pipe holds, written after the reader has gone.
  const std::string line(1000, 'x');
  for (int i = 0; i < 500; ++i) write(p, "A", {line});
  // Not printed, and said so; the report stays whole in PRN.txt.
  EXPECT_NE(p.close().find("stopped reading"), std::string::npos);
  EXPECT_EQ(slurp("PRN.txt").size(), 500u * 1000u);
}

}  // namespace
}  // namespace zeplix
