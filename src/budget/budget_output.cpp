/*
 * Turns a finished BudgetReport into what a reader or another program takes away: a plain text
 * report, JSON, CSV, an SVG bar chart of variance shares and a chart of the Monte Carlo draws. The
 * figures of the budget arrive already computed; what is worked out here is only presentation,
 * such as variance shares, percentages, interval ends and histogram bins. Each writer reads the
 * report, builds its own result and returns it, so the writers can be called in any order. They
 * meet in small helpers for degrees of freedom, shares and wording, which keep the forms in
 * agreement. The file, Monte Carlo, validation and adaptive parts of a report are optional and
 * tested before use, except that the Monte Carlo chart needs its summary to be there.
 */
#include "budget/budget_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <numbers>
#include <sstream>

#include <nlohmann/json.hpp>

#include "export/csv.hpp"
#include "export/svg.hpp"
#include "export/text.hpp"
#include "export/trace.hpp"
#include "support/formatted.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace {

// Degrees of freedom above 1000 change the coverage factor by less than its
// last digit shown: their digits say only how the sum fell.
std::string dof_text(double nu) {
  // A value that is not finite, NaN included, reads "inf". The limit itself still shows its
  // digits: 1000 gives "1000.0", 1000.5 gives "> 1000".
  if (!std::isfinite(nu)) return "inf";
  return nu > 1000 ? "> 1000" : formatted("%.1f", nu);
}

// JSON has no literal for infinity, so infinite degrees of freedom become null; a reader has to
// take a null here as "infinite", not as "not evaluated".
nlohmann::json dof_json(double nu) { return std::isfinite(nu) ? nlohmann::json(nu) : nlohmann::json(nullptr); }
// The same mapping for quantities that may not have been evaluated, such as chi-squared: here null
// means there is no figure.
nlohmann::json number_json(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// The squared contribution over the squared combined uncertainty, a fraction and not a percentage:
// 0.3 in a combined 0.5 gives 0.09 / 0.25 = 0.36. Squaring drops the sign of the sensitivity.
double variance_share(const Budget& b, const BudgetComponent& c) {
  // A combined uncertainty of zero would make this 0/0; the share is then 0, so that tables and
  // bar widths stay finite.
  const double u = b.combined.uncertainty;
  return u > 0 ? c.contribution() * c.contribution() / (u * u) : 0.0;
}

// What the evaluation of the effects that vary between sources is, in words.
std::string evaluation_text(const Budget& b) {
  // The three scatter evaluations are picked out one by one and whatever is left gets the
  // propagated wording, so a new BetweenSources value needs its own branch here or it is described
  // as propagated.
  if (b.between == BetweenSources::scatter)
    return "scatter of the " + std::to_string(b.sources.size()) +
           " sources (type A, s/sqrt(NS)): it holds their counting statistics, kB, weighing and preparation";
  if (b.between == BetweenSources::scatter_t)
    return "scatter of the " + std::to_string(b.sources.size()) +
           " sources (type A, s/sqrt(NS)): it holds their counting statistics, kB, weighing, preparation and "
           "whatever else varies between them; k from the law of the sum of its Student t and the common "
           "components";
  if (b.between == BetweenSources::scatter_calibrated)
    return "scatter of the " + std::to_string(b.sources.size()) +
           " sources (type A, s/sqrt(NS)): it holds their counting statistics, kB, weighing, preparation and "
           "whatever else varies between them; k from the law of the sum of its Student t and the common "
           "components, its degrees of freedom calibrated to a frequentist coverage of 95 % at the larger of "
           "its observed and propagated share";
  return "propagated source by source (counting statistics through the point analysis, the kB band of each "
         "source's data, weighing, preparation)";
}

// Says what the report's own +- figure stands for, used by both the text and the JSON. The mean of
// NS results leaves NS - 1 degrees of freedom: two sources read "1 degree of freedom", three read
// "2 degrees of freedom".
std::string report_figure_text(const Budget& b) {
  const std::size_t NS = b.sources.size();
  if (NS == 1) return "the source's own uncertainty (its point scatter with half its kB band)";
  return "the standard deviation of the mean of the " + std::to_string(NS) + " source results, " +
         std::to_string(NS - 1) + " degree" + (NS == 2 ? "" : "s") + " of freedom";
}

// One wording of the clause 8 outcome for the text report and the chart's subtitle, so the two
// cannot disagree.
std::string verdict_text(const GumValidation& v) {
  return v.validated ? "validated: report the GUM interval" : "not validated: report the Monte Carlo interval";
}

}  // namespace

