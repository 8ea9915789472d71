// The outputs of an efficiency tracing: JSON, the CSV files and the HTML
// report with its plots, all from the one Analysis record.
#include "tracing/outputs.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "detector/two_tube.hpp"
#include "export/html.hpp"
#include "export/svg.hpp"
#include "support/formatted.hpp"
#include "support/time.hpp"

namespace zeplix::tracing {

namespace {

using Json = nlohmann::ordered_json;

// No warnings give an empty array, not null, so a reader can loop over it without a test.
Json warnings_json(const std::vector<Warning>& w) {
  Json a = Json::array();
  for (const Warning& x : w) a.push_back({{"code", x.code}, {"text", x.text}, {"failure", x.failure}});
  return a;
}

// JSON has no notation for NaN or infinity; null marks a result that could not be computed.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The CSV text of a field: quoted when it holds a comma, a quote or a
// line break.
std::string field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  // A quote inside the field is doubled, as CSV readers expect: the text 5" vial, old becomes "5""
  // vial, old".
  std::string q = "\"";
  for (const char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}
// 17 significant digits are enough to read back the same double. A value that is not finite
// becomes an empty cell, which callers use on purpose for "no value".
std::string num(double v) { return std::isfinite(v) ? formatted("%.17g", v) : std::string(); }

// The comma depends on s already holding text, so the first cell of a row must not be empty or the
// columns would shift. Later cells may be.
std::string line(std::initializer_list<std::string> cells) {
  std::string s;
  for (const std::string& c : cells) s += (s.empty() ? "" : ",") + field(c);
  return s + "\n";
}

// For text meant to be read by people. Unlike num() it does not blank values that are not finite.
std::string g6(double v) { return formatted("%.6g", v); }

// Sets only label and colour; callers switch off the line and choose a marker where points should
// stand alone.
Series series(const std::string& label, const char* colour) {
  Series x;
  x.label = label;
  x.colour = colour;
  return x;
}
// A vertical rule has its position on the x axis, a horizontal one on the y axis.
Rule rule(const std::string& label, bool vertical, double at) {
  Rule r;
  r.label = label;
  r.vertical = vertical;
  r.at = at;
  return r;
}

}  // namespace

// Builds five files in memory and returns them as pairs of name and text; nothing is written to
// disk here. Each header and its rows are separate lists that nothing compares, so a new column
// has to be added to both at the same place.
std::vector<TracingOutput> csv_files(const Setup& s, const Analysis& a) {
  const Evaluation& e = a.nominal;
  std::vector<TracingOutput> out;
  std::string vials = line({"vial", "role", "mass_mg", "mass_uncertainty_mg", "rate_cps", "rate_uncertainty_cps",
                            "live_time_s", "qip", "start_utc"});
  // A blank's mass cells are left empty rather than 0, because the manifest reader keeps no mass
  // for blanks.
  for (const Vial& v : s.manifest.vials)
    vials += line({v.name, role_name(v.role), v.role == Role::blank ? "" : num(v.mass_mg),
                   v.role == Role::blank ? "" : num(v.mass_uncertainty_mg), num(v.rate), num(v.rate_uncertainty),
                   num(v.live_time_s), v.qip ? num(*v.qip) : "", iso_utc(v.start)});
  out.push_back({"vials.csv", vials});
  std::string tracer = line({"vial", "qip", "net_rate_cps", "activity_bq", "efficiency", "eta0", "ln_eta0_uncertainty",
                             "ln_eta0_fitted"});
  // The last column is the fit at the vial's own qip, as a logarithm, so it compares with the
  // logarithm of the eta0 column. Without coefficients eval is not called, and the NaN passed
  // instead becomes an empty cell.
  for (const TracerPoint& p : e.tracer)
    tracer += line({p.vial, num(p.qip), num(p.net_rate), num(p.activity_bq), num(p.efficiency), num(p.eta0),
                    num(p.y_uncertainty), num(e.fit.coefficients.empty() ? std::nan("") : e.fit.eval(p.qip))});
  out.push_back({"tracer.csv", tracer});
  std::string samples = line({"vial", "qip", "net_rate_cps", "eta0", "tracer_efficiency", "efficiency",
                              "activity_kbq_per_g", "outside_tracer_range"});
  for (const SamplePoint& p : e.samples)
    samples += line({p.vial, num(p.qip), num(p.net_rate), num(p.eta0), num(p.tracer_efficiency), num(p.efficiency),
                     num(p.activity), p.outside_range ? "true" : "false"});
  out.push_back({"samples.csv", samples});
  std::string budget = line({"quantity", "group", "unit", "value", "standard_uncertainty", "sensitivity",
                             "contribution_kbq2_per_g2"});
  for (const SensitivityRow& r : a.rows)
    budget += line({r.quantity, r.group, r.unit, num(r.value), num(r.uncertainty), num(r.sensitivity),
                    num(r.contribution)});
  // The scatter belongs to no single input quantity, so only the name, group and contribution
  // cells are filled. The row is left out when the scatter is 0, whereas the JSON gives the number
  // regardless.
  if (a.fit_scatter > 0) budget += line({"fit scatter", "fit scatter", "", "", "", "", num(a.fit_scatter)});
  out.push_back({"budget.csv", budget});
  // The set of rows varies between runs: Monte Carlo, coefficients and warnings appear only when
  // there are some. Readers should look rows up by key and not by position.
  std::string result = line({"key", "value"});
  result += line({"activity_kbq_per_g", num(e.activity)});
  result += line({"standard_uncertainty_kbq_per_g", num(a.u_c)});
  result += line({"coverage_factor", num(a.k)});
  result += line({"expanded_uncertainty_kbq_per_g", num(a.U)});
  result += line({"reference_time_utc", iso_utc(s.manifest.reference_time)});
  result += line({"failed", e.failed() ? "true" : "false"});
  if (a.monte_carlo) {
    result += line({"monte_carlo_draws", std::to_string(a.monte_carlo->draws)});
    result += line({"monte_carlo_mean_kbq_per_g", num(a.monte_carlo->mean)});
    result += line({"monte_carlo_standard_deviation_kbq_per_g", num(a.monte_carlo->standard_deviation)});
    result += line({"monte_carlo_low_95_kbq_per_g", num(a.monte_carlo->low)});
    result += line({"monte_carlo_high_95_kbq_per_g", num(a.monte_carlo->high)});
  }
  // The coefficients belong to the scaled variable z, not to qip itself. Using them needs the
  // centre and scale, which the JSON and the HTML report give but this file does not.
  for (std::size_t k = 0; k < e.fit.coefficients.size(); ++k)
    result += line({"fit_c" + std::to_string(k), num(e.fit.coefficients[k])});
  int n = 0;
  for (const Warning& w : e.warnings) {
    // Numbered from 1, and two rows per warning: the text under warning_1 and its code under
    // warning_1_code.
    ++n;
    result += line({"warning_" + std::to_string(n), w.text});
    result += line({"warning_" + std::to_string(n) + "_code", w.code});
  }
  out.push_back({"result.csv", result});
  return out;
}

// The ordered JSON type keeps keys in the order they are inserted, so the order of the statements
// here is the order in the file.
std::string json_text(const Setup& s, const Analysis& a, const TracingTrace& t) {
  const Manifest& m = s.manifest;
  const Evaluation& e = a.nominal;
  Json j;
  j["layout"] = "zeplix7-tracing";
  j["layout_version"] = 1;
  j["program_version"] = t.program_version;
  Json inputs = Json::array();
  for (const auto& f : t.inputs) inputs.push_back({{"role", f.role}, {"file", f.file}, {"sha256", f.sha256}});
  j["trace"] = {{"command_line", t.command_line}, {"input_files", inputs}};
  // Name and endpoint come from the resolved Setup, the certificate's figures from the manifest.
  // Half-lives are in seconds whatever unit the manifest used.
  j["tracer"] = {{"nuclide", s.tracer.name},
                 {"endpoint_keV", s.tracer.EMA},
                 {"certified_activity_kbq_per_g", m.certified_activity},
                 {"certified_uncertainty_kbq_per_g", m.certified_uncertainty},
                 {"reference_time_utc", iso_utc(m.tracer_reference)},
                 {"half_life_s", m.tracer_half_life.value_s},
                 {"half_life_uncertainty_s", m.tracer_half_life.uncertainty_s}};
  j["nuclide"] = {{"nuclide", s.nuclide.name},
                  {"endpoint_keV", s.nuclide.EMA},
                  {"half_life_s", m.nuclide_half_life.value_s},
                  {"half_life_uncertainty_s", m.nuclide_half_life.uncertainty_s}};
  // Records what the model was run with, so that an efficiency can be calculated again: the
  // scintillator's data from Setup, kB and the wall effect from the manifest.
  j["counter"] = {{"model", "two-tube coincidence, symmetric tubes"},
                  {"scintillator", s.scintillator.description},
                  {"scintillator_number", s.scintillator_number},
                  {"vial_radius_cm", s.scintillator.RX},
                  {"vial_height_cm", s.scintillator.HX},
                  {"density_g_per_cm3", s.scintillator.ROX},
                  {"z_over_a", s.scintillator.ZAX},
                  {"mean_excitation_keV", s.scintillator.EJX},
                  {"wall_effect", m.wall_effect},
                  {"kb", m.kb},
                  {"kb_uncertainty", m.kb_uncertainty},
                  {"qip_uncertainty", m.qip_uncertainty}};
  Json bg = {{"rate_cps", e.background_rate}};
  j["background"] = bg;
  Json tr = Json::array();
  for (const TracerPoint& p : e.tracer)
    tr.push_back({{"vial", p.vial},
                  {"qip", p.qip},
                  {"net_rate_cps", p.net_rate},
                  {"activity_bq", p.activity_bq},
                  {"efficiency", p.efficiency},
                  {"eta0", p.eta0},
                  {"ln_eta0_uncertainty", p.y_uncertainty}});
  j["tracer_vials"] = tr;
  Json cov = Json::array();
  // Each row becomes an array of its own, giving an array of arrays.
  for (const auto& row : e.fit.covariance) cov.push_back(row);
  // The fit can be evaluated from this object alone. With centre 500 and scale 100, a qip of 600
  // gives z = 1, and ln eta0 is then the sum of the coefficients.
  j["fit"] = {{"quantity", "ln eta0"},
              {"variable", "z = (qip - centre) / scale"},
              {"degree", e.fit.degree},
              {"centre", e.fit.centre},
              {"scale", e.fit.scale},
              {"coefficients", e.fit.coefficients},
              {"covariance", cov},
              {"chi2", e.fit.chi2},
              {"dof", e.fit.dof},
              {"p_value", e.fit.p_value},
              {"qip_min", e.fit.q_min},
              {"qip_max", e.fit.q_max}};
  Json sm = Json::array();
  for (const SamplePoint& p : e.samples)
    sm.push_back({{"vial", p.vial},
                  {"qip", p.qip},
                  {"net_rate_cps", p.net_rate},
                  {"eta0", p.eta0},
                  {"tracer_efficiency", p.tracer_efficiency},
                  {"efficiency", p.efficiency},
                  {"activity_kbq_per_g", number_or_null(p.activity)},
                  {"outside_tracer_range", p.outside_range}});
  j["sample_vials"] = sm;
  // The budget is written twice over, by single quantity and summed up in groups, with the fit
  // scatter as a number beside them.
  Json rows = Json::array();
  for (const SensitivityRow& r : a.rows)
    rows.push_back({{"quantity", r.quantity},
                    {"group", r.group},
                    {"unit", r.unit},
                    {"value", r.value},
                    {"standard_uncertainty", r.uncertainty},
                    {"sensitivity", r.sensitivity},
                    {"contribution", r.contribution}});
  Json lines = Json::array();
  for (const BudgetLine& l : a.lines) lines.push_back({{"group", l.group}, {"contribution", l.contribution}});
  j["budget"] = {{"quantities", rows}, {"groups", lines}, {"fit_scatter", a.fit_scatter}};
  // On a failed analysis the object keeps all its keys, so a reader should test "failed" first and
  // expect null where a figure is not finite.
  Json r = {{"activity_kbq_per_g", number_or_null(e.activity)},
            {"standard_uncertainty_kbq_per_g", number_or_null(a.u_c)},
            {"coverage_factor", a.k},
            {"expanded_uncertainty_kbq_per_g", number_or_null(a.U)},
            {"reference_time_utc", iso_utc(m.reference_time)},
            {"failed", e.failed()}};
  j["result"] = r;
  if (a.monte_carlo) {
    const MonteCarlo& mc = *a.monte_carlo;
    j["monte_carlo"] = {{"draws", mc.draws},         {"failed_draws", mc.failed_draws},
                        {"seed", mc.seed},           {"mean_kbq_per_g", mc.mean},
                        {"standard_deviation_kbq_per_g", mc.standard_deviation},
                        {"low_95_kbq_per_g", mc.low}, {"high_95_kbq_per_g", mc.high}};
  } else {
    // The key is present even without a Monte Carlo run, so null tells "not run" apart from a file
    // of another layout.
    j["monte_carlo"] = nullptr;
  }
  j["warnings"] = warnings_json(e.warnings);
  // The library's default dump throws on strings that are not valid UTF-8, so names and paths have
  // to be UTF-8 by the time they get here.
  return j.dump(2) + "\n";
}

// Returns either nothing or four SVG texts in a fixed order: figure of merit, efficiency, tracing
// curve, activities. html_text places them by index, so a new or moved chart needs a change there
// too.
std::vector<std::string> plots(const Setup& s, const Analysis& a) {
  const Evaluation& e = a.nominal;
  std::vector<std::string> out;
  // Every curve below comes from the fit, so without tracer points or coefficients there is
  // nothing to draw.
  if (e.tracer.empty() || e.fit.coefficients.empty()) return out;
  double lo = e.fit.q_min, hi = e.fit.q_max;
  // The axis also covers samples outside the tracers' range, so the curve is drawn on to them and
  // the extrapolation can be seen.
  for (const SamplePoint& p : e.samples) lo = std::min(lo, p.qip), hi = std::max(hi, p.qip);
  // A margin of 5 % on each side: 400 to 600 becomes 390 to 610. If all values coincide, a width
  // of 1 is assumed, so the range cannot collapse to a point.
  const double pad = 0.05 * (hi - lo > 0 ? hi - lo : 1.0);
  lo -= pad;
  hi += pad;
  // Model and nuclide function are set up once at the nominal kB and then evaluated at many values
  // of eta.
  const auto Mt = two_tube_model(s.tracer_parameters, s.tracer_grid)->two_tube_at_kb(s.manifest.kb);
  const std::function<double(double)> Mn = nuclide_efficiency(s, s.manifest.kb);

  // The figure of merit and the tracer's efficiency against the quench
  // parameter, with the fit.
  Series fitted = series("fit", "#1f4e9c"), measured = series("tracer vials", "#b00000"),
         eff_fit = series("fit", "#1f4e9c"), eff_meas = series("tracer vials", "#b00000"),
         samples = series("sample vials", "#2a7a2a");
  measured.line = eff_meas.line = samples.line = false;
  measured.marker = eff_meas.marker = Marker::Circle;
  samples.marker = Marker::Square;
  // 81 points make 80 equal steps, and both ends of the range are included.
  for (int i = 0; i <= 80; ++i) {
    const double q = lo + (hi - lo) * i / 80.0;
    // The fit is of ln eta0, so the exponential brings it back and keeps eta positive wherever the
    // polynomial goes.
    const double eta = std::exp(e.fit.eval(q));
    fitted.x.push_back(q);
    fitted.y.push_back(eta);
    eff_fit.x.push_back(q);
    // This curve is not a second fit: it is the fitted eta passed through the two-tube model, so
    // any misfit in the first chart shows here too.
    eff_fit.y.push_back(Mt->symmetric(eta));
  }
  for (const TracerPoint& p : e.tracer) {
    measured.x.push_back(p.qip);
    measured.y.push_back(p.eta0);
    // y_uncertainty belongs to ln eta0, which makes it a relative uncertainty of eta0: 0.5 with
    // 0.02 gives an error bar of 0.01.
    measured.err.push_back(p.eta0 * p.y_uncertainty);
    eff_meas.x.push_back(p.qip);
    eff_meas.y.push_back(p.efficiency);
  }
  for (const SamplePoint& p : e.samples) {
    samples.x.push_back(p.qip);
    samples.y.push_back(p.eta0);
  }
  Chart fom;
  fom.id = "fom";
  fom.title = "Figure of merit of the tracer vials against the quench parameter";
  fom.subtitle = s.tracer.name + ", two-tube model at kB " + g6(s.manifest.kb) + " cm/MeV; ln ETA0 fitted, degree " +
                 std::to_string(e.fit.degree);
  fom.x_label = "quench-indicating parameter";
  fom.y_label = "ETA0 (photoelectrons per keV)";
  fom.series = {fitted, measured, samples};
  // The two rules mark the ends of the tracer range; only the first has a label, so the pair is
  // named once. Sample markers beyond them rest on extrapolation.
  fom.rules.push_back(rule("tracer range", true, e.fit.q_min));
  fom.rules.push_back(rule("", true, e.fit.q_max));
  out.push_back(render_svg(fom));

  Chart eff;
  eff.id = "efficiency";
  eff.title = "Tracer efficiency against the quench parameter";
  eff.subtitle = s.tracer.name + " two-tube efficiency (net rate / decay-corrected activity) and the fit through the model";
  eff.x_label = "quench-indicating parameter";
  eff.y_label = "two-tube efficiency of " + s.tracer.name;
  // Sample vials are not drawn here, because this chart sets measured tracer efficiencies against
  // the fit.
  eff.series = {eff_fit, eff_meas};
  out.push_back(render_svg(eff));

  // The tracing curve: the nuclide's efficiency against the tracer's, at
  // equal light.
  Series curve = series("model at kB " + g6(s.manifest.kb) + " cm/MeV", "#1f4e9c"),
         at_samples = series("sample vials", "#2a7a2a");
  at_samples.line = false;
  at_samples.marker = Marker::Square;
  // Both start values are replaced by the first point, since each eta is an exponential and thus
  // positive. The search runs over all points because a polynomial of degree 2 or 3 may have its
  // extreme inside the range.
  double eta_lo = 1e300, eta_hi = 0;
  for (const double v : fitted.y) eta_lo = std::min(eta_lo, v), eta_hi = std::max(eta_hi, v);
  for (int i = 0; i <= 80; ++i) {
    // Equal ratios instead of equal steps: from 0.1 to 10 the middle point, i = 40, is at 1. This
    // spreads the points evenly in ln eta, the quantity that was fitted.
    const double eta = eta_lo * std::pow(eta_hi / eta_lo, i / 80.0);
    // Both efficiencies are taken at the same eta; that shared light output is what links the
    // tracer to the nuclide.
    curve.x.push_back(Mt->symmetric(eta));
    curve.y.push_back(Mn(eta));
  }
  for (const SamplePoint& p : e.samples) {
    at_samples.x.push_back(p.tracer_efficiency);
    at_samples.y.push_back(p.efficiency);
  }
  Chart tc;
  tc.id = "tracing";
  tc.title = "Tracing curve: " + s.nuclide.name + " efficiency against " + s.tracer.name + " efficiency";
  tc.subtitle = "two-tube counter, the same light output (equal ETA0)";
  tc.x_label = "two-tube efficiency of " + s.tracer.name;
  tc.y_label = "two-tube efficiency of " + s.nuclide.name;
  tc.series = {curve, at_samples};
  out.push_back(render_svg(tc));

  // The sample activities with the result and its expanded uncertainty.
  Series act = series("sample vials", "#2a7a2a");
  act.line = false;
  act.marker = Marker::Square;
  for (std::size_t i = 0; i < e.samples.size(); ++i) {
    // The x value is only the vial's place in the list, counted from 1, so the axis is held to
    // whole numbers.
    act.x.push_back(static_cast<double>(i + 1));
    act.y.push_back(e.samples[i].activity);
  }
  Chart ac;
  ac.id = "activities";
  ac.title = "Activity concentration of the sample vials";
  ac.subtitle = "the mean and its expanded uncertainty (k = 2)";
  ac.x_label = "sample vial";
  ac.y_label = "activity concentration (kBq/g)";
  ac.x_whole_numbers = true;
  ac.series = {act};
  Band band;
  band.label = "mean +- U";
  band.colour = "#1f4e9c";
  // With vertical set to false the band lies across the chart, and x0 and x1 are positions on the
  // y axis: a mean of 5 with U of 0.2 fills 4.8 to 5.2.
  band.x0 = e.activity - a.U;
  band.x1 = e.activity + a.U;
  band.vertical = false;
  ac.bands.push_back(band);
  ac.rules.push_back(rule("mean", false, e.activity));
  out.push_back(render_svg(ac));
  return out;
}

// Writes the page from top to bottom through one HtmlWriter. close() takes no name, so every open
// needs its close in the right order. Styles and SVG pictures are put into the page itself, so it
// needs no files beside it.
std::string html_text(const Setup& s, const Analysis& a, const TracingTrace& t) {
  const Manifest& m = s.manifest;
  const Evaluation& e = a.nominal;
  HtmlWriter h;
  h.doctype();
  h.open("html", {{"lang", "en"}});
  h.open("head");
  h.empty("meta", {{"charset", "utf-8"}});
  h.element("title", "Efficiency tracing: " + s.nuclide.name + " against " + s.tracer.name);
  h.style(
      "body { font-family: \"DejaVu Sans\", Helvetica, Arial, sans-serif; font-size: 10.5pt; max-width: 190mm; "
      "margin: 0 auto; padding: 6mm; color: #111111; }\n"
      "table { border-collapse: collapse; margin: 2mm 0 3mm 0; font-size: 8.5pt; }\n"
      "th, td { border: 0.5pt solid #999999; padding: 0.6mm 1.4mm; text-align: right; }\n"
      "th { background: #eeeeee; } td.text, th.text { text-align: left; }\n"
      "table.key th, table.key td { text-align: left; }\n"
      ".warnings { border: 1pt solid #b00000; background: #fff3f3; padding: 1mm 3mm; }\n"
      ".no-warnings { border: 1pt solid #2a7a2a; background: #f2fbf2; padding: 1.5mm 3mm; }\n"
      "figure svg { width: 100%; height: auto; display: block; }\n"
      "@page { size: A4; margin: 12mm; }\n");
  h.close();
  h.open("body");
  h.element("h1", "Efficiency tracing: " + s.nuclide.name + " against " + s.tracer.name);
  if (!m.title.empty()) h.element("p", m.title);
  h.element("h2", "Result");
  {
    // The table has a block of its own, so k is destroyed before anything after the table is
    // written to the same writer.
    KeyTable k(h);
    // A failed analysis shows the verdict in place of the figures, which also avoids the division
    // by the activity below. The reference time is given in both cases.
    if (e.failed()) {
      k.row("verdict", "failed: no result");
    } else {
      k.row("activity concentration", formatted("%.5g kBq/g", e.activity), "figure");
      // The second figure is relative: u_c of 0.02 on an activity of 4 is shown as 0.5 %.
      k.row("standard uncertainty u_c", formatted("%.3g kBq/g (%.3g %%)", a.u_c, 100 * a.u_c / e.activity));
      k.row("expanded uncertainty U (k = 2)", formatted("%.3g kBq/g", a.U));
    }
    k.row("reference time", iso_utc(m.reference_time));
    if (a.monte_carlo) {
      const MonteCarlo& mc = *a.monte_carlo;
      k.row("Monte Carlo", formatted("%d draws: mean %.5g, standard deviation %.3g, 95 %% interval %.5g to %.5g kBq/g",
                                     mc.draws, mc.mean, mc.standard_deviation, mc.low, mc.high));
    }
  }
  // One of the two boxes is always written, so a page without warnings says so openly instead of
  // staying silent.
  if (e.warnings.empty()) {
    h.open("div", {{"class", "no-warnings"}}).text("No warnings.").close();
  } else {
    h.open("div", {{"class", "warnings"}});
    h.element("h3", e.failed() ? "The analysis failed" : "Warnings");
    h.open("ul");
    // Failures and plain warnings share one list, so the prefix tells them apart; the code in
    // brackets matches the one in the JSON and result.csv.
    for (const Warning& w : e.warnings) h.element("li", (w.failure ? "failure: " : "") + w.text + " [" + w.code + "]");
    h.close();
    h.close();
  }
  h.element("h2", "Setting");
  {
    KeyTable k(h);
    k.row("tracer", s.tracer.name + formatted(", %.6g kBq/g +- %.3g at ", m.certified_activity, m.certified_uncertainty) +
                        iso_utc(m.tracer_reference));
    k.row("nuclide measured", s.nuclide.name);
    k.row("scintillator", s.scintillator.description);
    k.row("kB", formatted("%.4g +- %.2g cm/MeV", m.kb, m.kb_uncertainty));
    k.row("counter model", "two tubes in coincidence, symmetric, Poisson photoelectron statistics");
    k.row("background rate", formatted("%.6g cps", e.background_rate));
  }
  // Drawn once, ahead of the tables, because the pictures are shared out between two sections.
  const std::vector<std::string> pictures = plots(s, a);
  h.element("h2", "Tracer vials and the fit");
  h.open("table");
  header_row(h, {"vial", "quench parameter", "net rate (cps)", "activity (Bq)", "efficiency", "ETA0", "u(ln ETA0)"});
  for (const TracerPoint& p : e.tracer) {
    h.open("tr");
    h.element("td", p.vial, {{"class", "text"}});
    // The order of this list has to match the header above, which has one column more for the
    // vial's name.
    for (const double v : {p.qip, p.net_rate, p.activity_bq, p.efficiency, p.eta0, p.y_uncertainty})
      h.element("td", g6(v));
    h.close();
  }
  h.close();
  if (!e.fit.coefficients.empty()) {
    std::string c;
    for (std::size_t k = 0; k < e.fit.coefficients.size(); ++k)
      c += (k ? ", " : "") + std::string("c") + std::to_string(k) + " = " + g6(e.fit.coefficients[k]);
    // States the scaled variable along with the coefficients, so a reader can evaluate the fit by
    // hand from the page.
    h.element("p", "ln ETA0 = c0 + c1 z + ... with z = (q - " + g6(e.fit.centre) + ") / " + g6(e.fit.scale) + ": " + c +
                       formatted("; chi2 %.3g on %d degrees of freedom, P = %.3g.", e.fit.chi2, e.fit.dof, e.fit.p_value));
  }
  // The first two pictures concern the tracer. The test on the size covers a run without a fit,
  // when plots returns nothing.
  for (std::size_t i = 0; i < pictures.size() && i < 2; ++i) h.open("figure").svg(pictures[i]).close();
  h.element("h2", "Sample vials");
  h.open("table");
  header_row(h, {"vial", "quench parameter", "net rate (cps)", "ETA0", "tracer efficiency",
                 "efficiency of " + s.nuclide.name, "activity (kBq/g)"});
  for (const SamplePoint& p : e.samples) {
    h.open("tr");
    // The note stands next to the name, so an extrapolated sample is marked in the table even when
    // nobody reads the warnings.
    h.element("td", p.vial + (p.outside_range ? " (outside the tracer range)" : ""), {{"class", "text"}});
    for (const double v : {p.qip, p.net_rate, p.eta0, p.tracer_efficiency, p.efficiency, p.activity})
      h.element("td", g6(v));
    h.close();
  }
  h.close();
  // Takes up where the loop above stopped: the tracing curve and the activities. With no pictures
  // it does not run.
  for (std::size_t i = 2; i < pictures.size(); ++i) h.open("figure").svg(pictures[i]).close();
  h.element("h2", "Uncertainty budget");
  h.open("table");
  header_row(h, {"component", "contribution to u_c^2 ((kBq/g)^2)", "share of u_c^2"});
  for (const BudgetLine& l : a.lines) {
    h.open("tr");
    h.element("td", l.group, {{"class", "text"}});
    h.element("td", formatted("%.3g", l.contribution));
    // Contributions are variances, so the share is taken of u_c squared: 0.0001 with u_c of 0.02
    // is 0.0001 / 0.0004, or 25.0 %. With u_c of 0 the share is shown as 0 instead of dividing by
    // zero.
    h.element("td", formatted("%.1f %%", a.u_c > 0 ? 100 * l.contribution / (a.u_c * a.u_c) : 0.0));
    h.close();
  }
  h.close();
  h.element("h2", "Inputs");
  h.open("table");
  header_row(h, {"role", "file", "SHA-256"});
  // The hashes tie the report to the exact content of its input files, which a file name alone
  // would not do.
  for (const auto& f : t.inputs) {
    h.open("tr");
    h.element("td", f.role, {{"class", "text"}});
    h.element("td", f.file, {{"class", "text"}});
    h.element("td", f.sha256, {{"class", "text"}});
    h.close();
  }
  h.close();
  h.element("p", "zeplix7 " + t.program_version);
  // These two calls close body and html, the elements still open, and must come before the text is
  // taken out.
  h.close();
  h.close();
  return h.str();
}

}  // namespace zeplix::tracing
