// The HTML report: the writer escapes every text and keeps its elements
// balanced; the report of a run is well formed, self-contained, holds the
// result, the warnings first and every section in order, and is the same
// bytes when the run is made again under SOURCE_DATE_EPOCH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "export/html.hpp"
#include "export/html_report_info.hpp"
#include "support/error.hpp"
#include "report_run.hpp"
#include "export/text.hpp"

namespace {

namespace fs = std::filesystem;

using report_run::run;
using report_run::Scratch;
using report_run::slurp;

// The elements of an HTML document balance: every start tag but those of
// void elements has its end tag, in order; markup inside an inline SVG is
// XML (self-closed elements end with "/>"). Returns the first fault, or "".
std::string balance(const std::string& html) {
  // The names of the elements still open, the innermost last; an end tag must match the last one.
  std::vector<std::string> open;
  for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
    // The document type declaration looks like a tag but has no end tag.
    if (html.compare(i, 9, "<!DOCTYPE") == 0) continue;
    const std::size_t end = html.find('>', i);
    if (end == std::string::npos) return "a tag is not ended at " + std::to_string(i);
    // The text between the angle brackets, such as p class="draft" or /div.
    const std::string tag = html.substr(i + 1, end - i - 1);
    if (tag.empty()) return "an empty tag at " + std::to_string(i);
    if (tag.back() == '/') continue;
    const bool closing = tag[0] == '/';
    // The name ends at the first space or line break. For </div> there is neither: find_first_of
    // gives npos, and npos - 1 is still far beyond the end, so substr stops at the end of the tag
    // and gives div.
    const std::string name = tag.substr(closing ? 1 : 0, tag.find_first_of(" \n", closing ? 1 : 0) - (closing ? 1 : 0));
    // The void elements looked out for here; a page that uses another one needs its name added, or
    // it would be taken as left open.
    if (name == "meta" || name == "br") continue;
    if (!closing) {
      open.push_back(name);
    } else if (open.empty() || open.back() != name) {
      return "</" + name + "> closes <" + (open.empty() ? std::string("nothing") : open.back()) + ">";
    } else {
      open.pop_back();
    }
  }
  // Elements left open at the end are a fault too; the innermost one is named.
  return open.empty() ? "" : "<" + open.back() + "> is not closed";
}

// Moves on by one character after each match, so overlapping occurrences count separately: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

// Besides escaping, this fixes what the writer refuses: a document with an element left open, a
// close with nothing open, and names or style text that would break out of their place in the
// markup. Each is a std::logic_error.
TEST(HtmlWriter, EscapesTextAndAttributesAndBalancesElements) {
  zeplix::HtmlWriter h;
  h.open("p", {{"title", "a\"b<c>&"}}).text("<script>x</script> & 'y'").close();
  EXPECT_EQ(h.str(), "<p title=\"a&quot;b&lt;c&gt;&amp;\">&lt;script&gt;x&lt;/script&gt; &amp; &apos;y&apos;</p>\n");

  zeplix::HtmlWriter unclosed;
  unclosed.open("div");
  EXPECT_THROW(unclosed.str(), std::logic_error);
  zeplix::HtmlWriter extra;
  EXPECT_THROW(extra.close(), std::logic_error);
  zeplix::HtmlWriter bad;
  // Names are written as markup, where escaping cannot help: a space would turn the rest of the
  // name into an attribute, and a quote in an attribute name would break the tag.
  EXPECT_THROW(bad.open("p onclick"), std::logic_error);
  EXPECT_THROW(bad.empty("meta", {{"on\"x", "1"}}), std::logic_error);
  // A browser ends a style element at the first </style, whatever the CSS around it means, and
  // entities are not decoded there, so such text has to be refused.
  EXPECT_THROW(bad.style("p { } </style><script>"), std::logic_error);

  zeplix::HtmlWriter svg;
  // An XML declaration has no place inside an HTML body, so the writer must leave it out when it
  // puts a chart inline.
  svg.svg("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg/>\n");
  EXPECT_EQ(svg.str(), "<svg/>\n");
}