// Writes the report from top to bottom: identity of the inputs, decay table, components, combined
// result, then the Monte Carlo part if there is one. The labels of the result lines are padded to
// 35 characters so that their figures line up; a new line has to keep that width.
std::string budget_text(const BudgetReport& r) {
  const Budget& b = r.budget;
  // Null when no Monte Carlo was made; otherwise it points into r and is valid as long as the
  // report is.
  const McSummary* mc = r.monte_carlo ? &*r.monte_carlo : nullptr;
  std::ostringstream o;
  const Combined& c = b.combined;
  o << "\nUNCERTAINTY BUDGET (GUM) of the solution activity, kBq/g at the reference time\n";
  o << "reference time: " << iso_utc_whole_seconds(b.reference_time) << "\n";
  if (r.file) o << "budget file: " << r.file->name << ", " << r.file->size << " bytes, SHA-256 " << r.file->sha256 << "\n";
  o << "kB: " << kb_mode_name(b.kb_mode) << "\n";
  o << "between sources: " << between_sources_name(b.between) << ", " << evaluation_text(b) << "\n";
  // The first source decides for the whole table: without a counting interval there is no decay
  // correction to show. The emptiness test has to come first because sources[0] is read right
  // after it.
  if (!b.sources.empty() && b.sources[0].duration > 0) {
    o << "source  counting start (UTC)   interval [s]   decay factor   A [kBq/g]   A(ref) [kBq/g]\n";
    for (std::size_t i = 0; i < b.sources.size(); ++i) {
      const SourceDecay& d = b.sources[i];
      o << formatted("%6zu  %-22s %13.1f %14.8f %11.5f %16.5f\n", i + 1, iso_utc_whole_seconds(d.start).c_str(),
                     d.duration, d.factor, d.activity, d.corrected);
    }
  }
  o << "component                          unit      value          u(x)         c            "
       "u(y) [kBq/g]  dof    share    law\n";
  for (const BudgetComponent& x : b.components) {
    // The name is padded to 34 characters but not cut, so a longer one pushes its row to the
    // right. The law comes last because its length varies and no column follows it.
    o << formatted("%-34s %-6s %12.6g %13.6g %13.6g %13.6g %6s %7.2f %%  %s\n", x.name.c_str(), x.unit.c_str(),
                   x.value, x.uncertainty, x.sensitivity, x.contribution(), dof_text(x.dof).c_str(),
                   100.0 * variance_share(b, x), x.distribution.c_str());
  }
  for (const std::string& n : b.notes) o << "note: " << n << "\n";
  o << "activity at the reference time     " << formatted("%.5f", c.value) << " kBq/g\n";
  // The percentage is relative to the activity itself: 0.012 on 4.8 kBq/g prints as 0.250 %.
  o << "combined standard uncertainty      " << formatted("%.5f", c.uncertainty) << " kBq/g ("
    << formatted("%.3f", 100.0 * c.uncertainty / c.value) << " %)\n";
  o << "effective degrees of freedom       " << dof_text(c.dof) << "\n";
  o << "coverage factor (95 %, Student t)  " << formatted("%.3f", c.coverage_factor) << "\n";
  o << "expanded uncertainty (95 %)        " << formatted("%.5f", c.expanded) << " kBq/g ("
    << formatted("%.3f", 100.0 * c.expanded / c.value) << " %)\n";
  // Without a finite chi-squared there was no test to report and the line is left out; the JSON
  // keeps the key with a null instead.
  if (std::isfinite(b.chi2))
    o << "sources against their propagation  chi-squared " << formatted("%.2f", b.chi2) << " for "
      << dof_text(b.chi2_dof) << " degrees of freedom, probability " << formatted("%.2g", b.consistency_probability)
      << " (with each source's degrees of freedom)\n";
  // This line appears for the interpolated kB only, while the JSON carries the same figure in its
  // "report" object in every mode.
  if (b.kb_mode == KbMode::interpolated)
    o << "the report's figure                " << formatted("%.5f", b.uncorrected) << " +- "
      << formatted("%.5f", b.report_uncertainty) << " kBq/g (" << report_figure_text(b)
      << (b.corrected_at_import ? "; decay-corrected at import)\n" : "; no decay correction)\n");
  if (mc) {
    o << "\nMONTE CARLO (GUM Supplement 1): " << mc->draws << " draws, seed " << mc->seed;
    if (mc->failed) o << ", " << mc->failed << " draws without a result left out";
    o << "\n";
    o << "mean                               " << formatted("%.5f", mc->mean) << " kBq/g (+- "
      << formatted("%.5f", mc->mean_uncertainty) << " Monte Carlo)\n";
    o << "standard uncertainty               " << formatted("%.5f", mc->uncertainty) << " kBq/g (+- "
      << formatted("%.5f", mc->uncertainty_uncertainty) << " Monte Carlo)\n";
    // A Student t law has a finite variance only above 2 degrees of freedom. At or below that the
    // standard deviation of the draws does not settle as their number grows, while the ends of the
    // interval do, hence the warning. Three sources leave NS - 1 = 2, but the test asks
    // scatter_law_dof(), the law in use, and does not count the sources.
    if (b.between != BetweenSources::propagated && b.scatter_law_dof() <= 2)
      o << "                                   (the scatter of " << b.sources.size()
        << " sources is a Student t law of " << dof_text(b.scatter_law_dof())
        << " degrees of freedom, which has no finite variance: this standard deviation is not a standard "
           "uncertainty; the interval is)\n";
    o << "shortest 95 % coverage interval    [" << formatted("%.5f", mc->low) << ", "
      << formatted("%.5f", mc->high) << "] kBq/g\n";
    // The label holds k, whose length varies (1.960 or 12.706), so it is put together first and
    // then padded as a whole to the common 35 characters.
    o << formatted("%-35s", ("GUM interval (y +- U, k = " + formatted("%.3f", c.coverage_factor) + ")").c_str()) << "[" << formatted("%.5f", c.value - c.expanded) << ", " << formatted("%.5f", c.value + c.expanded) << "] kBq/g\n";
    if (r.validation) {
      const GumValidation& v = *r.validation;
      // A digits count above zero means that the tolerance was derived from u_c rounded to that
      // many digits; zero marks a tolerance stated by the user.
      o << "GUM Supplement 1 clause 8          tolerance " << formatted("%.2g", v.tolerance) << " kBq/g ("
        << (v.digits > 0 ? "u_c to " + std::to_string(v.digits) + " significant digits" : std::string("stated"))
        << "); ends differ by " << formatted("%.2g", v.low_difference) << " and "
        << formatted("%.2g", v.high_difference) << " kBq/g\n";
      o << "GUM framework                      " << verdict_text(v) << "\n";
    }
    if (r.adaptive) {
      const AdaptiveOutcome& a = *r.adaptive;
      o << "adaptive (GUM Supplement 1, 7.9)   " << a.batches << " batches of " << a.batch_size << " draws, tolerance "
        << formatted("%.2g", a.tolerance) << " kBq/g (" << (a.stated ? "stated" : "u_c to 2 significant digits")
        << "): " << (a.stabilised ? "reached" : "NOT reached within the largest number of draws") << "\n";
      // The spreads are printed as they are stored: the factor of two in the label is not applied
      // here.
      o << "                                   twice the spread of the batches: mean "
        << formatted("%.2g", a.mean_spread) << ", u " << formatted("%.2g", a.uncertainty_spread) << ", ends "
        << formatted("%.2g", a.low_spread) << " and " << formatted("%.2g", a.high_spread) << " kBq/g\n";
    }
    // Zero seconds means the draws were not timed, and the line is dropped; the JSON writes the
    // number either way.
    if (r.mc_seconds > 0) o << "time of the draws                  " << formatted("%.1f", r.mc_seconds) << " s\n";
    if (mc->newton)
      o << "searches of the draws              Newton's method: " << mc->newton_searches << ", "
        << mc->newton_fallbacks << " of them done again by the simplex (not converged)\n";
  }
  return o.str();
}

