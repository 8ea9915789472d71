// Point tables and the character diagram: whole records of a realistic pass,
// the placement rules of the cells, what goes to which channel, and values
// that leave the scale undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "records/channel.hpp"
#include "record_lines.hpp"

namespace zeplix {
namespace {

// Index of the report's diagram heading (the row after it is row 1).
std::size_t heading_index(const std::vector<std::string>& rep) {
  for (std::size_t i = 0; i < rep.size(); ++i) {
    if (rep[i].rfind(" A [kBq/g]", 0) == 0) return i;
  }
  ADD_FAILURE() << "no diagram heading";
  return 0;
}

struct Pass {
  int IPRINT = 1, NOPRINT = 1, IS = 1, NP = 0;
  PointD A, ERR, TDCR, ETA1, ETA2, ETA3;
  PointRates SCOUNT;
  PointD DIFF, EFFAB, EFFBC, EFFAC, EFFT, EFFD;
  PointF PHEL;
  double XKB = 0.012, ACT = 0.0, SIGMA = 0.0;
  RecordBuffer con, rep;

  // A point with plausible rates and efficiencies; only A, ERR and TDCR
  // matter to the diagram.
  void point(double a, double err, double tdcr) {
    const int ip = ++NP;
    A(ip) = a;
    ERR(ip) = err;
    TDCR(ip) = tdcr;
    ETA1(ip) = ETA2(ip) = ETA3(ip) = 0.5;
    for (int j = 1; j <= 3; ++j) SCOUNT(j, ip) = 30.0f;
    SCOUNT(4, ip) = 22.0f;
    SCOUNT(5, ip) = 40.0f;
    EFFAB(ip) = EFFBC(ip) = EFFAC(ip) = 0.6;
    EFFT(ip) = 0.45;
    EFFD(ip) = 0.85;
    PHEL(ip) = 5.0f;
  }

  void run() {
    SourceData src;
    src.IS = IS;
    src.TDCR = TDCR;
    src.SCOUNT = SCOUNT;
    PassResult pass;
    pass.A = A;
    pass.ERRK = ERR;
    pass.ETA1M = ETA1;
    pass.ETA2M = ETA2;
    pass.ETA3M = ETA3;
    pass.DIFF = DIFF;
    pass.EFFAB = EFFAB;
    pass.EFFBC = EFFBC;
    pass.EFFAC = EFFAC;
    pass.EFFT = EFFT;
    pass.EFFD = EFFD;
    pass.PHEL = PHEL;
    pass.XKB = XKB;
    pass.ACT = ACT;
    pass.SIGMA = SIGMA;
    DESSIN(con, rep, IPRINT, NOPRINT, NP, src, pass);
  }

