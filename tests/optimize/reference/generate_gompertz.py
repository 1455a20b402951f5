#!/usr/bin/python3
"""Writes gompertz.csv: for series of n = 4 to 11 observations, the
three-sum start (K, a, b) with a bound on the relative error that
computing it in doubles may make (start_tolerance), and the least-squares optimum of the Gompertz
curve y(t) = K a^(b^t), t = 1..n, both computed in mpmath at 50 digits
from the doubles of the series.

The start follows the definition of the partial sums: S1 the first q
logarithms plus (n mod 3)/3 of L_(q+1), S3 the last q plus (n mod 3)/3 of
L_(n-q), S2 the rest, q = floor(n/3), m = n/3; then r = (S3 - S2)/(S2 - S1),
b = r^(1/m), a = exp((b - 1)(S2 - S1) / ((r - 1)^2 b)),
K = exp((S1 S3 - S2^2) / m / (S1 + S3 - 2 S2)).

The optimum is the root of the gradient of the sum of squares: damped
Newton steps (Levenberg-Marquardt on the exact Hessian) from that start,
then plain Newton steps, accepted only where the last one moves no
parameter by more than 1e-35 of itself and the Hessian is positive
definite (a strict minimum); a second run at 70 digits must agree to 25
digits.

usage: generate_gompertz.py OUTPUT.csv
Needs Debian's python3-mpmath.
"""
import csv
import random
import sys

import mpmath as mp


def series():
    """(label, data): noisy Gompertz curves and a few plain series, every
    length from 4 to 11 more than once."""
    rng = random.Random(20261217)
    out = []
    curves = [(100, 0.1, 0.5), (98.7, 0.03, 0.63), (5.2, 0.4, 0.7), (1e3, 0.002, 0.45),
              (12, 0.6, 0.8), (250, 0.05, 0.55)]
    for n in range(4, 12):
        for j in range(2):
            k, a, b = curves[(2 * n + j) % len(curves)]
            noise = 0.02 if j == 0 else 0.05
            data = [float(mp.nstr(k * a ** (b ** t) * (1 + noise * rng.uniform(-1, 1)), 6))
                    for t in range(1, n + 1)]
            out.append((f"noisy-{n}-{j}", data))
    out.append(("counts-4", [1.0, 2.0, 4.0, 7.0]))
    out.append(("counts-5", [3.0, 7.0, 12.0, 16.0, 18.0]))
    out.append(("counts-7", [2.0, 5.0, 11.0, 19.0, 26.0, 30.0, 32.0]))
    out.append(("counts-8", [10.0, 14.0, 19.0, 23.0, 26.0, 28.0, 29.0, 29.5]))
    return out


def three_sum(data):
    return three_sum_of_logs([mp.log(mp.mpf(v)) for v in data])


def start_tolerance(data):
    """A bound on the relative error of a start computed in doubles: each
    logarithm rounded (1 ulp of L_i) and each partial sum with the error of
    adding its terms (1 ulp of the sum of |L_j|), carried to (K, a, b) by
    the derivatives of their logarithms, plus a few ulps of the last
    operations; the largest of the three, times 2."""
    L = [mp.log(mp.mpf(v)) for v in data]
    eps = mp.mpf(2) ** -52
    base = [mp.log(v) for v in three_sum_of_logs(L)]
    spread = sum(abs(v) for v in L)
    h = mp.mpf(10) ** -25
    bound = [mp.mpf(0)] * 3
    for i in range(len(L)):
        moved = list(L)
        moved[i] += h
        out = [mp.log(v) for v in three_sum_of_logs(moved)]
        for j in range(3):
            bound[j] += abs((out[j] - base[j]) / h) * eps * (abs(L[i]) + spread)
    return 2 * max(bound[j] + 4 * eps * (1 + abs(base[j])) for j in range(3))


def three_sum_of_logs(L):
    n = len(L)
    q = n // 3
    m = mp.mpf(n) / 3
    frac = mp.mpf(n % 3) / 3
    s1 = sum(L[:q]) + (frac * L[q] if n % 3 else 0)
    s3 = sum(L[n - q:]) + (frac * L[n - q - 1] if n % 3 else 0)
    s2 = sum(L) - s1 - s3
    r = (s3 - s2) / (s2 - s1)
    b = r ** (1 / m)
    a = mp.exp((b - 1) * (s2 - s1) / ((r - 1) ** 2 * b))
    k = mp.exp((s1 * s3 - s2 ** 2) / m / (s1 + s3 - 2 * s2))
    return [k, a, b]