namespace {

// How the effects that vary between sources were evaluated, with the test
// of the sources against their propagation.
nlohmann::json between_sources_json(const Budget& b) {
  // nlohmann::json reads a braced list as an object only if each entry is a pair that starts with
  // a string; one entry of another shape would turn the whole list into an array. The evaluation
  // asked for and the one used are written apart, since they need not be the same.
  return {{"requested", between_sources_name(b.requested)},
          {"evaluated", between_sources_name(b.between)},
          {"scatter", b.scatter},
          {"scatter_dof", b.scatter_dof},
          {"scatter_law_dof", b.scatter_law_dof()},
          {"chi2", number_json(b.chi2)},
          {"chi2_dof", number_json(b.chi2_dof)},
          {"chi2_probability", number_json(b.chi2_probability)},
          {"consistency_probability", number_json(b.consistency_probability)},
          {"disagreeing_sources", b.disagreeing}};
}

// Every source's activity and its decay correction.
nlohmann::json sources_json(const Budget& b) {
  using nlohmann::json;
  // Made an array at once, so that a budget without sources gives [] and not null.
  json sources = json::array();
  for (const SourceDecay& d : b.sources) {
    json s = {{"activity", d.activity}, {"decay_factor", d.factor}, {"corrected", d.corrected},
              {"propagated_uncertainty", d.propagated},
              {"propagated_dof", dof_json(d.propagated_dof)},
              {"agreement", number_json(d.agreement)}};
    // A source without a counting interval lacks both keys altogether, so a reader has to test for
    // their presence, not for null.
    if (d.duration > 0) {
      s["counting_start"] = iso_utc_whole_seconds(d.start);
      s["counting_interval_s"] = d.duration;
    }
    sources.push_back(s);
  }
  return sources;
}

// Lists the components in the order of the budget. Contribution and variance share are derived
// values, written out so that a reader need not repeat the sums; "source" is null for a component
// that belongs to no single source.
nlohmann::json components_json(const Budget& b) {
  using nlohmann::json;
  json comps = json::array();
  for (const BudgetComponent& x : b.components)
    comps.push_back({{"name", x.name},
                     {"unit", x.unit},
                     {"type", x.type},
                     {"value", x.value},
                     {"uncertainty", x.uncertainty},
                     {"sensitivity", x.sensitivity},
                     {"contribution", x.contribution()},
                     {"dof", dof_json(x.dof)},
                     {"distribution", x.distribution},
                     {"source", x.source > 0 ? json(x.source) : json(nullptr)},
                     {"variance_share", variance_share(b, x)}});
  return comps;
}

// The Monte Carlo summary, with the validation of the GUM framework when
// it was made.
nlohmann::json monte_carlo_json(const McSummary& mc, const std::optional<GumValidation>& validation) {
  // Holds what the summary itself knows. The symmetric interval, the time and the adaptive outcome
  // are added by budget_json.
  nlohmann::json m = {{"draws", mc.draws},
                      {"failed_draws", mc.failed},
                      {"seed", mc.seed},
                      {"mean", mc.mean},
                      {"standard_uncertainty", mc.uncertainty},
                      {"mean_mc_uncertainty", mc.mean_uncertainty},
                      {"standard_uncertainty_mc_uncertainty", mc.uncertainty_uncertainty},
                      {"coverage_probability", mc.probability},
                      {"interval_low", mc.low},
                      {"interval_high", mc.high},
                      {"search", mc.newton ? "newton" : "simplex"},
                      {"newton_searches", mc.newton_searches},
                      {"newton_fallbacks", mc.newton_fallbacks}};
  if (validation) {
    const GumValidation& v = *validation;
    // "report" puts the flag into the name of the interval to use: "gum" when validated,
    // "monte_carlo" otherwise. With no validation made, the whole object is absent.
    m["validation"] = {{"significant_digits", v.digits},
                       {"tolerance", v.tolerance},
                       {"low_difference", v.low_difference},
                       {"high_difference", v.high_difference},
                       {"gum_validated", v.validated},
                       {"report", v.validated ? "gum" : "monte_carlo"}};
  }
  return m;
}

}  // namespace

