// The report channels: the file CALC.RES (channel 8) and the printer PRN
// (channel 7), reached through the system's print spooler.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "records/channel.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"

namespace zeplix {

// Every record written whole, control character included, each followed by
// a line break, written out at once so that nothing is lost however the
// process ends. The file is locked for the run (output/output_file.hpp).
class FileChannel : public Channel {
 public:
  // Creates or truncates `path`; throws Error::cannot_open when it cannot.
  // Held, the file is truncated only at commit() (OutputFile).
  explicit FileChannel(const std::string& path, bool held = false);
  FileIdentity identity() const { return file_.identity(); }
  void commit() { file_.commit(); }
  void abandon() { file_.abandon(); }
  // Throws Error::write_failed when a record cannot be written.
  void put(const Formatted& f) override;

 private:
  OutputFile file_;
};

// The printer: records with carriage control applied, as on the console,
// written to the file PRN.txt in the working directory as the run goes;
// close() hands the complete file to the spooler command (`lp`, or the
// words of the environment variable ZEPLIX_PRINTER, run directly and never
// through a shell) and waits for it a bounded time (PRINTER_TIMEOUT
// seconds, or ZEPLIX_PRINTER_TIMEOUT). When the spooler cannot be found at
// the start, `fallback_reason()` says so and the report stays in PRN.txt.
class PrinterChannel : public Channel {
 public:
  static constexpr double PRINTER_TIMEOUT = 60.0;  // seconds

  // Throws Error::cannot_open when PRN.txt cannot be created. A timeout of 0
  // or less is PRINTER_TIMEOUT.
  // Held, PRN.txt is truncated only at commit() (OutputFile).
  explicit PrinterChannel(double timeout_seconds = 0, bool held = false);
  ~PrinterChannel() override;
  PrinterChannel(const PrinterChannel&) = delete;
  PrinterChannel& operator=(const PrinterChannel&) = delete;
  FileIdentity identity() const;
  void commit();
  // PRN.txt is left as it is and nothing is printed.
  void abandon();
  // Throws Error::write_failed when PRN.txt cannot be written.
  void put(const Formatted& f) override;
  // Empty when the spooler was found; otherwise a one-line explanation.
  const std::string& fallback_reason() const { return fallback_reason_; }
  // Ends PRN.txt and hands it to the spooler; returns empty when it was
  // printed, otherwise why not (the report then stays in PRN.txt). Called
  // once; the destructor only ends the file.
  std::string close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string fallback_reason_;
};

}  // namespace zeplix
