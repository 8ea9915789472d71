// PARAM: the radionuclide and the scintillator chosen from the library file,
// the fixed run parameters, the trial kB values and the printing option.
#include <string>

#include "input/dialog.hpp"
#include "input/input.hpp"
#include "input/dialog_end.hpp"
#include "input/fixed_parameters.hpp"
#include "input/library_entries.hpp"
#include "input/reads.hpp"

namespace zeplix {

namespace {

// Console records.
constexpr std::string_view NUCLIDE_HEADING =
    R"~(/, 1X, "==>  Select the radionuclide for calculation", " (by "Y")", /)~";
constexpr std::string_view NUCLIDE_LINE = R"~(10X, I2, ")", A10, "  ", \)~";
constexpr std::string_view NUCLIDE_STOP =
    R"~(/, 1X, "==>  Do you want to STOP the program ? ", "(Y/N) ", \)~";
constexpr std::string_view SCINTILLATOR_HEADING =
    R"~(/, 1X, "==>  Select the scintillator (by "Y"):", /)~";
constexpr std::string_view SCINTILLATOR_LINE = R"~(1X, I2, ")", A70, \)~";
constexpr std::string_view SCINTILLATOR_STOP =
    R"~(/, 1X, "==>  Do you want to STOP the program ? (Y/N)", \)~";
constexpr std::string_view KB_LIST =
    R"~(/, " Following values of the kB parameter are chosen", " for interpolation:", /, 1X, 5F8.4, /, 1X, "==>  Do you accept ", "above values ? (Y/N) ", \)~";
constexpr std::string_view KB_NEW = R"~(1X, "==>  A new value of kB(", I1, ") = ", \)~";
constexpr std::string_view PRINT_MENU =
    R"~(/, " ==>  Select the printing option:", /, 6X, "- tables and diagrams for all kB values            (1) ", /, 6X, "- diagrams but not tables for all kB values        (2) ", /, 6X, "- table and diagram only for interpolated kB value (3) ", \)~";

// Report records.
constexpr std::string_view NAME_BOX =
    R"~(/, 1X, 14("*"), /, 1X, "*", 12X, "*", /, 1X, "*", A12, "*", /, 1X, "*", 12X, "*", /, 1X, 14("*"), /)~";
constexpr std::string_view SCINTILLATOR_CHOSEN = R"~(" Scintillator: ", A70)~";
constexpr std::string_view DEL_LINE =
    R"~(1X, "DEL = ", F9.8, "  - the admissible ", "difference between calculated and", /, 20X, "experimental TDCR value")~";
constexpr std::string_view NCAN_LINE =
    R"~(1X, "NCAN = ", I4, 6X, "- the number of ", "intervals in beta spectrum")~";
constexpr std::string_view EFFICIENCY_LEGEND =
    R"~(/, " kB     - ionization quenching kB ", "parameter [cm/MeV]", /, " TDCR   - given (experimental) ", "TDCR parameter", /, " ETA0   - figure of merit [photo", "electrons/keV]", /, " PHEL   - number of photoelectrons ", "in total in the detector", /, " effAB, effBC, effAC, ef", "fT, effD - counting efficiencies of counting channels", /)~";
constexpr std::string_view POINT_LEGEND =
    R"~(/, 4X, "A      - counting point activity", " [kBq/g]", /, 4X, "SIGMA  - counting point activity ", "uncertainty (standard deviation)", /, 4X, "ETA0   - figure of merit [photoelectrons/keV]", /, 4X, "PHEL   - number of photoelectrons in the detector", /, 4X, "DIFF   - test of mutual relation of the counting channels", /, 4X, "TDCR   - experimental TDCR parameter", /, 4X, "AB, ", "BC, CA, T, D - mean counting rate in a given counting ", "channel", /, 23X, "per source mass [cps/mg]", /, 4X, "effAB, ", "effBC, effAC, effT, effD - counting efficiencies of", /, 38X, "counting channels")~";

constexpr int NUCL_WIDTH = 9;  // radionuclide name read
constexpr int DAN_WIDTH = 70;  // scintillator description read

bool is_yes(const std::string& answer) { return answer[0] == 'Y' || answer[0] == 'y'; }
bool is_no(const std::string& answer) { return answer[0] == 'N' || answer[0] == 'n'; }

}  // namespace