// Collects the parts built by the helpers above into one object. nlohmann::json keeps its keys
// sorted, so the output follows the alphabet and not the order of these assignments.
std::string budget_json(const BudgetReport& r) {
  using nlohmann::json;
  const Budget& b = r.budget;
  json j;
  // The same constant opens the CSV, so raising it for a change of the JSON keys announces a new
  // CSV layout too.
  j["layout_version"] = BUDGET_LAYOUT_VERSION;
  j["unit"] = "kBq/g";
  j["reference_time"] = iso_utc_whole_seconds(b.reference_time);
  if (r.file)
    j["budget_file"] = {{"name", r.file->name}, {"size", r.file->size}, {"sha256", r.file->sha256}};
  j["kb_mode"] = kb_mode_name(b.kb_mode);
  j["between_sources"] = between_sources_json(b);
  // The degrees of freedom are null for a single source, which has no scatter between sources to
  // count them from.
  j["report"] = {{"activity", b.uncorrected},
                 {"uncertainty", b.report_uncertainty},
                 {"uncertainty_is", report_figure_text(b)},
                 {"dof", b.sources.size() > 1 ? json(b.sources.size() - 1) : json(nullptr)}};
  j["sources"] = sources_json(b);
  j["components"] = components_json(b);
  j["notes"] = b.notes;
  const Combined& c = b.combined;
  j["combined"] = {{"activity", c.value},
                   {"standard_uncertainty", c.uncertainty},
                   {"effective_dof", dof_json(c.dof)},
                   {"coverage_probability", c.probability},
                   {"coverage_factor", c.coverage_factor},
                   {"expanded_uncertainty", c.expanded}};
  if (r.monte_carlo) {
    j["monte_carlo"] = monte_carlo_json(*r.monte_carlo, r.validation);
    // The interval with equal probability in both tails is given in the JSON only; the text and
    // the chart show the shortest one.
    j["monte_carlo"]["symmetric_interval_low"] = r.monte_carlo->symmetric_low;
    j["monte_carlo"]["symmetric_interval_high"] = r.monte_carlo->symmetric_high;
    j["monte_carlo"]["seconds"] = r.mc_seconds;
    if (r.adaptive) {
      const AdaptiveOutcome& a = *r.adaptive;
      j["monte_carlo"]["adaptive"] = {{"tolerance", a.tolerance},         {"tolerance_stated", a.stated},
                                      {"batches", a.batches},             {"batch_size", a.batch_size},
                                      {"stabilised", a.stabilised},       {"mean_spread", a.mean_spread},
                                      {"uncertainty_spread", a.uncertainty_spread},
                                      {"low_spread", a.low_spread},       {"high_spread", a.high_spread}};
    }
  }
  // dump throws on a string that is not valid UTF-8, so the file name, the component names and the
  // notes have to be UTF-8 by the time they get here.
  return j.dump(2) + "\n";
}

