// The outputs of an efficiency tracing (docs/export.md, "Efficiency
// tracing"): the JSON record, the CSV files and the HTML report, each made
// whole as text from the one Analysis record; the command writes them.
#pragma once

#include <string>
#include <vector>

#include "tracing/tracing.hpp"

namespace zeplix::tracing {

// What the outputs say of the run: the program, the command line and the
// input files with their SHA-256.
struct TracingTrace {
  std::string program_version;
  std::vector<std::string> command_line;
  struct File {
    std::string role, file, sha256;
  };
  std::vector<File> inputs;
};

struct TracingOutput {
  std::string name;  // the file's name in the CSV folder
  std::string text;
};

std::string json_text(const Setup& s, const Analysis& a, const TracingTrace& t);
// vials.csv, tracer.csv, samples.csv, budget.csv, result.csv.
std::vector<TracingOutput> csv_files(const Setup& s, const Analysis& a);
// The names csv_files writes.
inline const std::vector<std::string>& csv_names() {
  static const std::vector<std::string> names = {"vials.csv", "tracer.csv", "samples.csv", "budget.csv", "result.csv"};
  return names;
}
std::string html_text(const Setup& s, const Analysis& a, const TracingTrace& t);
// The pictures of the report as SVG documents: the figure of merit and the
// tracer efficiency against the quench parameter with the fit, the tracing
// curve, the sample activities.
std::vector<std::string> plots(const Setup& s, const Analysis& a);

}  // namespace zeplix::tracing