// A key table's end never throws out of its destructor: closed by hand
// before (no longer the innermost element) or left while an exception
// unwinds, the table stays as it is, and a document left incomplete is
// refused by str() rather than given malformed.
TEST(HtmlWriter, KeyTableEndsWithoutThrowing) {
  {
    zeplix::HtmlWriter h;
    {
      zeplix::KeyTable t(h);
      t.row("a", "1");
      h.close();  // the table, closed by hand: nothing is open now
    }
    // Checked after t is destroyed: its destructor found the table already closed and must not
    // have tried to close anything more.
    EXPECT_TRUE(h.complete());
    EXPECT_EQ(h.str(), "<table class=\"key\">\n<tr>\n<th class=\"text\">a</th>\n<td class=\"text\">1</td>\n</tr>\n</table>\n");
  }
  {
    zeplix::HtmlWriter h;
    h.open("div");
    try {
      zeplix::KeyTable t(h);
      // The throw destroys t before the handler runs. A second exception out of its destructor
      // during this unwinding would end the program through std::terminate.
      throw std::runtime_error("a row could not be made");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(h.depth(), 2u);  // the table and the div stay open
    EXPECT_THROW(h.str(), std::logic_error);
  }
}

// A CSS escape is a backslash, the character's code in hex and one space that ends it. The quote
// is 22, so a"b becomes a\22 b; without the space the b would be read as a further hex digit.
// Braces, angle brackets and line breaks are escaped as well, while well-formed UTF-8 stays as it
// is.
TEST(HtmlWriter, CssStringsCannotEndTheirRule) {
  const struct {
    const char* text;
    const char* css;
  } cases[] = {
      {"H-3, measured 22-DEC-2026", "\"H-3, measured 22-DEC-2026\""},
      {"a\"b", "\"a\\22 b\""},
      {"x\\y", "\"x\\5c y\""},
      {"}</style><b>", "\"\\7d \\3c /style\\3e \\3c b\\3e \""},
      {"line\nbreak", "\"line\\a break\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad \xFF", "\"bad \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(zeplix::css_string(c.text), c.css) << c.text;
}

TEST(HtmlReport, ActivityReportIsWellFormedSelfContainedAndInOrder) {
  Scratch s;
  std::string out;
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--eta0", "2.5", "--html", "report.html"},
                &out),
            0);
  // The run also names the report in the list of files it prints.
  EXPECT_NE(out.find("  HTML       report.html\n"), std::string::npos);
  const std::string html = slurp("report.html");
  // rfind with position 0 can match only at the start, so this asks whether the page begins with
  // these lines.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_EQ(balance(html), "");
  // Nothing that a browser would fetch or run.
  for (const char* never : {"<script", "<link", "<img", "<iframe", " src=", " href=", "url(http", "@import"})
    EXPECT_EQ(html.find(never), std::string::npos) << never;
  EXPECT_EQ(count(html, "http://"), count(html, "xmlns=\"http://www.w3.org/2000/svg\""));

  // The sections in their order, the warnings first in the result.
  const std::size_t result = html.find("<section id=\"result\">"), warnings = html.find("id=\"warnings\""),
                    sources = html.find("<section id=\"sources\">"), efficiency = html.find("<section id=\"efficiency\">"),
                    trace = html.find("<section id=\"traceability\">");
  ASSERT_NE(result, std::string::npos);
  EXPECT_LT(result, warnings);
  EXPECT_LT(warnings, html.find("100.45 ± 0.38 kBq/g"));
  EXPECT_LT(warnings, sources);
  EXPECT_LT(sources, efficiency);
  EXPECT_LT(efficiency, trace);
  // find() gives npos, the largest size_t, when it finds nothing, so a missing last section would
  // still satisfy the comparison above. With this one found, the chain of comparisons proves the
  // sections before it present too.
  EXPECT_NE(trace, std::string::npos);
  // The run had no --budget, so the section must be absent, not empty.
  EXPECT_EQ(html.find("<section id=\"budget\">"), std::string::npos);
  EXPECT_NE(html.find("The run raised no warning."), std::string::npos);
  // The apostrophe is looked for as &apos;, since the writer escapes text as well as attributes.
  EXPECT_NE(html.find("the mean of the 3 sources&apos; results, with the standard deviation of the mean"), std::string::npos);
  EXPECT_NE(html.find("22-DEC-2026 (the date of the sources file"), std::string::npos);
  for (const char* id : {"source-1", "source-2", "source-3"}) EXPECT_NE(html.find(std::string("id=\"") + id + "\""), std::string::npos);
  // Every plot inline, each with clipping paths of its own and the run's footer.
  EXPECT_EQ(count(html, "<svg "), 8u);  // two per source, the solution's, the closing table's
  // An id must be unique in an HTML page. If each inline plot kept the id plot-area, references to
  // it would lead to the first plot's clipping path.
  EXPECT_EQ(count(html, "id=\"plot-area\""), 0u);
  // The leading > ties the match to the start of an element's text, so the page footer, which
  // starts with "draft:", is not counted among the eight plots.
  EXPECT_EQ(count(html, ">H-3, measured 22-DEC-2026, zeplix7 "), 8u);
  // Without --report-info the report says it is a draft, on page 1 and in every footer.
  EXPECT_NE(html.find("<p class=\"draft\" id=\"draft\">Draft: no report identity."), std::string::npos);
  // One match only: the print sheet repeats the words, but there they follow a quote, not a >.
  EXPECT_EQ(count(html, ">draft: no report identity \u00b7 H-3, measured 22-DEC-2026, zeplix7 "), 1u);
  EXPECT_EQ(html.find("id=\"signature\""), std::string::npos);
  // Traceability: the analysis time of SOURCE_DATE_EPOCH, the input digests, the library values.
  EXPECT_NE(html.find("2025-12-22T08:00:00Z"), std::string::npos);
  // The digest of an input as the run read it. Editing that example file, even by one byte,
  // changes the digest and means updating this line.
  EXPECT_NE(html.find("6f3b375736a03e4b61a360f48ae00bb110fc6e17f3a3833790ae9d3f229d943d"), std::string::npos);
  EXPECT_NE(html.find("mean excitation energy"), std::string::npos);
  EXPECT_NE(html.find("the Bethe formula of the scintillator"), std::string::npos);
  EXPECT_NE(html.find("corrected (mean chord length"), std::string::npos);
  EXPECT_NE(html.find("Background rates subtracted"), std::string::npos);
  // The print sheet: A4 pages numbered, the identity in the footer.
  EXPECT_NE(html.find("size: A4;"), std::string::npos);
  EXPECT_NE(html.find("counter(page)"), std::string::npos);
  // The same footer inside a CSS string of the print rules, where css_string's escaping applies
  // instead of HTML's.
  EXPECT_NE(html.find("@bottom-left { content: \"draft: no report identity \u00b7 H-3, measured 22-DEC-2026, zeplix7 "),
            std::string::npos);
}

TEST(HtmlReport, SameRunGivesTheSameBytesUnderSourceDateEpoch) {
  Scratch s;
  // Both runs write to the same name, because the arguments may appear in the report and a second
  // name could make the bytes differ.
  const std::vector<std::string> args{"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                                      "--sources", "SOURCES.DAT", "--no-table", "--html", "report.html"};
  ASSERT_EQ(run(args), 0);
  const std::string first = slurp("report.html");
  ASSERT_EQ(run(args), 0);
  EXPECT_EQ(slurp("report.html"), first);
  ::setenv("SOURCE_DATE_EPOCH", "1766394000", 1);
  // 1766394000 is 2025-12-22T09:00:00Z, one hour after the time the activity report above shows,
  // so the clock value is the only thing that changes between this run and the last.
  ASSERT_EQ(run(args), 0);
  const std::string later = slurp("report.html");
  EXPECT_NE(later, first);
  EXPECT_NE(later.find("2025-12-22T09:00:00Z"), std::string::npos);
}

TEST(HtmlReport, WarningsLeadTheResult) {
  Scratch s;
  // Five points per source but background for only four leave point 5 with nothing to subtract,
  // and point 2 gets T above AB. One run thus raises two different warnings.
  const std::string gen = std::string(ZEPLIX_GENERATOR) + " --sources 2 --points 5 --t-above-ab 2 --bg-points 4 > /dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  // T above AB at point 2: its search stops at its step limit, a failed analysis.
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--no-table", "--html", "faults.html"}),
            8);
  // The report is read although the status was 8: a failed analysis still has to leave a page that
  // explains it.
  const std::string html = slurp("faults.html");
  EXPECT_EQ(balance(html), "");
  const std::size_t warnings = html.find("<div class=\"warnings\" id=\"warnings\">");
  ASSERT_NE(warnings, std::string::npos);
  // The warnings must come before the figure they cast doubt on.
  EXPECT_LT(warnings, html.find("Mean solution activity"));
  // The search starts at the warnings block, so a match earlier on the page does not count.
  EXPECT_NE(html.find("no background is subtracted at point 5", warnings), std::string::npos);
  EXPECT_NE(html.find("stopped at its step limit", warnings), std::string::npos);
  // Each warning also shows its identifier as code, besides the sentence in plain words.
  EXPECT_NE(html.find("<code>points_without_background</code>", warnings), std::string::npos);
  EXPECT_NE(html.find("<code>search_not_converged</code>", warnings), std::string::npos);
  EXPECT_NE(html.find("no background subtracted</td>"), std::string::npos);
}

TEST(HtmlReport, BudgetAndEfficiencyReports) {
  Scratch s;
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--no-table", "--budget", "budget.toml", "--monte-carlo", "100", "--html", "budget.html"}),
            0);
  const std::string b = slurp("budget.html");
  EXPECT_EQ(balance(b), "");
  const std::size_t budget = b.find("<section id=\"budget\">");
  ASSERT_NE(budget, std::string::npos);
  // The budget section was found, so its position is a real one. A missing text gives npos and
  // fails the comparison: each line checks both that the text is there and that it comes before
  // the section.
  EXPECT_LT(b.find("Combined standard uncertainty u_c"), budget);
  EXPECT_LT(b.find("coverage factor k"), budget);
  // Page 1 must say which time the figure refers to, who corrected it and where the half-life came
  // from; here the correction is the budget's own.
  EXPECT_LT(b.find("2026-12-22T00:00:00Z (UTC); corrected for decay to it by the uncertainty budget, source by "
                   "source, half-life 4500 d (standard uncertainty 8 d) from budget.toml"),
            budget);
  EXPECT_LT(b.find("the input quantities are taken as uncorrelated"), budget);
  // The figure without decay correction stays on the page beside the corrected one, labelled so
  // that the two cannot be mixed up.
  EXPECT_LT(b.find("The report&apos;s figure (no decay correction)"), budget);
  EXPECT_LT(budget, b.find("<section id=\"sources\">"));
  // The plot and the interval below come from the --monte-carlo option of this run.
  EXPECT_NE(b.find("id=\"plot-monte-carlo\""), std::string::npos);
  EXPECT_NE(b.find("Shortest 95 % coverage interval"), std::string::npos);

  // Efficiency mode, with a library whose description needs escaping.
  std::ofstream("ODD.TAB") << "1\nC-14\n14. 6. -1 156.476\nscintillators\n1\n"
                              "Cocktail \"A&B\" <b>bold</b>, 10 ml\n1.30 1.88 0.87 0.5435 0.0625\n";
  ASSERT_EQ(run({"efficiency", "--library", "ODD.TAB", "-n", "C-14", "-s", "1", "--eta0", "1.5", "--wall-effect", "off",
                 "--html", "eff.html"}),
            0);
  const std::string e = slurp("eff.html");
  // With --wall-effect off the table must say so in words.
  EXPECT_NE(e.find("<td class=\"text\">not corrected</td>"), std::string::npos);
  EXPECT_EQ(balance(e), "");
  // The description's markup must show as text: the raw tag may not occur, and the next check
  // looks for its escaped form.
  EXPECT_EQ(e.find("<b>bold"), std::string::npos);
  EXPECT_NE(e.find("Cocktail &quot;A&amp;B&quot; &lt;b&gt;bold&lt;/b&gt;, 10 ml"), std::string::npos);
  EXPECT_NE(e.find("<section id=\"efficiency\">"), std::string::npos);
  EXPECT_EQ(e.find("<section id=\"sources\">"), std::string::npos);
  // The ETA0 given on the command line gets a table of its own after the first, just as the JSON
  // export puts it in the second entry of efficiency_tables.
  EXPECT_NE(e.find("Table 2: the typed ETA0 = 1.5"), std::string::npos);
}