// Writes comment lines starting with '#', a header, one row per component and a closing row for
// the combined result. A reader has to skip the '#' lines before it looks for the header.
std::string budget_csv(const BudgetReport& r) {
  const Budget& b = r.budget;
  // 17 significant digits bring a double back exactly, at the price of forms like
  // 0.10000000000000001 for 0.1. Infinite or undefined values leave the field empty.
  const auto num = [](double v) { return std::isfinite(v) ? formatted("%.17g", v) : std::string(); };
  std::ostringstream o;
  o << "# budget layout " << BUDGET_LAYOUT_VERSION << "\n";
  o << "# reference time " << iso_utc_whole_seconds(b.reference_time) << "\n";
  if (r.file) o << "# budget file " << csv_field(r.file->name) << ", " << r.file->size << " bytes, SHA-256 " << r.file->sha256 << "\n";
  o << "# between sources " << between_sources_name(b.between) << "\n";
  o << "component,unit,type,value,uncertainty,sensitivity,contribution,dof,variance_share,distribution,source\n";
  for (const BudgetComponent& x : b.components) {
    // A mass as the measurement file states it (its single-precision value's
    // shortest digits).
    const bool mass = x.name.rfind(component::MASS, 0) == 0;
    // Only the value of a mass goes back to single precision: as a double, a stated 0.1 would
    // print as 0.10000000149011612. Type and law are written without csv_field, so they must not
    // contain commas or quotes.
    o << csv_field(x.name) << ',' << csv_field(x.unit) << ',' << x.type << ','
      << (mass ? csv_stated(static_cast<float>(x.value)) : num(x.value)) << ','
      << num(x.uncertainty) << ',' << num(x.sensitivity) << ',' << num(x.contribution()) << ','
      << num(x.dof) << ',' << num(variance_share(b, x)) << ',' << x.distribution << ','
      << (x.source > 0 ? std::to_string(x.source) : std::string()) << "\n";
  }
  const Combined& c = b.combined;
  // Has to fill the same eleven columns as the rows above: type, sensitivity, contribution, law
  // and source stay empty, and the variance share is 1 by definition.
  o << "combined,kBq/g,," << num(c.value) << ',' << num(c.uncertainty) << ",,," << num(c.dof) << ",1,,\n";
  return o.str();
}

