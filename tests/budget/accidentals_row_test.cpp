// The budget row of the accidental coincidences that the import subtracted:
// the shipped counter example imported with the subtraction and without
// it, so that the measurement without it is the finite difference of the
// whole analysis over the whole correction, made by the import itself.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../private_dir.hpp"
#include "test_run.hpp"
#include "budget/budget.hpp"
#include "budget/budget_file.hpp"
#include "budget/counts.hpp"
#include "budget/run_counts.hpp"
#include "import/import.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

const std::string ROOT = ZEPLIX_SOURCE_DIR;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Imported {
  MeasurementCounts m;
  import::RunTable sources, background;
};

// The counter example imported into `dir` with its manifest and the
// lines `extra` added to it.
Imported imported(const fs::path& dir, const std::string& name, const std::string& extra) {
  const fs::path manifest = dir / (name + ".toml");
  std::ofstream(manifest, std::ios::binary) << slurp(ROOT + "/examples/counter/import.toml") + extra;
  // The manifest names its counter files relative to itself.
  for (const auto& e : fs::directory_iterator(ROOT + "/examples/counter"))
    if (e.path().extension() == ".txt" && !fs::exists(dir / e.path().filename()))
      fs::copy_file(e.path(), dir / e.path().filename());
  import::ImportOptions o;
  o.sources_out = (dir / (name + "_S.DAT")).string();
  o.background_out = (dir / (name + "_B.DAT")).string();
  import::import_measurement(manifest.string(), o);
  Imported out;
  out.m = read_counts(o.background_out, o.sources_out);
  const std::string s = import::run_table_path(o.sources_out), b = import::run_table_path(o.background_out);
  out.sources = import::parse_run_table(s, slurp(s));
  out.background = import::parse_run_table(b, slurp(b));
  return out;
}

double mean_activity(const AnalysisFigures& a) {
  double y = 0;
  for (const SourceFigures& f : a.source) y += f.activity / static_cast<double>(a.source.size());
  return y;
}

TEST(AccidentalsRow, ItsSensitivityIsTheWholeAnalysisOverTheCorrection) {
  const test::PrivateDir dir("zeplix-accidentals-row-");
  const Imported net = imported(dir.path(), "net", "");
  const Imported none = imported(dir.path(), "none", "accidentals = \"none\"\n");
  const RunsRead read = imported_runs(&net.sources, "S", &net.background, "B", net.m);
  ASSERT_TRUE(read.runs);
  const ImportedRuns& runs = *read.runs;

  // No accidentals at all are the records that the import makes without
  // subtracting them, to the rounding of the records' digits (the
  // accidentals are some tens of counts in a source record, one or two in
  // a background record).
  const MeasurementCounts zero = accidentals_scaled(net.m, runs, 0.0);
  for (std::size_t IS = 0; IS < zero.source.size(); ++IS)
    for (std::size_t L = 0; L < zero.source[IS].record.size(); ++L)
      for (std::size_t I = 0; I < zero.source[IS].record[L].size(); ++I)
        for (int J = 1; J <= MAXCH; ++J) {
          const double want = none.m.source[IS].record[L][I](J);
          EXPECT_NEAR(zero.source[IS].record[L][I](J), want, 1e-7 * want + 1e-4) << IS << " " << L << " " << J;
        }
  for (std::size_t L = 0; L < zero.background.record.size(); ++L)
    for (int J = 1; J <= MAXCH; ++J) {
      const double want = none.m.background.record[L][0](J);
      EXPECT_NEAR(zero.background.record[L][0](J), want, 1e-7 * want + 1e-4) << L << " " << J;
    }

  // The row: its uncertainty the largest of the runs' (the 5 % of the
  // resolving time by default and a little more), its sensitivity the
  // change of y from the files without the subtraction to those with it,
  // every kB of zero slope found again.
  const testing::TestRun run = testing::example_run(ROOT + "/examples/DONNE.TAB");
  const AnalysisFigures a = testing::analysed(run, net.m);
  BudgetInputs inputs = read_budget_file(ROOT + "/examples/counter-budget.toml");
  BudgetSettings settings;
  settings.runs = &runs;
  settings.threads = 4;
  const Budget b = make_budget(inputs, net.m, a, run.p, *run.model, settings);
  const BudgetComponent* row = nullptr;
  for (const BudgetComponent& c : b.components)
    if (c.name == component::ACCIDENTALS) row = &c;
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, 1.0);
  EXPECT_GT(row->uncertainty, 0.05);
  EXPECT_LT(row->uncertainty, 0.051);
  AnalysisOptions o;
  o.nominal = a.outcome.get();
  o.search = NominalSearch::newton;
  // Both searched on from the nominal analysis by Newton's method: the
  // dialog's own searches leave the activity free by more than this change.
  const double fd = mean_activity(testing::analysed(run, net.m, o)) - mean_activity(testing::analysed(run, none.m, o));
  EXPECT_NEAR(row->sensitivity, b.factors * fd, 0.02 * std::fabs(fd));
  EXPECT_NE(fd, 0.0);

  // A measurement without the subtraction has no such row.
  const RunsRead plain = imported_runs(&none.sources, "S", &none.background, "B", none.m);
  ASSERT_TRUE(plain.runs);
  EXPECT_FALSE(imported_accidentals(*plain.runs));
}

}  // namespace
}  // namespace zeplix
