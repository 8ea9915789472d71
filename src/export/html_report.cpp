/*
 * Turns the results of one run into a single HTML page and writes it to disk. html_report() makes
 * the charts once and then passes one HtmlWriter from section to section: the result, the budget
 * if there is one, the sources, the efficiency tables and the traceability. The section functions
 * read the results without changing them, and each closes the elements it opens, since the writer
 * refuses to hand out markup with one left open. A missing budget or report identity changes the
 * wording and the rows instead of stopping the report.
 */
#include "export/html_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "output/atomic_file.hpp"
#include "export/csv.hpp"
#include "export/diagnostics.hpp"
#include "export/measured_value.hpp"
#include "export/plots.hpp"
#include "export/svg.hpp"
#include "export/text.hpp"
#include "output/output_file.hpp"
#include "support/error.hpp"
#include "support/time.hpp"
#include "support/formatted.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// Formats one double with a printf format, which must take exactly one value. NaN and the
// infinities are replaced by words, so a failed number is plain to a reader in whatever column it
// stands.
std::string fmt(const char* f, double v) {
  return std::isfinite(v) ? formatted(f, v) : "not a number";
}

// Widening a float to double is exact, so the value does not change; the cast only makes it
// explicit.
double wide(float v) { return static_cast<double>(v); }

// Only 1 takes the singular, so a count of 0 reads "0 sources".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The uncertainty as a percentage of the magnitude of the value: u = 0.5 on a value of -20 gives
// "2.50 %". A value of zero gives an empty text, as there is nothing to divide by. A NaN value
// passes the test against zero and comes out of fmt as words.
std::string relative(double u, double value) {
  return value != 0 && std::isfinite(u) ? fmt("%.2f %%", 100.0 * u / std::fabs(value)) : "";
}

// Degrees of freedom: beyond 1000 the coverage factor is that of the normal
// law to three decimals, and more digits only say how the sum fell.
std::string dof_text(double nu) {
  if (!std::isfinite(nu)) return "infinite";
  // The bound itself is still printed as a number: 1000 gives "1000.0".
  if (nu > 1000) return "more than 1000 (practically infinite)";
  return fmt("%.1f", nu);
}

std::string measurement_date(const RunResults& r) { return stated_measurement_date(r); }

// A code outside 1 to 4 keeps its number in the text, so that the reader sees which class the
// library entry asked for.
std::string shape_class(int IFORBN) {
  switch (IFORBN) {
    case 1: return "allowed";
    case 2: return "unique first-forbidden";
    case 3: return "unique second-forbidden";
    case 4: return "unique third-forbidden";
    default: return "class " + std::to_string(IFORBN) + ", computed with the allowed shape";
  }
}

std::string emitter(const RunResults& r) { return emitter_name(r); }