TEST(HtmlReport, TraceabilityShowsTheCounterSettingsOfAnImport) {
  Scratch s;
  const std::string manifest = std::string(ZEPLIX_SOURCE_DIR) + "/examples/counter/import.toml";
  // The scratch folder's own data files go first, so that the analysis can only read what the
  // import wrote.
  fs::remove("SOURCES.DAT");
  fs::remove("BACKGR.DAT");
  ASSERT_EQ(run({"import", manifest, "--sources", "SOURCES.DAT", "--background", "BACKGR.DAT"}), 0);
  // The same arguments serve three runs, with the files beside the data changed in between; only
  // the traceability section is expected to follow.
  const std::vector<std::string> args{"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                                      "--sources", "SOURCES.DAT", "--no-table", "--html", "r.html"};
  ASSERT_EQ(run(args), 0);
  std::string html = slurp("r.html");
  const std::size_t trace = html.find("<section id=\"traceability\">");
  // Searching from the traceability heading onwards keeps a match elsewhere on the page from
  // counting. The last text shows that the digest in the run table was compared with that of the
  // file read.
  for (const char* part : {"Counter settings of the sources file", "Counter settings of the background file",
                           "from the run table SOURCES.DAT.runs.csv", "window 1 (40 ns)", "dead time 1 (40000 ns)",
                           "yes: the table names the file with the SHA-256 the run read"})
    EXPECT_NE(html.find(part, trace), std::string::npos) << part;
  // A measurement file changed after the import: its run table no longer belongs to it.
  std::ofstream("SOURCES.DAT", std::ios::app) << "\n";
  // The added empty line leaves the data readable but changes the file's SHA-256, so the analysis
  // still succeeds while the run table no longer matches.
  ASSERT_EQ(run(args), 0);
  html = slurp("r.html");
  // The table is set aside with the reason given, instead of its settings being shown for a file
  // they may not describe.
  EXPECT_NE(html.find("from the run table SOURCES.DAT.runs.csv, not used: it names the SHA-256 "), std::string::npos);
  // Without a run table beside them, the files have no counter settings.
  fs::remove("SOURCES.DAT.runs.csv");
  fs::remove("BACKGR.DAT.runs.csv");
  // A missing run table is no error: the run succeeds and the report leaves the counter settings
  // out.
  ASSERT_EQ(run(args), 0);
  EXPECT_EQ(slurp("r.html").find("Counter settings"), std::string::npos);
}

TEST(HtmlReport, RefusedWhereItCannotBeWritten) {
  Scratch s;
  std::string err;
  // An output that is an input, and a report without an analysis.
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--html", "SOURCES.DAT"},
                nullptr, &err),
            2);
  // The message has to name the option at fault, as the command line holds several file names.
  EXPECT_NE(err.find("--html"), std::string::npos) << err;
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--budget", "budget.toml", "--fixed-kb", "0.011", "--html", "r.html"},
                nullptr, &err),
            2);
  // With a budget at a fixed kB there is no analysis of the sources to show, so the option is
  // refused instead of giving a page without a result.
  EXPECT_NE(err.find("--html reports the analysis of the sources"), std::string::npos) << err;
  // Neither refused run may leave a report behind.
  EXPECT_FALSE(fs::exists("r.html"));
}

}  // namespace

