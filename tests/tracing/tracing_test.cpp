// The efficiency tracing: the manifest's refusals, the chain on a
// measurement without noise (it must give the activity back), the
// failure verdicts and warnings, the budget against its Monte Carlo, and
// the command with its outputs through the file registry.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_line.hpp"
#include "generator/tracing_generator.hpp"
#include "input/library_entries.hpp"
#include "support/error.hpp"
#include "tracing/tracing.hpp"

namespace zeplix::tracing {
namespace {

namespace fs = std::filesystem;

const std::string LIBRARY = std::string(ZEPLIX_SOURCE_DIR) + "/examples/DONNE.TAB";

// A private folder (mkdtemp) holding a copy of the example library,
// removed with everything in it.
class Folder {
 public:
  Folder() {
    std::string t = (fs::temp_directory_path() / "zeplix-tracing-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = t;
    fs::copy_file(LIBRARY, dir_ / "DONNE.TAB");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

 private:
  fs::path dir_;
};

generator::TracingTruth simulated(bool noise, std::uint64_t seed = 7) {
  generator::TracingSettings s;
  s.library_path = LIBRARY;
  s.noise = noise;
  s.draw_kb = noise;
  return generator::simulate_tracing(s, seed);
}

Setup setup_of(const std::string& manifest, const std::string& path = "tracing.toml") {
  const Manifest m = parse_manifest(manifest, path);
  return make_setup(m, *read_library_entries(LIBRARY));
}

std::vector<double> nominal_values(const Setup& s) {
  std::vector<double> v;
  for (const Quantity& q : quantities(s)) v.push_back(q.value);
  return v;
}

// Without noise the chain gives the true activity back, every vial the
// same, and the fit passes through every tracer vial; the tracer's
// efficiencies are those the generator put in.
TEST(Tracing, GivesTheActivityOfAMeasurementWithoutNoise) {
  for (const char* nuclide : {"C-14", "Ni-63"}) {
    SCOPED_TRACE(nuclide);
    generator::TracingSettings gs;
    gs.library_path = LIBRARY;
    gs.noise = false;
    gs.draw_kb = false;
    gs.nuclide = nuclide;
    const generator::TracingTruth t = generator::simulate_tracing(gs, 1);
    const Evaluation e = evaluate(setup_of(t.manifest), nominal_values(setup_of(t.manifest)));
    ASSERT_FALSE(e.failed()) << (e.warnings.empty() ? "" : e.warnings[0].text);
    EXPECT_NEAR(e.activity / t.activity, 1.0, 1e-9);
    for (const SamplePoint& p : e.samples) EXPECT_NEAR(p.activity / t.activity, 1.0, 1e-9) << p.vial;
    ASSERT_EQ(e.tracer.size(), t.tracer_eta0.size());
    for (std::size_t i = 0; i < e.tracer.size(); ++i) EXPECT_NEAR(e.tracer[i].eta0 / t.tracer_eta0[i], 1.0, 1e-9);
    EXPECT_LT(e.fit.chi2, 1e-6);
    EXPECT_NEAR(e.tracer.front().efficiency, gs.eff_low, 1e-9);
    EXPECT_NEAR(e.tracer.back().efficiency, gs.eff_high, 1e-9);
  }
}

// The manifest: each fault is refused with the file, the line or key and
// what was expected.
TEST(Tracing, ManifestRefusals) {
  const std::string good = simulated(true).manifest;
  EXPECT_NO_THROW(parse_manifest(good, "m.toml"));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    const std::size_t at = good.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    std::string s = good;
    return s.replace(at, from.size(), to);
  };
  const struct {
    std::string manifest, message;
  } cases[] = {
      {good + "colour = \"red\"\n", "colour: unknown key"},
      {replaced("kb = ", "kbb = "), "kbb: unknown key"},
      {replaced("kb_uncertainty = 0.001", "kb_uncertainty = nan"), "kb_uncertainty: expected a finite number"},
      {replaced("kb_uncertainty = 0.001", "kb_uncertainty = 0.009"), "at most a third of kb"},
      {replaced("mass_mg = 60", "mass_mg = -60"), "vials[3].mass_mg: expected a mass above 0"},
      {replaced("mass_mg = 60", "mass_mg = inf"), "vials[3].mass_mg: expected a finite number"},
      {replaced("role = \"tracer\"", "role = \"tracr\""), "vials[3].role: expected \"tracer\""},
      {replaced("live_time_s = 900", "live_time_s = 0"), "vials[1].live_time_s: expected a live time above 0"},
      {replaced("counts = ", "rate_cps = 2\ncounts = "), "give either counts or rate_cps"},
      {replaced("unit = \"a\"", "unit = \"years\""), "tracer.half_life.unit: expected s, min, h, d or a"},
      {replaced("activity_uncertainty = 0.12", "activity_uncertainty = 400"), "an uncertainty from 0 to the activity"},
      {replaced("name = \"T2\"", "name = \"t1\""), "the vial name t1 is given twice"},
      {replaced("reference_time = 2027-01-04T00:00:00Z", "reference_time = 2327-01-04T00:00:00Z"),
       "the year 2327 is not from 1900 to 2199"},
      {replaced("fit_degree = 2", "fit_degree = 7"), "fit_degree: expected a whole number from 1 to 3"},
      {replaced("fit_degree = 2", "fit_degree = 3\n#"), ""},
      {replaced("role = \"sample\"", "role = \"tracer\""), ""},
      {good.substr(0, good.find("[[vials]]\nname = \"T4\"")), "needs at least 4 tracer vials"},
      {good.substr(0, good.find("[[vials]]\nname = \"S1\"")), "no vial has the role \"sample\""},
      {replaced("[nuclide]", "[nucleus]"), "nucleus: unknown key"},
      {replaced("qip = ", "qipp = "), "vials[3].qipp: unknown key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.message.empty()) {
      EXPECT_NO_THROW(parse_manifest(c.manifest, "m.toml"));
      continue;
    }
    try {
      parse_manifest(c.manifest, "m.toml");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("m.toml", 0), 0u) << e.what();
    }
  }
  // A nuclide the library does not list names the key.
  const Manifest m = parse_manifest(replaced("name = \"C-14\"", "name = \"C-15\""), "m.toml");
  try {
    make_setup(m, *read_library_entries(LIBRARY));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("nuclide.name"), std::string::npos) << e.what();
  }
}

// The verdicts: a sample below its background fails, a tracer vial whose
// counts break the curve fails the fit, a sample outside the tracer's
// range of quench parameters is a warning only.
TEST(Tracing, FailuresAndWarnings) {
  const std::string good = simulated(true).manifest;
  const auto with = [&](const std::string& vial, const std::string& key, const std::string& value) {
    std::string s = good;
    const std::size_t v = s.find("name = \"" + vial + "\"");
    const std::size_t k = s.find(key + " = ", v);
    const std::size_t end = s.find('\n', k);
    return s.replace(k, end - k, key + " = " + value);
  };
  const auto codes = [](const Evaluation& e) {
    std::string c;
    for (const Warning& w : e.warnings) c += w.code + (w.failure ? "! " : " ");
    return c;
  };
  {
    const tracing::Setup s = setup_of(with("S2", "counts", "1000"));
    const Evaluation e = evaluate(s, nominal_values(s));
    EXPECT_TRUE(e.failed());
    EXPECT_NE(codes(e).find("sample_net_rate!"), std::string::npos) << codes(e);
  }
  {
    const tracing::Setup s = setup_of(with("T4", "counts", "750000"));
    const Evaluation e = evaluate(s, nominal_values(s));
    EXPECT_TRUE(e.failed());
    EXPECT_NE(codes(e).find("fit_does_not_hold!"), std::string::npos) << codes(e);
  }
  {
    const tracing::Setup s = setup_of(with("T4", "counts", "0"));
    EXPECT_NE(codes(evaluate(s, nominal_values(s))).find("tracer_net_rate!"), std::string::npos);
  }
  {
    // One sample 5 % above the others: a warning, the result stands.
    const std::string n = std::to_string(static_cast<long long>(std::stod(good.substr(
                                             good.find("counts = ", good.find("name = \"S2\"")) + 9, 12)) * 1.05));
    const tracing::Setup s = setup_of(with("S2", "counts", n));
    const Evaluation e = evaluate(s, nominal_values(s));
    EXPECT_FALSE(e.failed()) << codes(e);
    EXPECT_NE(codes(e).find("samples_disagree "), std::string::npos) << codes(e);
    EXPECT_EQ(codes(evaluate(setup_of(good), nominal_values(setup_of(good)))).find("samples_disagree"),
              std::string::npos);
  }
  {
    const tracing::Setup s = setup_of(with("S1", "qip", "150"));
    const Evaluation e = evaluate(s, nominal_values(s));
    EXPECT_FALSE(e.failed()) << codes(e);
    EXPECT_NE(codes(e).find("qip_outside_tracer_range "), std::string::npos) << codes(e);
    EXPECT_TRUE(e.samples.front().outside_range);
  }
}

// The budget: the groups add up to u_c^2, kB's share stays small (the
// tracer's efficiency fixes the light whatever kB), and the Monte Carlo
// through the whole chain gives the same standard uncertainty.
TEST(Tracing, BudgetAndMonteCarloAgree) {
  const tracing::Setup s = setup_of(simulated(true, 11).manifest);
  const Analysis a = analyse(s, 250, 5, 4);
  ASSERT_FALSE(a.nominal.failed());
  double sum = 0;
  for (const BudgetLine& l : a.lines) sum += l.contribution;
  EXPECT_NEAR(sum, a.u_c * a.u_c, 1e-12 * sum);
  EXPECT_DOUBLE_EQ(a.U, 2 * a.u_c);
  ASSERT_TRUE(a.monte_carlo);
  EXPECT_EQ(a.monte_carlo->failed_draws, 0);
  EXPECT_NEAR(a.monte_carlo->standard_deviation / a.u_c, 1.0, 0.2);
  EXPECT_NEAR(a.monte_carlo->mean, a.nominal.activity, 0.3 * a.u_c);
  // The same seed gives the same draws whatever the threads.
  const Analysis b = analyse(s, 40, 5, 1), c = analyse(s, 40, 5, 3);
  EXPECT_EQ(b.monte_carlo->mean, c.monte_carlo->mean);
}

struct Ran {
  int status = 0;
  std::string out, err;
};
Ran run(std::vector<std::string> args) {
  args.insert(args.begin(), {"zeplix7", "tracing"});
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Ran r;
  r.status = run_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The command: its outputs written and declared, an output that is an
// input refused with nothing written, a failed analysis reported with its
// outputs and status 8.
TEST(Tracing, CommandWritesDeclaredOutputs) {
  const Folder f;
  const std::string manifest = f.write("tracing.toml", simulated(true, 3).manifest);
  const Ran ok = run({manifest, "--json", f.path("t.json"), "--csv", f.path("csv"), "--html", f.path("t.html"),
                      "--monte-carlo", "40", "--threads", "2"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("activity concentration"), std::string::npos);
  std::ifstream js(f.path("t.json"));
  const nlohmann::json j = nlohmann::json::parse(js);
  EXPECT_EQ(j["layout"], "zeplix7-tracing");
  EXPECT_FALSE(j["result"]["failed"].get<bool>());
  EXPECT_EQ(j["sample_vials"].size(), 4u);
  EXPECT_EQ(j["monte_carlo"]["draws"], 40);
  for (const char* n : {"vials.csv", "tracer.csv", "samples.csv", "budget.csv", "result.csv"})
    EXPECT_TRUE(fs::exists(f.path("csv/") + n)) << n;
  std::ifstream hs(f.path("t.html"));
  const std::string html((std::istreambuf_iterator<char>(hs)), std::istreambuf_iterator<char>());
  // The four plots, inline.
  std::size_t svgs = 0;
  for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++svgs;
  EXPECT_EQ(svgs, 4u);

  const Ran clash = run({manifest, "--json", manifest});
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("--json"), std::string::npos) << clash.err;

  std::string bad = simulated(true, 3).manifest;
  const std::size_t k = bad.find("counts = ", bad.find("name = \"S1\""));
  bad.replace(k, bad.find('\n', k) - k, "counts = 10");
  const std::string failing = f.write("failing.toml", bad);
  const Ran failed = run({failing, "--json", f.path("f.json")});
  EXPECT_EQ(failed.status, 8);
  EXPECT_NE(failed.err.find("failure: sample vial S1"), std::string::npos) << failed.err;
  std::ifstream fj(f.path("f.json"));
  EXPECT_TRUE(nlohmann::json::parse(fj)["result"]["failed"].get<bool>());

  const Ran unknown = run({f.write("u.toml", "colour = 1\n")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("u.toml, line 1: colour: unknown key"), std::string::npos) << unknown.err;
}

// Fe-55 traced with H-3: the nuclide's two-tube model is its decay model
// (nuclide.decay_data, by name), which the library does not list. Without
// noise the command gives the activity back; the decay data are traced.
TEST(Tracing, AnElectronCaptureNuclideFromItsDecayData) {
  const Folder f;
  generator::TracingSettings gs;
  gs.library_path = LIBRARY;
  gs.noise = false;
  gs.draw_kb = false;
  gs.nuclide = "Fe-55";
  gs.nuclide_decay_data = std::string(ZEPLIX_SOURCE_DIR) + "/data/decay/pennuc/Fe-55.PenNuc.txt";
  gs.nuclide_half_life_a = 2.747;
  gs.nuclide_half_life_u_a = 0.008;
  generator::TracingTruth t = generator::simulate_tracing(gs, 1);
  // The manifest names the nuclide of the project's decay data by name.
  const std::size_t at = t.manifest.find("decay_data = \"");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = t.manifest.find('\n', at);
  std::string by_name = t.manifest;
  by_name.replace(at, end - at, "decay_data = \"Fe-55\"");
  const Ran ok = run({f.write("fe.toml", by_name), "--json", f.path("fe.json")});
  ASSERT_EQ(ok.status, 0) << ok.err;
  std::ifstream js(f.path("fe.json"));
  const nlohmann::json j = nlohmann::json::parse(js);
  EXPECT_NEAR(j["result"]["activity_kbq_per_g"].get<double>() / t.activity, 1.0, 1e-9);
  EXPECT_NE(j.dump().find("Fe-55.PenNuc.txt"), std::string::npos);
  // The decay data must be the nuclide's.
  std::string other = by_name;
  other.replace(other.find("decay_data = \"Fe-55\""), 20, "decay_data = \"H-3\"\n");
  const Ran wrong = run({f.write("h.toml", other)});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("nuclide.decay_data: the decay data"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace zeplix::tracing
