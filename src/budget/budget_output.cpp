#include "budget/budget_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "export/svg.hpp"

namespace zeplix {

namespace {

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string dof_text(double nu) { return std::isfinite(nu) ? fmt("%.1f", nu) : "inf"; }

nlohmann::json dof_json(double nu) { return std::isfinite(nu) ? nlohmann::json(nu) : nlohmann::json(nullptr); }

std::string utc_text(double seconds) {
  const long long s = static_cast<long long>(std::floor(seconds));
  long long days = s / 86400, rem = s % 86400;
  if (rem < 0) rem += 86400, --days;
  // Civil from days (H. Hinnant's algorithm).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600,
                rem / 60 % 60, rem % 60);
  return buf;
}

double variance_share(const Budget& b, const BudgetComponent& c) {
  const double u = b.combined.uncertainty;
  return u > 0 ? c.contribution() * c.contribution() / (u * u) : 0.0;
}

}  // namespace

std::string budget_text(const Budget& b, const McSummary* mc) {
  std::ostringstream o;
  const Combined& c = b.combined;
  o << "\nUNCERTAINTY BUDGET (GUM) of the solution activity, kBq/g at the reference time\n";
  o << "kB: " << b.kb_mode << "\n";
  if (!b.sources.empty() && b.sources[0].duration > 0) {
    o << "source  counting start (UTC)   interval [s]   decay factor   A [kBq/g]   A(ref) [kBq/g]\n";
    for (std::size_t i = 0; i < b.sources.size(); ++i) {
      const SourceDecay& d = b.sources[i];
      char line[160];
      std::snprintf(line, sizeof line, "%6zu  %-22s %13.1f %14.8f %11.5f %16.5f\n", i + 1,
                    utc_text(d.start).c_str(), d.duration, d.factor, d.activity, d.corrected);
      o << line;
    }
  }
  o << "component                          unit      value          u(x)         c            "
       "u(y) [kBq/g]  dof    share\n";
  for (const BudgetComponent& x : b.components) {
    char line[240];
    std::snprintf(line, sizeof line, "%-34s %-6s %12.6g %13.6g %13.6g %13.6g %6s %7.2f %%\n",
                  x.name.c_str(), x.unit.c_str(), x.value, x.uncertainty, x.sensitivity,
                  x.contribution(), dof_text(x.dof).c_str(), 100.0 * variance_share(b, x));
    o << line;
  }
  o << "activity at the reference time     " << fmt("%.5f", c.value) << " kBq/g\n";
  o << "combined standard uncertainty      " << fmt("%.5f", c.uncertainty) << " kBq/g ("
    << fmt("%.3f", 100.0 * c.uncertainty / c.value) << " %)\n";
  o << "effective degrees of freedom       " << dof_text(c.dof) << "\n";
  o << "coverage factor (95 %, Student t)  " << fmt("%.3f", c.coverage_factor) << "\n";
  o << "expanded uncertainty (95 %)        " << fmt("%.5f", c.expanded) << " kBq/g ("
    << fmt("%.3f", 100.0 * c.expanded / c.value) << " %)\n";
  if (b.kb_mode == "interpolated")
    o << "the report's figure                " << fmt("%.5f", b.uncorrected) << " +- "
      << fmt("%.5f", b.report_uncertainty) << " kBq/g (no decay correction)\n";
  if (mc) {
    o << "\nMONTE CARLO (GUM Supplement 1): " << mc->draws << " draws, seed " << mc->seed;
    if (mc->failed) o << ", " << mc->failed << " draws without a result left out";
    o << "\n";
    o << "mean                               " << fmt("%.5f", mc->mean) << " kBq/g (+- "
      << fmt("%.5f", mc->mean_uncertainty) << " Monte Carlo)\n";
    o << "standard uncertainty               " << fmt("%.5f", mc->uncertainty) << " kBq/g (+- "
      << fmt("%.5f", mc->uncertainty_uncertainty) << " Monte Carlo)\n";
    o << "shortest 95 % coverage interval    [" << fmt("%.5f", mc->low) << ", "
      << fmt("%.5f", mc->high) << "] kBq/g\n";
    o << "GUM interval (y +- U)              [" << fmt("%.5f", c.value - c.expanded) << ", "
      << fmt("%.5f", c.value + c.expanded) << "] kBq/g\n";
    if (mc->newton)
      o << "searches of the draws              Newton's method: " << mc->newton_searches << ", "
        << mc->newton_fallbacks << " of them done again by the simplex (not converged)\n";
  }
  return o.str();
}

