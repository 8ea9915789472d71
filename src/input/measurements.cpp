// DATAEXP: the background and source counting files, and the net count rates
// per unit mass (mean over the repetitions, with the standard deviation of
// the mean) that the analysis works on.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "input/reads.hpp"
#include "types/precision.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

// Console records.
constexpr std::string_view BACKGROUND_QUESTION =
    R"~(/, " ==>  Do you want to read the ", "file with a background counts ? (Y/N) ", \)~";
constexpr std::string_view BACKGROUND_NAME =
    R"~(/, " ==>  Name of the input data set file with a ", "background counts: ", \)~";
constexpr std::string_view SOURCE_NAME =
    R"~(/, " ==>  Name of the input data set file with a ", "set of sources counts: ", \)~";
constexpr std::string_view NO_SUCH_FILE = R"~(" ***  SUCH A FILE DO NOT EXISTS  !!!")~";
constexpr std::string_view STOP_QUESTION = R"~(/, " ==>  Do you want to STOP the program ? (Y/N)")~";
constexpr std::string_view REFUSED = R"~(" *** ", A, ": ", A)~";
constexpr std::string_view BACKGROUND_SHOWN = R"~(4X, "BACKGROUND: ", A80)~";
constexpr std::string_view SOURCE_SHOWN = R"~(4X, "SOURCE: ", A80)~";

// Report record: the date, the first 12 characters of the file's own name
// in parentheses, and the description.
constexpr std::string_view HEAD_RECORD = R"~(/, " ** ", A12, 2X, "(", A12, ") ", A80)~";

constexpr int NAME_WIDTH = 14;  // NOMFIC, the file's own name on line 1
constexpr int NUCL_WIDTH = 9;   // line 2: NUCL in columns 1-9 ...
constexpr int DATE_WIDTH = 12;  // ... and DATE in columns 10-21
constexpr int INFS_WIDTH = 80;

// A measurement set must fit the arrays (MAXS sources, MAXP points, MAXREP
// repetitions) and keep the analysis defined: at least one source, three
// points for the activity line fit, one repetition, positive times and
// masses, and nonzero rates in the channels that the driver divides by.
constexpr int MIN_SOURCES = 1;
// No counter registers a run shorter than its timer's millisecond: a time
// below it is a unit or typing error, and the rates over it are no rates.
constexpr float MIN_COUNTING_TIME = 1e-3f;  // s
const char* const MIN_COUNTING_TIME_TEXT = "at least 0.001 s, the shortest run a counter registers";
constexpr int MIN_REPETITIONS = 1;
constexpr std::array<int, 4> DIVISOR_CHANNELS = {1, 2, 3, 5};  // AB, BC, AC, D
constexpr std::array<const char*, MAXCH + 1> CHANNEL_NAME = {"", "AB", "BC", "AC", "T", "D"};

using PointRatesD = Mat<double, MAXCH, MAXP>;    // SXMP, SX
using RepetitionD = Mat<double, MAXCH, MAXREP>;  // XMP, X

bool is_yes(const std::string& answer) { return answer[0] == 'Y' || answer[0] == 'y'; }
bool is_no(const std::string& answer) { return answer[0] == 'N' || answer[0] == 'n'; }

