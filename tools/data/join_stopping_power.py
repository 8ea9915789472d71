#!/usr/bin/env python3
"""Writes the joined stopping-power table of data/stopping-power/.

    join_stopping_power.py TABLE OUT

TABLE is the low-energy table (line i + 1: the stopping power at i eV, in
MeV/cm, i = 0 ... 19999); OUT gets a file for --stopping-power: two columns,
energy in keV and stopping power in MeV/cm.

- From 1 eV to 19.999 keV: the rows of TABLE as they stand, the energy i eV
  written as i/1000 keV and the value copied as its text. The row at 0 eV
  (a stopping power of 0) is left out: a table for the program must be above
  0 everywhere, and the Birks integral never evaluates the stopping power at
  0 keV.
- From 20 keV to 3 MeV: the collision stopping power of electrons in the
  Bethe form with the Moller term (ICRU Report 37), without density-effect
  correction,
      S_col = K (Z/A) rho / beta^2 [ln(tau^2 (tau + 2) / (2 (I/mc^2)^2))
              + 1 - beta^2 + (tau^2/8 - (2 tau + 1) ln 2) / (tau + 1)^2],
  tau = E/mc^2, with I = 65 eV, Z = 5.2, A = 11.04, rho = 0.96 g/cm3,
  mc^2 = 511 keV and K = 2 pi N_A r_e^2 mc^2 = 0.153537 MeV cm2/g, times
  (1 + Z E / 800 MeV) for the radiative stopping power (the ratio of
  radiative to collision stopping power, Z E / 800 MeV with E in MeV, in the
  approximation of F. H. Attix, Introduction to Radiological Physics and
  Radiation Dosimetry, 1986). The energies step by a factor 1.001 from
  20 keV, so that linear interpolation between rows costs less than 1e-6
  of the value.

The output depends on nothing but TABLE: the same bytes every time.
"""
import math
import sys

MC2 = 511.0            # keV
I_EXC = 0.065          # keV
Z, A, RHO = 5.2, 11.04, 0.96
K = 0.153537           # MeV cm2/g
RADIATIVE_N = 800.0e3  # keV: S_rad / S_col = Z E / RADIATIVE_N
JOIN = 20.0            # keV
TOP = 3000.0           # keV
RATIO = 1.001


def formula(E):
    tau = E / MC2
    g = tau + 1.0
    b2 = 1.0 - 1.0 / (g * g)
    F = 1.0 - b2 + (tau * tau / 8.0 - (2.0 * tau + 1.0) * math.log(2.0)) / (g * g)
    col = K * (Z / A) * RHO / b2 * (math.log(tau * tau * (tau + 2.0) / (2.0 * (I_EXC / MC2) ** 2)) + F)
    return col * (1.0 + Z * E / RADIATIVE_N)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="ascii") as f:
        values = [line.strip() for line in f]
    if len(values) != 20000:
        sys.stderr.write("%s: 20000 lines were expected, found %d\n" % (argv[1], len(values)))
        return 1
    out = [
        "# Electron stopping power of the peer's default liquid scintillator (density 0.96 g/cm3),",
        "# joined from a low-energy table and a formula; made by tools/data/join_stopping_power.py from",
        "# TandataUG.txt (see README.md of this folder).",
        "# Below 20 keV: the table, one row per eV from 0.001 keV (the row at 0 eV is left out).",
        "# From 20 keV: the Bethe collision formula (I = 65 eV, Z = 5.2, A = 11.04, density 0.96,",
        "# mc2 = 511 keV) times 1 + Z E / 800 MeV for the radiative stopping power.",
        "# energy_keV stopping_power_MeV_per_cm",
    ]
    for i in range(1, 20000):
        out.append("%d.%03d %s" % (i // 1000, i % 1000, values[i]))
    n = 0
    while True:
        E = JOIN * RATIO ** n
        if E > TOP:
            E = TOP
        out.append("%.9g %.9g" % (E, formula(E)))
        if E >= TOP:
            break
        n += 1
    with open(argv[2], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