namespace {

// Shared by the parser test and the report test, which both look for its values word for word, so
// a change here must be made there too. issue_date has no quotes: it is a TOML date, and the
// parser refuses the same date as a string.
const char* const IDENTITY =
    "laboratory = \"Example Laboratory\"\n"
    "address = [\"1 Example Road\", \"Example Town\"]\n"
    "customer = \"A customer\"\n"
    "item = \"Ampoule 17\"\n"
    "method = \"Procedure LS-04\"\n"
    "report_number = \"RML-2026-0117\"\n"
    "issue_date = 2027-01-04\n"
    "authorised_by = \"A. Head\"\n"
    "lines = [\"The result refers only to the item measured.\"]\n";

}  // namespace

TEST(ReportIdentity, ReadsEveryKeyAndRefusesWhatIsNoIdentity) {
  const zeplix::ReportIdentity id = zeplix::parse_report_identity(IDENTITY, "info.toml");
  EXPECT_EQ(id.laboratory, "Example Laboratory");
  // The address is a list and keeps its order, one element per line of the address.
  EXPECT_EQ(id.address, (std::vector<std::string>{"1 Example Road", "Example Town"}));
  EXPECT_EQ(id.report_number, "RML-2026-0117");
  EXPECT_EQ(id.issue_date, "2027-01-04");
  EXPECT_EQ(id.lines.size(), 1u);
  // A SHA-256 is 32 bytes, so 64 hex digits; the report cites it to say which identity file was
  // used.
  EXPECT_EQ(id.sha256.size(), 64u);
  // Each text breaks one rule, and the message is compared in part only. The date cases cover a
  // string, a date with a time, and a year outside 1900 to 2199. The long name has 301 characters,
  // one more than the limit of 300. The last text is not valid TOML, so its message gives a line
  // instead of a key.
  const struct {
    std::string text, message;
  } refused[] = {
      {"laboratory = \"L\"\nreport_number = \"1\"\n", "info.toml, issue_date: missing (a report needs it)"},
      {"laboratory = \"L\"\nreport_number = \"1\"\nissue_date = \"2027-01-04\"\n", "issue_date: must be a TOML date"},
      {"laboratory = \"L\"\nreport_number = \"1\"\nissue_date = 2027-01-04T10:00:00Z\n", "issue_date: must be a TOML date"},
      {"laboratory = \"L\"\nreport_number = \"1\"\nissue_date = 1027-01-04\n", "the year 1027 is not from 1900 to 2199"},
      {"laboratory = \"L\"\nreport_number = \"1\"\nissue_date = 2027-01-04\nsigned = true\n", "info.toml, signed: unknown key"},
      {"laboratory = \"L\\nX\"\nreport_number = \"1\"\nissue_date = 2027-01-04\n", "laboratory: holds a control character"},
      {"laboratory = \" \"\nreport_number = \"1\"\nissue_date = 2027-01-04\n", "laboratory: is empty"},
      {"laboratory = 3\nreport_number = \"1\"\nissue_date = 2027-01-04\n", "laboratory: must be a text"},
      {"laboratory = \"L\"\nreport_number = \"1\"\nissue_date = 2027-01-04\nlines = []\n", "lines: is an empty list"},
      {"laboratory = \"" + std::string(301, 'x') + "\"\nreport_number = \"1\"\nissue_date = 2027-01-04\n", "longer than 300"},
      {"laboratory = \"L\n", "info.toml, line 1"},
  };
  for (const auto& c : refused) {
    try {
      zeplix::parse_report_identity(c.text, "info.toml");
      // Reached only when the parser accepts the text. The failure is recorded and the loop goes
      // on, so one run shows every rule that does not hold.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const zeplix::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(HtmlReport, IdentityLeadsPageOneAndNumbersEveryFooter) {
  Scratch s;
  // The temporary stream is destroyed at the end of the statement, which closes the file, so the
  // text is on disk before the run reads it.
  std::ofstream("info.toml") << IDENTITY;
  std::string err;
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--no-table", "--html", "report.html", "--report-info", "info.toml"},
                nullptr, &err),
            0)
      << err;
  const std::string html = slurp("report.html");
  EXPECT_EQ(balance(html), "");
  // An identity replaces the draft notice that the activity report test expects without one; the
  // two never stand together.
  EXPECT_EQ(html.find("Draft: no report identity"), std::string::npos);
  const std::size_t issuer = html.find("<div class=\"issuer\" id=\"issuer\">");
  const std::size_t result = html.find("<section id=\"result\">");
  const std::size_t signature = html.find("<div class=\"signature\" id=\"signature\">");
  const std::size_t sources = html.find("<section id=\"sources\">");
  ASSERT_NE(issuer, std::string::npos);
  EXPECT_LT(issuer, result);
  EXPECT_LT(result, signature);
  // The signature closes page 1, after the result and before the details of the sources.
  EXPECT_LT(signature, sources);
  // The > and < on either side require each value to be the whole text of its element, not part of
  // a longer sentence.
  for (const char* text : {">Example Laboratory<", ">1 Example Road<", ">Report RML-2026-0117<", ">Issued 2027-01-04<",
                           ">A customer<", ">Ampoule 17<", ">Procedure LS-04<", ">Authorised by: A. Head<",
                           ">The result refers only to the item measured.<"})
    EXPECT_LT(html.find(text), sources) << text;
  // The printed footer starts with the report number and issue date, where a draft has its draft
  // notice, so a loose sheet can be matched to its report.
  EXPECT_NE(html.find("@bottom-left { content: \"Report RML-2026-0117, issued 2027-01-04 \u00b7 H-3, measured"),
            std::string::npos);
  EXPECT_NE(html.find("\"page \" counter(page) \" of \" counter(pages)"), std::string::npos);
  EXPECT_NE(html.find("from info.toml, SHA-256 "), std::string::npos);
  EXPECT_NE(html.find("(source revision "), std::string::npos);

  // The file is an input that the run reads once, and it needs --html.
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--report-info", "info.toml"},
                nullptr, &err),
            2);
  // The option has no effect without a report to put the identity on, so it is refused, and the
  // message names both options that would make one.
  EXPECT_NE(err.find("--report-info gives the identity of the HTML report: give --html FILE or --pdf FILE too"), std::string::npos);
  // Two required keys are missing here; the message is expected to name report_number.
  std::ofstream("bad.toml") << "laboratory = \"L\"\n";
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--html", "r2.html", "--report-info", "bad.toml"},
                nullptr, &err),
            2);
  EXPECT_NE(err.find("bad.toml, report_number: missing"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("r2.html"));
  // The identity file is an input like the data files, so the report may not be written over it.
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--html", "info.toml", "--report-info", "info.toml"},
                nullptr, &err),
            2);
}