std::string budget_json(const Budget& b, const McSummary* mc) {
  using nlohmann::json;
  json j;
  j["layout_version"] = BUDGET_LAYOUT_VERSION;
  j["unit"] = "kBq/g";
  j["kb_mode"] = b.kb_mode;
  j["report"] = {{"activity", b.uncorrected}, {"uncertainty", b.report_uncertainty}};
  json sources = json::array();
  for (const SourceDecay& d : b.sources) {
    json s = {{"activity", d.activity}, {"decay_factor", d.factor}, {"corrected", d.corrected}};
    if (d.duration > 0) {
      s["counting_start"] = utc_text(d.start);
      s["counting_interval_s"] = d.duration;
    }
    sources.push_back(s);
  }
  j["sources"] = sources;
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
                     {"variance_share", variance_share(b, x)}});
  j["components"] = comps;
  const Combined& c = b.combined;
  j["combined"] = {{"activity", c.value},
                   {"standard_uncertainty", c.uncertainty},
                   {"effective_dof", dof_json(c.dof)},
                   {"coverage_probability", c.probability},
                   {"coverage_factor", c.coverage_factor},
                   {"expanded_uncertainty", c.expanded}};
  if (mc)
    j["monte_carlo"] = {{"draws", mc->draws},
                        {"failed_draws", mc->failed},
                        {"seed", mc->seed},
                        {"mean", mc->mean},
                        {"standard_uncertainty", mc->uncertainty},
                        {"mean_mc_uncertainty", mc->mean_uncertainty},
                        {"standard_uncertainty_mc_uncertainty", mc->uncertainty_uncertainty},
                        {"coverage_probability", mc->probability},
                        {"interval_low", mc->low},
                        {"interval_high", mc->high},
                        {"search", mc->newton ? "newton" : "simplex"},
                        {"newton_searches", mc->newton_searches},
                        {"newton_fallbacks", mc->newton_fallbacks}};
  return j.dump(2) + "\n";
}

