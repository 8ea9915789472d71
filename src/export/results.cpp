#include "export/results.hpp"

#include <cstdlib>
#include <string_view>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"
#include "records/io.hpp"

namespace zeplix {

namespace {

// The text of a record without its control character and trailing blanks.
std::string record_text(const std::string& record) {
  std::string s = record.empty() ? record : record.substr(1);
  const std::size_t last = s.find_last_not_of(' ');
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

// The integers that follow "No." in a record, each after its own "No."
// ("... No. 1 and No. 3 is ...") or as a list after one ("No. 2,  5, ").
std::vector<int> numbers_after_no(const std::string& record) {
  std::vector<int> out;
  std::size_t pos = 0;
  while ((pos = record.find("No.", pos)) != std::string::npos) {
    pos += 3;
    for (;;) {
      while (pos < record.size() && record[pos] == ' ') ++pos;
      const char* begin = record.c_str() + pos;
      char* end = nullptr;
      const long n = std::strtol(begin, &end, 10);
      if (end == begin) break;
      out.push_back(static_cast<int>(n));
      pos += static_cast<std::size_t>(end - begin);
      while (pos < record.size() && record[pos] == ' ') ++pos;
      if (pos < record.size() && record[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
  }
  return out;
}

bool contains(const std::string& record, std::string_view text) {
  return record.find(text) != std::string::npos;
}

}  // namespace

const char* slot_role(int K, int NKB) {
  if (K < NKB) return "trial";
  if (K == NKB) return "zero_slope";
  return K == NKB + 1 ? "slope_plus_uncertainty" : "slope_minus_uncertainty";
}

PointRatios point_ratios(const SourceData& src, const PassResult& pass, int IP) {
  PointRatios r;
  const double S1 = src.SCOUNT(1, IP), S2 = src.SCOUNT(2, IP), S3 = src.SCOUNT(3, IP),
               S4 = src.SCOUNT(4, IP);
  r.t_ab = S4 / S1;
  r.t_bc = S4 / S2;
  r.t_ac = S4 / S3;
  r.tdcr_theoretical = pass.EFFT(IP) / pass.EFFD(IP);
  r.t_ab_theoretical = pass.EFFT(IP) / pass.EFFAB(IP);
  r.t_bc_theoretical = pass.EFFT(IP) / pass.EFFBC(IP);
  r.t_ac_theoretical = pass.EFFT(IP) / pass.EFFAC(IP);
  return r;
}

std::vector<Conclusion> draw_conclusions(const RunState& st) {
  // The final results written once more, into a buffer: what the report
  // concludes is what these records say.
  RecordBuffer records;
  Io io;
  io.report = &records;
  io.console = &records;
  SlotD KB = st.KB;  // RESULT sets slot 6 while it prints
  RESULT(io, st.NOUT, st.NS, st.NKB2, st.MASS, st.SKB, st.AQ, st.SIGAX, KB, st.SIGMAK, st.ACT,
         st.SIGMA, st.SSIGMA, st.N0SOL1, st.ER1, st.TDCRM);

  using T = ConclusionThresholds;
  Conclusion activity{"activity_spread", false, T::activity_spread, "%", "greater", {}};
  Conclusion kb_spread{"kb_spread", false, T::kb_spread, "%", "greater", {}};
  Conclusion low{"kb_too_low", false, T::kb_too_low, "cm/MeV", "less_or_equal", {}};
  Conclusion high{"kb_too_high", false, T::kb_too_high, "cm/MeV", "greater_or_equal", {}};
  Conclusion inclined{"slope_too_inclined", false, T::slope_too_inclined, "%",
                      "magnitude_greater_or_equal", {}};

  Conclusion* list = nullptr;  // the list test whose sources the next record names
  for (const Formatted& f : records.items()) {
    for (const std::string& record : f.records) {
      const std::string text = record_text(record);
      if (list && contains(text, "for the source No.")) {
        list->sources = numbers_after_no(text);
        list->flag = !list->sources.empty();
        list = nullptr;
      } else if (contains(text, "Difference between a source activity")) {
        activity.sources = numbers_after_no(text);
      } else if (contains(text, "SPREAD OF THE RESULTS SEEMS TO BE TOO HIGH")) {
        activity.flag = true;
      } else if (contains(text, "Difference between kB values")) {
        kb_spread.sources = numbers_after_no(text);
      } else if (contains(text, "THE DIFFERENCE SEEMS TO BE TOO HIGH")) {
        kb_spread.flag = true;
      } else if (contains(text, "kB VALUE SEEMS TO BE TOO LOW")) {
        list = &low;
      } else if (contains(text, "kB VALUE SEEMS TO BE TOO HIGH")) {
        list = &high;
      } else if (contains(text, "A REGRESSION LINE SEEMS TO BE TOO MUCH INCLINED")) {
        list = &inclined;
      }
    }
  }
  return {activity, kb_spread, low, high, inclined};
}

void ResultsCollector::start(const RunState& st) {
  if (results_.started) return;
  results_.started = true;
  Parameters& p = results_.parameters;
  p.Z = st.NA;
  p.A = st.NM;
  p.EMAX = st.EMAX;
  p.ISIGNE = st.ISIGNE;
  p.IFORBN = st.IFORBN;
  p.R = st.R;
  p.H = st.H;
  p.RO = st.RO;
  p.ZA = st.ZA;
  p.EJ = st.EJ;
  p.DEL = st.DEL;
  p.NCAN = st.NCAN;
  // The first result comes before the closing table replaces slot 1.
  for (int K = 1; K < st.NKB; ++K) results_.trial_kb.push_back(st.KB(K));
  results_.points = st.NP;
}

void ResultsCollector::source(const RunState& st, const SourcePasses& sp) {
  start(st);
  const int IS = st.IS;
  SourceResult s;
  s.number = IS;
  s.mass = st.MASS(IS);
  s.counting_time = st.T(IS);
  s.repetitions = st.NR(IS);
  s.passes = sp;
  s.NKB = st.NKB;
  s.kb = st.SKB(IS);
  s.kb_uncertainty = st.SIGMAK(IS);
  s.activity = st.SACT(IS);
  s.activity_uncertainty = st.SSIGMA(IS);
  s.max_tdcr = st.TDCRM(IS);
  for (int K = 1; K <= MAXKB; ++K)
    for (const Formatted& f : sp.warnings(K).items())
      for (const std::string& r : f.records)
        if (const std::string text = record_text(r); !text.empty()) s.warnings.push_back(text);
  results_.sources.push_back(std::move(s));
}

void ResultsCollector::solution(const RunState& st) {
  start(st);
  SolutionResult s;
  s.activity = st.N0SOL1;
  s.activity_uncertainty = st.ER1;
  // The mean of the interpolated kB values, as the driver forms it for the
  // closing efficiency table.
  s.mean_kb = st.MKB / st.NS;
  s.conclusions = draw_conclusions(st);
  results_.solution = std::move(s);
}

void ResultsCollector::efficiency_row(const RunState& st) {
  start(st);
  // A table starts with its first row at the first kB slot.
  if (st.K == 1 && st.I == 1) ++table_;
  EfficiencyRow r;
  r.table = table_;
  r.kb = st.XKB;
  r.eta0 = st.ETAX;
  r.tdcr = st.TDCRI;
  r.phel = st.PHELI;
  r.eff_ab = st.CEAB;
  r.eff_bc = st.CEBC;
  r.eff_ac = st.CEAC;
  r.eff_t = st.CET;
  r.eff_d = st.CED;
  results_.efficiency.push_back(r);
}

}  // namespace zeplix