std::string counted(int n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}
std::string at_least(int n) { return "at least " + std::to_string(n) + (n == 1 ? " is" : " are") + " needed"; }
std::string shown_rate(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
std::string at_most(int n) { return "at most " + std::to_string(n) + " are allowed"; }

// Refusals of the file as a whole, of one source, of one point of a source.
using Refused = std::optional<MeasurementRefusal>;
Refused of_file(std::string problem, std::string limit) {
  return MeasurementRefusal{{}, 0, 0, std::move(problem), std::move(limit)};
}
Refused of_source(int IS, std::string problem, std::string limit) {
  return MeasurementRefusal{{}, IS, 0, std::move(problem), std::move(limit)};
}
Refused of_point(int IS, int L, std::string problem, std::string limit) {
  return MeasurementRefusal{{}, IS, L, std::move(problem), std::move(limit)};
}

// Lines 1 to 3 of either file.
struct Head {
  std::string NOMFIC, NUCL, DATE, INFS;
};

Head read_head(FileLines& f) {
  Head h;
  h.NOMFIC = read_name(f, NAME_WIDTH);
  const std::string line2 = read_name(f, NUCL_WIDTH + DATE_WIDTH);
  h.NUCL = line2.substr(0, NUCL_WIDTH);
  h.DATE = line2.substr(NUCL_WIDTH, DATE_WIDTH);
  h.INFS = read_name(f, INFS_WIDTH);
  return h;
}

// One free-form read of n single-precision values into V(1..n); n <= the
// capacity of V is checked by the caller. A read of no values skips a line.
template <int N>
void read_values(FileLines& f, Vec<float, N>& V, int n) {
  std::array<Target, N> targets{};
  const int count = n > 0 ? n : 0;
  for (int i = 1; i <= count; ++i) targets[static_cast<std::size_t>(i - 1)] = &V(i);
  read_free(f, std::span<const Target>(targets.data(), static_cast<std::size_t>(count)));
}

// The five counts of one record: AB, BC, AC, T, D.
CountRecord read_record(FileLines& f) {
  CountRecord r;
  read_free(f, {&r(1), &r(2), &r(3), &r(4), &r(5)});
  return r;
}

// The NR records of one point.
std::vector<CountRecord> read_point(FileLines& f, int NR) {
  std::vector<CountRecord> reps;
  for (int I = 1; I <= NR; ++I) reps.push_back(read_record(f));
  return reps;
}

struct Background {
  Head head;
  PointRatesD SXMP{};  // mean background count rate, cps; zero beyond its points
  BackgroundCounts counts;
};

// SXMP of every point of the background.
PointRatesD background_rates(const BackgroundCounts& bg) {
  PointRatesD SXMP{};
  for (int L = 1; L <= std::min(bg.NP, MAXP); ++L)
    for (int J = 1; J <= MAXCH; ++J) SXMP(J, L) = background_rate(bg, J, L);
  return SXMP;
}

// The net rates per unit mass of one point of one source: X(J, I) of each
// repetition, COUNT(J, L, IS) their mean and ERRC(J, L, IS) its standard
// deviation, from the point's records, the counting time TIS, the mass MIS
// and the background rates SXMP of the point.
void point_rates(const std::vector<CountRecord>& reps, double TIS, double MIS, const PointRatesD& SXMP,
                 int L, int IS, RepetitionD& X, Rates& COUNT, Rates& ERRC) {
  const int NRI = static_cast<int>(reps.size());
  for (int J = 1; J <= MAXCH; ++J) {
    double SX = 0.0;
    for (int I = 1; I <= NRI; ++I) {
      // Net rate per unit mass of this repetition: divide by the time,
      // subtract the background rate, divide by the mass.
      X(J, I) = ((reps[static_cast<std::size_t>(I - 1)](J) / TIS) - SXMP(J, L)) / MIS;
      SX = SX + (X(J, I) / static_cast<double>(NRI));
    }
    COUNT(J, L, IS) = single(SX);
    ERRC(J, L, IS) = 0.0f;
    if (NRI != 1) {
      // Standard deviation of the mean from the scatter of the
      // repetitions, about the mean rounded to single precision; the sum
      // is held in single precision after each addition.
      const double m = static_cast<double>(single(SX));
      float S = 0.0f;
      for (int I = 1; I <= NRI; ++I) {
        const double d = m - X(J, I);
        S = single(static_cast<double>(S) + (d * d));
      }
      const int NRNR = NRI * (NRI - 1);
      ERRC(J, L, IS) = single(std::sqrt(static_cast<double>(S) / static_cast<double>(NRNR)));
    }
  }
}

// Reads the background file whole; returns why it is refused, if it is.
Refused read_background(FileLines& f, Background& bg) {
  bg.head = read_head(f);
  int NS = 0, NP = 0;
  read_free(f, {&NS, &NP});
  if (NS > MAXS) return of_file(counted(NS, "source"), at_most(MAXS));
  if (NP > MAXP) return of_file(counted(NP, "counting point"), at_most(MAXP));
  SourceF MASS;  // read because the file holds them; the source file's are used
  read_values(f, MASS, NS);
  PointF UFOC;  // read and not used
  read_values(f, UFOC, NP);
  float TMP = 0;
  int NREPS = 0;
  read_free(f, {&TMP, &NREPS});
  if (TMP <= 0.0f) return of_file("the counting time is zero or negative", "it must be positive");
  if (TMP < MIN_COUNTING_TIME) return of_file("a counting time of " + shown_rate(TMP) + " s", MIN_COUNTING_TIME_TEXT);
  if (NREPS < MIN_REPETITIONS)
    return of_file(counted(NREPS, "repetition") + " per point", at_least(MIN_REPETITIONS));
  if (NREPS > MAXREP) return of_file(counted(NREPS, "repetition") + " per point", at_most(MAXREP));
  BackgroundCounts& c = bg.counts;
  c.present = true;
  c.NP = NP;
  c.NREPS = NREPS;
  c.TMP = TMP;
  for (int L = 1; L <= NP; ++L) c.record.push_back(read_point(f, NREPS));
  bg.SXMP = background_rates(c);
  return std::nullopt;
}

// The measurement set as read from the source file, copied into the results
// only when the whole file is accepted.
struct SourceSet {
  Head head;
  MeasurementSet m;
  std::vector<SourceCounts> counts;
  Mat<double, MAXP, MAXS> diff_uncertainty{};
  Mat<bool, MAXP, MAXS> diff_from_scatter{};
  std::vector<MeasurementDetails::PointWarning> point_warnings;
};

// The channel test DIFF = (AB + BC + AC) / (2 T + D) - 1 of five rates.
double channel_test(double ab, double bc, double ac, double t, double d) {
  return ((ab + bc) + ac) / (2.0 * t + d) - 1.0;
}

// The standard uncertainty of DIFF at one point from counting statistics.
// With several repetitions: the standard deviation of the mean of the
// repetitions' own DIFF values (which carries the correlation of the
// channels, whose events are shared). With one repetition: Poisson
// statistics of its gross counts, numerator and denominator taken as
// independent, u(N) = sqrt(AB + BC + AC) and u(2T + D) = sqrt(4T + D) in
// counts; since the channels share events this overestimates the
// uncertainty, so a flag raised on it is never a false alarm of the
// estimate. The background's own uncertainty is left out, as in ERRC.
double diff_uncertainty(const RepetitionD& net, const RepetitionD& gross, int NRI, double TIS,
                        const PointRatesD& SXMP, int L) {
  if (NRI > 1) {
    double mean = 0;
    for (int I = 1; I <= NRI; ++I)
      mean += channel_test(net(1, I), net(2, I), net(3, I), net(4, I), net(5, I)) / NRI;
    double S = 0;
    for (int I = 1; I <= NRI; ++I) {
      const double d = channel_test(net(1, I), net(2, I), net(3, I), net(4, I), net(5, I)) - mean;
      S += d * d;
    }
    return std::sqrt(S / (static_cast<double>(NRI) * (NRI - 1)));
  }
  const double numerator_counts = gross(1, 1) + gross(2, 1) + gross(3, 1);
  const double denominator_counts = 4.0 * gross(4, 1) + gross(5, 1);
  const double N = numerator_counts / TIS - ((SXMP(1, L) + SXMP(2, L)) + SXMP(3, L));
  const double D = (2.0 * gross(4, 1) + gross(5, 1)) / TIS - (2.0 * SXMP(4, L) + SXMP(5, L));
  if (N == 0 || D == 0 || numerator_counts < 0 || denominator_counts < 0)
    return std::numeric_limits<double>::infinity();
  const double uN = std::sqrt(numerator_counts) / TIS, uD = std::sqrt(denominator_counts) / TIS;
  return std::fabs(N / D) * std::sqrt((uN / N) * (uN / N) + (uD / D) * (uD / D));
}

// How many standard uncertainties of counting a triple rate may lie above
// a double rate before the point is warned: below that the excess is the
// scatter of the background subtracted, beyond it no counter registers it.
constexpr double TRIPLE_COVERAGE = 3.0;

// The points of source IS whose net rates break what every counter
// registers: a triple coincidence is also a coincidence of each pair of
// tubes, so T <= AB, BC, AC (within the counting uncertainty of the
// difference: the scatter of the repetitions, or with one repetition
// Poisson statistics of the gross counts, taken as independent, which
// overestimates it), and T <= D, a TDCR of at most 1.
void check_triples(const MeasurementSet& s, const SourceCounts& counts, int IS,
                   std::vector<MeasurementDetails::PointWarning>& out) {
  const double TM = static_cast<double>(s.T(IS)) * static_cast<double>(s.MASS(IS));
  for (int L = 1; L <= s.NP; ++L) {
    const double T = s.COUNT(4, L, IS);
    for (int J = 1; J <= 3; ++J) {
      const double dbl = s.COUNT(J, L, IS);
      // A net rate at or below zero is the background's (its own failure).
      if (!(dbl > 0) || !(T > dbl)) continue;
      double u = 0;
      if (s.NR(IS) > 1) {
        u = std::hypot(static_cast<double>(s.ERRC(4, L, IS)), static_cast<double>(s.ERRC(J, L, IS)));
      } else {
        const CountRecord& r = counts.record[static_cast<std::size_t>(L - 1)][0];
        u = std::sqrt(std::fabs(r(4)) + std::fabs(r(J))) / TM;
      }
      if (T - dbl > TRIPLE_COVERAGE * u) {
        out.push_back({IS, L, "triple_above_double",
                       "point " + std::to_string(L) + ": the net triple rate " + shown_rate(T) +
                           " cps/mg is above the " + CHANNEL_NAME[static_cast<std::size_t>(J)] + " rate " +
                           shown_rate(dbl) + " cps/mg by more than " + shown_rate(TRIPLE_COVERAGE) +
                           " standard uncertainties of counting (every triple coincidence is also a double one)"});
        break;
      }
    }
    const double D = s.COUNT(5, L, IS);
    if (D > 0 && T / D > 1.0)
      out.push_back({IS, L, "tdcr_above_one",
                     "point " + std::to_string(L) + ": the TDCR T/D = " + shown_rate(T / D) +
                         " is above 1 (no detector counts more triple than double coincidences)"});
  }
}

// Reads the source file whole and forms the net rates; returns why it is
// refused, if it is.
Refused read_sources(FileLines& f, const PointRatesD& background, bool REP0_NO, int min_points,
                     SourceSet& set) {
  set.head = read_head(f);
  MeasurementSet& s = set.m;
  read_free(f, {&s.NS, &s.NP});
  if (s.NS < MIN_SOURCES) return of_file(counted(s.NS, "source"), at_least(MIN_SOURCES));
  if (s.NS > MAXS) return of_file(counted(s.NS, "source"), at_most(MAXS));
  if (s.NP < min_points) return of_file(counted(s.NP, "counting point"), at_least(min_points));
  if (s.NP > MAXP) return of_file(counted(s.NP, "counting point"), at_most(MAXP));
  read_values(f, s.MASS, s.NS);
  for (int IS = 1; IS <= s.NS; ++IS)
    if (s.MASS(IS) <= 0.0f) return of_source(IS, "a mass that is zero or negative", "it must be positive");
  PointF UFOC;  // read and not used
  read_values(f, UFOC, s.NP);

  // Without a background file the background rates are zero.
  const PointRatesD SXMP = REP0_NO ? PointRatesD{} : background;
  RepetitionD X;
  for (int IS = 1; IS <= s.NS; ++IS) {
    read_free(f, {&s.T(IS), &s.NR(IS)});
    if (s.T(IS) <= 0.0f)
      return of_source(IS, "a counting time that is zero or negative", "it must be positive");
    if (s.T(IS) < MIN_COUNTING_TIME)
      return of_source(IS, "a counting time of " + shown_rate(s.T(IS)) + " s", MIN_COUNTING_TIME_TEXT);
    const int NRI = s.NR(IS);
    if (NRI < MIN_REPETITIONS) return of_source(IS, counted(NRI, "repetition"), at_least(MIN_REPETITIONS));
    if (NRI > MAXREP) return of_source(IS, counted(NRI, "repetition"), at_most(MAXREP));
    const double TIS = static_cast<double>(s.T(IS));
    const double MIS = static_cast<double>(s.MASS(IS));
    SourceCounts& counts = set.counts.emplace_back();
    counts.MASS = s.MASS(IS);
    counts.T = s.T(IS);
    counts.NR = NRI;

    for (int L = 1; L <= s.NP; ++L) {
      const std::vector<CountRecord>& reps = counts.record.emplace_back(read_point(f, NRI));
      point_rates(reps, TIS, MIS, SXMP, L, IS, X, s.COUNT, s.ERRC);
      RepetitionD gross;
      for (int I = 1; I <= NRI; ++I)
        for (int J = 1; J <= MAXCH; ++J) gross(J, I) = reps[static_cast<std::size_t>(I - 1)](J);
      set.diff_uncertainty(L, IS) = diff_uncertainty(X, gross, NRI, TIS, SXMP, L);
      set.diff_from_scatter(L, IS) = NRI > 1;
      for (const int J : DIVISOR_CHANNELS)
        if (s.COUNT(J, L, IS) == 0.0f)
          return of_point(IS, L,
                          std::string("a net rate of zero in channel ") +
                              CHANNEL_NAME[static_cast<std::size_t>(J)],
                          "it must not be zero");
    }
  }
  for (int IS = 1; IS <= s.NS; ++IS)
    check_triples(s, set.counts[static_cast<std::size_t>(IS - 1)], IS, set.point_warnings);
  return std::nullopt;
}

// The accepted set into the run state's arrays (the points and sources
// beyond NP and NS are left as they are).
void copy_set(const MeasurementSet& s, int& NS, SourceF& MASS, SourceF& T, int& NP, SourceI& NR,
              Rates& COUNT, Rates& ERRC) {
  NS = s.NS;
  NP = s.NP;
  for (int IS = 1; IS <= NS; ++IS) {
    MASS(IS) = s.MASS(IS);
    T(IS) = s.T(IS);
    NR(IS) = s.NR(IS);
    for (int L = 1; L <= NP; ++L)
      for (int J = 1; J <= MAXCH; ++J) {
        COUNT(J, L, IS) = s.COUNT(J, L, IS);
        ERRC(J, L, IS) = s.ERRC(J, L, IS);
      }
  }
}

// Asks for a file until one is opened and accepted by `read` (which returns
// why it refuses the file, if it does). After a file that cannot be opened
// or is refused, an answer source that asks again says why, then asks
// whether to stop: yes stops the run, any other answer asks for the file
// again. Any other answer source gets the refusal back.
template <class Read>
Refused ask_for_file(Io& io, AnswerSource& answers, Question q, Layout name_prompt,
                     Read read) {
  for (;;) {
    FileLines f = answers.file(io, q, name_prompt);
    // The open report is no measurement file: reading it would show the
    // report's own first lines, and they are not counts.
    FileIdentity id;
    if (identity_of(f.name(), id) &&
        std::find(io.outputs.begin(), io.outputs.end(), id) != io.outputs.end()) {
      MeasurementRefusal refusal{f.name(), 0, 0, "it is the report file of this run", ""};
      io.named_as_report.push_back(f.name());
      if (!answers.asks_again_after_refusal()) return refusal;
      write(io.con(), REFUSED, {f.name(), refusal.reason()});
    } else if (!f.ok()) {
      if (!answers.asks_again_after_refusal())
        return MeasurementRefusal{f.name(), 0, 0, "the file cannot be opened", ""};
      write(io.con(), NO_SUCH_FILE);
    } else if (Refused refusal = read(f)) {
      refusal->file = f.name();
      if (!answers.asks_again_after_refusal()) return refusal;
      write(io.con(), REFUSED, {f.name(), refusal->reason()});
    } else {
      return std::nullopt;
    }
    const char stop = answers.letter(io, Question::stop_after_refusal, 0, STOP_QUESTION, {});
    if (is_yes(std::string(1, stop))) throw StopRun{};
  }
}

}  // namespace