TEST(HtmlReport, PdfIsRefusedByNameWithoutItsPrinter) {
  Scratch s;
  // Copied into a string at once, because setenv may invalidate the pointer that getenv returns.
  // getenv gives null for an unset variable, which the condition turns into an empty text.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::create_directory("bin");  // a PATH of one empty folder
  ::setenv("PATH", (fs::current_path() / "bin").c_str(), 1);
  std::string err;
  // The status is kept and checked only after PATH is put back, so that no later test runs with
  // the empty folder as its PATH.
  const int status = run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources",
                          "SOURCES.DAT", "--pdf", "report.pdf"},
                         nullptr, &err);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("--pdf: the program chromium is not on PATH"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("report.pdf"));
  EXPECT_FALSE(fs::exists("CALC.RES"));  // nothing ran
  // This refusal is about the options, not the printer: as with --html, a fixed kB leaves no
  // analysis of the sources to print.
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--budget", "budget.toml", "--fixed-kb", "0.01", "--pdf", "report.pdf"},
                nullptr, &err),
            2);
  EXPECT_NE(err.find("--pdf prints the report of the analysis of the sources"), std::string::npos) << err;
  // The PDF is an output like any other: it may not overwrite an input.
  const std::string before = slurp("SOURCES.DAT");
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--pdf", "SOURCES.DAT"},
                nullptr, &err),
            2);
  // The status alone would not show a file already truncated when the refusal came, so the content
  // is compared as well.
  EXPECT_EQ(slurp("SOURCES.DAT"), before);
}