  // The 62 cells of console row L (1..21): after the empty record, the
  // heading and the empty record that ends it; cells at positions 10..71.
  std::string cells(int L) const {
    const std::string r = records(con).at(static_cast<std::size_t>(2 + L));
    return r.substr(9, 62);
  }
  // Column of cell `c` in the rows top to bottom, one character per row.
  std::string column(int c) const {
    std::string s;
    for (int L = 1; L <= 21; ++L) s += cells(L)[static_cast<std::size_t>(c - 1)];
    return s;
  }
  // The cell (1..62) of the first row that shows `label`, 0 if none.
  int column_of(char label) const {
    for (int L = 1; L <= 21; ++L) {
      const auto p = cells(L).find(label);
      if (p != std::string::npos) return static_cast<int>(p) + 1;
    }
    return 0;
  }
};

// Four points of one source at kB = 0.012, with the efficiencies and rates
// of three slightly different tubes.
Pass golden_pass() {
  Pass p;
  p.IS = 2;
  p.NP = 4;
  p.XKB = 0.012;
  p.ACT = 50.12645;
  p.SIGMA = 0.2623;
  const double A[] = {50.4061, 49.7988, 50.0512, 50.2497};
  const double ERR[] = {0.3012, 0.2498, 0.2805, 0.2203};
  const double TDCR[] = {0.44738, 0.49332, 0.53981, 0.59320};
  const double ETA1[] = {0.4123, 0.5234, 0.6345, 0.7456};
  const double ETA2[] = {0.3987, 0.5098, 0.6209, 0.7310};
  const double ETA3[] = {0.4051, 0.5162, 0.6273, 0.7384};
  const float SC[4][5] = {{25.301f, 25.402f, 25.160f, 17.915f, 40.044f},
                          {27.638f, 27.755f, 27.525f, 20.590f, 41.738f},
                          {30.336f, 30.447f, 30.259f, 23.631f, 43.776f},
                          {33.291f, 33.380f, 33.210f, 27.105f, 45.684f}};
  const double EAB[] = {0.50196, 0.55502, 0.60606, 0.66259};
  const double EBC[] = {0.50410, 0.55726, 0.60840, 0.66422};
  const double EAC[] = {0.49914, 0.55279, 0.60450, 0.66097};
  const double ET[] = {0.35539, 0.41349, 0.47212, 0.53935};
  const double ED[] = {0.79413, 0.83832, 0.87441, 0.90951};
  const float PHEL[] = {4.215f, 5.374f, 6.512f, 7.663f};
  const double DIFF[] = {0.000312, -0.000187, 0.000456, -0.000245};
  for (int i = 0; i < 4; ++i) {
    const int ip = i + 1;
    p.A(ip) = A[i];
    p.ERR(ip) = ERR[i];
    p.TDCR(ip) = TDCR[i];
    p.ETA1(ip) = ETA1[i];
    p.ETA2(ip) = ETA2[i];
    p.ETA3(ip) = ETA3[i];
    for (int j = 1; j <= 5; ++j) p.SCOUNT(j, ip) = SC[i][j - 1];
    p.EFFAB(ip) = EAB[i];
    p.EFFBC(ip) = EBC[i];
    p.EFFAC(ip) = EAC[i];
    p.EFFT(ip) = ET[i];
    p.EFFD(ip) = ED[i];
    p.PHEL(ip) = PHEL[i];
    p.DIFF(ip) = DIFF[i];
  }
  return p;
}

// Scale of the golden pass: MAXY = 50.4061 + .3012 and MINY = 49.7988 - .2498
// in single precision, DELY = .0579151, MINX = .44738, DELX = .00921033.
// Point 1 has the smallest TDCR, so its quotient is exactly 60: column 1; the
// others stand in columns 6, 12 and 17. The report has the cells in positions
// 12..73 behind the frame in 11 and the labels in 2..10; the console one
// position less. The report's fifth axis label has one decimal, the
// console's three.
// clang-format off
const std::vector<std::string> kReport = {
    "|",
    " *  kB=  .01200 cm/MeV|",
    "            A    SIGMA   ETA0         T   effT         D   effD   TDCR  TDCRt|",
    " 1   50.40610   .30120 1.2161    17.915  .3554    40.044  .7941 .44738 .44752|",
    " 2   49.79880   .24980 1.5494    20.590  .4135    41.738  .8383 .49332 .49324|",
    " 3   50.05120   .28050 1.8827    23.631  .4721    43.776  .8744 .53981 .53993|",
    " 4   50.24970   .22030 2.2150    27.105  .5393    45.684  .9095 .59320 .59301|",
    "|",
    "      PHEL    DIFF   DIFFt        AB        BC        AC   ETA1   ETA2   ETA3|",
    " 1   4.215 .000312 .000193    25.301    25.402    25.160  .4123  .3987  .4051|",
    " 2   5.374-.000187-.000138    27.638    27.755    27.525  .5234  .5098  .5162|",
    " 3   6.512 .000456 .000170    30.336    30.447    30.259  .6345  .6209  .6273|",
    " 4   7.663-.000245-.000216    33.291    33.380    33.210  .7456  .7310  .7384|",
    "|",
    "    EFFAB  EFFBC  EFFAC      TAB   TABt      TBC   TBCt      TAC   TACt|",
    " 1  .5020  .5041  .4991   .70807 .70800   .70526 .70500   .71204 .71200|",
    " 2  .5550  .5573  .5528   .74499 .74500   .74185 .74201   .74805 .74801|",
    " 3  .6061  .6084  .6045   .77898 .77900   .77614 .77600   .78096 .78101|",
    " 4  .6626  .6642  .6610   .81418 .81400   .81201 .81201   .81617 .81600|",
    "|",
    " A [kBq/g]                          ACT =   50.12645 +-  .26230 kBq/g|",
    "   50.6494-!                                                             |",
    "          !!                                                             |",
    "          !!                                                             |",
    "          !!                                                             |",
    "          !!               !                                             |",
    "   50.3598-1               !                                            !|",
    "          !!          !    !                                            !|",
    "          !!          !    4                                            !|",
    "          !!          !    !                                            !|",
    "          !!          !    !                                            !|",
    "   50.0702-!          !    !                                            *|",
    "          !     !     3    !                                            !|",
    "          !     !     !                                                 !|",
    "          !     !     !                                                 !|",
    "          !     !     !                                                 !|",
    "   49.7807-     2     !                                                  |",
    "          !     !     !                                                  |",
    "          !     !                                                        |",
    "          !     !                                                        |",
    "          !     !                                                        |",
    "   49.4911-     !                                                        |",
    "           !--------------!--------------!--------------!--------------!|",
    "         .447           .586           .724           .862            1.0|",
    "                                                                     TDCR|",
    " Distance between succeeding lines =  .0579 ,  columns = .0092|",
};
const std::vector<std::string> kConsole = {
    "|",
    " A [kBq/g]                    SOURCE No. = 2            kB=  .01200 cm/MeV|",
    "|",
    "   50.65-!                                                             |",
    "        !!                                                             |",
    "        !!                                                             |",
    "        !!                                                             |",
    "        !!               !                                             |",
    "   50.36-1               !                                            !|",
    "        !!          !    !                                            !|",
    "        !!          !    4                                            !|",
    "        !!          !    !                                            !|",
    "        !!          !    !                                            !|",
    "   50.07-!          !    !                                            *|",
    "        !     !     3    !                                            !|",
    "        !     !     !                                                 !|",
    "        !     !     !                                                 !|",
    "        !     !     !                                                 !|",
    "   49.78-     2     !                                                  |",
    "        !     !     !                                                  |",
    "        !     !                                                        |",
    "        !     !                                                        |",
    "        !     !                                                        |",
    "   49.49-     !                                                        |",
    "         !--------------!--------------!--------------!--------------!|",
    "        .447           .586           .724           .862          1.000 TDCR|",
};
// clang-format on

TEST(Dessin, GoldenPassWritesTablesAndDiagramToBothChannels) {
  Pass p = golden_pass();
  p.run();
  EXPECT_EQ(records(p.rep), kReport);
  EXPECT_EQ(records(p.con), kConsole);
}

// What each printing option sends to the report; the console always gets
// the whole diagram. The report records of the golden pass are: 0-1 the kB
// heading, 2-18 the tables, 19 onwards the diagram.
TEST(Dessin, PrintingOptionChoosesTheReportRecords) {
  auto slice = [](std::size_t from, std::size_t to) {
    return std::vector<std::string>(kReport.begin() + static_cast<std::ptrdiff_t>(from),
                                    kReport.begin() + static_cast<std::ptrdiff_t>(to));
  };
  std::vector<std::string> no_tables = slice(0, 2);
  const auto diagram = slice(19, kReport.size());
  no_tables.insert(no_tables.end(), diagram.begin(), diagram.end());

  struct Case {
    int IPRINT, NOPRINT;
    std::vector<std::string> report;
  };
  const Case cases[] = {
      {1, 1, kReport},
      {2, 1, no_tables},
      {3, 1, kReport},   // the interpolated kB and its bounds
      {3, 0, {}},        // a trial kB: nothing to the report
      {0, 1, kReport},   // any other option acts as 1
      {7, 1, kReport},
      {1, 0, slice(0, 2)},  // not set so by the driver: only the kB heading
  };
  for (const Case& c : cases) {
    Pass p = golden_pass();
    p.IPRINT = c.IPRINT;
    p.NOPRINT = c.NOPRINT;
    p.run();
    EXPECT_EQ(records(p.rep), c.report) << "IPRINT " << c.IPRINT << " NOPRINT " << c.NOPRINT;
    EXPECT_EQ(records(p.con), kConsole) << "IPRINT " << c.IPRINT << " NOPRINT " << c.NOPRINT;
  }
}

// Columns: 61 - trunc((1 - X) / DELX). Where every TDCR is 1 or more DELX is
// 0; a TDCR above 1 would reach cell 62 or beyond: the column is kept in
// 1..61, and a column that cannot be formed at all (NaN) is 61.
TEST(Dessin, PointColumns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double tdcr[3];
    int col[3];
  };
  const Case cases[] = {
      // DELX = .5/60 rounded up in single precision: the quotients of .5 and
      // .75 fall just below 60 and 30.
      {"0.5, 0.75, 1.0", {0.5, 0.75, 1.0}, {2, 32, 61}},
      {"all at 1 (0/0)", {1.0, 1.0, 1.0}, {61, 61, 61}},
      {"all at or above 1 (-x/0)", {1.0, 1.2, 1.5}, {61, 61, 61}},
      {"one above 1", {0.5, 0.75, 1.3}, {2, 32, 61}},
      {"a NaN TDCR", {0.5, nan, 1.0}, {2, 61, 61}},
  };
  for (const Case& c : cases) {
    Pass p;
    p.ACT = 100.0;
    p.SIGMA = 10.0;
    // Different activities, so that every label has a row of its own.
    p.point(95.0, 0.0, c.tdcr[0]);
    p.point(100.0, 0.0, c.tdcr[1]);
    p.point(105.0, 0.0, c.tdcr[2]);
    p.run();
    EXPECT_EQ(p.column_of('1'), c.col[0]) << c.what;
    EXPECT_EQ(p.column_of('2'), c.col[1]) << c.what;
    EXPECT_EQ(p.column_of('3'), c.col[2]) << c.what;
  }
}

// The scale 90..110 makes DELY = 1 and every band edge exact: row L is
// [110 - L, 111 - L].
TEST(Dessin, BarsLabelsAndMeanCell) {
  Pass p;
  p.ACT = 100.0;
  p.SIGMA = 3.0;
  p.point(97.5, 0.0, 1.0);   // label in row 13 only
  p.point(100.0, 5.0, 1.0);  // same column: bar rows 5..16, on edges 10/11
  p.point(100.0, 10.0, 0.5);  // sets the scale, column 2
  p.run();
  // Point 2's label sits on the edge of rows 10 and 11 and shows in both;
  // its bar reaches rows 5 and 16 (edges included) but leaves point 1's
  // label in row 13.
  EXPECT_EQ(p.column(61), "    !!!!!22!1!!!     ");
  // Cell 62: a bar where 97..103 touches the band (rows 7 and 14 only by
  // their edges), the star in the band [100, 101) of row 10.
  EXPECT_EQ(p.column(62), "      !!!*!!!!       ");
  // The scale labels are the lower edges of rows 1 and 21: MAXY - DELY and
  // MAXY - 21 DELY, below MINY.
  const auto rep = records(p.rep);
  const auto con = records(p.con);
  const std::size_t r1 = heading_index(rep) + 1;
  EXPECT_EQ(rep.at(r1).substr(0, 11), "  109.0000-");
  EXPECT_EQ(rep.at(r1 + 20).substr(0, 11), "   89.0000-");
  EXPECT_EQ(con.at(3).substr(0, 9), "  109.00-");
  EXPECT_EQ(con.at(23).substr(0, 9), "   89.00-");
}

TEST(Dessin, SharedCellShowsTheLaterLabel) {
  Pass p;
  p.ACT = 100.0;
  p.SIGMA = 10.0;
  p.point(100.2, 0.0, 0.75);
  p.point(100.6, 0.0, 0.75);  // same column and band [100, 101] as point 1
  p.point(100.4, 0.0, 0.5);
  p.run();
  EXPECT_EQ(p.cells(10).substr(31, 1), "2");
  EXPECT_EQ(p.column_of('1'), 0);
}

// An undefined mean activity or ratio is passed on to the fields; nothing
// is converted to an integer on the way.
TEST(Dessin, UndefinedValuesPrintAsNaNOrInf) {
  Pass p;
  p.ACT = std::numeric_limits<double>::quiet_NaN();
  p.SIGMA = 0.2;
  p.point(50.0, 0.3, 0.5);
  p.point(50.2, 0.3, 0.6);
  p.point(50.1, 0.3, 0.7);
  p.SCOUNT(1, 3) = 0.0f;  // T/AB with a zero AB rate
  p.EFFD(2) = 0.0;        // theoretical TDCR with a zero D efficiency
  p.run();
  const auto rep = records(p.rep);
  const auto con = records(p.con);
  // Table 1 row of point 2 ends with TDCRt; table 3 row of point 3 has TAB.
  EXPECT_EQ(rep.at(4).substr(rep.at(4).size() - 8), "    Inf|");
  EXPECT_EQ(rep.at(15).substr(0, 32), " 3  .6000  .6000  .6000      Inf");
  const std::size_t heading = heading_index(rep);
  EXPECT_EQ(rep.at(heading), " A [kBq/g]                          ACT =        NaN +-  .20000 kBq/g|");
  // With MAXY undefined every band is undefined: no cell is marked.
  for (int L = 1; L <= 21; ++L) EXPECT_EQ(p.cells(L), std::string(62, ' ')) << "row " << L;
  EXPECT_EQ(con.at(3).substr(0, 9), "     NaN-");
  EXPECT_EQ(rep.at(heading + 1).substr(0, 11), "       NaN-");
  EXPECT_EQ(rep.back(), " Distance between succeeding lines =    NaN ,  columns = .0083|");
}

}  // namespace
}  // namespace zeplix