// Draws the bars by hand instead of through Chart. A share of 1 fills the 360 pixels of width, and
// the 90 to the right of them leave room for the percentage behind the longest bar.
std::string budget_svg(const BudgetReport& r, const std::string& footer) {
  const Budget& b = r.budget;
  // One horizontal bar per component: its share of the combined variance.
  const int bar = 22, left = 260, width = 360, top = 66;
  // The picture grows with the budget: three components give 66 + 3 x 22 + 40 = 172 pixels, the
  // last 40 being the margin that holds the footer.
  const int height = top + bar * static_cast<int>(b.components.size()) + 40;
  const int total = left + width + 90;
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << total << "\" height=\"" << height
    << "\" viewBox=\"0 0 " << total << " " << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  o << "<text x=\"10\" y=\"22\" font-size=\"15\">Uncertainty budget: share of the combined variance</text>\n";
  o << "<text x=\"10\" y=\"38\" fill=\"#555555\">u_c = " << xml_escape(formatted("%.5g", b.combined.uncertainty))
    << " kBq/g, k = " << xml_escape(formatted("%.3f", b.combined.coverage_factor)) << ", U = "
    << xml_escape(formatted("%.5g", b.combined.expanded)) << " kBq/g (95 %)</text>\n";
  o << "<text x=\"10\" y=\"54\" fill=\"#555555\">at the reference time " << xml_escape(iso_utc_whole_seconds(b.reference_time))
    << "; between sources: " << between_sources_name(b.between) << "</text>\n";
  int y = top;
  for (const BudgetComponent& x : b.components) {
    const double share = variance_share(b, x);
    // Names end 8 pixels left of the axis. They are escaped because an & or < in a name would make
    // the SVG unreadable.
    o << "<text x=\"" << left - 8 << "\" y=\"" << y + 15 << "\" text-anchor=\"end\">"
      << xml_escape(x.name) << "</text>\n";
    o << "<rect x=\"" << left << "\" y=\"" << y + 3 << "\" width=\"" << formatted("%.2f", width * share)
      << "\" height=\"" << bar - 6 << "\" fill=\"#1f77b4\"/>\n";
    // The percentage follows the end of its bar: a share of 0.25 gives a bar of 90 pixels and a
    // label at 260 + 90 + 6 = 356.
    o << "<text x=\"" << left + static_cast<int>(width * share) + 6 << "\" y=\"" << y + 15 << "\">"
      << formatted("%.1f", 100.0 * share) << " %</text>\n";
    y += bar;
  }
  // The axis is drawn after the loop because y has by then moved to the lower edge of the last
  // bar, and because a later element lies on top of the bars.
  o << "<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << y
    << "\" stroke=\"#000000\"/>\n";
  if (!footer.empty())
    o << "<text x=\"" << total - 10 << "\" y=\"" << height - 8
      << "\" font-size=\"10\" fill=\"#555555\" text-anchor=\"end\">" << xml_escape(footer) << "</text>\n";
  o << "</svg>\n";
  return o.str();
}