std::optional<MeasurementRefusal> DATAEXP(Io& io, AnswerSource& answers, int& NS, SourceF& MASS,
                                          SourceF& T, int& NP, SourceI& NR, Rates& COUNT,
                                          Rates& ERRC) {
  Channel& con = io.con();
  Channel& rep = io.rep();

  // Only the first character of the answer counts; "N"/"n" means no
  // background file, any other answer reads one.
  const std::string REP0(1, answers.letter(io, Question::background_wanted, 0,
                                           BACKGROUND_QUESTION, {}));
  const bool no_background = is_no(REP0);

  // The head record and the console line of a file are written once the
  // file is accepted, so that a refused file leaves no trace in the report.
  Background bg;
  if (!no_background) {
    const auto read = [&](FileLines& f) {
      bg = Background{};
      return read_background(f, bg);
    };
    if (Refused r = ask_for_file(io, answers, Question::background_file, BACKGROUND_NAME, read))
      return r;
    write(rep, HEAD_RECORD, {bg.head.DATE, bg.head.NOMFIC, bg.head.INFS});
    write(con, BACKGROUND_SHOWN, {bg.head.INFS});
  }

  SourceSet s;
  const auto read = [&](FileLines& f) {
    s = SourceSet{};
    return read_sources(f, bg.SXMP, no_background, MIN_POINTS, s);
  };
  if (Refused r = ask_for_file(io, answers, Question::source_file, SOURCE_NAME, read)) return r;
  write(rep, HEAD_RECORD, {s.head.DATE, s.head.NOMFIC, s.head.INFS});
  write(con, SOURCE_SHOWN, {s.head.INFS});

  copy_set(s.m, NS, MASS, T, NP, NR, COUNT, ERRC);
  return std::nullopt;
}

