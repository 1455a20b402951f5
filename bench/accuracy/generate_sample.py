#!/usr/bin/python3
"""Writes sample.csv: the seeded sample behind the accuracy pictures
(plot.py), a few hundred points per function kind with their exact values
from mpmath, in the format of the reference tables.

The points cover each kind's domain as far as both libraries answer in
reasonable time: shapes and degrees of freedom log-uniform from 1e-2 to
1e6 (with 0.5, 1, 2, 3 and 10 mixed in), probabilities from 1e-60 to
1 - 1e-15 (log-uniform in either tail, uniform between), arguments around
the bulk and far out in both tails. The exact values come from the machinery of the
reference tables (tests/distribution/reference/generate_sweep.py: two
independent methods that must agree, quantiles plugged back, points within
1e-3 ULP of a rounding boundary dropped). A point whose value takes longer
than SECONDS_PER_POINT is replaced by the next one its seed draws.

usage: generate_sample.py OUTPUT.csv [POINTS_PER_KIND] [PROCESSES]
(defaults 300 and 2: about half an hour on two cores). Stopped by SIGINT,
it writes the rows so far and goes on from OUTPUT.partial when run again.
Needs Debian's python3-mpmath and python3-gmpy2 (run it with
/usr/bin/python3: without gmpy2 mpmath is several times slower).
"""
import csv
import math
import multiprocessing
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "distribution", "reference"))

import generate_sweep as sweep  # noqa: E402

SECONDS_PER_POINT = 10
SEED = 20261217


# Inside a quantile's root search the incomplete functions are not
# cross-checked (the solved quantile is, by plugging it back): there the
# hypergeometric series, ten times quicker than the quadrature, serves
# first wherever it converges.
_beta_pair, _gamma_pair = sweep.beta_pair, sweep.gamma_pair


def quick_beta_pair(a, b, x, y, n, pick):
    if not sweep.CHECK["on"] and 1e-3 <= min(a, b) and max(a, b) <= 1e4:
        try:
            with sweep.mp.workdps(sweep.mp.mp.dps + 10):
                return sweep.F.beta_pair_hyp(a, b, x, y)
        except (sweep.mp.libmp.NoConvergence, ZeroDivisionError, ValueError):
            pass
    return _beta_pair(a, b, x, y, n, pick)


def quick_gamma_pair(a, x, n, pick):
    if not sweep.CHECK["on"] and a <= 1e4 and x <= 1e6:
        try:
            with sweep.mp.workdps(sweep.mp.mp.dps + 10):
                return sweep.F.gamma_pair_hyp(a, x)
        except (sweep.mp.libmp.NoConvergence, ZeroDivisionError, ValueError):
            pass
    return _gamma_pair(a, x, n, pick)


sweep.beta_pair, sweep.gamma_pair = quick_beta_pair, quick_gamma_pair


def shape(rng):
    if rng.random() < 0.08:
        return rng.choice([0.5, 1.0, 2.0, 3.0, 10.0])
    return 10 ** rng.uniform(-2, 6)


def probability(rng):
    """Even on a logit scale from 1e-100 to 1 - 1e-15 (the upper side is
    bounded by the doubles' spacing below 1)."""
    u = rng.random()
    if u < 0.4:
        return 10 ** rng.uniform(-60, math.log10(0.5))
    if u < 0.7:
        return 1 - 10 ** rng.uniform(-15, math.log10(0.5))
    return rng.random()


def around(rng, center, spread):
    """Around the bulk (in log scale), a fifth of the points far out."""
    z = rng.gauss(0, 1) * (3 if rng.random() < 0.8 else 25)
    return center * math.exp(max(-690, min(690, z * spread)))


def point(kind, rng):
    """(param1, param2, argument) for a kind, as doubles."""
    function, what = kind
    if function == "beta":
        return shape(rng), shape(rng), probability(rng)
    if function == "studentT":
        nu = shape(rng)
        if what == "quantile":
            return nu, 0.0, probability(rng)
        t = 10 ** rng.uniform(-3, 2) if rng.random() < 0.8 else 10 ** rng.uniform(2, 100)
        return nu, 0.0, t if rng.random() < 0.5 else -t
    if function == "F":
        d1, d2 = shape(rng), shape(rng)
        if what == "quantile":
            return d1, d2, probability(rng)
        return d1, d2, around(rng, 1.0, min(math.sqrt(2 / d1 + 2 / d2), 20))
    if function == "chisq":
        k = shape(rng)
        if what == "quantile":
            return k, 0.0, probability(rng)
        return k, 0.0, around(rng, k, min(math.sqrt(2 / k), 20))
    if function == "binomial":
        n = 10 ** rng.uniform(0, 8)
        if rng.random() < 0.5:
            n = float(round(n))
        p = probability(rng) if rng.random() < 0.5 else rng.random()
        mean, sd = n * p, math.sqrt(n * p * (1 - p))
        x = mean + rng.gauss(0, 1) * sd * (3 if rng.random() < 0.8 else 15)
        x = max(0.0, min(n, x))
        return n, p, (math.floor(x) if what == "pmf" or rng.random() < 0.5 else x)
    raise ValueError(kind)


def sample_row(job):
    index, kind, seed = job
    rng = random.Random(seed)
    for _ in range(20):
        r = sweep.row((index, kind, 0, point(kind, rng)))
        if r is not None:
            return [f"acc-{index:04d}"] + r[1:]
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    out = sys.argv[1]
    per_kind = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    processes = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    sweep.SECONDS_PER_POINT = SECONDS_PER_POINT
    # The kinds in turn, so that a run stopped early has all of them.
    kinds = sorted(sweep.KINDS)
    jobs = [(k * per_kind + i, kind, SEED + 1_000_003 * k + i)
            for i in range(per_kind) for k, kind in enumerate(kinds)]
    rows = []
    try:
        with open(out + ".partial") as partial:
            rows = [line.rstrip("\n").split(",") for line in partial if line.strip()]
    except FileNotFoundError:
        pass
    done = {int(r[0][len("acc-"):]) for r in rows}
    jobs = [j for j in jobs if j[0] not in done]
    stopped = False
    try:
        with multiprocessing.Pool(processes) as pool, open(out + ".partial", "a") as partial:
            for r in pool.imap_unordered(sample_row, jobs, chunksize=1):
                if r is not None:
                    rows.append(r)
                    partial.write(",".join(r) + "\n")
                    partial.flush()
                    if len(rows) % 100 == 0:
                        print(f"{len(rows)} rows", file=sys.stderr, flush=True)
    except KeyboardInterrupt:
        # Stopped by hand (SIGINT): the rows so far are written, and the
        # partial file kept for the next run to go on from.
        stopped = True
    rows.sort(key=lambda r: r[0])
    with open(out, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "function", "kind", "param1", "param2", "argument", "reference",
                    "reference_25", "cond", "region"])
        w.writerows(rows)
    if not stopped:
        os.remove(out + ".partial")
    print(f"{len(rows)} rows of {len(jobs) + len(done)} points", file=sys.stderr)


if __name__ == "__main__":
    main()
