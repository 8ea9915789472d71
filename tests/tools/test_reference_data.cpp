// The readers of the reference data: what they take from a file, and the
// file, line and expectation they name when a file does not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "validation/reference_data.hpp"

namespace zeplix::validation {
namespace {

namespace fs = std::filesystem;

// Writes small files into a temporary directory and has the two readers parse them, once with good
// text and once with text spoiled in one place. The good cases compare the parsed fields; the
// refused ones compare part of the error message. Each test gets a fresh directory, made before it
// and removed with its contents after it, so no test sees the files of another.
class ReferenceData : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs a writable string, and dir_ can be set
    // only after the call.
    std::string templ = (fs::temp_directory_path() / "zeplix-refdata-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  // The message of the error that `f` throws; empty when it throws none.
  template <class F>
  static std::string error_of(F f) {
    // Only std::runtime_error is turned into text; an exception of another type escapes and fails
    // the test. The empty text of a call that throws nothing contains none of the expected
    // messages, so a reader that accepts a bad file fails too.
    try {
      f();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }
  fs::path dir_;
};

const char* const kSpectrum =
    "-----\n\nBeta Spectrum from a program 9.9 (01/2030), an evaluation\n\n-----\n\n"
    "Total beta - spectrum from the H-3 decay. See file of each transition.\n\n"
    "Mean energy from the total beta - spectrum: 5.69565 (32) keV\n\n"
    "E(keV)      dNtot/dE b-      unc.\n0      1.1E-01\n0.06      9.7E-02\n18.59202      0.0E+00\n";

TEST_F(ReferenceData, EvaluatedSpectrum) {
  put("H3.bs", kSpectrum);
  bool found = false;
  const EvaluatedSpectrum s = read_evaluated_spectrum(dir_, "H-3", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(s.file, "H3.bs");
  EXPECT_EQ(s.nuclide, "H-3");
  EXPECT_DOUBLE_EQ(s.mean, 5.69565);
  EXPECT_NEAR(s.u_mean, 0.00032, 1e-15);  // the digits in brackets are those of the last places
  EXPECT_EQ(s.mean_text, "5.69565 (32)");
  EXPECT_DOUBLE_EQ(s.endpoint, 18.59202);
  ASSERT_EQ(s.source.size(), 1u);
  EXPECT_EQ(s.source[0], "Beta Spectrum from a program 9.9 (01/2030), an evaluation");

  // A nuclide without a file is no error. The flag is still true from the first call, so the
  // reader itself has to clear it.
  read_evaluated_spectrum(dir_, "C-14", found);
  EXPECT_FALSE(found);
}

TEST_F(ReferenceData, EvaluatedSpectrumRefused) {
  const std::string good = kSpectrum;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // Replaces the first match only, and throws std::out_of_range if the text does not occur in
    // the good spectrum.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string text, message;
  } cases[] = {
      {with("5.69565 (32) keV", "5.69565 keV"), "H3.bs, line 9: expected the mean energy as 'M (u) keV'"},
      {with("(32) keV", "(32) MeV"), "H3.bs, line 9: expected the mean energy as 'M (u) keV'"},
      {with("0.06      9.7E-02", "0.06      x"), "H3.bs, line 13: expected an energy in keV and a spectrum density"},
      {with("0.06", "-1"), "H3.bs, line 13: expected energies that rise"},
      {with("Mean energy", "Average energy"), "H3.bs: expected a line with the mean energy"},
      {with("from the H-3 decay", "from the C-14 decay"), "H3.bs: expected the spectrum of H-3"},
  };
  for (const auto& c : cases) {
    // Opening the file for writing empties it, so each case replaces the one before.
    put("H3.bs", c.text);
    bool found = false;
    const std::string e = error_of([&] { read_evaluated_spectrum(dir_, "H-3", found); });
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
  }
}

TEST_F(ReferenceData, PeerCurves) {
  put("EffD_H-3_kB1.1e-05.txt", "0.5 0.40 0.004\n1.0 0.60 0.003\n");
  put("EffT_H-3_kB1.1e-05.txt", "0.5 0.10 0.002\n1.0 0.30 0.003\n");
  put("EffD_H-3_kB8e-06.txt", "0.5 0.42 0.004\n1.0 0.62 0.003\n");
  put("EffT_H-3_kB8e-06.txt", "0.5 0.12 0.002\n1.0 0.32 0.003\n");
  put("EffD_C-14_kB1e-05.txt", "0.5 0.50 0.004\n1.0 0.70 0.003\n");
  put("EffT_C-14_kB1e-05.txt", "0.5 0.20 0.002\n1.0 0.40 0.003\n");
  put("EffD_Xx-1_kB1e-05.txt", "0.5 0.50 0.004\n1.0 0.70 0.003\n");  // not asked for
  put("EffT_Xx-1_kB1e-05.txt", "0.5 0.20 0.002\n1.0 0.40 0.003\n");
  const auto c = read_peer_curves(dir_, {"H-3", "C-14"});
  // Eight files make four pairs, and the pair of Xx-1 is left out. The curves of H-3 come by
  // rising kB, although 1.1e-05 sorts before 8e-06 as text.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].nuclide, "H-3");
  EXPECT_DOUBLE_EQ(c[0].kb, 0.008);  // cm/keV in the name, cm/MeV here
  EXPECT_EQ(c[1].nuclide, "H-3");
  EXPECT_DOUBLE_EQ(c[1].kb, 0.011);
  EXPECT_EQ(c[2].nuclide, "C-14");
  EXPECT_EQ(c[1].t_file, "EffT_H-3_kB1.1e-05.txt");
  ASSERT_EQ(c[1].points.size(), 2u);
  // The ratio is T over D of the same row: 0.10 / 0.40 = 0.25.
  EXPECT_DOUBLE_EQ(c[1].points[0].TDCR, 0.10 / 0.40);
  EXPECT_DOUBLE_EQ(c[1].points[1].uD, 0.003);
  EXPECT_DOUBLE_EQ(c[1].points[1].uT, 0.003);
}

TEST_F(ReferenceData, PeerCurvesRefused) {
  // The D file stays the same and valid in every case; only the T file changes, and an empty text
  // means that it is not written.
  const std::string d = "0.5 0.40 0.004\n1.0 0.60 0.003\n";
  const struct {
    std::string t_text, message;
  } cases[] = {
      {"", "has no EffT_H-3_kB1e-05.txt"},
      {"0.5 0.10 0.002\n1.5 0.30 0.003\n", "EffT_H-3_kB1e-05.txt, line 2: expected the free parameter of EffD_H-3_kB1e-05.txt"},
      {"0.5 0.10 0.002\n1.0 0.30 0.003\n2.0 0.50 0.003\n", "different numbers of rows"},
      {"0.5 0.10 0.002\n1.0 0.30\n", "EffT_H-3_kB1e-05.txt, line 2: expected three numbers"},
      {"0.5 0.10 0.002\n1.0 0.30 0.003 7\n", "line 2: expected three numbers, no more"},
      {"0.5 1.10 0.002\n1.0 0.30 0.003\n", "line 1: expected an efficiency in [0, 1] and a positive uncertainty"},
      {"0.5 0.10 nan\n1.0 0.30 0.003\n", "line 1: expected three numbers"},
  };
  for (const auto& c : cases) {
    // Emptying the directory keeps the T file of one case from standing in for a missing one in
    // another.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put("EffD_H-3_kB1e-05.txt", d);
    if (!c.t_text.empty()) put("EffT_H-3_kB1e-05.txt", c.t_text);
    const std::string e = error_of([&] { read_peer_curves(dir_, {"H-3"}); });
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace zeplix::validation