double background_rate(const BackgroundCounts& bg, int J, int L) {
  if (!bg.present || L > bg.NP) return 0.0;
  // NREPS*TMP formed for each term: the integer converted to a real, the
  // product of the two single-precision values formed in double.
  const double NT = static_cast<double>(single(bg.NREPS)) * static_cast<double>(bg.TMP);
  double SXMP = 0.0;
  for (const CountRecord& r : bg.record[static_cast<std::size_t>(L - 1)]) SXMP = SXMP + r(J) / NT;
  return SXMP;
}

MeasurementSet net_rates(const MeasurementCounts& m) { return net_rates(m.background, m.source, m.NP); }

MeasurementSet net_rates(const BackgroundCounts& background, const std::vector<SourceCounts>& sources, int NP) {
  MeasurementSet s;
  s.NS = static_cast<int>(sources.size());
  s.NP = NP;
  const PointRatesD SXMP = background_rates(background);
  RepetitionD X;
  for (int IS = 1; IS <= s.NS; ++IS) {
    const SourceCounts& c = sources[static_cast<std::size_t>(IS - 1)];
    s.MASS(IS) = c.MASS;
    s.T(IS) = c.T;
    s.NR(IS) = c.NR;
    for (int L = 1; L <= s.NP; ++L)
      point_rates(c.record[static_cast<std::size_t>(L - 1)], static_cast<double>(c.T),
                  static_cast<double>(c.MASS), SXMP, L, IS, X, s.COUNT, s.ERRC);
  }
  return s;
}

