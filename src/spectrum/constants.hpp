// Physical and numerical constants of the beta-spectrum and quenching models,
// each with the origin of its value. Several are legacy values: rounded or
// single-precision numbers that the results depend on bit for bit, kept
// exactly as they are and labelled so below.
#pragma once

namespace zeplix::phys {

// Fine-structure constant: the double nearest to 1/137.0359895, the CODATA
// 1986 value of 1/alpha.
inline constexpr double ALPHA = 0.007297353079644819;

// Electron rest energy m_e c^2 in MeV, CODATA 1986 (0.51099906 MeV). Used for
// the spectrum's energy scale (total energy W in units of m_e c^2).
inline constexpr double EM_MEV = 0.51099906;

// Electron rest energy in keV used by the stopping-power formula. Legacy
// value kept as it is: an older and rounder value than EM_MEV above.
inline constexpr double EL_KEV = 511.003;

// Pi handed to the Fermi function. Legacy value kept as it is: pi in single
// precision, 3.1415927f = 3.1415927410125732 widened.
inline constexpr double PI_SINGLE = static_cast<double>(3.1415927f);

// keV -> MeV factor applied to the endpoint energy. Legacy value kept as it
// is: 0.001 in single precision, 0.0010000000474974513 widened, so every bin
// energy carries a relative excess of about 4.75e-8.
inline constexpr double KEV_TO_MEV_SINGLE = static_cast<double>(0.001f);

// Nuclear radius in units of hbar/(m_e c) as an empirical function of the mass
// number A: R = R13 * A^(1/3) - RM13 * A^(-1/3), that is about
// 1.123 A^(1/3) - 0.941 A^(-1/3) fm with hbar/(m_e c) = 386.16 fm.
inline constexpr double R13 = 0.002908;
inline constexpr double RM13 = 0.002437;

// ln sqrt(2 pi), the constant term of Stirling's series. Legacy value kept as
// it is: 14 significant digits (the full value is 0.918938533204672742...).
inline constexpr double LN_SQRT_2PI_14 = 0.91893853320467;

// Bethe stopping-power prefactor 2 pi N_A r_e^2 m_e c^2 in MeV cm^2/g. Legacy
// value kept as it is (the value from current constants is 0.153537...).
inline constexpr double BETHE_K = 0.153536;

// Energy in keV at and below which the stopping power is held at its value
// there: the Bethe formula is not meaningful for slower electrons.
inline constexpr double E_LOW_KEV = 0.1;

// MeV -> keV conversion of the path length per unit energy: 1/(dE/dx) in
// cm/MeV times 0.001 MeV/keV gives cm/keV.
inline constexpr double PER_MEV_TO_PER_KEV = 0.001;

// b1..b8 of Abramowitz and Stegun 6.1.36, Gamma(1 + x) = 1 + sum b_i x^i on
// 0 <= x <= 1 with an absolute error below 3e-7. Legacy values kept as they
// are: each coefficient is held in single precision and used widened.
inline constexpr double GAMMA_B[8] = {
    static_cast<double>(-0.577191652f), static_cast<double>(0.988205891f),
    static_cast<double>(-0.897056937f), static_cast<double>(0.918206857f),
    static_cast<double>(-0.756704078f), static_cast<double>(0.482199394f),
    static_cast<double>(-0.193527818f), static_cast<double>(0.035868343f),
};

// Coefficients of Stirling's series for ln Gamma, B_2k / (2k (2k - 1)) for
// k = 1..8 with B_2k the Bernoulli numbers; each the double nearest to the
// exact fraction.
inline constexpr double STIRLING_COEF[8] = {
    1.0 / 12.0,   -1.0 / 360.0,      1.0 / 1260.0, -1.0 / 1680.0,
    1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0,  -3617.0 / 122400.0,
};

}  // namespace zeplix::phys