// The print style sheet's footer: the run's identity on the left, the page
// number on the right, on every A4 page.
std::string style_sheet(const std::string& identity) {
  // The sheet is two raw strings with the identity between them, as the content of the left page
  // footer. A raw string ends at the first closing parenthesis followed by a double quote, so that
  // pair must not appear within the rules.
  std::string s = R"(:root { color-scheme: light; }
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 10.5pt; line-height: 1.35;
       color: #111111; background: #ffffff; margin: 0 auto; max-width: 190mm; padding: 6mm; }
h1 { font-size: 17pt; margin: 0 0 2mm 0; }
h2 { font-size: 13.5pt; margin: 7mm 0 2mm 0; border-bottom: 1.5pt solid #333333; padding-bottom: 1mm; }
h3 { font-size: 11.5pt; margin: 5mm 0 1.5mm 0; }
p { margin: 1.5mm 0; }
.identity { color: #333333; font-size: 9.5pt; }
table { border-collapse: collapse; margin: 2mm 0 3mm 0; font-size: 8.5pt; }
th, td { border: 0.5pt solid #999999; padding: 0.6mm 1.4mm; text-align: right; vertical-align: top; }
th { background: #eeeeee; font-weight: bold; }
td.text, th.text { text-align: left; }
td:not(.text) { white-space: nowrap; }
thead th:first-child { text-align: left; }
table.key td, table.key th { text-align: left; font-size: 9.5pt; }
table.key { width: 100%; }
table.key th { width: 40%; }
table.result td.figure { font-size: 13pt; font-weight: bold; }
table.key td { white-space: normal; overflow-wrap: anywhere; }
table.result th { width: 30%; }
caption { caption-side: top; text-align: left; font-weight: bold; padding: 1mm 0; }
.warnings { border: 1pt solid #b00000; background: #fff3f3; padding: 1mm 3mm; margin: 2mm 0 4mm 0; }
.warnings h3 { color: #b00000; margin-top: 1mm; }
.no-warnings { border: 1pt solid #2a7a2a; background: #f2fbf2; padding: 1.5mm 3mm; }
.note { color: #333333; font-size: 9pt; }
code, .digest { font-family: "DejaVu Sans Mono", monospace; font-size: 8pt; overflow-wrap: anywhere; }
figure { margin: 2mm 0 4mm 0; }
figure svg { width: 100%; height: auto; display: block; }
figcaption { font-size: 9pt; color: #333333; }
footer.run { margin-top: 8mm; border-top: 0.5pt solid #999999; padding-top: 1mm; font-size: 8.5pt; color: #333333; }
.issuer { display: flex; justify-content: space-between; gap: 6mm; border-bottom: 1pt solid #333333; padding-bottom: 2mm; margin-bottom: 3mm; }
.issuer .laboratory { font-size: 13pt; font-weight: bold; }
.issuer .number { text-align: right; font-size: 10pt; }
.draft { border: 1.5pt solid #b00000; color: #b00000; font-weight: bold; padding: 1.5mm 3mm; margin: 0 0 3mm 0; }
.signature { margin-top: 6mm; display: flex; gap: 10mm; break-inside: avoid; }
.signature div { flex: 1; border-top: 0.5pt solid #333333; padding-top: 1mm; font-size: 9pt; min-height: 8mm; }
.model { font-family: "DejaVu Serif", Georgia, serif; font-size: 10.5pt; }
@page {
  size: A4;
  margin: 16mm 14mm 18mm 14mm;
  @bottom-left { content: )";
  // No quotes stand around the value here: css_string has to deliver a complete CSS string. The
  // finished sheet must also be free of "</", which HtmlWriter::style() refuses.
  s += css_string(identity);
  // The page boxes exist in print only. On screen the same text stands in footer.run at the end of
  // the body, and the print rules hide that element so that the text does not appear twice.
  s += R"(; font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 8pt; color: #333333; }
  @bottom-right { content: "page " counter(page) " of " counter(pages); font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 8pt; color: #333333; }
}
@media print {
  body { max-width: none; padding: 0; font-size: 9.5pt; }
  table { font-size: 7.5pt; }
  table.key td, table.key th { font-size: 8.5pt; padding: 0.4mm 1.4mm; }
  h2 { break-after: avoid; }
  h3 { break-after: avoid; }
  tr, figure, .warnings, table.key, table.result { break-inside: avoid; }
  thead { display: table-header-group; }
  section.source { break-before: page; }
  /* A source's tables and its two plots side by side on one page: no page
     that holds one plot only. */
  .plots { display: flex; gap: 3mm; }
  .plots figure { flex: 1 1 0; min-width: 0; }
  section#budget { break-before: page; }
  footer.run { display: none; }
}
)";
  return s;
}

// A cell without the class "text" is aligned to the right and never wrapped by the sheet, which
// suits numbers. Words belong in text_cell(), or a long one would stretch the table.
void cell(HtmlWriter& h, const std::string& s) { h.element("td", s); }

// The footer of every printed page: the report's number and date, or that
// the report is a draft, then the run's identity.
std::string page_footer(const ReportIdentity* id, const std::string& run) {
  // The text is returned unescaped because it has two uses that escape differently: css_string for
  // the page footer and element() for the footer on screen.
  return (id ? "Report " + id->report_number + ", issued " + id->issue_date : std::string("draft: no report identity")) +
         " \u00b7 " + run;
}

// Who issues the report, its number and date, for whom and on what; or,
// without --report-info, that this is a draft.
void issuer_block(HtmlWriter& h, const ReportIdentity* id) {
  if (!id) {
    h.element("p", "Draft: no report identity. This document names no laboratory, report number, issue date or "
                   "authorisation (--report-info FILE gives them); it is not a report that can be signed.",
              {{"class", "draft"}, {"id", "draft"}});
    return;
  }
  h.open("div", {{"class", "issuer"}, {"id", "issuer"}});
  // The sheet lays the outer div out as a row with its children pushed to the two ends, so it
  // holds just two: laboratory and address on the left, number and date on the right. A third
  // child would end up between them.
  h.open("div");
  h.element("div", id->laboratory, {{"class", "laboratory"}});
  for (const std::string& a : id->address) h.element("div", a);
  h.close();
  h.open("div", {{"class", "number"}});
  h.element("div", "Report " + id->report_number, {{"class", "laboratory"}});
  h.element("div", "Issued " + id->issue_date);
  h.close();
  h.close();
}

// An empty field gives no row, so that no label stands without its value; a draft adds no rows at
// all.
void identity_rows(KeyTable& t, const ReportIdentity* id) {
  if (!id) return;
  if (!id->customer.empty()) t.row("Customer", id->customer);
  if (!id->item.empty()) t.row("Item", id->item);
  if (!id->method.empty()) t.row("Method", id->method);
}

// A draft gets no place to sign, in line with the notice that issuer_block() puts at its head.
void signature_block(HtmlWriter& h, const ReportIdentity* id) {
  if (!id) return;
  for (const std::string& l : id->lines) h.element("p", l);
  h.open("div", {{"class", "signature"}, {"id", "signature"}});
  // Without a name the label stands alone, with no colon after it.
  h.element("div", "Authorised by" + (id->authorised_by.empty() ? std::string() : ": " + id->authorised_by));
  h.element("div", "Signature");
  h.element("div", "Date");
  h.close();
}
// The class "text" aligns the cell to the left and lets it wrap.
void text_cell(HtmlWriter& h, const std::string& s) { h.element("td", s, {{"class", "text"}}); }

// A warning as a line: the reasons of a failed result say so.
std::string warning_line(const Warning& w) { return (w.failure ? "failed: " : "") + w.text; }

// Every warning of the run with its code: the run's own, then each
// source's, then the report's conclusions that flag a spread.
std::vector<Warning> all_warnings(const RunResults& r) {
  std::vector<Warning> out = run_warnings(r);
  for (const SourceResult& s : r.sources)
    for (Warning w : source_warnings(r, s)) {
      // The list on page 1 mixes all sources, so each line needs the number of its source.
      // source_warnings() gives the text without it, which is what the source's own section shows.
      w.text = "source " + std::to_string(s.number) + ": " + w.text;
      out.push_back(std::move(w));
    }
  // Only the two spreads are taken over as warnings; the conclusions on kB and slope are listed by
  // result_section() under a heading of their own. A flagged spread has to name two sources,
  // because at() throws when one is absent. The entry leaves `failure` at false: a spread is no
  // reason that makes a result fail.
  if (r.solution)
    for (const Conclusion& c : r.solution->conclusions)
      if (c.flag && (c.name == "activity_spread" || c.name == "kb_spread"))
        out.push_back({c.name,
                       std::string(c.name == "activity_spread" ? "the activities" : "the kB values") +
                           " of the sources spread by more than " + fmt("%g", c.threshold) + " % (sources " +
                           std::to_string(c.sources.at(0)) + " and " + std::to_string(c.sources.at(1)) + ")"});
  return out;
}

// A list of warnings, each with its code (the guide explains each code).
void warning_list(HtmlWriter& h, const std::vector<Warning>& warnings) {
  h.open("ul");
  for (const Warning& w : warnings) {
    // element() has already closed the code element, so the close() at the end of the chain ends
    // the list item.
    h.open("li").element("code", w.code).text(" " + warning_line(w)).close();
  }
  h.close();
}

// Both outcomes carry the id "warnings", so a link to it finds its target whether or not the run
// raised any. A run without warnings says so, rather than leaving the reader to wonder whether
// they were looked for.
void warnings_block(HtmlWriter& h, const RunResults& r) {
  const std::vector<Warning> w = all_warnings(r);
  if (w.empty()) {
    h.element("p", "The run raised no warning.", {{"class", "no-warnings"}, {"id", "warnings"}});
    return;
  }
  h.open("div", {{"class", "warnings"}, {"id", "warnings"}});
  h.element("h3", "Warnings (" + std::to_string(w.size()) + ")");
  warning_list(h, w);
  h.element("p", "What each warning means and what to do about it: the guide to a standardisation (docs/guide.md).",
            {{"class", "note"}});
  h.close();
}

// The figure of a chart, inline, with its caption; `id` keeps the chart's
// clipping paths apart from those of the other charts of the page.
void figure(HtmlWriter& h, Chart chart, const std::string& id, const std::string& caption) {
  // The chart was passed by value, so setting its id leaves the run's list of charts as it was.
  chart.id = id;
  h.open("figure", {{"id", id}});
  // The picture is markup already; through text() it would be escaped and appear as source code.
  h.svg(render_svg(chart));
  h.element("figcaption", caption);
  h.close();
}

// Returns null when the run has no chart of that file name, and the callers then leave the figure
// out. The pointer leads into the vector, so the vector must outlive it and must not grow
// meanwhile.
const NamedChart* find_chart(const std::vector<NamedChart>& charts, const std::string& file) {
  for (const NamedChart& c : charts)
    if (c.file == file) return &c;
  return nullptr;
}

// The decay correction that the import applied to the sources' rates, from
// the run table beside the sources file when it belongs to that file.
const import::RunTable::Decay* import_decay(const RunResults& r) {
  // A run table counts only with the status "matches": another one may describe a different
  // sources file, and its half-life would then be stated for the wrong data. The pointer leads
  // into r; null means that there is no such correction to quote.
  for (const InputFileTrace& f : r.trace.inputs)
    if (f.role == "sources" && f.runs && f.runs->status == "matches" && f.runs->table.decay)
      return &*f.runs->table.decay;
  return nullptr;
}

// A duration in s in the unit that reads best (s, min, h, d or a).
std::string duration_text(double s) {
  // The units run from the longest to the shortest, and the first that fits at least twice is
  // taken. 7200 s gives "2 h (7200 s)", while 7199 s falls through to "119.983 min (7199 s)" and
  // 119 s stays in seconds. The seconds are repeated so that no digits are lost to the conversion.
  struct Unit { const char* name; double seconds; };
  const Unit units[] = {{"a", 365.25 * 86400.0}, {"d", 86400.0}, {"h", 3600.0}, {"min", 60.0}};
  for (const Unit& u : units)
    if (s >= 2 * u.seconds) return fmt("%.6g", s / u.seconds) + " " + u.name + " (" + fmt("%.6g", s) + " s)";
  return fmt("%.6g", s) + " s";
}

// The instant to which the import corrected the sources' rates for decay,
// from the record in the sources file's own description line.
std::optional<double> import_decay_reference(const RunResults& r) {
  // An empty value covers both a run that read no measurement and a sources file without a record
  // of a correction.
  if (!r.trace.measurement) return std::nullopt;
  return r.trace.measurement->counts.corrections.decay_reference;
}

// The reference time that the figure of page 1 is corrected to, and who
// corrected it: the import (its record in the sources file, with the
// half-life of its run table), the budget, or nobody.
std::string reference_text(const RunResults& r, const ReportBudget* b) {
  // The import's record is looked at first, because rates that are already corrected must not be
  // described as corrected by the budget. The time comes from the sources file itself; only the
  // half-life needs the run table, so its absence changes that phrase and leaves the time stated.
  if (const std::optional<double> t = import_decay_reference(r)) {
    const import::RunTable::Decay* d = import_decay(r);
    return iso_utc(*t) + " (UTC); the rates were corrected for decay to it at import, run by run (the record in "
                         "the sources file), " +
           (d ? "half-life " + duration_text(d->half_life) + " (standard uncertainty " +
                    fmt("%.6g", d->half_life_uncertainty) + " s) from its run table"
              : std::string("with the half-life of the import (its run table is not beside the file)")) +
           (b ? "; the budget corrects nothing again" : "");
  }
  // Reached only when the import corrected nothing: the budget then names its own time and where
  // that comes from. An empty time is stated as "none given".
  if (b) return b->reference_time.empty() ? "none given" : b->reference_time + " (UTC); " + b->reference_origin;
  const std::string date = measurement_date(r);
  return (date.empty() ? std::string("none stated") : date + " (the date of the sources file)") +
         "; no decay correction: the figure is the activity over the counting";
}

// The spectrum on page 1: its origin named.
std::string spectrum_summary(const SpectrumUsed& s, int IFORBN) {
  // Each test on the name of the source also asks for the data that goes with it, because the text
  // dereferences that data. Whatever matches none of the cases gets the analytic wording at the
  // end.
  if (s.source == "decay_data" && s.file)
    return "every branch of the decay data " + s.file->file + " (mean energy deposited per decay " +
           fmt("%.3f", s.file->mean) + " keV)";
  if (s.source == "file" && s.file) return "evaluated spectrum from the file " + s.file->file + " (mean energy " +
                                           fmt("%.3f", s.file->mean) + " keV)";
  if (s.source == "shape_factor" && s.shape_factor) {
    const auto& c = *s.shape_factor;
    return "allowed shape times the measured shape factor 1 + a/W + bW + cW^2 + dW^3 (a = " + fmt("%g", c[0]) +
           ", b = " + fmt("%g", c[1]) + ", c = " + fmt("%g", c[2]) + ", d = " + fmt("%g", c[3]) + ")";
  }
  if (s.source == "mixture") {
    std::string m;
    // The members are joined by plus signs, for instance "mixture Sr-90 (weight 1, analytic) +
    // Y-90 (weight 1, analytic), the activity of the first member".
    for (const MixtureMemberUsed& u : s.mixture)
      m += (m.empty() ? "" : " + ") + trimmed(u.radionuclide) + " (weight " + fmt("%g", u.weight) +
           (u.file ? ", evaluated spectrum " + u.file->file : std::string(", analytic")) + ")";
    return "mixture " + m + ", the activity of the first member";
  }
  return "analytic " + shape_class(IFORBN) + " shape with the point-charge Fermi function";
}

std::string physics_summary(const QuenchingUsed& q) {
  return std::string("Birks' law with the stopping power ") +
         (q.table ? "of the table " + q.table->file : std::string("of the Bethe formula")) + "; wall effect " +
         (q.wall_effect ? "corrected" : "not corrected") + "; Poisson photoelectron statistics of each of three tubes";
}

// Writes the first section, whose headline row has the class "figure". In an activity run with a
// budget that is the budget's value, and the mean of the sources becomes a plain row below it;
// without a budget the mean is the headline. An efficiency run has neither and gets no warnings
// block, only the rows on nuclide, spectrum, detector and scintillator.
void result_section(HtmlWriter& h, const RunResults& r, const ReportBudget* b, const ReportIdentity* id, int number) {
  const RunInfo& in = r.info;
  const Parameters& p = r.parameters;
  h.open("section", {{"id", "result"}});
  h.element("h2", std::to_string(number) + " Result");
  if (in.mode == RunMode::activity) warnings_block(h, r);
  {
    // The braces matter: KeyTable closes the table in its destructor, and that has to run before
    // the conclusions and the signature block are written, or they would land inside the table.
    KeyTable t(h, "key result");
    identity_rows(t, id);
    if (in.mode == RunMode::activity && b) {
      // Built ahead of the branch because both ways use it: as the headline, or further down
      // marked as not validated. The probability is held as a fraction, so 0.95 prints as "95 %".
      const std::string gum = with_uncertainty(b->value, b->expanded) + " kBq/g (\u00b1 U, k = " +
                              fmt("%.2f", b->coverage_factor) + ", coverage probability " +
                              fmt("%g", 100 * b->probability) + " %)";
      // The Monte Carlo interval takes the headline only when a propagation was made and did not
      // validate the GUM interval. A budget without Monte Carlo goes the other way and simply gets
      // no validation row.
      if (b->monte_carlo && !b->monte_carlo->validated) {
        const ReportBudget::MonteCarlo& mc = *b->monte_carlo;
        t.row("Activity concentration at the reference time: the shortest " + fmt("%g", 100 * b->probability) +
                  " % coverage interval of the Monte Carlo propagation (" + std::to_string(mc.draws) + " draws)",
              "[" + fmt("%.5g", mc.low) + ", " + fmt("%.5g", mc.high) + "] kBq/g", "figure");
        // For a skewed distribution the shortest and the symmetric interval differ, so the second
        // is given beside the headline.
        t.row("Probabilistically symmetric " + fmt("%g", 100 * b->probability) + " % interval (Monte Carlo)",
              "[" + fmt("%.5g", mc.symmetric_low) + ", " + fmt("%.5g", mc.symmetric_high) + "] kBq/g");
        t.row("Monte Carlo estimate and standard uncertainty",
              fmt("%.5g", mc.mean) + " kBq/g, " + fmt("%.5g", mc.uncertainty) + " kBq/g");
        t.row("GUM interval y \u00b1 U (not validated)",
              gum + ": not validated by the Monte Carlo method (GUM Supplement 1, clause 8, tolerance " +
                  fmt("%.2g", mc.tolerance) + " kBq/g), so the Monte Carlo interval is reported");
      } else {
        t.row("Activity concentration at the reference time", gum, "figure");
        if (b->monte_carlo)
          t.row("Validation", "validated by Monte Carlo, " + std::to_string(b->monte_carlo->draws) +
                                  " draws (GUM Supplement 1, clause 8, tolerance " +
                                  fmt("%.2g", b->monte_carlo->tolerance) + " kBq/g)");
      }
      // This row stands in both cases, whichever interval is the headline. It gives k to three
      // decimals where the headline has two, so 1.96 there is 1.960 here.
      t.row("Combined standard uncertainty u_c, expanded uncertainty U (coverage probability " +
                fmt("%g", 100 * b->probability) + " %), coverage factor k",
            "u_c = " + fmt("%.5g", b->uncertainty) + " kBq/g (" + relative(b->uncertainty, b->value) + "); U = " +
                fmt("%.5g", b->expanded) + " kBq/g (" + relative(b->expanded, b->value) + "); k = " +
                fmt("%.3f", b->coverage_factor) + " (Student's t, " + dof_text(b->dof) +
                " effective degrees of freedom)");
      t.row("Reference time", reference_text(r, b));
      // Two classes: "text" as for other words, and "model", which sets the formula in a serif
      // type.
      t.row("Measurement model", b->model, "text model");
    }
    if (in.mode == RunMode::activity && r.solution) {
      const SolutionResult& s = *r.solution;
      const std::size_t n = r.sources.size();
      // A single source has no spread between sources, so the text names its own combined
      // uncertainty. With three sources it speaks of a standard deviation of the mean with 2
      // degrees of freedom.
      const std::string what =
          n == 1 ? "the activity of the one source with its combined standard uncertainty (k = 1)"
                 : "the mean of the " + std::to_string(n) + " sources' results, with the standard deviation of the mean (" +
                       plural(n - 1, "degree", "degrees") + " of freedom, k = 1)";
      // This label only tells whether the import had corrected the rates; a correction made by the
      // budget belongs to the budget's figure and not to this one.
      const std::string corrected = import_decay_reference(r) ? "decay-corrected at import" : "no decay correction";
      t.row(b ? "The report's figure (" + corrected + ")" : "Mean solution activity (the report's figure)",
            with_uncertainty(s.activity, s.activity_uncertainty) + " kBq/g (" +
                relative(s.activity_uncertainty, s.activity) + ")",
            b ? "" : "figure");
      t.row("What that figure is", what + (b ? "" : "; not a combined standard uncertainty: an uncertainty budget (--budget) gives one"));
      // With a budget the reference time already stands above, beside the budget's figure.
      if (!b) t.row("Reference time", reference_text(r, nullptr));
      // A kB fixed by the budget is named as fixed, since calling it interpolated would describe
      // the wrong procedure.
      t.row("kB", std::string(b && b->fixed_kb ? "fixed" : "interpolated per source (zero slope)") + ", mean " +
                      fmt("%.5f", s.mean_kb) + " cm/MeV");
      t.row("Sources", plural(n, "source", "sources") + " of " + plural(static_cast<std::size_t>(r.points), "counting point", "counting points"));
    }
    if (in.mode == RunMode::efficiency) t.row("Analysis", "theoretical counting efficiencies only (no activity)");
    // A nuclide of the decay data: its emissions are the decay data's, not
    // the library entry's shape code and endpoint.
    if (in.spectrum.source == "decay_data")
      t.row("Radionuclide", emitter(r) + " (Z = " + fmt("%g", wide(p.Z)) + ", A = " + fmt("%g", wide(p.A)) +
                                ", every branch of its decay data)");
    else
      t.row("Radionuclide", emitter(r) + " (Z = " + fmt("%g", wide(p.Z)) + ", A = " + fmt("%g", wide(p.A)) + ", " +
                                std::string(emission_name(p)) + ", maximum energy " + fmt("%g", wide(p.EMAX)) +
                                " keV)");
    t.row("Spectrum", spectrum_summary(in.spectrum, p.IFORBN));
    t.row("Detector model", physics_summary(in.quenching));
    t.row("Scintillator", trimmed(in.scintillator) + "; volume of radius " + fmt("%g", wide(p.R)) + " cm and height " +
                              fmt("%g", wide(p.H)) + " cm, density " + fmt("%g", wide(p.RO)) + " g/cm3");
  }
  if (in.mode == RunMode::activity && r.solution) {
    // The lines are collected first, so that the heading and the list appear only when there is at
    // least one.
    std::vector<std::string> flagged;
    for (const Conclusion& c : r.solution->conclusions) {
      if (!c.flag) continue;
      std::string list;
      for (const int s : c.sources) list += (list.empty() ? "" : ", ") + std::to_string(s);
      // A flagged conclusion of any other name adds nothing here; the two spreads are in the
      // warnings block already.
      if (c.name == "kb_too_low") flagged.push_back("kB at or below " + fmt("%g", c.threshold) + " cm/MeV for source(s) " + list);
      if (c.name == "kb_too_high") flagged.push_back("kB at or above " + fmt("%g", c.threshold) + " cm/MeV for source(s) " + list);
      if (c.name == "slope_too_inclined")
        flagged.push_back("relative slope of magnitude " + fmt("%g", c.threshold) + " % or more for source(s) " + list);
    }
    if (!flagged.empty()) {
      h.element("h3", "Conclusions of the report");
      h.open("ul");
      for (const std::string& f : flagged) h.element("li", f);
      h.close();
    }
  }
  signature_block(h, id);
  h.close();
}

// One row for each pass of the source: the trial kB values, the pass at zero slope and the two
// passes of its band. The cells must keep the order of the header row, since nothing but that
// order ties a number to its heading.
void fits_table(HtmlWriter& h, const RunResults& r, const SourceResult& s) {
  h.open("table");
  h.element("caption", "The activity line of every kB pass (unweighted least squares of the point activities against TDCR)");
  header_row(h, {"slot", "kB pass", "kB [cm/MeV]", "activity [kBq/g]", "its u [kBq/g]", "slope [kBq/g]",
                 "its u [kBq/g]", "relative slope [%]", "its u [%]"});
  h.open("tbody");
  const SourcePasses& sp = s.passes;
  // Slots are numbered from 1, and last_slot() is included.
  for (int K = 1; K <= sp.last_slot(); ++K) {
    const PassResult& p = sp.pass(K);
    std::string role;
    switch (sp.role(K)) {
      case SourcePasses::Role::trial: role = "trial"; break;
      case SourcePasses::Role::zero_slope:
        role = kb_extrapolated(r, s) ? "zero slope (extrapolated)" : "zero slope";
        break;
      case SourcePasses::Role::band_plus: role = "slope + u"; break;
      case SourcePasses::Role::band_minus: role = "slope - u"; break;
    }
    h.open("tr");
    cell(h, std::to_string(K));
    text_cell(h, role);
    cell(h, fmt("%.5f", p.XKB));
    cell(h, fmt("%.4f", p.ACT));
    cell(h, fmt("%.4f", p.SIGMA));
    cell(h, fmt("%.4f", p.AX));
    // SIGAXK belongs to the slope AX in kBq/g, and SIGAX further down to the relative SLOPE in
    // percent. The names are easy to swap, and both columns would still look plausible.
    cell(h, fmt("%.4f", p.SIGAXK));
    cell(h, fmt("%.3f", p.SLOPE));
    cell(h, fmt("%.3f", p.SIGAX));
    h.close();
  }
  // The first close() ends the table body and the second the table.
  h.close().close();
}

// Writes two tables with one row per point: what was measured, then what the model gives at the kB
// of zero slope. Both use the same pass, so the figures in a row of one belong to the same point
// number in the other.
void points_tables(HtmlWriter& h, const RunResults& r, const SourceResult& s) {
  const SourceData& src = s.passes.src;
  const PassResult& z = s.passes.zero_slope();
  h.open("table");
  h.element("caption", "Measured net rates per unit mass [cps/mg] and ratios");
  header_row(h, {"point", "AB", "BC", "AC", "T", "D", "u(D)", "TDCR = T/D", "T/AB", "T/BC", "T/AC"});
  h.open("tbody");
  for (int IP = 1; IP <= r.points; ++IP) {
    const PointRatios q = point_ratios(src, z, IP);
    h.open("tr");
    cell(h, std::to_string(IP));
    // Channels 1 to 5 are AB, BC, AC, T and D, in the order of the headings; background_table()
    // relies on the same numbering.
    for (int ch = 1; ch <= 5; ++ch) cell(h, fmt("%.5g", wide(src.SCOUNT(ch, IP))));
    cell(h, fmt("%.3g", src.ERR(IP)));
    cell(h, fmt("%.5f", src.TDCR(IP)));
    cell(h, fmt("%.5f", q.t_ab));
    cell(h, fmt("%.5f", q.t_bc));
    cell(h, fmt("%.5f", q.t_ac));
    h.close();
  }
  h.close().close();

  h.open("table");
  h.element("caption", std::string("At the ") + (kb_extrapolated(r, s) ? "extrapolated" : "interpolated") + " kB = " +
                           fmt("%.5f", z.XKB) +
                           " cm/MeV: tube figures of merit (FOM), efficiencies, point activities, diagnostics");
  header_row(h, {"point", "FOM A [1/keV]", "FOM B [1/keV]", "FOM C [1/keV]", "TDCR model", "eff AB", "eff BC",
                 "eff AC", "eff T", "eff D", "point activity [kBq/g]", "u [kBq/g]", "DIFF", "steps", "diagnostics"});
  h.open("tbody");
  for (int IP = 1; IP <= r.points; ++IP) {
    const PointRatios q = point_ratios(src, z, IP);
    const PointDiagnostics d = point_diagnostics(r, s, z, IP);
    std::string flags;
    // Joins the findings of a point with semicolons, so that several can stand in one cell;
    // `flags` is captured by reference and starts empty for every point.
    const auto add = [&](const std::string& f) { flags += (flags.empty() ? "" : "; ") + f; };
    if (!d.converged) add("search at its step limit");
    // The number comes from the constant that the test uses, so the text follows if it changes; at
    // 3 it reads "DIFF beyond 3 u".
    if (d.diff_inconsistent) add("DIFF beyond " + fmt("%g", DIFF_COVERAGE) + " u");
    // A point without background is worth a remark only when the run subtracted one elsewhere.
    // Without a background file every point would carry it.
    if (r.trace.measurement && r.trace.measurement->background && !d.background) add("no background subtracted");
    h.open("tr");
    cell(h, std::to_string(IP));
    cell(h, fmt("%.4f", z.ETA1M(IP)));
    cell(h, fmt("%.4f", z.ETA2M(IP)));
    cell(h, fmt("%.4f", z.ETA3M(IP)));
    cell(h, fmt("%.5f", q.tdcr_theoretical));
    cell(h, fmt("%.5f", z.EFFAB(IP)));
    cell(h, fmt("%.5f", z.EFFBC(IP)));
    cell(h, fmt("%.5f", z.EFFAC(IP)));
    cell(h, fmt("%.5f", z.EFFT(IP)));
    cell(h, fmt("%.5f", z.EFFD(IP)));
    cell(h, fmt("%.4f", z.A(IP)));
    cell(h, fmt("%.4f", z.ERRK(IP)));
    // The exponent form keeps small values readable: a DIFF of 1e-6 would print as 0.0000 with the
    // four decimals of the columns beside it.
    cell(h, fmt("%.2e", z.DIFF(IP)));
    cell(h, std::to_string(z.ITER(IP)));
    text_cell(h, flags.empty() ? "ok" : flags);
    h.close();
  }
  h.close().close();
}

// Goes through the sources twice: first one summary row each, so that they can be compared in one
// table, then a section for each with its warnings, fits, points and plots.
void sources_section(HtmlWriter& h, const RunResults& r, const std::vector<NamedChart>& charts, int number) {
  h.open("section", {{"id", "sources"}});
  h.element("h2", std::to_string(number) + " Sources");
  if (const NamedChart* c = find_chart(charts, "solution.svg"))
    figure(h, c->chart, "plot-solution", "The activity of every source with its standard uncertainty, and the solution's figure with its band.");
  h.open("table");
  h.element("caption", "The sources");
  header_row(h, {"source", "mass [mg]", "counting time [s]", "repetitions", "largest TDCR", "kB [cm/MeV]",
                 "activity [kBq/g]", "warnings"});
  h.open("tbody");
  for (const SourceResult& s : r.sources) {
    h.open("tr");
    cell(h, std::to_string(s.number));
    cell(h, csv_stated(s.mass));
    cell(h, fmt("%g", wide(s.counting_time)));
    cell(h, std::to_string(s.repetitions));
    cell(h, fmt("%.4f", s.max_tdcr));
    cell(h, with_uncertainty(s.kb, s.kb_uncertainty));
    cell(h, with_uncertainty(s.activity, s.activity_uncertainty));
    // Only the number of warnings, reasons of failure included; their texts stand in the section
    // of the source below.
    cell(h, std::to_string(source_warnings(r, s).size()));
    h.close();
  }
  h.close().close();
  h.element("p", "Every uncertainty is a standard uncertainty (k = 1). The activity of a source is taken at its kB of "
                 "zero relative slope; its uncertainty combines the statistical uncertainty there with half the "
                 "spread of the activity over the kB band.",
            {{"class", "note"}});

  for (const SourceResult& s : r.sources) {
    const std::string n = std::to_string(s.number);
    h.open("section", {{"class", "source"}, {"id", "source-" + n}});
    h.element("h3", "Source " + n + ": " + csv_stated(s.mass) + " mg");
    {
      // The inner block ends this table before the warnings follow, for their div must not open
      // within it.
      KeyTable t(h);
      t.row("Activity", with_uncertainty(s.activity, s.activity_uncertainty) + " kBq/g (" +
                            relative(s.activity_uncertainty, s.activity) + ")");
      // The label tells whether the kB lies within the trial values, since an extrapolated one
      // rests on no pass beyond it.
      t.row(std::string("kB of zero slope (") + (kb_extrapolated(r, s) ? "extrapolated" : "interpolated") + ")",
            with_uncertainty(s.kb, s.kb_uncertainty) + " cm/MeV");
      t.row("Counting", plural(static_cast<std::size_t>(s.repetitions), "repetition", "repetitions") + " of " +
                            fmt("%g", wide(s.counting_time)) + " s at each of " +
                            plural(static_cast<std::size_t>(r.points), "point", "points"));
    }
    const std::vector<Warning> w = source_warnings(r, s);
    // An empty list writes nothing here, unlike page 1, where the absence of warnings is stated.
    if (!w.empty()) {
      h.open("div", {{"class", "warnings"}});
      h.element("h3", "Warnings of source " + n);
      warning_list(h, w);
      h.close();
    }
    fits_table(h, r, s);
    points_tables(h, r, s);
    // The chart files number the sources with at least two digits: source 3 looks for
    // "source-03-activity.svg", source 12 for "source-12-activity.svg". The stem has to agree with
    // the names from run_charts(), because a chart that is not found is left out without a
    // message. The id of the section keeps the plain number.
    const std::string stem = "source-" + std::string(s.number < 10 ? "0" : "") + n;
    // The div is what lets the print rules set the two plots side by side on one page.
    h.open("div", {{"class", "plots"}});
    if (const NamedChart* c = find_chart(charts, stem + "-activity.svg"))
      figure(h, c->chart, "plot-" + stem + "-activity",
             "Point activities against TDCR with the unweighted fitted line of every kB pass.");
    if (const NamedChart* c = find_chart(charts, stem + "-slope.svg"))
      figure(h, c->chart, "plot-" + stem + "-slope", "Relative slope of the activity line against kB.");
    h.close();
    h.close();
  }
  h.close();
}

void efficiency_section(HtmlWriter& h, const RunResults& r, const std::vector<NamedChart>& charts, int number) {
  h.open("section", {{"id", "efficiency"}});
  h.element("h2", std::to_string(number) + (r.info.mode == RunMode::activity ? " Closing efficiency table" : " Efficiency tables"));
  // The rows arrive as one list and are grouped by their table number. The map yields the tables
  // in rising order, while the rows within one keep the order of the run. The pointers lead into
  // r.efficiency, which stays untouched here.
  std::map<int, std::vector<const EfficiencyRow*>> tables;
  for (const EfficiencyRow& e : r.efficiency) tables[e.table].push_back(&e);
  for (const auto& [table, rows] : tables) {
    h.open("table");
    // Table 1 runs over several ETA0 values, while the caption of any other table quotes one,
    // taken from its first row. front() exists because a table enters the map only together with a
    // row.
    h.element("caption", table == 1 ? std::string("Table 1: falling figures of merit ETA0, for every kB")
                                    : "Table " + std::to_string(table) + ": the typed ETA0 = " + fmt("%g", rows.front()->eta0));
    header_row(h, {"kB [cm/MeV]", "ETA0 [1/keV]", "TDCR", "PHEL", "eff AB", "eff BC", "eff AC", "eff T", "eff D"});
    h.open("tbody");
    for (const EfficiencyRow* e : rows) {
      h.open("tr");
      cell(h, fmt("%.5f", e->kb));
      cell(h, fmt("%.4f", e->eta0));
      cell(h, fmt("%.5f", e->tdcr));
      cell(h, fmt("%.2f", wide(e->phel)));
      cell(h, fmt("%.5f", e->eff_ab));
      cell(h, fmt("%.5f", e->eff_bc));
      cell(h, fmt("%.5f", e->eff_ac));
      cell(h, fmt("%.5f", e->eff_t));
      cell(h, fmt("%.5f", e->eff_d));
      h.close();
    }
    h.close().close();
  }
  if (const NamedChart* c = find_chart(charts, "efficiency.svg"))
    figure(h, c->chart, "plot-efficiency", "The D efficiency against the theoretical TDCR, one line per kB.");
  if (const NamedChart* c = find_chart(charts, "efficiency-kb.svg"))
    figure(h, c->chart, "plot-efficiency-kb", "How the D efficiency depends on kB.");
  h.close();
}

std::string spectrum_file_text(const SpectrumFileUsed& f) {
  std::string s = f.file + ", SHA-256 " + f.sha256 + ", mean energy " + fmt("%.3f", f.mean) + " keV";
  // The mean that the file states is set beside the computed one, so that a reader can compare
  // them; a file that states none gets no remark.
  if (f.stated_mean) s += " (the file states " + fmt("%.3f", *f.stated_mean) + " keV)";
  return s;
}

// The long form for the traceability, with the digests that spectrum_summary() leaves out. The
// decay data return early, because their mean is per decay and the closing words on the endpoint
// and the mean per emission would not describe them.
std::string spectrum_text(const SpectrumUsed& s) {
  std::string t;
  if (s.source == "analytic") t = "analytic: the library entry's shape (point-charge Fermi function)";
  if (s.source == "decay_data" && s.file)
    return "decay data: every branch of " + s.file->file + ", SHA-256 " + s.file->sha256 +
           " (beta spectra, electron capture with the atomic relaxation, conversion electrons, X-rays absorbed in "
           "the vial); mean energy deposited per decay " + fmt("%.3f", s.mean) + " keV";
  if (s.source == "file" && s.file) t = "evaluated spectrum file " + spectrum_file_text(*s.file);
  if (s.source == "shape_factor" && s.shape_factor) {
    const auto& c = *s.shape_factor;
    t = "allowed shape times the shape factor 1 + a/W + bW + cW^2 + dW^3 with a = " + fmt("%g", c[0]) + ", b = " +
        fmt("%g", c[1]) + ", c = " + fmt("%g", c[2]) + ", d = " + fmt("%g", c[3]);
  }
  if (s.source == "mixture") {
    t = "mixture per decay of the first member:";
    // Each member ends with a semicolon, so the closing words on the endpoint can follow directly.
    for (const MixtureMemberUsed& m : s.mixture)
      t += " " + trimmed(m.radionuclide) + " weight " + fmt("%g", m.weight) +
           (m.file ? " (" + spectrum_file_text(*m.file) + ")" : " (analytic)") + ";";
  }
  return t + " endpoint of the grid " + fmt("%g", s.endpoint) + " keV, mean energy per emission " + fmt("%.3f", s.mean) +
         " keV";
}

// Makes one argument readable by a POSIX shell as a single word. A word made only of the listed
// characters stays as it is. Anything else goes between single quotes, where only the single quote
// itself needs care: it ends the quoting, adds an escaped quote and starts again, so it's becomes
// 'it'\''s'. An empty argument must be quoted too, or it would vanish from the line.
std::string shell_word(const std::string& a) {
  if (!a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,+%@") ==
                        std::string::npos)
    return a;
  std::string q = "'";
  for (const char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void head_rows(KeyTable& t, const char* role, const MeasurementHead& m) {
  t.row(std::string(role) + " file", trimmed(m.NOMFIC) + "; radionuclide " + trimmed(m.NUCL) + ", date " + trimmed(m.DATE) +
                                         "; " + trimmed(m.INFS));
}

// Keeps the order of first appearance. The search is linear, which suits the few different
// settings that a set of runs has.
void add_once(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// The counter settings of a measurement file that the import wrote, from
// its run table: the coincidence windows and dead times used, the runs'
// real times and starts, the decay correction applied.
void counter_settings(HtmlWriter& h, const std::string& role, const RunTableTrace& rt) {
  // The table closes on either way out of the function, since its destructor also runs at the
  // early return.
  KeyTable t(h);
  t.row("Counter settings of the " + role + " file",
        "from the run table " + rt.file + (rt.status == "matches" ? "" : ", not used: " + rt.problem));
  // A run table that does not belong to the file is named with the reason, but its settings are
  // not shown: they would describe other runs.
  if (rt.status != "matches") return;
  const import::RunTable& table = rt.table;
  std::vector<std::string> windows, dead_times;
  double lo = 0, hi = 0;
  std::optional<double> first, last;
  for (const import::RunRecord& x : table.runs) {
    if (x.window) add_once(windows, "window " + std::to_string(*x.window) + (x.window_ns ? " (" + fmt("%g", *x.window_ns) + " ns)" : ""));
    if (x.dead_time)
      add_once(dead_times, "dead time " + std::to_string(*x.dead_time) +
                               (x.dead_time_ns ? " (" + fmt("%g", *x.dead_time_ns) + " ns)" : ""));
    // The first run sets both limits, whatever its time. Without that test the minimum would stay
    // at its starting value of 0. Comparing addresses works because x is a reference into the
    // vector; with a copy the test would never hold.
    if (&x == &table.runs.front() || x.real_time < lo) lo = x.real_time;
    if (&x == &table.runs.front() || x.real_time > hi) hi = x.real_time;
    if (x.start) {
      // The start of a run is optional, and runs without one are passed over. The first start
      // found sets both ends, so testing `first` below is enough before `last` is read.
      if (!first || *x.start < *first) first = x.start;
      if (!last || *x.start > *last) last = x.start;
    }
  }
  // An empty list means that no run stated the setting, which is said in words so that the row
  // does not look forgotten.
  const auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s.empty() ? std::string("not stated (a generic table)") : s;
  };
  t.row("Belongs to the file read", "yes: the table names the file with the SHA-256 the run read");
  t.row("Counting runs", std::to_string(table.runs.size()));
  t.row("Coincidence window", joined(windows));
  t.row("Dead time", joined(dead_times));
  // Equal limits give one value, "600 s", and different ones a range, "600 to 900 s". Without any
  // run there is no row, since both limits would still be 0.
  if (!table.runs.empty()) t.row("Real time of a run", lo == hi ? fmt("%g", lo) + " s" : fmt("%g", lo) + " to " + fmt("%g", hi) + " s");
  if (first)
    t.row("Starts (UTC)", *first == *last ? iso_utc(*first) : iso_utc(*first) + " to " + iso_utc(*last));
  t.row("Decay correction of the rates",
        table.decay ? "to " + iso_utc(table.decay->reference_time) + " with a half-life of " +
                          duration_text(table.decay->half_life) + " (standard uncertainty " +
                          fmt("%g", table.decay->half_life_uncertainty) + " s)"
                    : std::string("none"));
}

// Every counting run of a run table: its start, real and live times and the
// decay factor its rates were multiplied by.
void runs_table(HtmlWriter& h, const std::string& role, const RunTableTrace& rt) {
  // Nothing is written for a table that does not belong to the file, as counter_settings() has
  // already given the reason, nor for one without runs.
  if (rt.status != "matches" || rt.table.runs.empty()) return;
  h.open("table");
  h.element("caption", "The counting runs of the " + role + " file (" + rt.file + ")");
  header_row(h, {"source", "point", "repetition", "start (UTC)", "real time [s]", "live AB [s]", "live BC [s]",
                 "live AC [s]", "live T [s]", "decay factor"});
  h.open("tbody");
  for (const import::RunRecord& x : rt.table.runs) {
    h.open("tr");
    // Source number 0 marks a run of the background.
    cell(h, x.source == 0 ? std::string("background") : std::to_string(x.source));
    cell(h, std::to_string(x.point));
    cell(h, std::to_string(x.repetition));
    cell(h, x.start ? iso_utc(*x.start) : std::string("not stated"));
    cell(h, fmt("%g", x.real_time));
    // The live times must come in the order AB, BC, AC, T of the headings, and there have to be as
    // many as the headings name, or the decay factor would slip into another column.
    for (const std::optional<double>& l : x.live) cell(h, l ? fmt("%g", *l) : std::string("not stated"));
    cell(h, fmt("%.6f", x.decay_factor));
    h.close();
  }
  h.close().close();
}

// The program, its build, the time and the command line of the run.
void program_table(HtmlWriter& h, const RunTrace& tr, const ReportIdentity* id) {
  KeyTable t(h);
  if (id) t.row("Report identity", "from " + id->file + ", SHA-256 " + id->sha256);
  t.row("Program", "zeplix7 " + tr.program_version + " (source revision " +
                       (tr.source_revision.empty() ? std::string("unknown") : tr.source_revision) + ")");
  t.row("Build", tr.build);
  t.row("Analysis time (UTC)", tr.analysis_time);
  // The arguments were split by the shell long ago, so they are joined by spaces with each one
  // quoted as needed. The line can then be given to a shell again and yields the same arguments,
  // even for file names with spaces.
  std::string cl;
  for (const std::string& a : tr.command_line) cl += (cl.empty() ? "" : " ") + shell_word(a);
  t.row("Command line", cl);
  t.row("Guide", "docs/guide.md of the program's sources: from counter files to a signed result");
}

// Every input file with its digest, the files each was made from, and the
// counter settings of the runs behind a measurement file.
void input_tables(HtmlWriter& h, const RunTrace& tr) {
  h.open("table");
  h.element("caption", "Input files, as the run read them");
  header_row(h, {"role", "file", "size [bytes]", "SHA-256"});
  h.open("tbody");
  for (const InputFileTrace& f : tr.inputs) {
    h.open("tr");
    text_cell(h, f.role);
    text_cell(h, f.name);
    cell(h, std::to_string(f.size));
    // Both classes are needed: the sheet never wraps a cell without "text", and "digest" lets the
    // 64 hexadecimal digits of a SHA-256 break where the column ends.
    h.element("td", f.sha256, {{"class", "text digest"}});
    h.close();
  }
  h.close().close();
  for (const InputFileTrace& f : tr.inputs) {
    // Only a file that came with a list of its own sources gets a second table; it sets each
    // listed digest beside the status of that file now.
    if (!f.inputs) continue;
    h.open("table");
    h.element("caption", f.role + " file made from the files listed in " + f.inputs->file);
    header_row(h, {"file", "SHA-256 listed", "now"});
    h.open("tbody");
    for (const ListedFile& e : f.inputs->entries) {
      h.open("tr");
      text_cell(h, e.name);
      h.element("td", e.sha256, {{"class", "text digest"}});
      text_cell(h, e.status);
      h.close();
    }
    h.close().close();
  }
}

// The counter settings and the counting runs behind each measurement file
// (last: the runs' table is the longest of the traceability).
void counting_runs(HtmlWriter& h, const RunTrace& tr) {
  for (const InputFileTrace& f : tr.inputs)
    if (f.runs) {
      // The settings come first and also appear for a run table that was not used, with the
      // reason. In that case runs_table() adds nothing.
      counter_settings(h, f.role, *f.runs);
      runs_table(h, f.role, *f.runs);
    }
}

// The library entries as read and the fixed run parameters.
void library_table(HtmlWriter& h, const RunResults& r) {
  const RunInfo& in = r.info;
  const Parameters& p = r.parameters;
  h.open("table");
  h.element("caption", "Library values as read from " + in.library);
  header_row(h, {"value", "as read", "unit"});
  h.open("tbody");
  // Every row gets three cells. A value without a unit passes an empty text, so that the row keeps
  // the width of the header.
  const auto value_row = [&](const std::string& what, const std::string& v, const std::string& unit) {
    h.open("tr");
    text_cell(h, what);
    cell(h, v);
    text_cell(h, unit);
    h.close();
  };
  value_row("radionuclide, entry " + std::to_string(in.radionuclide_number), emitter(r), "");
  value_row("atomic number Z", fmt("%g", wide(p.Z)), "");
  value_row("mass number A (nuclear radius of the Fermi function)", fmt("%g", wide(p.A)), "");
  value_row("emission and shape class", std::string(emission_name(p)) + ", " + shape_class(p.IFORBN), "");
  value_row("maximum beta energy", fmt("%g", wide(p.EMAX)), "keV");
  value_row("scintillator, entry " + std::to_string(in.scintillator_number), trimmed(in.scintillator), "");
  value_row("radius of the scintillator volume", fmt("%g", wide(p.R)), "cm");
  value_row("height of the scintillator volume", fmt("%g", wide(p.H)), "cm");
  value_row("density", fmt("%g", wide(p.RO)), "g/cm3");
  value_row("Z/A", fmt("%g", wide(p.ZA)), "");
  value_row("mean excitation energy", fmt("%g", wide(p.EJ)), "keV");
  // All trial values go into one cell, separated by commas, however many the run used.
  std::string kbs;
  for (const double k : r.trial_kb) kbs += (kbs.empty() ? "" : ", ") + fmt("%g", k);
  value_row("trial kB values", kbs, "cm/MeV");
  value_row("search tolerance on TDCR", fmt("%g", p.DEL), "");
  value_row("spectrum intervals", std::to_string(p.NCAN), "");
  h.close().close();
}

// The physics of the run (spectrum, stopping power, wall effect) and, for
// an activity run, the measurement files' heads and the run's options.
void physics_table(HtmlWriter& h, const RunResults& r) {
  const RunTrace& tr = r.trace;
  const RunInfo& in = r.info;
  KeyTable t(h);
  t.row("Spectrum used", spectrum_text(in.spectrum));
  const QuenchingUsed& q = in.quenching;
  t.row("Stopping power of Birks' law",
        q.table ? "the table " + q.table->file + ", SHA-256 " + q.table->sha256 + ", " + std::to_string(q.table->rows) +
                      " rows from " + fmt("%g", q.table->first_energy) + " to " + fmt("%g", q.table->last_energy) + " keV"
                : std::string("the Bethe formula of the scintillator's density, Z/A and mean excitation energy"));
  t.row("Wall effect", q.wall_effect ? "corrected (mean chord length of the scintillator volume)" : "not corrected");
  // Two rules are recognised by name, "centre" and "exact"; any other one is described as the
  // upper edge.
  t.row("Quenched energy of a bin", q.rule == "centre" ? "that of its centre"
                                    : q.rule == "exact" ? "exact at each of its five Simpson points"
                                                        : "that of its upper edge");
  // An efficiency run has no measurement files, printing option or DIFF test to describe, so its
  // table ends here.
  if (in.mode != RunMode::activity) return;
  if (tr.measurement) {
    head_rows(t, "Sources", tr.measurement->source_head);
    if (tr.measurement->background) head_rows(t, "Background", tr.measurement->background_head);
  }
  t.row("Printing option", std::to_string(in.print_option));
  // Both limits have to be passed. With u = 1e-7 the first lies at 3e-7, yet a DIFF of 5e-7 is not
  // flagged because it is below 1e-6.
  t.row("DIFF test", "flagged beyond " + fmt("%g", DIFF_COVERAGE) + " standard uncertainties of counting, and at least " +
                         fmt("%g", DIFF_RESOLUTION));
}

// The background rates subtracted, point by point, when a background file
// was read.
void background_table(HtmlWriter& h, const RunTrace& tr) {
  if (!tr.measurement || !tr.measurement->background) return;
  const MeasurementDetails& m = *tr.measurement;
  h.open("table");
  h.element("caption", "Background rates subtracted [cps]: " +
                           plural(static_cast<std::size_t>(m.background_repetitions), "repetition", "repetitions") +
                           " of " + fmt("%g", wide(m.background_time)) + " s per point");
  header_row(h, {"point", "AB", "BC", "AC", "T", "D"});
  h.open("tbody");
  // The rows follow the points of the background file, which may differ in number from those of
  // the sources. The smaller of that number and MAXP bounds the index into the rates.
  for (int L = 1; L <= std::min(m.background_points, MAXP); ++L) {
    h.open("tr");
    cell(h, std::to_string(L));
    for (int ch = 1; ch <= 5; ++ch) cell(h, fmt("%.4f", m.background_rates(ch, L)));
    h.close();
  }
  h.close().close();
}

// Each part is a function of its own, so a KeyTable inside one has closed before the next part
// begins.
void traceability_section(HtmlWriter& h, const RunResults& r, const ReportIdentity* id, int number) {
  h.open("section", {{"id", "traceability"}});
  h.element("h2", std::to_string(number) + " Traceability");
  program_table(h, r.trace, id);
  input_tables(h, r.trace);
  library_table(h, r);
  physics_table(h, r);
  background_table(h, r.trace);
  counting_runs(h, r.trace);
  h.close();
}

}  // namespace

// Both pointers may be null: no budget means no budget section and the mean of the sources as
// headline, and no identity makes the report a draft.
std::string html_report(const RunResults& r, const ReportBudget* budget, const ReportIdentity* id) {
  // Formed once and used for the title, the line under the heading and both footers, so that they
  // cannot disagree.
  const std::string identity = run_identity(r) + " (" +
                               (r.trace.source_revision.empty() ? std::string("unknown") : r.trace.source_revision) +
                               ")";
  // The list has to live until the last section is written, because find_chart() hands out
  // pointers into it.
  std::vector<NamedChart> charts = run_charts(r);
  HtmlWriter h;
  h.doctype();
  h.open("html", {{"lang", "en"}});
  h.open("head");
  // The character set comes first in the head, since a browser looks for it only near the start of
  // the document and the title may already hold characters outside ASCII.
  h.empty("meta", {{"charset", "utf-8"}});
  h.empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
  h.empty("meta", {{"name", "generator"}, {"content", "zeplix7 " + r.info.program_version}});
  const std::string title = r.info.mode == RunMode::activity ? "Activity concentration of a " + emitter(r) + " solution"
                                                      : "Theoretical counting efficiencies of " + emitter(r);
  h.element("title", title + " (" + identity + ")");
  h.style(style_sheet(page_footer(id, identity)));
  h.close();
  h.open("body");
  h.open("header");
  issuer_block(h, id);
  h.element("h1", title);
  h.element("p", "Triple-to-double coincidence ratio (TDCR) analysis. " + identity, {{"class", "identity"}});
  h.close();
  // The number is raised only for a section that is really written, so there are no gaps: the
  // sources are section 3 with a budget and section 2 without one.
  int number = 0;
  result_section(h, r, budget, id, ++number);
  if (budget) {
    h.open("section", {{"id", "budget"}});
    h.element("h2", std::to_string(++number) + " Uncertainty budget");
    // The budget brings its section as finished markup, so it is added as it is; only the heading
    // with the running number is written here.
    h.fragment(budget->section);
    h.close();
  }
  if (r.info.mode == RunMode::activity && !r.sources.empty()) sources_section(h, r, charts, ++number);
  if (!r.efficiency.empty()) efficiency_section(h, r, charts, ++number);
  traceability_section(h, r, id, ++number);
  h.element("footer", page_footer(id, identity), {{"class", "run"}});
  h.close().close();
  // Throws if a section left an element open, so a page with broken nesting is never returned.
  return h.str();
}

// Returns an empty text on success and the message of the Error otherwise, so the caller has to
// look at the result. An exception of another kind passes on to the caller.
std::string write_html_report(const RunResults& results, const ReportBudget* budget, const std::string& path,
                              const ReportIdentity* identity) {
  try {
    // The whole page is built before the file is touched, so a failure while building it leaves
    // whatever stood at the path as it was.
    write_file_atomically(path, html_report(results, budget, identity));
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace zeplix
