// Import of counter output: counter files (one per counting run) or a
// generic table of counts, listed by a manifest, turned into a source file
// and a background file in the program's own measurement layout.
//
// Every rate is live-time corrected: counts of a channel over that
// channel's live time. The layout has one counting time per source, so each
// record holds rate x a common time (the largest real time of the source's
// runs); counts / time then gives back the live-time corrected rate. With a
// reference time and a half-life, each source run's rates are also
// corrected for decay to the reference time, by the run's own factor. What
// the layout cannot hold of each run (its start, times, counts, settings and
// factor) goes to the run table beside the measurement file (run_table.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_bytes.hpp"
#include "import/run_table.hpp"

namespace zeplix::import {

// Anything that does not fit is an Error (support/error.hpp) whose message
// names the file, the line or key, and what was expected. Nothing has been
// written when it is thrown, but by a write that fails.

// The most counts that one channel of a counter registers in one run: a
// counter's dead time keeps its rate below about 1e6 1/s, and a run of
// 1e6 s (11.6 days) at that rate registers 1e12. Counts are whole numbers
// from 0 to this wherever they are read (counter files, tables, run
// tables): a count beyond it is a typing or a unit error, and no Poisson
// law of such a mean is ever drawn.
inline constexpr double MAX_REGISTERED_COUNTS = 1e12;
inline constexpr std::string_view MAX_REGISTERED_COUNTS_TEXT = "1e12";

// Channel order of every rate array: AB, BC, AC, T, D.
inline constexpr int CHANNELS = 5;
inline constexpr std::array<const char*, CHANNELS> CHANNEL_NAMES = {"AB", "BC", "AC", "T", "D"};

// A file that went into an import, with the SHA-256 of the bytes that were
// read from it.
struct FileDigest {
  std::string path;    // as opened
  std::string sha256;  // 64 lower-case hexadecimal digits
  // The device and inode of the file that was read (none for a file the
  // import writes), so that no later check has to look at it again.
  std::optional<InputFileId> id;
};

// One text file as read: its bytes and their digest, taken from the same
// bytes that are parsed.
struct InputText {
  std::string path;
  std::string bytes;
  std::string sha256;
  InputFileId id;  // the device and inode of the file read
};
// Reads `path` whole; throws an Error when it cannot be read.
InputText read_input(const std::string& path);


// ---- Counter files ---------------------------------------------------------

// A counter file: the free text of line 1, the start date and time of line
// 2, and every KEY,VALUE line with its line number. The file's bytes are
// kept whole and each key and value is a place in them, so that a file of
// some eighty keys is read with one table and no text copied.
struct CounterFile {
  std::string path;
  std::string text;        // line 1
  std::string start_date;  // line 2, before the comma (DD-MON-YY)
  std::string start_time;  // line 2, after the comma (HH:MM:SS)
  // A KEY,VALUE line: its value (without its blanks) and its line number.
  struct Entry {
    std::string_view value;
    int line = 0;
  };
  // The line of `key`, or none when the file does not give it. The value
  // lives as long as the file.
  std::optional<Entry> find(std::string_view key) const;

