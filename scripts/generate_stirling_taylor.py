#!/usr/bin/python3
"""Writes src/distribution/engine/stirling_taylor.h: the Taylor coefficients of Stirling's
remainder mu(z) = log Gamma(z) - ((z - 1/2) log z - z + log(2 pi) / 2) at
the centres z0 = 1 + (i + 1/2) / 8, i = 0 to 55, of the cells of width 1/8
that cover [1, 8), for stirling.cc (long double, below the series' bound
kStirlingSeriesFromLD).

The k-th coefficient is mu^(k)(z0) / k!, with
  mu'(z) = psi(z) - log z + 1 / (2 z),
  mu^(k)(z) = psi^(k-1)(z) - (-1)^k (k-2)! z^(1-k) - (-1)^k (k-1)! z^-k / 2
for k >= 2, at 80 digits. By Binet's formula, mu(z) = integral over t > 0
of phi(t) e^(-z t) / t with 0 < phi(t) < t / 12, so that |mu^(k)(z0)| / k!
<= 1 / (12 z0^(k+1)): on a cell, |h| = |z - z0| <= 1/16 and with q = 1 /
(16 z0) what is left after K terms is below q^K / (12 z0 (1 - q)). Each
cell takes the fewest terms that leave below 2^-72 (the series' own
truncation), checked here against the bound; the script also checks the
coefficients against the bound and against a direct evaluation of mu.

Each coefficient is written with 25 significant digits, which the compiler
rounds to the nearest long double: within a unit of 2^-64 of itself.

usage: scripts/generate_stirling_taylor.py src/distribution/engine/stirling_taylor.h
(needs Debian's python3-mpmath and clang-format; a few seconds)
"""
import subprocess
import sys

import mpmath as mp

mp.mp.dps = 80
CELLS = 56
WIDTH = mp.mpf(1) / 8
TRUNCATION = mp.mpf(2) ** -72
MOST_TERMS = 18


def mu(z):
    return mp.loggamma(z) - ((z - mp.mpf(1) / 2) * mp.log(z) - z + mp.log(2 * mp.pi) / 2)


def coefficient(z0, k):
    if k == 0:
        return mu(z0)
    if k == 1:
        return mp.psi(0, z0) - mp.log(z0) + 1 / (2 * z0)
    sign = -1 if k % 2 else 1
    d = (mp.psi(k - 1, z0) - sign * mp.factorial(k - 2) * z0 ** (1 - k)
         - sign * mp.factorial(k - 1) * z0 ** (-k) / 2)
    return d / mp.factorial(k)


def main():
    out = sys.argv[1]
    rows, counts = [], []
    for i in range(CELLS):
        z0 = 1 + (i + mp.mpf(1) / 2) * WIDTH
        q = WIDTH / 2 / z0
        terms = 1
        while q ** terms / (12 * z0 * (1 - q)) > TRUNCATION:
            terms += 1
        assert terms <= MOST_TERMS, (i, terms)
        c = [coefficient(z0, k) for k in range(terms)]
        for k, ck in enumerate(c):
            assert abs(ck) <= 1 / (12 * z0 ** (k + 1)), (i, k)
        for h in (-WIDTH / 2, WIDTH / 5, WIDTH / 2):
            taylor = sum(ck * h ** k for k, ck in enumerate(c))
            assert abs(taylor - mu(z0 + h)) <= TRUNCATION, (i, h)
        rows.append(c + [mp.mpf(0)] * (MOST_TERMS - terms))
        counts.append(terms)
    with open(out, "w") as f:
        f.write("// Written by scripts/generate_stirling_taylor.py: do not edit.\n")
        f.write("// The Taylor coefficients of Stirling's remainder mu at the centres\n")
        f.write("// z0 = 1 + (i + 1/2) / 8 of the cells of width 1/8 that cover [1, 8)\n")
        f.write("// (row i: mu^(k)(z0) / k!, k = 0, 1, ...), and how many of each row\n")
        f.write("// the cell takes (stirling.cc; the script proves their truncation).\n")
        f.write("#ifndef OMBRIX_DISTRIBUTION_ENGINE_STIRLING_TAYLOR_H_\n")
        f.write("#define OMBRIX_DISTRIBUTION_ENGINE_STIRLING_TAYLOR_H_\n\n")
        f.write("namespace ombrix::distribution::engine {\n\n")
        f.write("inline constexpr int kTaylorCells = %d;\n" % CELLS)
        f.write("inline constexpr int kTaylorMostTerms = %d;\n" % MOST_TERMS)
        f.write("inline constexpr unsigned char kTaylorTerms[kTaylorCells] = {\n")
        for start in range(0, CELLS, 14):
            f.write("    %s,\n" % ", ".join(str(t) for t in counts[start:start + 14]))
        f.write("};\n")
        f.write("inline constexpr long double kTaylor[kTaylorCells][kTaylorMostTerms] = {\n")
        for row in rows:
            f.write("    {\n")
            for v in row:
                f.write("        %sL,\n" % mp.nstr(v, 25, min_fixed=1, max_fixed=0))
            f.write("    },\n")
        f.write("};\n\n")
        f.write("}  // namespace ombrix::distribution::engine\n\n")
        f.write("#endif  // OMBRIX_DISTRIBUTION_ENGINE_STIRLING_TAYLOR_H_\n")
    subprocess.run(["clang-format", "-i", out], check=True)

if __name__ == "__main__":
    main()