// Builds the histogram of the draws with both 95 % intervals and both estimates as vertical rules.
// It reads r.monte_carlo without a test, so the caller must make sure that a Monte Carlo was made.
Chart monte_carlo_chart(const BudgetReport& r) {
  const Budget& b = r.budget;
  const McSummary& mc = *r.monte_carlo;
  Chart chart;
  chart.title = "Monte Carlo distribution of the solution activity";
  chart.subtitle = std::to_string(mc.draws) + " draws, seed " + std::to_string(mc.seed) + "; at the reference time " +
                   iso_utc_whole_seconds(b.reference_time) + "; the 95 % intervals as reported";
  if (r.validation) chart.subtitle += "; GUM framework " + verdict_text(*r.validation);
  chart.x_label = "activity at the reference time [kBq/g]";
  chart.y_label = "probability density [g/kBq]";
  // Without kept draws there is nothing to bin, and front() and back() would be undefined; the
  // chart then has its titles and axis labels but no series and no rules.
  if (mc.values.empty()) return chart;
  // Takes the ends as the smallest and largest draw, so the values must be sorted in ascending
  // order; a draw below lo would give a negative bin index.
  const double lo = mc.values.front(), hi = mc.values.back();
  // The square root of the number of draws, kept between 10 and 80: 400 draws give 20 bins, 50
  // give 10, and from 6400 on it stays at 80.
  const int bins = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(mc.values.size()))), 10, 80);
  // If all draws are equal the range is zero; a width of 1 avoids the division by zero and puts
  // them all in the first bin.
  const double w = hi > lo ? (hi - lo) / bins : 1.0;
  std::vector<int> n(static_cast<std::size_t>(bins), 0);
  // The largest draw falls exactly on the upper edge and would get the index bins, one past the
  // end; min puts it into the last bin.
  for (const double v : mc.values)
    ++n[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>((v - lo) / w)))];
  Series h;
  h.label = "Monte Carlo draws (histogram)";
  h.colour = "#7f7f7f";
  for (int i = 0; i < bins; ++i) {
    // Dividing by the width and the number of draws makes the area of the histogram 1: 40 of 400
    // draws in a bin 0.005 kBq/g wide give 40 / (0.005 x 400) = 20 g/kBq.
    const double density = n[static_cast<std::size_t>(i)] / (w * static_cast<double>(mc.values.size()));
    // Two points at the same height for each bin, at its left and right edge, so that a line
    // through them draws the steps of the histogram.
    h.x.push_back(lo + i * w);
    h.y.push_back(density);
    h.x.push_back(lo + (i + 1) * w);
    h.y.push_back(density);
  }
  double top = 0;
  for (const double v : h.y) top = std::max(top, v);
  // Starts at zero, so that heights compare as densities, and leaves 15 % of room above the
  // highest bin.
  chart.y_range = std::make_pair(0.0, top > 0 ? 1.15 * top : 1.0);
  chart.series.push_back(h);
  // The intervals as reported, each pair of ends a line style of its own;
  // no density is drawn for the GUM result, whose k comes from Student's t
  // with the effective degrees of freedom, not from a normal law. The one
  // that GUM Supplement 1 clause 8 says to report is marked.
  const Combined& c = b.combined;
  // Also false when no validation was made; the test of r.validation in the Monte Carlo label
  // below then keeps either interval from being marked.
  const bool gum_reported = r.validation && r.validation->validated;
  // Adds the two ends of an interval as rules of one style. Only the lower end carries the label,
  // so the interval is named once.
  const auto ends = [&](double a, double z, const std::string& label, const char* colour, const char* dash) {
    for (const double at : {a, z}) {
      Rule rule;
      rule.label = at == a ? label : "";
      rule.colour = colour;
      rule.dash = dash;
      rule.width = 1.8;
      rule.at = at;
      chart.rules.push_back(rule);
    }
  };
  ends(mc.low, mc.high,
       "Monte Carlo shortest " + formatted("%g", 100 * mc.probability) + " % interval [" + formatted("%.5g", mc.low) + ", " +
           formatted("%.5g", mc.high) + "]" + (r.validation && !gum_reported ? " (to report)" : ""),
       "#1f77b4", "");
  ends(c.value - c.expanded, c.value + c.expanded,
       "GUM y \u00b1 U, k = " + formatted("%.3f", c.coverage_factor) + " (Student t, " + dof_text(c.dof) + " dof) [" +
           formatted("%.5g", c.value - c.expanded) + ", " + formatted("%.5g", c.value + c.expanded) + "]" +
           (gum_reported ? " (to report)" : ""),
       "#d62728", "6,4");
  // Shares the colour of the Monte Carlo interval, as the GUM estimate below shares that of the
  // GUM interval; the dash pattern tells an estimate from the ends.
  Rule mean;
  mean.label = "Monte Carlo mean " + formatted("%.5g", mc.mean);
  mean.colour = "#1f77b4";
  mean.dash = "2,3";
  mean.at = mc.mean;
  chart.rules.push_back(mean);
  Rule y;
  y.label = "GUM estimate y " + formatted("%.5g", c.value);
  y.colour = "#d62728";
  y.dash = "1,5";
  y.width = 2;
  y.at = c.value;
  chart.rules.push_back(y);
  return chart;
}

// Renders the chart with a footer, which monte_carlo_chart leaves unset; the same condition holds,
// that the report has a Monte Carlo summary.
std::string monte_carlo_svg(const BudgetReport& r, const std::string& footer) {
  Chart chart = monte_carlo_chart(r);
  chart.footer = footer;
  return render_svg(chart);
}

}  // namespace zeplix