TEST(HtmlReport, EveryBudgetComponentCarriesItsNote) {
  Scratch s;
  // A note can be given in three places, and the file uses each: inside [half_life], in the [note]
  // table under the name of a relative uncertainty such as balance, and inside a [[component]].
  std::ofstream("noted.toml") << "reference_time = 2026-12-22T00:00:00Z\n"
                                 "[half_life]\nvalue = 12.32\nuncertainty = 0.02\nunit = \"a\"\n"
                                 "note = \"evaluated half-life, reference X\"\n"
                                 "[relative_uncertainty]\nmass = 0.0005\nbalance = 0.0002\n"
                                 "[note]\nbalance = \"calibration certificate C-17\"\n"
                                 "[[source]]\nstart = 2026-12-22T08:00:00Z\n[[source]]\nstart = 2026-12-22T10:00:00Z\n"
                                 "[[source]]\nstart = 2026-12-22T12:00:00Z\n"
                                 "[[component]]\nname = \"adsorption\"\nrelative_uncertainty = 0.001\n"
                                 "note = \"from the rinsing test\"\n";
  std::string err;
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--no-table", "--budget", "noted.toml", "--html", "noted.html"},
                nullptr, &err),
            0)
      << err;
  const std::string html = slurp("noted.html");
  for (const char* note : {"<td class=\"text\">evaluated half-life, reference X</td>",
                           "<td class=\"text\">calibration certificate C-17</td>",
                           "<td class=\"text\">from the rinsing test</td>"})
    EXPECT_NE(html.find(note), std::string::npos) << note;
  // The half-life in the unit the file gives it, on page 1 and in the table.
  EXPECT_NE(html.find("half-life 12.32 a (standard uncertainty 0.02 a) from noted.toml"), std::string::npos);
  // The table keeps the 12.32 a and 0.02 a of the file, not the same half-life converted to days
  // or seconds.
  EXPECT_NE(html.find("<td>a</td>\n<td>12.32</td>\n<td>0.02</td>"), std::string::npos);
  // weighing is not a name that the [note] table knows. It is refused as an unknown key, so a
  // mistyped name cannot drop its note unnoticed.
  std::ofstream("bad.toml") << "reference_time = 2026-12-22T00:00:00Z\n[note]\nweighing = \"x\"\n";
  EXPECT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--budget", "bad.toml"},
                nullptr, &err),
            2);
  EXPECT_NE(err.find("bad.toml, note.weighing: unknown key"), std::string::npos) << err;
}

