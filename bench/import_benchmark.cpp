// Benchmark of the import (registered beside the others of benchmarks.cpp):
//
//   import_12x30x15   the import of a generated measurement of 12 sources x
//                     30 points x 15 repetitions (5400 counter files) and a
//                     background of 30 points x 2 repetitions (60 more):
//                     reading, checking and hashing every file, and writing
//                     both measurement files and their lists of inputs
//
//   bench --benchmark_filter=import
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "import/import.hpp"
#include "generator/measurement_generator.hpp"

namespace {

namespace fs = std::filesystem;

// The counter files, generated once into a temporary directory.
class CounterMeasurement {
 public:
  CounterMeasurement() {
    std::string t = (fs::temp_directory_path() / "zeplix-bench-import-XXXXXX").string();  // a private name
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + t);
    dir_ = t;
    fs::create_directories(dir_ / "out");
    zeplix::generator::Settings s;
    s.library = std::string(ZEPLIX_SOURCE_DIR) + "/examples/DONNE.TAB";
    s.sources = 12;
    s.points = 30;
    s.reps = 15;
    s.bg_reps = 2;
    s.counter_dir = (dir_ / "runs").string();
    s.source_file = (dir_ / "SOURCES.DAT").string();
    s.background_file = (dir_ / "BACKGR.DAT").string();
    zeplix::generator::write_measurement(s);
  }
  ~CounterMeasurement() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string manifest() const { return (dir_ / "runs" / "import.toml").string(); }
  zeplix::import::ImportOptions options() const {
    zeplix::import::ImportOptions o;
    o.sources_out = (dir_ / "out" / "SOURCES.DAT").string();
    o.background_out = (dir_ / "out" / "BACKGR.DAT").string();
    o.overwrite = true;
    return o;
  }

 private:
  fs::path dir_;
};

void import_12x30x15(benchmark::State& state) {
  static const CounterMeasurement m;
  for (auto _ : state) {
    const zeplix::import::ImportResult r = zeplix::import::import_measurement(m.manifest(), m.options());
    benchmark::DoNotOptimize(r.written.size());
  }
  state.counters["files"] = 5460;
}

BENCHMARK(import_12x30x15)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