def residuals_and_derivatives(data, p):
    """Residuals e_t = y_t - K a^(b^t), their gradients and Hessians in
    (K, a, b)."""
    k, a, b = p
    out = []
    la = mp.log(a)
    for t, y in enumerate(data, start=1):
        bt = b ** t
        g = a ** bt                      # a^(b^t)
        dg_da = bt * g / a
        dg_db = g * la * t * b ** (t - 1)
        model = k * g
        grad = [g, k * dg_da, k * dg_db]
        # second derivatives of the model
        d2_aa = k * g * bt * (bt - 1) / (a * a)
        d2_ab = k * (t * b ** (t - 1) * g / a + bt * dg_db / a)
        d2_bb = k * (dg_db * la * t * b ** (t - 1) + g * la * t * (t - 1) * b ** (t - 2))
        hess = [[0, dg_da, dg_db], [dg_da, d2_aa, d2_ab], [dg_db, d2_ab, d2_bb]]
        out.append((mp.mpf(y) - model, grad, hess))
    return out


def objective(data, p):
    return sum((mp.mpf(y) - p[0] * p[1] ** (p[2] ** t)) ** 2 for t, y in enumerate(data, 1))


def gradient_and_hessian(data, p):
    """Of S = sum e^2: -2 sum e dm and 2 sum (dm dm^T - e d2m)."""
    g = mp.matrix(3, 1)
    h = mp.matrix(3, 3)
    for e, dm, d2 in residuals_and_derivatives(data, p):
        for i in range(3):
            g[i] += -2 * e * dm[i]
            for j in range(3):
                h[i, j] += 2 * (dm[i] * dm[j] - e * d2[i][j])
    return g, h


def optimum(data, start):
    p = [mp.mpf(v) for v in start]
    lam = mp.mpf(1e-3)
    f = objective(data, p)
    for _ in range(2000):
        g, h = gradient_and_hessian(data, p)
        newton = mp.lu_solve(h, -g)
        if max(abs(newton[i]) / abs(p[i]) for i in range(3)) <= mp.mpf(10) ** -20:
            # Near the root: plain Newton steps, which converge quadratically.
            for _ in range(8):
                p = [p[i] + newton[i] for i in range(3)]
                g, h = gradient_and_hessian(data, p)
                newton = mp.lu_solve(h, -g)
            if max(abs(newton[i]) / abs(p[i]) for i in range(3)) > mp.mpf(10) ** -35:
                raise ValueError("Newton's steps do not settle")
            if min(mp.eigsy(h)[0]) <= 0:
                raise ValueError("not a strict minimum")
            return p, objective(data, p)
        while True:
            damped = h + lam * mp.diag([abs(h[i, i]) + 1 for i in range(3)])
            step = mp.lu_solve(damped, -g)
            trial = [p[i] + step[i] for i in range(3)]
            ft = objective(data, trial) if trial[1] > 0 and trial[2] > 0 else mp.inf
            if ft <= f:
                p, f = trial, ft
                lam = max(lam / 10, mp.mpf(10) ** -30)
                break
            lam *= 10
            if lam > 1e30:
                raise ValueError("no descent")
    raise ValueError("no convergence")


def main():
    rows = []
    for label, data in series():
        with mp.workdps(50):
            start = three_sum(data)
            try:
                best, f = optimum(data, start)
            except ValueError as e:
                print(f"skipped {label}: {e}", file=sys.stderr)
                continue
        with mp.workdps(70):
            try:
                again, _ = optimum(data, three_sum(data))
            except ValueError as e:
                print(f"skipped {label} at 70 digits: {e}", file=sys.stderr)
                continue
        if any(abs(u - v) > abs(v) * mp.mpf(10) ** -25 for u, v in zip(best, again)):
            print(f"skipped {label}: two precisions disagree", file=sys.stderr)
            continue
        with mp.workdps(50):
            tolerance = start_tolerance(data)
        rows.append([label, " ".join(repr(v) for v in data)] +
                    [mp.nstr(v, 25) for v in start] + [mp.nstr(tolerance, 3)] +
                    [mp.nstr(v, 25) for v in best] + [mp.nstr(f, 25)])
    with open(sys.argv[1], "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["label", "data", "start_k", "start_a", "start_b", "start_tolerance",
                    "k", "a", "b", "sum_of_squares"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