TEST(CsvExports, MassesAsTheFileStatesThem) {
  Scratch s;
  std::string err;
  ASSERT_EQ(run({"activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT", "--sources", "SOURCES.DAT",
                 "--no-table", "--csv", "out", "--budget", "budget.toml", "--between-sources", "propagated",
                 "--budget-csv", "budget.csv"},
                nullptr, &err),
            0)
      << err;
  // SOURCES.DAT states 21.14 mg: the float's exact value 21.139999389648438 is not what it says.
  const std::string sources = slurp("out/sources.csv"), budget = slurp("budget.csv");
  // The line break and the 2 tie the match to the start of source 2's row; the comma after 21.14
  // rules out further digits.
  EXPECT_NE(sources.find("\n2,21.14,"), std::string::npos) << sources;
  EXPECT_NE(budget.find("weighing, source 2\",mg,B,21.14,"), std::string::npos) << budget;
  // 21.14 has no exact float, and widening the nearest one to double brings out the digits
  // 21.139999. Neither file may show them, so the two texts are searched together.
  EXPECT_EQ((sources + budget).find("21.139999"), std::string::npos);
}

// Page 1 states the reference time the figure is corrected to and who
// corrected it: here the import, with and without a budget.
TEST(HtmlReport, ReferenceTimeOfADecayCorrectedImportAndWhoCorrected) {
  Scratch s;
  // The decay example has files of its own, and overwrite_existing lets them replace any of the
  // same name in the scratch folder; without it copy_file reports an error.
  for (const auto& f : fs::directory_iterator(fs::path(ZEPLIX_SOURCE_DIR) / "examples" / "decay"))
    fs::copy_file(f.path(), f.path().filename(), fs::copy_options::overwrite_existing);
  std::string err;
  ASSERT_EQ(run({"import", "import.toml", "--sources", "F18.DAT", "--background", "F18BG.DAT"}, nullptr, &err), 0) << err;
  const std::vector<std::string> analysis{"activity", "-n", "F-18", "-s", "1", "--background", "F18BG.DAT",
                                          "--sources", "F18.DAT", "--no-table"};
  // Both runs share the analysis arguments and differ only in the budget and the output name, so
  // both pages must give the same account of the correction.
  std::vector<std::string> plain = analysis, budget = analysis;
  plain.insert(plain.end(), {"--html", "plain.html"});
  budget.insert(budget.end(), {"--budget", "budget.toml", "--html", "budget.html"});
  ASSERT_EQ(run(plain, nullptr, &err), 0) << err;
  ASSERT_EQ(run(budget, nullptr, &err), 0) << err;
  // 109.77 min x 60 = 6586.2 s: the half-life stands in the unit of the run table with the seconds
  // beside it. The sentence credits the import, because the rates reach the analysis already
  // corrected.
  const std::string corrected =
      "2026-12-22T08:00:00Z (UTC); the rates were corrected for decay to it at import, run by run (the record in "
      "the sources file), half-life 109.77 min (6586.2 s) (standard uncertainty 3 s) from its run table";
  for (const char* file : {"plain.html", "budget.html"}) {
    const std::string html = slurp(file);
    const std::size_t sources = html.find("<section id=\"sources\">");
    // Before the sources section means on page 1, where the reader meets the figure.
    EXPECT_LT(html.find(corrected), sources) << file;
    // Rates corrected at import must not be described as uncorrected, nor may the date of the file
    // stand in for the reference time.
    EXPECT_EQ(html.find("no decay correction"), std::string::npos) << file;
    EXPECT_EQ(html.find("the date of the sources file"), std::string::npos) << file;
    // Every counting run with its start, real time and decay factor.
    EXPECT_NE(html.find("<caption>The counting runs of the sources file (F18.DAT.runs.csv)</caption>"),
              std::string::npos);
  }
  // The same row reads "no decay correction" in the budget test above, where the rates were not
  // corrected at import; here its label has to change.
  EXPECT_NE(slurp("budget.html").find("The report&apos;s figure (decay-corrected at import)"), std::string::npos);
}