  // The bytes as read, and every key's and value's place in them, sorted
  // by key.
  std::string bytes;
  struct Place {
    std::uint32_t key_at = 0, key_size = 0, value_at = 0, value_size = 0;
    int line = 0;
  };
  std::vector<Place> places;
};

// Parses the text of a counter file; throws an Error for a line that is
// not KEY,VALUE, a key given twice, or a missing line 1 or 2.
CounterFile parse_counter_file(const std::string& path, std::string bytes);

// The start of the run as UTC seconds since 1970: line 2 read as DD-MON-YY
// (the years 2000 to 2099) or DD-MON-YYYY and HH:MM:SS on a clock that runs
// `clock_offset_minutes` ahead of UTC; nullopt when line 2 is not of that
// form.
std::optional<double> counter_start(const CounterFile& f, int clock_offset_minutes);

// The live-time corrected rates of one counting run for one coincidence
// window (1 or 2) and one dead-time setting (1 or 2).
struct CounterRates {
  std::array<double, CHANNELS> rate{};  // cps; D = AB + BC + AC - 2 T
  std::array<double, 4> live{};         // s, of AB, BC, AC, T
  std::array<double, 4> counts{};       // registered counts of AB, BC, AC, T
  double real_time = 0;                 // s
  double window_ns = 0;                 // width of the chosen window
  std::optional<double> dead_time_ns;   // the chosen extending dead time, when given
  // The rate of every pulse of each tube A, B, C at the chosen dead time,
  // Counts_EXT{d}_X / Live_X{d} (cps), when the file gives them.
  std::optional<std::array<double, 3>> singles;
  std::optional<std::array<double, 3>> singles_counts;  // Counts_EXT{d}_X, with the singles
  // The coincidence rates AB, BC, AC, T of the other window at the same
  // dead time, and its width, when the file gives them (the two-window
  // estimate of the accidental coincidences).
  std::optional<std::array<double, 4>> other_window_rate;
  double other_window_ns = 0;
};

// Counts, live times and real time of the chosen setting, checked: every
// needed key present, counts whole and not negative, live times above zero
// and not above the real time, and every rate of the rate block (of either
// setting) equal to counts / live time within its printed digits.
CounterRates counter_rates(const CounterFile& f, int window, int dead_time);

// ---- Accidental coincidences (counter_file_accidentals.cpp) -------------------

// The accidental coincidences of one run, cps, in the coincidence channels
// AB, BC, AC and T.
using AccidentalRates = std::array<double, 4>;

// The accidental coincidences in the registered rates m (AB, BC, AC, T,
// cps per live time) of a counter with resolving time w (s, the
// coincidence window), from the rates of every pulse of each tube r (A,
// B, C). A coincidence is every pulse that arrives within w after the
// first pulse of an event, and it registers the tubes of all of them, so
// to first order in w:
//   acc(AB) = w [(rA - AB) rB + (rB - AB) rA + a_C AB],
//   acc(T)  = w [a_A BC + a_B AC + a_C AB + (AB - T) rC + (BC - T) rA + (AC - T) rB],
// with a_X = rX - (the two doubles of X) + T the pulses of X in no
// coincidence, and the true rates in the brackets; likewise BC and AC. A
// pulse of A joins an event of B that A was not part of (or the reverse),
// and a pulse of C alone joins a true AB event; a pulse already of the
// event's pair adds nothing. The naive 2 w rA rB counts the correlated
// pulses too, and overstates them by AB (rA + rB) w. The true rates are
// found by fixed-point iteration from the registered ones (its error is of
// order (w r)^2, far below counting).
AccidentalRates accidental_rates(const std::array<double, 4>& m, const std::array<double, 3>& r, double w);

// The two-window estimate: the accidentals grow in proportion to the
// window, so at window w1 they are (m2 - m1) w1 / (w2 - w1), m1 and m2 the
// registered rates at the two windows (w2 != w1).
AccidentalRates two_window_accidentals(const std::array<double, 4>& m1, double w1, const std::array<double, 4>& m2,
                                       double w2);

// The standard uncertainty of a run's accidental coincidences relative to
// their value, in three independent parts:
// - counting: the Poisson statistics of the singles counts n (A, B, C)
//   through the formula above, for the channel where it is largest among
//   those whose accidentals are at least 1e-3 of the largest;
// - window: that of the resolving time, u_w / w (acc is proportional to w);
// - model: the terms of second order that the formula leaves out (two
//   further pulses in one window, the chance of none), taken as large as
//   w (rA + rB + rC), the chance of one more pulse in a window.
// `combined` is their root sum of squares.
struct AccidentalsUncertainty {
  double counting = 0, window = 0, model = 0, combined = 0;
};
AccidentalsUncertainty accidentals_uncertainty(const std::array<double, 4>& m, const std::array<double, 3>& r,
                                               const std::array<double, 3>& n, double w, double u_w);

// ---- One counting run, whatever the input -----------------------------------

enum class Role { Source, Background };

struct CountingRun {
  Role role = Role::Source;
  int source = 0;  // 0 for the background
  int point = 0;
  int repetition = 0;
  std::array<double, CHANNELS> rate{};  // live-time corrected, cps
  double real_time = 0;                 // s; the common time is the largest
  std::string origin;                   // "file" or "file, line n", for messages
  std::string date;                     // start date when the input gives one
  std::optional<double> window_ns;      // counter files only
  std::optional<std::string> input;     // the counter file's path
  std::string sha256;                   // and its digest
  InputFileId input_id;                 // and the file's identity as read
  // What the run table keeps of the run.
  std::optional<double> start;          // UTC s since 1970, when the input gives it
  std::array<std::optional<double>, 4> live;            // s, of AB, BC, AC, T, when given
  std::array<std::optional<double>, CHANNELS> counts;   // registered, when given
  std::optional<int> window, dead_time;                 // the settings chosen (counter files)
  std::optional<double> dead_time_ns;
  std::string text;                     // line 1 of a counter file
  double decay_factor = 1.0;            // applied to `rate` (1: not corrected)
  // The run's singles (cps of tubes A, B, C) and its registered
  // coincidence rates before any correction, when the input gives
  // singles; the accidentals subtracted from `rate` (when they were) and
  // the two-window estimate (counter files that give both windows).
  std::optional<std::array<double, 3>> singles;
  // The counts behind the singles (a counter file's), for their statistics.
  std::optional<std::array<double, 3>> singles_counts;
  std::array<double, 4> registered{};
  std::optional<AccidentalRates> accidentals;
  // The relative standard uncertainty of `accidentals` (combined).
  std::optional<double> accidentals_u;
  std::optional<AccidentalRates> two_window;
};

// Rows of the generic table (one per repetition); throws an Error. A
// start_time without an offset is on a clock `clock_offset_minutes` ahead of
// UTC.
std::vector<CountingRun> parse_generic_table(const std::string& path, const std::string& bytes,
                                             int clock_offset_minutes = 0);

// ---- Manifest -------------------------------------------------------------------

struct ManifestRun {
  std::string file;  // as written in the manifest
  std::string path;  // resolved against the manifest's directory
  Role role = Role::Source;
  int source = 0, point = 0, repetition = 0;
  int line = 0;
};

struct Manifest {
  std::string path;
  std::string sha256;
  std::optional<InputFileId> id;                // of the file read, when read from one
  std::string nuclide;                          // NUCL, at most 9 characters
  std::optional<std::string> date;              // DATE, at most 12 characters
  std::string description;                      // of the source file
  std::string background_description = "Background";
  std::vector<double> masses_mg;
  std::optional<std::vector<double>> point_values;
  int window = 0, dead_time = 0;                // 1 or 2, counter files only
  // Subtraction of the accidental coincidences from the singles
  // (accidentals = "singles") or none ("none"); by default, when every run
  // gives singles. A generic table gives its resolving time.
  enum class Accidentals { by_default, singles, none };
  Accidentals accidentals = Accidentals::by_default;
  std::optional<double> resolving_time_ns;      // generic table only
  // The standard uncertainty of the resolving time, ns, when the manifest
  // states it (else DEFAULT_RESOLVING_TIME_UNCERTAINTY of the window).
  std::optional<double> resolving_time_uncertainty_ns;
  int resolving_time_uncertainty_line = 0;
  int accidentals_line = 0;
  std::vector<ManifestRun> runs;                // counter files ...
  std::optional<std::string> table;             // ... or one generic table (resolved path)
  // Decay correction of the source runs to reference_time (UTC s since
  // 1970), when the manifest gives it with the half-life.
  struct Decay {
    double reference_time = 0;
    double half_life = 0, half_life_uncertainty = 0;  // s
  };
  std::optional<Decay> decay;
  int clock_offset_minutes = 0;                 // the counter's clock ahead of UTC
  int description_line = 0;                     // where description is, for messages
};

// Parses a TOML manifest; throws an Error naming the line and the key.
Manifest parse_manifest(const std::string& path, const std::string& bytes);

// ---- The measurement -----------------------------------------------------------

// A measurement in the program's layout: what the source file or the
// background file holds, with the inputs that it was made from.
struct MeasurementFile {
  std::string NOMFIC;  // the file's own name (line 1)
  std::string NUCL;    // 9 characters
  std::string DATE;    // at most 12 characters
  std::string INFS;    // at most 80 characters
  std::vector<double> masses_mg;  // NS masses (the background file repeats the source's)
  std::vector<double> point_values;  // NP values of line 6
  struct Source {
    float T = 0;  // common counting time as it will be read back, s
    int NR = 0;
    // Records in reading order (point, then repetition): rate x T.
    std::vector<std::array<double, CHANNELS>> records;
  };
  std::vector<Source> sources;   // one for the background file
  std::vector<FileDigest> inputs;  // the manifest, the table or the counter files
};

// The lines of a measurement file, written with the record engine.
std::vector<std::string> measurement_lines(const MeasurementFile& m);

// A counting time as the program will read it back from its field: the
// single-precision value of its printed digits.
float time_as_read_back(double seconds);

// The note that the description line of an imported file ends with, and
// the room that it leaves for the manifest's description.
inline constexpr std::size_t DESCRIPTION_WIDTH = 80;
inline constexpr std::string_view RATE_NOTE = " (live-time corrected rate x T)";
inline constexpr std::size_t DESCRIPTION_ROOM = DESCRIPTION_WIDTH - RATE_NOTE.size();
// The note of a decay-corrected source file: " (rate x T, decay-corrected to
// 2026-12-22T08:00:00Z)", the record of the correction that every later step
// reads (support/corrections.hpp).
std::string decay_note(double reference_time);

// The report prints a source's counting time in a field of 5 characters
// (F5.0): the largest time that it shows, in s.
inline constexpr double REPORT_TIME_LIMIT = 9999.0;
bool fits_report_time_field(double seconds);

// Reads the lines of a source file and of its background file (null: no
// background file), named as they will be written, the way the analysis
// will read them; returns why it would refuse them (the file and the
// reason), or nothing. The measurement reader sits beside the import, not
// below it, so the command that runs an import hands it in.
using ReadBack = std::function<std::optional<std::string>(
    const std::string& sources_name, const std::vector<std::string>& sources, const std::string& background_name,
    const std::vector<std::string>* background)>;

struct ImportOptions {
  std::string sources_out = "SOURCES.DAT";
  std::string background_out = "BACKGR.DAT";
  bool overwrite = false;
  // When given, a measurement that it refuses is refused by the import: an
  // import never reports success for files that the analysis cannot use.
  ReadBack read_back;
};

struct ImportResult {
  int NS = 0, NP = 0;
  std::vector<int> NR;                   // per source
  int background_reps = 0;               // 0: no background runs, no file written
  MeasurementFile sources;
  std::optional<MeasurementFile> background;
  std::vector<std::string> written;      // paths, in the order written
  bool from_table = false;               // a generic table rather than counter files
  // The runs of each file, in the order of its records.
  RunTable source_runs;
  std::optional<RunTable> background_runs;
  // What is accepted but should be known: a counting time that the report
  // cannot print, say.
  std::vector<std::string> warnings;
  // The accidental coincidences: subtracted or not, and what they were
  // relative to the registered rates summed over the runs (AB, BC, AC, T),
  // from the singles and by the two-window estimate (when every run gives
  // both windows).
  bool accidentals_subtracted = false;
  std::optional<AccidentalRates> accidental_share, two_window_share;
};

// Builds both measurements from the manifest without writing anything.
ImportResult build_import(const Manifest& manifest, const ImportOptions& options);

// A file that the import writes: its path and its lines.
struct ImportOutput {
  std::string path;
  std::vector<std::string> lines;
  std::string option;     // what names it: "--sources", "--sources (its run table)", ...
};

// Lines as the text of a file: each ended by a line feed.
std::string text_of_lines(const std::vector<std::string>& lines);

// What an import would write, built and checked (no output is an input
// or another output; an existing output needs --overwrite) without
// writing anything.
struct ImportPlan {
  ImportResult result;
  std::vector<ImportOutput> outputs;  // in the order they are written
};
ImportPlan plan_import(const std::string& manifest_path, const ImportOptions& options);

// Reads the manifest and its inputs, builds both measurements and writes
// them (each with a "<file>.sha256" list of its inputs) only when all of it
// is accepted and no output would overwrite a file (unless allowed).
ImportResult import_measurement(const std::string& manifest_path, const ImportOptions& options);

}  // namespace zeplix::import