void PARAM(Io& io, AnswerSource& answers, const std::string& LIBRARY, int IEFF, int& IPRINT,
           float& NA, float& NM, int& ISIGNE, float& EMAX, int& IFORBN, float& R, float& H,
           float& RO, float& ZA, float& EJ, double& DEL, int& NCAN, SlotD& KB, int& NKB) {
  Channel& con = io.con();
  Channel& rep = io.rep();

  FileLines lib = answers.library(LIBRARY);
  if (!lib.ok()) throw LibraryMissing{};

  // The first character of an answer, as a text of one character.
  const auto answer = [&](Question q, int index, Layout layout,
                          std::initializer_list<Value> values) {
    return std::string(1, answers.letter(io, q, index, layout, values));
  };

  bool nuclide_chosen = false;
  bool scintillator_chosen = false;

  // Reads JB and the radionuclide entries; lists the entries on the console
  // until one is chosen, and only reads the rest.
  const auto radionuclide_list = [&] {
    int JB = 0;
    read_free(lib, {&JB});
    for (int I = 1; I <= JB; ++I) {  // a negative JB is an empty list
      const std::string NUCL = read_name(lib, NUCL_WIDTH);
      float A = 0, Z = 0, EMA = 0;
      int INTER = 0;
      read_free(lib, {&A, &Z, &INTER, &EMA});
      if (nuclide_chosen) continue;
      if (!is_yes(answer(Question::nuclide, I, NUCLIDE_LINE, {I, NUCL}))) continue;
      nuclide_chosen = true;
      write(rep, NAME_BOX, {NUCL});
      NM = A;
      NA = Z;
      const EmissionClass emission = emission_class(INTER);
      ISIGNE = emission.ISIGNE;
      IFORBN = emission.IFORBN;
      EMAX = EMA;
    }
  };

  // Radionuclide selection; the list is offered again until an entry is
  // chosen or the user stops.
  for (;;) {
    write(con, NUCLIDE_HEADING);
    radionuclide_list();
    if (nuclide_chosen) break;
    if (is_yes(answer(Question::nuclide_stop, 0, NUCLIDE_STOP, {}))) throw StopRun{};
    lib.rewind();
  }

  // Scintillator selection. After a "no" to its STOP question the file is
  // read again from the start: the radionuclide entries pass without any
  // dialog (one is chosen already) and the scintillator list follows.
  for (;;) {
    read_free(lib, {});  // the line after the last radionuclide entry
    int JS = 0;
    read_free(lib, {&JS});
    write(con, SCINTILLATOR_HEADING);
    for (int I = 1; I <= JS; ++I) {  // a negative JS is an empty list
      const std::string DAN = read_name(lib, DAN_WIDTH);
      float RX = 0, HX = 0, ROX = 0, ZAX = 0, EJX = 0;
      read_free(lib, {&RX, &HX, &ROX, &ZAX, &EJX});
      if (scintillator_chosen) continue;
      if (!is_yes(answer(Question::scintillator, I, SCINTILLATOR_LINE, {I, DAN}))) continue;
      scintillator_chosen = true;
      write(rep, SCINTILLATOR_CHOSEN, {DAN});
      R = RX;
      H = HX;
      RO = ROX;
      ZA = ZAX;
      EJ = EJX;
    }
    if (scintillator_chosen) break;
    if (is_yes(answer(Question::scintillator_stop, 0, SCINTILLATOR_STOP, {}))) throw StopRun{};
    lib.rewind();
    radionuclide_list();
  }
  // Nothing more is read from the library; it is closed when `lib` goes.

  // Fixed parameters.
  DEL = FIXED_DEL;
  write(rep, DEL_LINE, {DEL});
  NCAN = FIXED_NCAN;
  write(rep, NCAN_LINE, {NCAN});

  // Trial kB values, cm/MeV: accepted as shown or all five typed again.
  NKB = TRIAL_NKB;
  for (int K = 1; K <= 5; ++K) KB(K) = TRIAL_KB[static_cast<std::size_t>(K - 1)];
  while (is_no(answer(Question::kb_accepted, 0, KB_LIST, {KB(1), KB(2), KB(3), KB(4), KB(5)}))) {
    for (int K1 = 1; K1 <= 5; ++K1)
      answers.numbers(io, Question::kb_value, K1, KB_NEW, {K1}, {&KB(K1)});
  }

  // Legend and printing option.
  if (IEFF == 2) {
    write(rep, EFFICIENCY_LEGEND);
  } else {
    answers.numbers(io, Question::print_option, 0, PRINT_MENU, {}, {&IPRINT});
    if (IPRINT != 2) write(rep, POINT_LEGEND);
  }
}

}  // namespace zeplix
