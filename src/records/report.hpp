// The report channels: the file CALC.RES (channel 8) and the printer PRN
// (channel 7), reached through the system's print spooler.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "records/channel.hpp"

namespace zeplix {

// Every record written whole, control character included, each followed by
// a line break, flushed after every write so that nothing is lost however
// the process ends.
class FileChannel : public Channel {
 public:
  // Creates or truncates `path`; ok() tells whether that worked.
  explicit FileChannel(const std::string& path);
  ~FileChannel() override;
  FileChannel(const FileChannel&) = delete;
  FileChannel& operator=(const FileChannel&) = delete;
  bool ok() const { return file_ != nullptr; }
  void put(const Formatted& f) override;
  void flush() override;

 private:
  std::FILE* file_ = nullptr;
};

// The printer: records with carriage control applied, as on the console,
// piped to the spooler command (`lp`, or the words of the environment
// variable ZEPLIX_PRINTER, run directly and never through a shell). When
// the spooler cannot be started, `fallback_reason()` says why and the
// report goes to the file PRN.txt in the working directory instead.
class PrinterChannel : public Channel {
 public:
  PrinterChannel();
  ~PrinterChannel() override;
  PrinterChannel(const PrinterChannel&) = delete;
  PrinterChannel& operator=(const PrinterChannel&) = delete;
  void put(const Formatted& f) override;
  void flush() override;
  // Empty when the spooler runs; otherwise a one-line explanation.
  const std::string& fallback_reason() const { return fallback_reason_; }
  // Closes the pipe and waits for the spooler (also done by the destructor).
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string fallback_reason_;
};

}  // namespace zeplix