std::string MeasurementRefusal::reason() const {
  std::string where;
  if (source > 0) where = "source " + std::to_string(source);
  if (point > 0) where += ", point " + std::to_string(point);
  std::string text = where.empty() ? problem : where + " has " + problem;
  if (!limit.empty()) text += " (" + limit + ")";
  return text;
}

std::optional<MeasurementRefusal> read_measurement_files(const FileLines* background,
                                                         const FileLines& sources,
                                                         MeasurementSet& set,
                                                         MeasurementDetails* details,
                                                         int min_points) {
  // Read from copies, so that the files given are read again from their
  // start by the next reader.
  const auto opened = [](const FileLines& f) -> Refused {
    if (f.ok()) return std::nullopt;
    return MeasurementRefusal{f.name(), 0, 0, "the file cannot be opened", ""};
  };
  const auto named = [](const FileLines& f, Refused r) {
    if (r) r->file = f.name();
    return r;
  };
  const auto bg = std::make_unique<Background>();
  if (background) {
    FileLines f = *background;
    f.rewind();
    if (Refused r = opened(f)) return r;
    if (Refused r = named(f, read_background(f, *bg))) return r;
  }
  FileLines f = sources;
  f.rewind();
  if (Refused r = opened(f)) return r;
  const auto s = std::make_unique<SourceSet>();
  if (Refused r = named(f, read_sources(f, bg->SXMP, background == nullptr, min_points, *s))) return r;
  set = s->m;
  if (details) {
    // The fields without the blanks that pad them to their widths.
    const auto head = [&](const Head& h) {
      return MeasurementHead{without_trailing_blanks(h.NOMFIC), without_trailing_blanks(h.NUCL),
                             without_trailing_blanks(h.DATE), without_trailing_blanks(h.INFS)};
    };
    *details = MeasurementDetails{};
    details->source_head = head(s->head);
    details->background = background != nullptr;
    if (background) {
      details->background_head = head(bg->head);
      details->background_points = bg->counts.NP;
      details->background_repetitions = bg->counts.NREPS;
      details->background_time = bg->counts.TMP;
      details->background_rates = bg->SXMP;
    }
    details->diff_uncertainty = s->diff_uncertainty;
    details->diff_from_scatter = s->diff_from_scatter;
    details->point_warnings = std::move(s->point_warnings);
    details->counts.NP = s->m.NP;
    details->counts.corrections = corrections_of(s->head.INFS);
    if (background) bg->counts.corrections = corrections_of(bg->head.INFS);
    details->counts.background = std::move(bg->counts);
    details->counts.source = std::move(s->counts);
  }
  return std::nullopt;
}

std::optional<MeasurementRefusal> read_measurement_files(const std::string& background,
                                                         const std::string& sources,
                                                         MeasurementSet& set) {
  if (background.empty()) return read_measurement_files(nullptr, FileLines(sources), set);
  const FileLines bg(background);
  return read_measurement_files(&bg, FileLines(sources), set);
}

}  // namespace zeplix
