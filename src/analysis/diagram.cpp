// DESSIN: the per-point tables of one source at one kB (report only) and the
// character diagram of the point activities against the measured TDCR, with
// the mean activity and its standard deviation in the last cell of each row
// (console always, report when NOPRINT = 1).
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "analysis/analysis.hpp"
#include "types/precision.hpp"

namespace zeplix {

namespace {

// The label of point IP, fixed for the life of the program; the letter Q is
// not used.
constexpr std::array<char, MAXP> PKT = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                        'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K',
                                        'L', 'M', 'N', 'O', 'P', 'R', 'S', 'T', 'U', 'V'};

constexpr int NCELL = 62;  // cells 1..61 the TDCR axis, cell 62 the mean activity
constexpr int NROW = 21;

using Row = Vec<char, NCELL>;

char label(int IP) { return PKT[static_cast<std::size_t>(IP - 1)]; }

// The values of one diagram row: the band's lower edge, then the 62 cells
// as one-character texts for 62A1.
template <std::size_t... I>
std::array<Value, NCELL + 1> row_values(float AL, const Row& RYS, std::index_sequence<I...>) {
  return {Value(AL), Value(RYS(static_cast<int>(I) + 1))...};
}

// Column of a point at TDCR X: 61 - trunc((MAXX - X) / DELX), the quotient in
// double. A point at MAXX falls in column 61, one DELX lower is one column to
// the left. The quotient is clamped to [0, 60] before it is truncated, which
// keeps the column in 1..61: when every TDCR is 1 or more DELX is 0 and the
// quotient is -inf or NaN, and a TDCR above 1 would reach cell 62 or beyond
// the row. A NaN quotient (no column at all) goes to column 61. Clamping
// first also keeps a NaN or infinite value out of the conversion to int.
int column(float MAXX, float DELX, float X) {
  double q = (static_cast<double>(MAXX) - static_cast<double>(X)) / static_cast<double>(DELX);
  if (std::isnan(q) || q < 0.0) q = 0.0;
  if (q > 60.0) q = 60.0;
  return 61 - static_cast<int>(std::trunc(q));
}

}  // namespace