std::string budget_csv(const Budget& b) {
  // RFC 4180: a field with a comma, a quote or a line end is quoted.
  const auto field = [](const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (const char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
  };
  const auto num = [](double v) { return std::isfinite(v) ? fmt("%.17g", v) : std::string(); };
  std::ostringstream o;
  o << "# budget layout " << BUDGET_LAYOUT_VERSION << "\n";
  o << "component,unit,type,value,uncertainty,sensitivity,contribution,dof,variance_share\n";
  for (const BudgetComponent& x : b.components)
    o << field(x.name) << ',' << field(x.unit) << ',' << x.type << ',' << num(x.value) << ','
      << num(x.uncertainty) << ',' << num(x.sensitivity) << ',' << num(x.contribution()) << ','
      << num(x.dof) << ',' << num(variance_share(b, x)) << "\n";
  const Combined& c = b.combined;
  o << "combined,kBq/g,," << num(c.value) << ',' << num(c.uncertainty) << ",,," << num(c.dof) << ",1\n";
  return o.str();
}

std::string budget_svg(const Budget& b, const std::string& footer) {
  // One horizontal bar per component: its share of the combined variance.
  const int bar = 22, left = 260, width = 360, top = 50;
  const int height = top + bar * static_cast<int>(b.components.size()) + 40;
  const int total = left + width + 90;
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << total << "\" height=\"" << height
    << "\" viewBox=\"0 0 " << total << " " << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  o << "<text x=\"10\" y=\"22\" font-size=\"15\">Uncertainty budget: share of the combined variance</text>\n";
  o << "<text x=\"10\" y=\"38\" fill=\"#555555\">u_c = " << xml_escape(fmt("%.5g", b.combined.uncertainty))
    << " kBq/g, k = " << xml_escape(fmt("%.3f", b.combined.coverage_factor)) << "</text>\n";
  int y = top;
  for (const BudgetComponent& x : b.components) {
    const double share = variance_share(b, x);
    o << "<text x=\"" << left - 8 << "\" y=\"" << y + 15 << "\" text-anchor=\"end\">"
      << xml_escape(x.name) << "</text>\n";
    o << "<rect x=\"" << left << "\" y=\"" << y + 3 << "\" width=\"" << fmt("%.2f", width * share)
      << "\" height=\"" << bar - 6 << "\" fill=\"#1f77b4\"/>\n";
    o << "<text x=\"" << left + static_cast<int>(width * share) + 6 << "\" y=\"" << y + 15 << "\">"
      << fmt("%.1f", 100.0 * share) << " %</text>\n";
    y += bar;
  }
  o << "<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << y
    << "\" stroke=\"#000000\"/>\n";
  if (!footer.empty())
    o << "<text x=\"" << total - 10 << "\" y=\"" << height - 8
      << "\" font-size=\"10\" fill=\"#555555\" text-anchor=\"end\">" << xml_escape(footer) << "</text>\n";
  o << "</svg>\n";
  return o.str();
}

Chart monte_carlo_chart(const Budget& b, const McSummary& mc) {
  Chart chart;
  chart.title = "Monte Carlo distribution of the solution activity";
  chart.subtitle = std::to_string(mc.draws) + " draws, seed " + std::to_string(mc.seed) +
                   "; the 95 % intervals as reported";
  chart.x_label = "activity at the reference time [kBq/g]";
  chart.y_label = "probability density [g/kBq]";
  if (mc.values.empty()) return chart;
  const double lo = mc.values.front(), hi = mc.values.back();
  const int bins = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(mc.values.size()))), 10, 80);
  const double w = hi > lo ? (hi - lo) / bins : 1.0;
  std::vector<int> n(static_cast<std::size_t>(bins), 0);
  for (const double v : mc.values)
    ++n[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>((v - lo) / w)))];
  Series h;
  h.label = "Monte Carlo draws (histogram)";
  h.colour = "#7f7f7f";
  for (int i = 0; i < bins; ++i) {
    const double density = n[static_cast<std::size_t>(i)] / (w * static_cast<double>(mc.values.size()));
    h.x.push_back(lo + i * w);
    h.y.push_back(density);
    h.x.push_back(lo + (i + 1) * w);
    h.y.push_back(density);
  }
  double top = 0;
  for (const double v : h.y) top = std::max(top, v);
  chart.y_range = std::make_pair(0.0, top > 0 ? 1.15 * top : 1.0);
  chart.series.push_back(h);
  // The intervals as reported, each pair of ends a line style of its own;
  // no density is drawn for the GUM result, whose k comes from Student's t
  // with the effective degrees of freedom, not from a normal law.
  const Combined& c = b.combined;
  const auto ends = [&](double a, double z, const std::string& label, const char* colour, const char* dash) {
    for (const double at : {a, z}) {
      Rule r;
      r.label = at == a ? label : "";
      r.colour = colour;
      r.dash = dash;
      r.width = 1.8;
      r.at = at;
      chart.rules.push_back(r);
    }
  };
  ends(mc.low, mc.high,
       "Monte Carlo shortest " + fmt("%g", 100 * mc.probability) + " % interval [" + fmt("%.5g", mc.low) + ", " +
           fmt("%.5g", mc.high) + "]",
       "#1f77b4", "");
  ends(c.value - c.expanded, c.value + c.expanded,
       "GUM y \u00b1 U, k = " + fmt("%.3f", c.coverage_factor) + " [" + fmt("%.5g", c.value - c.expanded) + ", " +
           fmt("%.5g", c.value + c.expanded) + "]",
       "#d62728", "6,4");
  Rule mean;
  mean.label = "Monte Carlo mean " + fmt("%.5g", mc.mean);
  mean.colour = "#1f77b4";
  mean.dash = "2,3";
  mean.at = mc.mean;
  chart.rules.push_back(mean);
  Rule y;
  y.label = "GUM estimate y " + fmt("%.5g", c.value);
  y.colour = "#d62728";
  y.dash = "1,5";
  y.width = 2;
  y.at = c.value;
  chart.rules.push_back(y);
  return chart;
}

std::string monte_carlo_svg(const Budget& b, const McSummary& mc, const std::string& footer) {
  Chart chart = monte_carlo_chart(b, mc);
  chart.footer = footer;
  return render_svg(chart);
}

std::string write_text_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  if (out) out.flush();
  if (!out) return path + " cannot be written: " + std::strerror(errno);
  return {};
}

}  // namespace zeplix
