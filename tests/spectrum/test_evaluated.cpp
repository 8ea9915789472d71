// Tabulated spectra on the program's grid, shape factors and mixtures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "detector/detector.hpp"
#include "spectrum/constants.hpp"
#include "spectrum/evaluated.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"
#include "spectrum/spectrum.hpp"

namespace zeplix {
namespace {

namespace fs = std::filesystem;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

const std::string BETASHAPE = std::string(ZEPLIX_SOURCE_DIR) + "/data/betashape/";

// A file in a private temporary directory, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    std::string templ = (fs::temp_directory_path() / "zeplix-spectrum-XXXXXX").string();
    const int fd = ::mkstemp(templ.data());
    if (fd >= 0) ::close(fd);
    path_ = templ;
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TabulatedSpectrum table(std::vector<double> e, std::vector<double> f) {
  TabulatedSpectrum s;
  s.energy = std::move(e);
  s.density = std::move(f);
  return s;
}

// The interpolant of a table of f(E) = E (10 - E) at points h apart lies
// below the parabola by h^2/8 at mid-step; over every whole step its
// integral is short by exactly h^3/6 (f'' = -2). Over pieces of steps the
// chord is integrated exactly, which the tent case shows: a table whose
// points include the kink reproduces a piecewise-linear density exactly.
TEST(LinearIntegral, KnownIntegrals) {
  std::vector<double> e, f;
  const double h = 0.25;
  for (int k = 0; k <= 40; ++k) {
    e.push_back(k * h);
    f.push_back(k * h * (10 - k * h));
  }
  const TabulatedSpectrum parabola = table(e, f);
  const auto primitive = [](double x) { return 5 * x * x - x * x * x / 3; };
  struct Case {
    double a, b, expected;
  };
  const Case parabola_cases[] = {
      {0, 10, primitive(10) - 40 * h * h * h / 6},  // the whole table
      {2.5, 5, primitive(5) - primitive(2.5) - 10 * h * h * h / 6},
      {-3, 0.25, primitive(0.25) - h * h * h / 6},  // clipped below the table
      {9.75, 30, primitive(10) - primitive(9.75) - h * h * h / 6},  // and above it
      {4, 4, 0.0},                                                  // empty
      {6, 5, 0.0},                                                  // reversed
      {11, 12, 0.0},                                                // outside
  };
  for (const Case& c : parabola_cases)
    EXPECT_NEAR(linear_integral(parabola, c.a, c.b), c.expected, 1e-12) << c.a << " .. " << c.b;

  // Tent: f = E on 0..2, 4 - E on 2..4, on an uneven grid through the kink.
  const TabulatedSpectrum tent = table({0, 0.3, 2, 2.7, 4}, {0, 0.3, 2, 1.3, 0});
  const auto tent_primitive = [](double x) { return x <= 2 ? x * x / 2 : 2 + (x - 2) * (6 - x) / 2 * 1.0; };
  const Case tent_cases[] = {{0, 4, 4.0}, {0.1, 0.2, 0.015}, {1.5, 3.1, tent_primitive(3.1) - tent_primitive(1.5)},
                             {0.29, 0.31, 0.006}, {2.7, 4, 1.3 * 1.3 / 2}};
  for (const Case& c : tent_cases)
    EXPECT_NEAR(linear_integral(tent, c.a, c.b), c.expected, 1e-14) << c.a << " .. " << c.b;
}

// The bins of a table keep the analytic grid: the same centres, and the
// weights the integrals of the interpolant over the bins, normalised.
TEST(TabulateTable, BinsAreTheIntegralsOverTheGrid) {
  const TabulatedSpectrum s = table({0, 1, 3, 7, 10}, {2, 3, 1, 0.5, 0});
  Grid EB, SPEB, EB0, SPEB0;
  tabulate_table(s, 500, EB, SPEB);
  SPECTB(6.0f, 14.0f, -1, 10.0f, 1, 500, EB0, SPEB0);
  const double total = linear_integral(s, 0, 10);
  const double DEM = EB(500) / 499.5;
  double sum = 0;
  for (int i = 1; i <= 500; ++i) {
    ASSERT_EQ(bits(EB(i)), bits(EB0(i))) << i;
    EXPECT_NEAR(SPEB(i), linear_integral(s, (i - 1) * DEM, i * DEM) / total, 1e-15);
    sum += SPEB(i);
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
}

// A file written from the program's own analytic C-14 spectrum (dN/dE at
// the edges of a grid four times finer than the bins, the first value
// extrapolated to 0 keV, 0 at the endpoint) gives back the analytic
// weights: a weight is the midpoint value times the bin width there and the
// integral of the interpolant here. The two differ by the midpoint rule's
// error f'' DEM^3 / 24 (the interpolation error on the finer grid is eight
// times smaller), largest where the Fermi function bends the spectrum below
// 1 keV: under 10^-4 of the largest weight. (At the endpoint, where the
// density goes as q^2, the last midpoint weight is 3/4 of the integral, a
// large share of a weight of 10^-9.)
TEST(TabulateTable, AnalyticSpectrumComesBack) {
  const float EMAX = 156.476f;
  Grid EB, SPEB;
  SPECTB(6.0f, 14.0f, -1, EMAX, 1, 500, EB, SPEB);

  const double Z = 7.0, AM = 14.0;
  const double GAMMA = std::sqrt(1.0 - (Z * phys::ALPHA) * (Z * phys::ALPHA));
  const double R = phys::R13 * std::pow(AM, 1.0 / 3.0) - phys::RM13 * std::pow(AM, -1.0 / 3.0);
  const double EMA = static_cast<double>(EMAX) * phys::KEV_TO_MEV_SINGLE;
  const double WMA = EMA / phys::EM_MEV + 1.0;
  const double endpoint = EMA * 1000.0;
  const auto density = [&](double E) {
    const double W = 1.0 + E / (1000.0 * phys::EM_MEV);
    return DNSDW(Z, 1, WMA, W, phys::ALPHA, phys::PI_SINGLE, GAMMA, R, 1);
  };
  std::string text = "# made from the analytic spectrum\nE(keV)  dN/dE  unc.\n";
  char buf[96];
  const int N = 2000;
  const double h = endpoint / N;
  const double f0 = 2 * density(h) - density(2 * h);
  std::snprintf(buf, sizeof buf, "0 %.17g 0\n", f0);
  text += buf;
  for (int k = 1; k < N; ++k) {
    std::snprintf(buf, sizeof buf, "%.17g %.17g 0\n", k * h, density(k * h));
    text += buf;
  }
  std::snprintf(buf, sizeof buf, "%.17g 0 0\n", endpoint);
  text += buf;
  const TempFile file(text);

  const TabulatedSpectrum s = read_spectrum_file(file.path());
  Grid EBT, SPEBT;
  tabulate_table(s, 500, EBT, SPEBT);
  const double largest = *std::max_element(SPEB.data(), SPEB.data() + 500);
  double worst = 0;
  for (int i = 1; i <= 500; ++i) {
    EXPECT_NEAR(EBT(i), EB(i), 1e-9 * EB(i));
    worst = std::max(worst, std::fabs(SPEBT(i) - SPEB(i)));
  }
  EXPECT_LT(worst, 1e-4 * largest);
  EXPECT_NEAR(bins_mean_energy(EBT, SPEBT, 500), bins_mean_energy(EB, SPEB, 500), 2e-3);
}

TEST(ShapeFactor, ZeroCoefficientsAreTheAllowedShape) {
  Grid EB, SPEB, EB0, SPEB0;
  tabulate_shape_factor(43.0f, 99.0f, -1, 293.8f, {0, 0, 0, 0}, 500, EB, SPEB);
  SPECTB(43.0f, 99.0f, -1, 293.8f, 1, 500, EB0, SPEB0);
  for (int i = 1; i <= 500; ++i) {
    ASSERT_EQ(bits(EB(i)), bits(EB0(i))) << i;
    ASSERT_EQ(bits(SPEB(i)), bits(SPEB0(i))) << i;
  }
}

// Each bin of the shaped spectrum is the allowed one times C(W) at the bin
// centre, up to one normalising constant.
TEST(ShapeFactor, MultipliesTheAllowedShape) {
  const ShapeFactor cases[] = {{0, -0.5, 0.1, 0}, {0.3, 0, 0, 0}, {0, 0, 0, -0.01}};
  const float EMAX = 293.8f;
  Grid EB0, SPEB0;
  SPECTB(43.0f, 99.0f, -1, EMAX, 1, 500, EB0, SPEB0);
  for (const ShapeFactor& C : cases) {
    Grid EB, SPEB;
    tabulate_shape_factor(43.0f, 99.0f, -1, EMAX, C, 500, EB, SPEB);
    const double DW = static_cast<double>(EMAX) * phys::KEV_TO_MEV_SINGLE / phys::EM_MEV / 500;
    const auto ratio = [&](int i) {
      return SPEB(i) / (SPEB0(i) * shape_factor_value(C, (2 * i - 1) * DW / 2 + 1));
    };
    for (int i = 1; i <= 500; ++i) EXPECT_NEAR(ratio(i) / ratio(1), 1.0, 1e-13) << C[0] << C[1] << C[2] << C[3];
  }
  EXPECT_DOUBLE_EQ(shape_factor_value({1, 2, 3, 4}, 2.0), 1 + 0.5 + 4 + 12 + 32);
}

struct Efficiency {
  double AB, BC, AC, T, D;
};

Efficiency efficiency(const Grid& EB, const Grid& SPEB, double ETA) {
  Grid FE;
  FJON(500, EB, 0.010, 1.30f, 1.88f, 0.87f, 0.5435f, 0.0625f, FE);
  const Efficiencies r = EFFIC2(ETA, ETA, ETA, 500, FE, SPEB);
  return Efficiency{r.CEAB, r.CEBC, r.CEAC, r.CET, r.CED};
}

MixtureMember member(const char* name, float NA, float NM, float EMAX, int IFORBN, double weight) {
  MixtureMember m;
  m.name = name;
  m.NA = NA;
  m.NM = NM;
  m.EMAX = EMAX;
  m.IFORBN = IFORBN;
  m.weight = weight;
  return m;
}

// Sr-90 (analytic) + Y-90 (evaluated spectrum) in equilibrium: the
// efficiency of the mixture per decay of Sr-90 is the sum of the members'
// efficiencies on the common grid, channel by channel; weights 0.5 and 0.5
// mean the same per decay of the first member.
TEST(Mixture, EfficiencyIsTheWeightedSumOfTheMembers) {
  MixtureMember sr = member("Sr-90", 38, 90, 545.9f, 2, 1.0);
  MixtureMember y = member("Y-90", 39, 90, 2278.7f, 2, 1.0);
  y.table = read_spectrum_file(BETASHAPE + "Y90.bs");
  Grid EB, SPEB;
  tabulate_mixture({sr, y}, 500, EB, SPEB);
  const float grid = static_cast<float>(y.table->endpoint());
  Grid EB1, S1, S2;
  grid_centres(grid, 500, EB1);
  member_weights(sr, grid, 500, S1);
  member_weights(y, grid, 500, S2);
  double sum = 0;
  for (int i = 1; i <= 500; ++i) {
    ASSERT_EQ(bits(EB(i)), bits(EB1(i)));
    sum += SPEB(i);
    if (EB(i) > 545.9 + EB(1)) {
      EXPECT_EQ(S1(i), 0.0) << "Sr-90 ends at 545.9 keV, bin " << i;
    }
  }
  EXPECT_NEAR(sum, 2.0, 1e-13);  // two emissions per decay of Sr-90

  for (const double ETA : {0.3, 1.0, 4.0}) {
    const Efficiency mix = efficiency(EB, SPEB, ETA);
    const Efficiency a = efficiency(EB, S1, ETA), b = efficiency(EB, S2, ETA);
    EXPECT_NEAR(mix.D, a.D + b.D, 1e-13);
    EXPECT_NEAR(mix.T, a.T + b.T, 1e-13);
    EXPECT_NEAR(mix.AB, a.AB + b.AB, 1e-13);
    EXPECT_GT(mix.D, 1.0);
  }

  sr.weight = y.weight = 0.5;
  Grid EBH, SPEBH;
  tabulate_mixture({sr, y}, 500, EBH, SPEBH);
  for (int i = 1; i <= 500; ++i) EXPECT_EQ(bits(SPEBH(i)), bits(SPEB(i))) << i;
}

// The member with the largest endpoint, analytic, is exactly the analytic
// tabulation of its own: the common grid is its grid.
TEST(Mixture, LargestAnalyticMemberIsTheAnalyticSpectrum) {
  Grid S, EB0, SPEB0;
  member_weights(member("Y-90", 39, 90, 2278.7f, 2, 1.0), 2278.7f, 500, S);
  SPECTB(39.0f, 90.0f, -1, 2278.7f, 2, 500, EB0, SPEB0);
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(bits(S(i)), bits(SPEB0(i))) << i;
}

// Every shipped file is read, and the mean energy of its bins is the mean of
// its own interpolant (the file's grid), within the bin-centre error DEM^2/12
// times the density at 0 keV.
TEST(SpectrumFile, ShippedFilesAreRead) {
  for (const char* name : {"H3", "C14", "S35", "Ca45", "Ni63", "Pm147", "Tc99", "Cl36", "P32", "Sr90", "Y90"}) {
    const TabulatedSpectrum s = read_spectrum_file(BETASHAPE + name + ".bs");
    ASSERT_TRUE(s.stated_mean.has_value()) << name;
    EXPECT_EQ(s.sha256.size(), 64u);
    Grid EB, SPEB;
    tabulate_table(s, 500, EB, SPEB);
    const double total = linear_integral(s, 0, s.endpoint());
    double first = 0;  // the first moment of the interpolant, exactly
    for (std::size_t k = 0; k + 1 < s.energy.size(); ++k) {
      const double x0 = s.energy[k], x1 = s.energy[k + 1], y0 = s.density[k], y1 = s.density[k + 1];
      first += (x1 - x0) * (x0 * (2 * y0 + y1) + x1 * (y0 + 2 * y1)) / 6;
    }
    const double DEM = EB(500) / 499.5;
    EXPECT_NEAR(bins_mean_energy(EB, SPEB, 500), first / total, DEM * DEM / 12 * s.density[0] / total * 1.5 + 1e-9)
        << name;
  }
  const TabulatedSpectrum c14 = read_spectrum_file(BETASHAPE + "C14.bs");
  EXPECT_DOUBLE_EQ(*c14.stated_mean, 48.9252);
  EXPECT_DOUBLE_EQ(c14.endpoint(), 156.4765);
  EXPECT_EQ(c14.line.front(), 12);
}

// Every refusal names the file, the line and what was expected.
TEST(SpectrumFile, Refusals) {
  std::string fine_grid;  // 0 .. 100 keV in steps of 0.5 keV
  for (int k = 0; k < 200; ++k) fine_grid += std::to_string(k * 0.5) + " " + std::to_string(200 - k) + "\n";
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* message;
  };
  // A density above 0 over 2e-300 keV only: its integral underflows to 0,
  // and the weights would be 0 / 0 (found by fuzzing).
  std::string needle = "0 0\n1e-300 1e-300\n2e-300 0\n";
  for (int k = 1; k <= 130; ++k) needle += std::to_string(k * 0.0077) + " 0\n";
  const Case cases[] = {
      {"integral of 0", needle, 0, "a density whose integral over the spectrum is above 2.22507e-308 keV times its unit "
                                   "was expected, found 0"},
      {"header only", "Mean energy: 5 (1) keV\nE(keV) dN/dE unc.\n\n", 0, "no data lines"},
      {"comments only", "# a plain table\n# nothing\n", 0, "no data lines"},
      {"one line", "0 1\n", 1, "at least two data lines"},
      {"not from 0", "0.5 1\n1 0\n", 1, "start at 0 keV"},
      {"decreasing", "0 1\n2 1\n1.5 1\n3 0\n", 3, "increasing energies were expected, found \"1.5\" after 2"},
      {"repeated", "0 1\n1 1\n1 1\n3 0\n", 3, "increasing energies"},
      {"negative", "0 1\n1 -0.1\n2 0\n", 2, "a density of 0 or more was expected"},
      {"nan", "0 1\n1 nan\n2 0\n", 2, "a density (a finite number) was expected, found \"nan\""},
      {"infinite", "0 1\n1 inf 0\n2 0\n", 2, "a density (a finite number)"},
      {"text", "0 1\n1 0.5x\n2 0\n", 2, "a density (a finite number)"},
      {"energy text", "E(keV)\n0 1\nabc 1\n2 0\n", 3, "an energy in keV (a finite number)"},
      {"columns", "0 1 0 7\n2 0\n", 1, "at most its uncertainty"},
      {"missing density", "0 1\n1\n2 0\n", 2, "a density was expected after the energy"},
      {"open end", fine_grid, 200, "the density at the endpoint (the last line) was expected to be 0"},
      {"all zero", "0 0\n1 0\n2 0\n", 0, "the density is 0 on every line"},
      {"huge density", "0 1\n1 1e308\n2 0\n", 2, "a density of at most 1e+30 was expected, found \"1e308\""},
      {"endpoint of 1e-6 keV", "0 1\n0.000001 0\n", 2, "an endpoint from 1 to 15000 keV was expected, found 1e-06 keV"},
      {"endpoint of 1e30 keV", "0 1\n1e30 0\n", 2, "an endpoint from 1 to 15000 keV was expected, found 1e+30 keV"},
      {"too coarse", fine_grid + "105 0\n", 201,
       "the grid is too coarse: steps of at most 0.84 keV (4 bins of 0.21 keV, the endpoint / 500) were "
       "expected, found a step of 5.5 keV from 99.5 keV"},
  };
  for (const Case& c : cases) {
    const TempFile f(c.text);
    try {
      read_spectrum_file(f.path());
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.file(), f.path()) << c.what;
      EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(f.path() + (c.line ? ", line " + std::to_string(c.line) : std::string(":")), 0), 0u)
          << e.what();
    }
  }
  EXPECT_THROW(read_spectrum_file("/nonexistent/spectrum.bs"), Error);
}

// A plain table with comments and a stated mean in a comment.
TEST(SpectrumFile, PlainTable) {
  std::string text = "# Mean energy: 3.25 keV\n\n";
  for (int k = 0; k <= 200; ++k) text += std::to_string(k * 0.1) + "\t" + std::to_string(k == 200 ? 0 : 1) + "  # c\n";
  const TempFile f(text);
  const TabulatedSpectrum s = read_spectrum_file(f.path());
  EXPECT_EQ(s.energy.size(), 201u);
  EXPECT_DOUBLE_EQ(*s.stated_mean, 3.25);
  EXPECT_EQ(s.line.front(), 3);
  EXPECT_EQ(s.sha256, sha256_hex(text));
  // The test vector of the SHA-256 standard.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zeplix