void DESSIN(Channel& con, Channel& rep, int IPRINT, int NOPRINT, int NP, const SourceData& src,
            const PassResult& pass) {
  const int IS = src.IS;
  const PointD& TDCR = src.TDCR;
  const PointRates& SCOUNT = src.SCOUNT;
  const PointD& A = pass.A;
  const PointD& ERR = pass.ERRK;  // the uncertainty of each point activity
  const PointD &ETA1 = pass.ETA1M, &ETA2 = pass.ETA2M, &ETA3 = pass.ETA3M;
  const PointD& DIFF = pass.DIFF;
  const PointD &EFFAB = pass.EFFAB, &EFFBC = pass.EFFBC, &EFFAC = pass.EFFAC;
  const PointD &EFFT = pass.EFFT, &EFFD = pass.EFFD;
  const PointF& PHEL = pass.PHEL;
  const double XKB = pass.XKB, ACT = pass.ACT, SIGMA = pass.SIGMA;
  const bool report = NOPRINT == 1;

  // kB heading.
  if (IPRINT != 3 || report) {
    write(rep, R"~(/, " *  kB=", F8.5, " cm/MeV")~", {XKB});
  }

  // The three tables of per-point values.
  if (IPRINT != 2 && report) {
    write(rep, R"~(12X, "A    SIGMA   ETA0         T   effT", "         D   effD   TDCR  TDCRt")~");
    for (int IP = 1; IP <= NP; ++IP) {
      const double ETA0 = (ETA1(IP) + ETA2(IP)) + ETA3(IP);
      const double TDCRT = EFFT(IP) / EFFD(IP);
      write(rep, R"~(1X, A1, F11.5, F9.5, F7.4, 2(F10.3, F7.4), 2F7.5)~",
            {label(IP), A(IP), ERR(IP), ETA0, SCOUNT(4, IP), EFFT(IP), SCOUNT(5, IP), EFFD(IP),
             TDCR(IP), TDCRT});
    }

    write(rep, R"~(/, 6X, "PHEL    DIFF   DIFFt        AB", "        BC        AC   ETA1   ETA2   ETA3")~");
    for (int IP = 1; IP <= NP; ++IP) {
      // Theoretical counterpart of DIFF: (AB + BC + AC) / (2 T + D) - 1.
      const double DIFFT =
          ((EFFAB(IP) + EFFBC(IP)) + EFFAC(IP)) / (2.0 * EFFT(IP) + EFFD(IP)) - 1.0;
      write(rep, R"~(1X, A1, F8.3, 2F8.6, 3F10.3, 3F7.4)~",
            {label(IP), PHEL(IP), DIFF(IP), DIFFT, SCOUNT(1, IP), SCOUNT(2, IP), SCOUNT(3, IP),
             ETA1(IP), ETA2(IP), ETA3(IP)});
    }

    write(rep, R"~(/, 4X, "EFFAB  EFFBC  EFFAC", 6X, "TAB   TABt", "      TBC   TBCt      TAC   TACt")~");
    for (int IP = 1; IP <= NP; ++IP) {
      // Measured and theoretical T/AB, T/BC, T/AC, stored in single precision.
      const double T = static_cast<double>(SCOUNT(4, IP));
      const float TAB = single(T / static_cast<double>(SCOUNT(1, IP)));
      const float TBC = single(T / static_cast<double>(SCOUNT(2, IP)));
      const float TAC = single(T / static_cast<double>(SCOUNT(3, IP)));
      const float TABT = single(EFFT(IP) / EFFAB(IP));
      const float TBCT = single(EFFT(IP) / EFFBC(IP));
      const float TACT = single(EFFT(IP) / EFFAC(IP));
      write(rep, R"~(1X, A1, 3F7.4, 3(2X, 2F7.5))~",
            {label(IP), EFFAB(IP), EFFBC(IP), EFFAC(IP), TAB, TABT, TBC, TBCT, TAC, TACT});
    }
  }

  // Diagram scale, single precision. The activity range covers the mean
  // activity and every point with its error bar; the TDCR range runs from the
  // smallest TDCR (or 1.0) up to 1.0.
  float MAXY = single(ACT + SIGMA);
  float MINY = single(ACT - SIGMA);
  float MINX = 1.0f;
  const float MAXX = 1.0f;
  for (int I = 1; I <= NP; ++I) {
    const double Y = static_cast<double>(single(A(I)));
    const double ERY = static_cast<double>(single(ERR(I)));
    const float X = single(TDCR(I));
    if (Y + ERY > static_cast<double>(MAXY)) MAXY = single(Y + ERY);
    if (Y - ERY < static_cast<double>(MINY)) MINY = single(Y - ERY);
    if (X < MINX) MINX = X;
  }
  const float DELY = single((static_cast<double>(MAXY) - static_cast<double>(MINY)) / 20.0);
  const float DELX = single((static_cast<double>(MAXX) - static_cast<double>(MINX)) / 60.0);

  // Diagram headings.
  if (report) {
    write(rep, R"~(/, 1X, "A [kBq/g]", 26X, "ACT =", F11.5, " +-", F8.5, " kBq/g")~", {ACT, SIGMA});
  }
  write(con, R"~(/, 1X, "A [kBq/g]", 20X, "SOURCE No. =", I2, 10X, "  kB= ", F7.5, " cm/MeV", /)~",
        {IS, XKB});

  // Rows from the top. Each row's band is [AL, AH]; the edges are formed by
  // repeated subtraction in single precision, so they carry its rounding.
  float AL = MAXY;
  for (int L = 1; L <= NROW; ++L) {
    Row RYS;
    for (int i = 1; i <= NCELL; ++i) RYS(i) = ' ';
    const float AH = AL;
    AL = AL - DELY;  // float arithmetic
    const double AHD = static_cast<double>(AH);
    const double ALD = static_cast<double>(AL);

    for (int I = 1; I <= NP; ++I) {
      const double Y = static_cast<double>(single(A(I)));
      const double ERY = static_cast<double>(single(ERR(I)));
      const float X = single(TDCR(I));
      const int M = column(MAXX, DELX, X);
      // An error bar never replaces a label or another bar.
      if (Y + ERY >= ALD && Y - ERY <= AHD && RYS(M) == ' ') RYS(M) = '!';
      // A label replaces whatever the cell held, so the later point wins; a
      // value on the edge between two bands is labelled in both rows.
      if (ALD <= Y && Y <= AHD) RYS(M) = label(I);
    }

    // Mean activity in cell 62: a bar wherever ACT +- SIGMA reaches the band,
    // the star in the one band [AL, AH) that holds ACT.
    if (ACT + SIGMA >= ALD && ACT - SIGMA <= AHD) RYS(NCELL) = '!';
    if (ALD <= ACT && ACT < AHD) RYS(NCELL) = '*';

    const auto values = row_values(AL, RYS, std::make_index_sequence<NCELL>{});
    const std::span<const Value> cells = std::span<const Value>(values).subspan(1);
    if ((L - 1) % 5 == 0) {
      if (report) write(rep, R"~(1X, F9.4, "-", 62A1)~", values);
      write(con, R"~(1X, F7.2, "-", 62A1)~", values);
    } else {
      if (report) write(rep, R"~(10X, "!", 62A1)~", cells);
      write(con, R"~(8X, "!", 62A1)~", cells);
    }
  }

  // TDCR axis: a tick every 15 cells, labelled with the upper edge of the
  // TDCR range of the tick's cell.
  const float ODL = single(15.0 * static_cast<double>(DELX));
  Vec<float, 5> MINXA;
  for (int I = 1; I <= 5; ++I) {
    MINXA(I) = single(static_cast<double>(I - 1) * static_cast<double>(ODL) +
                                  static_cast<double>(MINX));
  }
  if (report) {
    write(rep, R"~(11X, "!", 4(14("-"), "!"), /, 6X, 4(F7.3, 8X), F7.1, /, 69X, "TDCR")~",
          {MINXA(1), MINXA(2), MINXA(3), MINXA(4), MINXA(5)});
    write(rep, R"~(" Distance between ", "succeeding lines =", F7.4, " ,  columns =", F6.4)~",
          {DELY, DELX});
  }
  write(con, R"~(9X, "!", 4(14("-"), "!"), /, 5X, 4(F7.3, 8X), F7.3, 1X, "TDCR")~",
        {MINXA(1), MINXA(2), MINXA(3), MINXA(4), MINXA(5)});
}

}  // namespace zeplix
