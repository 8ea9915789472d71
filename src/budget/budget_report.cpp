/*
 * Turns a finished BudgetReport into the ReportBudget that the HTML report takes: headline figures
 * copied into plain fields, and a section of tables and plots written as HTML. The helpers append
 * their blocks to one HtmlWriter, so the order of the calls is the order on the page, and each
 * element opened must be closed before the next block starts. Little is calculated here beyond
 * shares, percentages and the ends of y ± U; the rest comes from the budget and Monte Carlo
 * records. The Monte Carlo block depends on an optional record and is left out when that is empty.
 */
#include "budget/budget_report.hpp"

#include <cmath>
#include <cstdio>

#include "budget/budget_output.hpp"
#include "export/html.hpp"
#include "export/measured_value.hpp"
#include "export/trace.hpp"
#include "support/formatted.hpp"
#include "support/time.hpp"

namespace zeplix {

namespace {

// One number as a table cell; `f` must hold a single conversion that takes a double. The finite
// test comes first so that a value without digits becomes a word instead of whatever the C library
// prints for it.
std::string fmt(const char* f, double v) {
  return std::isfinite(v) ? formatted(f, v) : "infinite";
}

// Writes one table row. With `first_is_text` the first cell gets the "text" class, as a row label
// does; the decay table passes false because its first cell is a source number.
void row(HtmlWriter& h, std::initializer_list<std::string> cells, bool first_is_text = true) {
  h.open("tr");
  bool first = true;
  for (const std::string& c : cells) {
    if (first && first_is_text) {
      h.element("td", c, {{"class", "text"}});
    } else {
      h.element("td", c);
    }
    first = false;
  }
  h.close();
}

// The sources' decay correction to the reference time, when they have
// counting intervals.
void decay_table(HtmlWriter& h, const Budget& b) {
  // The first source decides for the whole table, so either all sources are expected to have a
  // counting interval or none. Written as !(x > 0), the test also skips the table for a NaN
  // duration.
  if (b.sources.empty() || !(b.sources[0].duration > 0)) return;
  h.open("table");
  h.element("caption", "Decay correction of every source to the reference time");
  header_row(h, {"source", "counting start (UTC)", "interval [s]", "decay factor", "A [kBq/g]", "A(ref) [kBq/g]"});
  h.open("tbody");
  for (std::size_t i = 0; i < b.sources.size(); ++i) {
    const SourceDecay& d = b.sources[i];
    row(h, {std::to_string(i + 1), iso_utc_whole_seconds(d.start), fmt("%.1f", d.duration), fmt("%.8f", d.factor),
            fmt("%.5f", d.activity), fmt("%.5f", d.corrected)},
        false);
  }
  // The first close ends the tbody, the second the table; the rows have closed themselves.
  h.close().close();
}

// The note the budget file gives a component: a named factor's own, or
// that of the key of the file the component comes from.
std::string component_note(const BudgetComponent& x, const BudgetInputs& in) {
  // Named factors are compared by their whole name and come first: a match returns its note even
  // if that is empty, and the prefix tests below are then not reached.
  for (const NamedComponent& c : in.components)
    if (c.name == x.name) return c.note;
  // rfind from position 0 can only match at the start, which makes it a prefix test. A component
  // name may therefore carry a suffix after the constant and still find its note.
  const auto starts = [&x](const char* name) { return x.name.rfind(name, 0) == 0; };
  const auto note = [&in](const char* key) {
    // The notes are const here, so find is used: a key without a note gives an empty cell and adds
    // nothing to the map.
    const auto it = in.notes.find(key);
    return it == in.notes.end() ? std::string() : it->second;
  };
  if (starts(component::MASS)) return note("mass");
  if (starts(component::PREPARATION)) return note("preparation");
  if (starts(component::BALANCE)) return note("balance");
  if (starts(component::LIVE_TIME)) return note("live_time");
  // The counting component of the background is excluded explicitly, since a plain prefix test
  // could give it the note meant for the background value. It falls through to the empty note.
  if (starts(component::BACKGROUND) && !starts(component::BACKGROUND_COUNTING)) return note("background");
  if (starts(component::HALF_LIFE)) return note("half_life");
  if (x.name == component::KB) return note("kb");
  return "";
}

// Degrees of freedom: above 1000 they change k by less than its last digit.
std::string dof_text(double nu) {
  // Must precede the comparison below, which infinity would also pass. The limit itself is still
  // printed: 1000 gives "1000.0", 1000.4 gives "above 1000".
  if (!std::isfinite(nu)) return "infinite";
  if (nu > 1000) return "above 1000";
  return fmt("%.1f", nu);
}

// Every component with its share of the combined variance.
void components_table(HtmlWriter& h, const Budget& b, const BudgetInputs& in) {
  h.open("table");
  h.element("caption", "Components");
  header_row(h, {"component", "type", "unit", "value", "u(x)", "sensitivity c", "u(y) [kBq/g]", "degrees of freedom",
           "share of u_c\u00b2", "distribution", "note"});
  h.open("tbody");
  const double uc = b.combined.uncertainty;
  for (const BudgetComponent& x : b.components) {
    // The squares make the sign of a contribution irrelevant. A contribution of 0.3 with u_c = 0.5
    // gives 0.09 / 0.25 = 0.36, shown as "36.00 %". When u_c is zero, the shares are set to 0 to
    // avoid dividing by it.
    const double share = uc > 0 ? x.contribution() * x.contribution() / (uc * uc) : 0.0;
    h.open("tr");
    h.element("td", x.name, {{"class", "text"}});
    // These cells must stay in the order of the header row above. row() is not used because the
    // last cell, the note, needs the "text" class as well as the first.
    for (const std::string& c : {x.type, x.unit, fmt("%.6g", x.value), fmt("%.6g", x.uncertainty),
                                 fmt("%.6g", x.sensitivity), fmt("%.6g", x.contribution()), dof_text(x.dof),
                                 fmt("%.2f %%", 100.0 * share), x.distribution})
      h.element("td", c);
    h.element("td", component_note(x, in), {{"class", "text"}});
    h.close();
  }
  h.close().close();
}

// The combined result, its expanded uncertainty and the report's own
// figure beside it.
void result_table(HtmlWriter& h, const Budget& b) {
  const Combined& c = b.combined;
  KeyTable t(h);
  t.row("Activity at the reference time y", fmt("%.5f", c.value) + " kBq/g");
  // The percentage is relative to y: u_c = 0.05 at y = 2.5 is shown as 2.000 %.
  t.row("Combined standard uncertainty u_c", fmt("%.5f", c.uncertainty) + " kBq/g (" +
                                               fmt("%.3f", 100.0 * c.uncertainty / c.value) + " %)");
  t.row("Effective degrees of freedom", dof_text(c.dof));
  t.row("Coverage factor k (" + fmt("%g", 100 * c.probability) + " %, Student's t)", fmt("%.3f", c.coverage_factor));
  t.row("Expanded uncertainty U = k u_c", fmt("%.5f", c.expanded) + " kBq/g (" +
                                            fmt("%.3f", 100.0 * c.expanded / c.value) + " %)");
  const std::string decay = b.corrected_at_import ? "decay-corrected at import" : "no decay correction";
  // This row is written only for an interpolated kB. With five sources the label states 4 degrees
  // of freedom; with one source that wording is dropped, as a single result has no standard
  // deviation. The value shown is the uncorrected one, not y from the rows above.
  if (b.kb_mode == KbMode::interpolated)
    t.row(b.sources.size() > 1 ? "The report's figure (the standard deviation of the mean of the " +
                                   std::to_string(b.sources.size()) + " source results, " +
                                   std::to_string(b.sources.size() - 1) + " degrees of freedom; " + decay + ")"
                             : "The report's figure (" + decay + ")",
        with_uncertainty(b.uncorrected, b.report_uncertainty) + " kBq/g");
}

// The Monte Carlo draws' summary beside the GUM interval, and their
// distribution.
void monte_carlo_part(HtmlWriter& h, const BudgetReport& report, const McSummary& mc, const std::string& identity) {
  const Combined& c = report.budget.combined;
  h.element("h3", "Monte Carlo propagation (GUM Supplement 1)");
  {
    // The block ends the life of the KeyTable before the figure below is written, so the two do
    // not mix in the shared writer.
    KeyTable t(h);
    t.row("Draws", std::to_string(mc.draws) + ", seed " + std::to_string(mc.seed) +
                     (mc.failed ? ", " + std::to_string(mc.failed) + " without a result left out" : ""));
    t.row("Mean", fmt("%.5f", mc.mean) + " kBq/g (\u00b1 " + fmt("%.5f", mc.mean_uncertainty) + " Monte Carlo)");
    t.row("Standard uncertainty", fmt("%.5f", mc.uncertainty) + " kBq/g (\u00b1 " +
                                    fmt("%.5f", mc.uncertainty_uncertainty) + " Monte Carlo)");
    t.row("Shortest " + fmt("%g", 100 * mc.probability) + " % coverage interval",
        "[" + fmt("%.5f", mc.low) + ", " + fmt("%.5f", mc.high) + "] kBq/g");
    t.row("GUM interval y \u00b1 U", "[" + fmt("%.5f", c.value - c.expanded) + ", " + fmt("%.5f", c.value + c.expanded) +
                                        "] kBq/g");
    // For a skewed distribution this interval differs from the shortest one above, which is why
    // both are listed; for a symmetric one with a single peak they nearly coincide.
    t.row("Probabilistically symmetric " + fmt("%g", 100 * mc.probability) + " % coverage interval",
          "[" + fmt("%.5f", mc.symmetric_low) + ", " + fmt("%.5f", mc.symmetric_high) + "] kBq/g");
    // Present only after an adaptive run; a run with a fixed number of draws has no batches or
    // tolerance to state.
    if (report.adaptive) {
      const AdaptiveOutcome& a = *report.adaptive;
      t.row("Adaptive procedure (GUM Supplement 1, 7.9)",
            std::to_string(a.batches) + " batches of " + std::to_string(a.batch_size) + " draws until the mean, u and "
            "both interval ends were stable to the tolerance " + fmt("%.2g", a.tolerance) + " kBq/g (" +
                (a.stated ? "stated" : "u_c to two significant digits") + "): " +
                (a.stabilised ? "reached" : "not reached within the largest number of draws") +
                "; twice the spread of the batches: mean " + fmt("%.2g", a.mean_spread) + ", u " +
                fmt("%.2g", a.uncertainty_spread) + ", ends " + fmt("%.2g", a.low_spread) + " and " +
                fmt("%.2g", a.high_spread) + " kBq/g");
    }
    if (report.mc_seconds > 0) t.row("Time of the draws", fmt("%.1f", report.mc_seconds) + " s");
    if (report.validation)
      t.row("GUM Supplement 1, clause 8", std::string(report.validation->validated
                                                        ? "the GUM framework is validated: report the GUM interval"
                                                        : "the GUM framework is not validated: report the Monte "
                                                          "Carlo interval") +
                                            " (tolerance " + fmt("%.2g", report.validation->tolerance) + " kBq/g)");
  }
  // The chart is built and rendered in two steps because monte_carlo_svg takes a footer but no id.
  // monte_carlo_chart needs report.monte_carlo to be set, which the caller has checked.
  Chart chart = monte_carlo_chart(report);
  chart.footer = identity;
  chart.id = "plot-monte-carlo";
  h.open("figure", {{"id", "plot-monte-carlo"}});
  h.svg(render_svg(chart));
  h.element("figcaption", "The distribution of the Monte Carlo draws with the two 95 % intervals as reported.");
  h.close();
}

// The measurement model of docs/export.md, as one line, with what the
// combination assumes of its inputs.
constexpr const char* MODEL_EQUATION =
    "y = (1/NS) \u03a3 F_IS A_IS \u00b7 f_live / f_balance \u00b7 \u03a0 c_j (A_IS: source IS at its kB of zero "
    "slope; F_IS: its decay factor to the reference time; f_live: live-time correction; f_balance: balance "
    "calibration; c_j: named factors); the input quantities are taken as uncorrelated (GUM 5.1.2).";

// A half-life in the unit the budget file gives it.
std::string half_life_text(const BudgetInputs& in) {
  return fmt("%.6g", in.half_life_in_unit) + " " + in.half_life_unit + " (standard uncertainty " +
         fmt("%.3g", in.half_life_uncertainty_in_unit) + " " + in.half_life_unit + ")";
}

// Who corrected the figure to the reference time, and with what half-life.
std::string reference_origin(const Budget& b, const BudgetInputs& in) {
  // Tested before in.decay, so that an import's correction is named as the origin even if the
  // budget file also gives a half-life.
  if (b.corrected_at_import)
    return "the rates were corrected for decay to it at import, run by run (the half-life and its uncertainty of "
           "the import, from the run table); the budget corrects nothing again";
  if (in.decay) return "corrected for decay to it by the uncertainty budget, source by source, half-life " +
                       half_life_text(in) + " from " + in.file;
  return "no decay correction (the budget file gives no half-life): the figure is the activity over the counting";
}

}  // namespace

ReportBudget report_budget(const BudgetReport& report, const BudgetInputs& inputs, const std::string& identity) {
  const Budget& b = report.budget;
  ReportBudget r;
  const Combined& c = b.combined;
  r.value = c.value;
  r.uncertainty = c.uncertainty;
  r.dof = c.dof;
  r.coverage_factor = c.coverage_factor;
  r.expanded = c.expanded;
  r.probability = c.probability;
  r.reference_time = iso_utc_whole_seconds(inputs.reference_time);
  r.reference_origin = reference_origin(b, inputs);
  r.fixed_kb = b.kb_mode == KbMode::fixed;
  r.model = MODEL_EQUATION;
  // Both records are needed, since the fields below include the verdict and tolerance of the
  // validation. Without a validation these figures stay unset, yet the section can still show the
  // draws.
  if (report.monte_carlo && report.validation) {
    const McSummary& mc = *report.monte_carlo;
    ReportBudget::MonteCarlo m;
    m.draws = mc.draws;
    m.adaptive = report.adaptive.has_value();
    // A run with a fixed number of draws counts as stabilised, so only an adaptive run that missed
    // its tolerance gives false.
    m.stabilised = !report.adaptive || report.adaptive->stabilised;
    m.seconds = report.mc_seconds;
    m.tolerance = report.validation->tolerance;
    m.validated = report.validation->validated;
    m.low = mc.low;
    m.high = mc.high;
    m.symmetric_low = mc.symmetric_low;
    m.symmetric_high = mc.symmetric_high;
    m.mean = mc.mean;
    m.uncertainty = mc.uncertainty;
    r.monte_carlo = m;
  }
  // A reference into the result: what the helpers write through `h` is already in `r.section` when
  // `r` is returned.
  HtmlWriter& h = r.section;

  h.element("p", "The GUM budget of the solution activity at the reference time (law of propagation of "
                 "uncertainty, Welch-Satterthwaite effective degrees of freedom, coverage factor from Student's t). kB: " +
                     std::string(kb_mode_name(b.kb_mode)) + ". Effects that vary between sources: " + between_sources_name(b.between) + ".",
            {{"class", "note"}});
  decay_table(h, b);
  components_table(h, b, inputs);
  result_table(h, b);
  // Besides the budget's own notes, these include the ones about the run tables that the
  // evaluation appends.
  for (const std::string& n : b.notes) h.element("p", "Note: " + n, {{"class", "note"}});
  h.open("figure", {{"id", "plot-budget"}});
  h.svg(budget_svg(report, identity));
  h.element("figcaption", "Each component's share of the combined variance u_c\u00b2.");
  h.close();
  if (report.monte_carlo) monte_carlo_part(h, report, *report.monte_carlo, identity);
  return r;
}

}  // namespace zeplix
