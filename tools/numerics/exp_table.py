#!/usr/bin/env python3
"""The constants of the table-driven exponential in src/numerics/exp_data.hpp.

exp(x) = 2^(k/N) * exp(r) with N = 128, x = k ln2/N + r, |r| <= ln2/(2N).
For i = 0 .. N-1 the table holds 2^(i/N) as two doubles:
  hi   = 2^(i/N) rounded to the nearest double,
  tail = (2^(i/N) - hi) / hi rounded to the nearest double,
so that 2^(i/N) = hi (1 + tail) to about 2^-106. The table stores the bits
of tail, and the bits of hi less i << 45 (i/N in the exponent field's units,
52 - 7 = 45), so that adding k << 45 for k = m N + i gives the bits of
2^m hi in one integer addition.

The reduction constants:
  InvLn2N   = N / ln 2 rounded to the nearest double,
  NegLn2hiN = -(ln 2 / N) with its significand cut to 36 bits (the low 16
              bits of the double are zero), so that k * NegLn2hiN is exact
              for |k| < 2^16,
  NegLn2loN = -(ln 2 / N - |NegLn2hiN|) rounded to the nearest double,
  Shift     = 1.5 * 2^52: adding it rounds N x / ln 2 to an integer held in
              the low bits of the significand.

Every value is computed in exact rational arithmetic from 2^(i/N) and ln 2
evaluated with the decimal module at 120 significant digits (far beyond the
2^-106 that the table keeps); a conversion of a rational to float is
correctly rounded (Python rounds int / int to nearest, ties to even). The
script refuses a value that lies within 2^-20 ulp of a rounding boundary.

  exp_table.py            prints the C++ initialisers
  exp_table.py --check F  exits 1 unless file F holds every one of those lines
"""
import decimal
import struct
import sys
from fractions import Fraction

N = 128
decimal.getcontext().prec = 120
LN2 = Fraction(decimal.Decimal(2).ln())


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def nearest(q):
    """q rounded to the nearest double, refusing a near tie."""
    d = float(q)
    # One ulp of d (d is normal here).
    m, e = abs(d).hex().split("p")
    ulp = Fraction(2) ** (int(e) - 52)
    frac = abs((q - Fraction(d)) / ulp)
    if abs(frac - Fraction(1, 2)) < Fraction(1, 2 ** 20):
        raise SystemExit("exp_table.py: a value too close to a rounding boundary")
    return d


def two_to(i):
    return Fraction((decimal.Decimal(i) / N * decimal.Decimal(2).ln()).exp())


def lines():
    out = []
    inv = nearest(N / LN2)
    out.append("inline constexpr std::uint64_t INV_LN2_N = 0x%016x;  // N / ln 2" % bits(inv))
    q = LN2 / N
    hi = float(q)
    hi = struct.unpack("<d", struct.pack("<Q", bits(hi) & ~0xFFFF))[0]  # cut to 36 bits
    lo = nearest(q - Fraction(hi))
    out.append("inline constexpr std::uint64_t NEG_LN2_HI_N = 0x%016x;  // -ln 2 / N, high part" % bits(-hi))
    out.append("inline constexpr std::uint64_t NEG_LN2_LO_N = 0x%016x;  // -ln 2 / N, low part" % bits(-lo))
    out.append("inline constexpr std::uint64_t SHIFT = 0x%016x;  // 1.5 * 2^52" % bits(1.5 * 2.0 ** 52))
    for i in range(N):
        v = two_to(i) if i else Fraction(1)
        h = nearest(v) if i else 1.0
        t = nearest((v - Fraction(h)) / Fraction(h)) if v != Fraction(h) else 0.0
        out.append("  0x%016x, 0x%016x,  // i = %d" % (bits(t), bits(h) - (i << 45), i))
    return out


def main():
    got = lines()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        text = open(sys.argv[2]).read().splitlines()
        missing = [l for l in got if l.split("//")[0].rstrip() not in
                   [t.split("//")[0].rstrip() for t in text]]
        if missing:
            print("exp_table.py: not in %s:" % sys.argv[2])
            for l in missing:
                print("  " + l)
            return 1
        print("exp_table.py: the %d constants of %s are the derived ones" % (len(got), sys.argv[2]))
        return 0
    print("\n".join(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
