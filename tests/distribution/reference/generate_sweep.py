#!/usr/bin/python3
"""Writes sweep.csv: high-precision reference values of every function kind
of the program at points drawn across the whole domain (shapes from 1e-300
to 1e300 and infinite, probabilities down to 1e-300 and up to 1 - 2^-53,
arguments over the double range), in the format of dev.csv.

Each value is computed twice, by independent methods where both apply
(mpmath's hypergeometric functions and quadrature of the density, see
mp_functions.py), else by quadrature at two working precisions; the two
must agree to 28 digits. Quantiles are solved at high precision and
plugged back into the distribution function. Points whose exact value lies
within 1e-3 ULP of the midpoint between two doubles are dropped: there the
correctly rounded double is a matter of the 20th digit.

usage: generate_sweep.py OUTPUT.csv [POINTS_PER_KIND] [PROCESSES]
       generate_sweep.py --cases INPUT.txt OUTPUT.csv [PROCESSES]
       generate_sweep.py --near-boundaries OUTPUT.csv [POINTS] [PROCESSES]
(the second form computes the references of chosen points, one per line
"function,kind,param1,param2,argument", with the same checks; the rows of
OUTPUT.csv for points still listed are kept, so that only new points are
computed). The third form writes Beta quantiles at ordinary shapes whose
exact value lies between 1e-9 and 1e-5 ULP of the midpoint between two
doubles, where only a precise decision finds the correctly rounded one
(see near_boundary).
Needs Debian's python3-mpmath and python3-gmpy2; the sweep takes hours and
resumes from OUTPUT.partial when run again.
"""
import csv
from fractions import Fraction
import math
import multiprocessing
import os
import random
import signal
import sys
import time

import mpmath as mp

import mp_functions as F

HALF = mp.mpf(1) / 2


# ---- the pair (lower, upper) of the incomplete functions, cross-checked ----

class Disagreement(Exception):
    pass


class TooSlow(Exception):
    pass


def _alarm(signum, frame):
    raise TooSlow()


# A point whose reference takes longer than this is given up (and another
# drawn in its place): a few points of extreme shapes need hours.
SECONDS_PER_POINT = 60


# Values this far below the smallest double are 0 for every purpose here;
# their digits need not agree.
NEGLIGIBLE = mp.mpf(10) ** -400


def _agree(x, y):
    if x == y or (abs(x) < NEGLIGIBLE and abs(y) < NEGLIGIBLE):
        return True
    scale = max(abs(x), abs(y))
    return abs(x - y) <= scale * mp.mpf(10) ** -28


# Within a quantile's root search the values are not cross-checked: the
# solved quantile is, by plugging it back.
CHECK = {"on": True}


def _checked(pair_methods, pick):
    """Runs the (family, method) pairs in turn until two methods of
    different families agree on the component `pick` (0 lower, 1 upper).
    Two of one family (one formula at two precisions, which share that
    formula's faults) suffice only when no other family gave a value;
    without the check, the first value."""
    values = []
    for family, method in pair_methods:
        try:
            v = method()
        except (mp.libmp.NoConvergence, ZeroDivisionError, ValueError):
            continue
        if not CHECK["on"]:
            return v
        for other_family, other in values:
            if other_family != family and _agree(v[pick], other[pick]):
                return other
        values.append((family, v))
    families = {f for f, _ in values}
    if len(families) == 1 and len(values) >= 2 and _agree(values[0][1][pick],
                                                           values[1][1][pick]):
        return values[0][1]
    if len(values) < 2:
        raise Disagreement("fewer than two methods")
    raise Disagreement(" vs ".join(mp.nstr(v[pick], 30) for _, v in values))


def beta_pair(a, b, x, y, n, pick):
    """(I_x(a,b), 1 - I_x(a,b)); y = 1 - x and n = x(a+b) - a given exactly.
    The component `pick` is cross-checked: mpmath's series where the shapes
    are moderate, the naive quadrature where the shapes allow it, else the
    quadrature at a second working precision; with a shape below 1, first
    the two small-shape methods, which need no extra digits (the others
    lose those of the small shape's reciprocal, which they add)."""
    tiny = min(a, b)
    extra_tiny = max(0, int(-mp.log10(tiny))) if tiny < 1 else 0
    def quad(extra, naive=False):
        def run():
            d = mp.mp.dps + extra + extra_tiny
            if naive:
                if max(a, b) > 1e40:
                    raise ValueError("too large for plain logarithms")
                d += int(mp.log10(max(a, b, 1)))
            with mp.workdps(d):
                return F.beta_pair_quad(a, b, x, y, n, naive)
        return run
    def hyp():
        if max(a, b) > 1e4:
            raise ValueError("too large for the series")
        with mp.workdps(mp.mp.dps + 10 + extra_tiny):
            return F.beta_pair_hyp(a, b, x, y)
    def small(method):
        def run():
            with mp.workdps(mp.mp.dps + 10):
                return method(a, b, x, y, pick)
        return run
    methods = [("relative", quad(0)), ("series", hyp), ("naive", quad(10, naive=True)),
               ("relative", quad(15))]
    if min(a, b) < 1:
        methods = [("logquad", small(F.beta_pair_logquad)),
                   ("limit", small(F.beta_pair_limit))] + methods
    return _checked(methods, pick)


def gamma_pair(a, x, n, pick):
    """(P(a,x), Q(a,x)); n = x - a given exactly."""
    def quad(extra, naive=False):
        def run():
            d = mp.mp.dps + extra
            if naive:
                if max(a, x) > 1e40:
                    raise ValueError("too large for plain logarithms")
                d += int(mp.log10(max(a, x, 1)))
            with mp.workdps(d):
                return F.gamma_pair_quad(a, x, n, naive)
        return run
    def hyp():
        if a > 1e4 or x > 1e6:
            raise ValueError("too large for the series")
        with mp.workdps(mp.mp.dps + 10):
            return F.gamma_pair_hyp(a, x)
    return _checked([("relative", quad(0)), ("series", hyp), ("naive", quad(10, naive=True)),
                     ("relative", quad(15))], pick)


def normal_cdf(z):
    return mp.erfc(-z / mp.sqrt(2)) / 2


def normal_pdf(z):
    return mp.exp(-z * z / 2) / mp.sqrt(2 * mp.pi)


def gamma_density(s, z):
    """z^(s-1) e^-z / Gamma(s)."""
    with mp.workdps(digits_for_logs(s, z, mp.log(z))):
        return +mp.exp((s - 1) * mp.log(z) - z - mp.loggamma(s))


# ---- the function kinds ------------------------------------------------------

def digits_for_logs(*values):
    """Working digits for closed forms made of log Gamma and x log y terms:
    40 beyond the size of the largest term."""
    big = max([mp.mpf(1)] + [abs(v) for v in values if mp.isfinite(v)])
    return mp.mp.dps + int(mp.log10(big * (abs(mp.log(big)) + 1)))

# Each returns the exact value (an mpf, possibly 0 or an infinity), or None
# where the kind has no value (outside the domain the sweep covers).

def t_cdf(nu, t):
    if t == 0:
        return HALF
    if mp.isinf(t):
        return mp.mpf(1) if t > 0 else mp.mpf(0)
    if mp.isinf(nu):
        return normal_cdf(t)
    w = t_two_tail(nu, t)  # P(|T| > |t|)
    return w / 2 if t < 0 else 1 - w / 2


def t_two_tail(nu, t):
    """P(|T| > |t|) = I_x(nu/2, 1/2) with x = nu / (nu + t^2)."""
    t2 = t * t
    s = nu + t2
    n = nu * (1 - t2) / (2 * s)  # x (nu/2 + 1/2) - nu/2
    return beta_pair(nu / 2, HALF, nu / s, t2 / s, n, 0)[0]


def t_upper(nu, t):
    """P(T > t) for t > 0."""
    if mp.isinf(nu):
        return normal_cdf(-t)
    return t_two_tail(nu, t) / 2


def t_pdf(nu, t):
    if mp.isinf(t):
        return mp.mpf(0)
    if mp.isinf(nu):
        return normal_pdf(t)
    with mp.workdps(digits_for_logs(nu, t * t)):
        return +mp.exp(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2) - mp.log(nu * mp.pi) / 2
                  - (nu + 1) / 2 * mp.log1p(t * t / nu))


def f_cdf_pair(d1, d2, f):
    if f == 0:
        return mp.mpf(0), mp.mpf(1)
    if mp.isinf(f):
        return mp.mpf(1), mp.mpf(0)
    if mp.isinf(d1) and mp.isinf(d2):
        if f == 1:
            return None
        return (mp.mpf(0), mp.mpf(1)) if f < 1 else (mp.mpf(1), mp.mpf(0))
    if mp.isinf(d1):  # F -> d2 / chi2(d2)
        z = d2 / (2 * f)
        lo, up = gamma_pair(d2 / 2, z, z * (1 - f), 1)
        return up, lo
    if mp.isinf(d2):  # F -> chi2(d1) / d1
        return gamma_pair(d1 / 2, d1 * f / 2, d1 * (f - 1) / 2, 0)
    s = d2 + d1 * f
    n = d1 * d2 * (f - 1) / (2 * s)  # x (d1 + d2) / 2 - d1 / 2
    return beta_pair(d1 / 2, d2 / 2, d1 * f / s, d2 / s, n, 0)


def f_cdf(d1, d2, f):
    pair = f_cdf_pair(d1, d2, f)
    return None if pair is None else pair[0]


def f_pdf(d1, d2, f):
    if mp.isinf(f):
        return mp.mpf(0)
    if mp.isinf(d1) and mp.isinf(d2):
        return None
    if mp.isinf(d1):
        z = d2 / (2 * f)
        return gamma_density(d2 / 2, z) * z / f
    if mp.isinf(d2):
        return gamma_density(d1 / 2, d1 * f / 2) * d1 / 2
    with mp.workdps(digits_for_logs(d1, d2, d1 * f, mp.log(f))):
        return +mp.exp((d1 * mp.log(d1 * f) + d2 * mp.log(d2) - (d1 + d2) * mp.log(d1 * f + d2)) / 2
                  - mp.log(f) - F.log_beta(d1 / 2, d2 / 2))


def chisq_cdf(k, c):
    if c <= 0:
        return mp.mpf(0)
    if mp.isinf(c):
        return mp.mpf(1)
    if mp.isinf(k):
        return mp.mpf(0)
    return gamma_pair(k / 2, c / 2, (c - k) / 2, 0)[0]


def chisq_pdf(k, c):
    if c < 0 or mp.isinf(c) or mp.isinf(k):
        return mp.mpf(0)
    if c == 0:
        return mp.inf if k < 2 else (HALF if k == 2 else mp.mpf(0))
    return gamma_density(k / 2, c / 2) / 2


def binomial_pmf(n, p, x):
    if x < 0 or x > n or x != mp.floor(x):
        return mp.mpf(0)
    if p == 0:
        return mp.mpf(1) if x == 0 else mp.mpf(0)
    if p == 1:
        return mp.mpf(1) if x == n else mp.mpf(0)
    with mp.workdps(digits_for_logs(n, x, n * mp.log(p))):
        return +mp.exp(mp.loggamma(n + 1) - mp.loggamma(x + 1) - mp.loggamma(n - x + 1)
                  + x * mp.log(p) + (n - x) * mp.log1p(-p))


def binomial_cdf(n, p, x):
    if x < 0:
        return mp.mpf(0)
    if x >= n:
        return mp.mpf(1)
    if p == 0:
        return mp.mpf(1)
    if p == 1:
        return mp.mpf(0)
    k = mp.floor(x)
    # x' = 1 - p, a = n - k, b = k + 1: the deviation x'(a+b) - a is
    # k + 1 - p (n + 1), formed exactly from the doubles.
    exact = Fraction(int(k)) + 1 - Fraction(float(p)) * (Fraction(float(n)) + 1)
    dev = mp.mpf(exact.numerator) / exact.denominator
    return beta_pair(n - k, k + 1, 1 - p, p, dev, 0)[0]


# ---- quantiles: Newton steps on the log of the smaller tail --------------

# log v beyond these: the double of the quantile is 0 (below half the
# smallest subnormal, e^-744.4) or +Inf (above the largest double, e^709.8).
ZLO, ZHI = mp.mpf(-760), mp.mpf(715)


def solve_tail(tail_fn, density, target, rising, guess=None, hi=None):
    """v > 0 with tail_fn(v) = target, where tail_fn rises (rising) or falls
    from 0 or to 0 and density is |d tail_fn / dv|. Safeguarded Newton in
    z = log v on log tail_fn(e^z) - log target, with a bracket; returns +Inf
    or 0 where the root lies above e^ZHI or below e^ZLO."""
    lt = mp.log(target)

    def h(z):
        v = mp.exp(z)
        g = tail_fn(v)
        if g <= 0:
            return -mp.inf, None  # log 0: past the root on the side where the tail vanishes
        d = v * density(v) / g
        return mp.log(g) - lt, (d if rising else -d)

    lo, hi = ZLO, (ZHI if hi is None else hi)
    # The ends are looked at only when the iteration heads there: if the
    # root lies beyond one, the quantile over- or underflows.
    checked = {"lo": False, "hi": False}

    def beyond(end):
        hz, _ = h(lo if end == "lo" else hi)
        checked[end] = True
        if end == "hi":
            return (hz < 0) if rising else (hz > 0)
        return (hz > 0) if rising else (hz < 0)

    z = mp.log(guess) if guess is not None and 0 < guess < mp.inf else mp.mpf(0)
    z = min(max(z, lo + 1), hi - 1)
    tol = mp.mpf(10) ** -(mp.mp.dps - 12)
    for _ in range(2000):
        hz, dz = h(z)
        if hz == 0:
            return mp.exp(z)
        if (hz < 0) == rising:
            lo, checked["lo"] = z, True
        else:
            hi, checked["hi"] = z, True
        step = -hz / dz if dz else None
        nz = z + step if step is not None else None
        if nz is None or not lo < nz < hi:
            for end, edge in (("hi", hi), ("lo", lo)):
                if not checked[end] and (nz is None or (nz >= edge if end == "hi" else nz <= edge)):
                    if beyond(end):
                        return mp.inf if end == "hi" else mp.mpf(0)
            nz = (lo + hi) / 2
        if abs(nz - z) <= tol * max(1, abs(z)) or hi - lo <= tol * max(1, abs(z)):
            return mp.exp(nz)
        z = nz
    return None


def beta_at(a, b, x):
    """I_x(a, b) at an x of the working precision (which must cover the
    cancellation in x (a+b) - a: see working_digits)."""
    return beta_pair(a, b, x, 1 - x, x * (a + b) - a, 0)[0]


def normal_quantile(p):
    """Phi^-1(p), for p <= 1/2 (a starting guess; the working precision is
    raised so that 1 - 2p keeps the digits of a tiny p)."""
    with mp.workdps(mp.mp.dps + max(0, int(-mp.log10(p)))):
        return -mp.sqrt(2) * mp.erfinv(1 - 2 * p)


def beta_density(a, b, x):
    return mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x) - F.log_beta(a, b))


def beta_quantile(a, b, p):
    if p == 0:
        return mp.mpf(0)
    if p == 1:
        return mp.mpf(1)
    if mp.isinf(a) and mp.isinf(b):
        return None
    if mp.isinf(a):
        return mp.mpf(1)
    if mp.isinf(b):
        return mp.mpf(0)
    # Solve for x where the quantile lies below one half, else for y = 1 - x
    # from the upper tail, so that the unknown is always the smaller of the
    # two (with a tiny shape the quantile can be near 0 for p near 1).
    # q and 1 - q, the lower and upper tails of the unknown, each exact (the
    # one that is not p is 1 - p, exact for a double p above 1/2).
    swapped = p > beta_at(a, b, HALF)
    if swapped:
        a, b = b, a
        q, q_upper = 1 - p, p
    else:
        q, q_upper = p, 1 - p
    # The tail that is the smaller: a target near 1 would be lost in the
    # rounding of the distribution function.
    upper = q > HALF
    tail = q_upper if upper else q
    if a > 1 and b > 1:
        r = a + b
        z = -normal_quantile(tail) if upper else normal_quantile(tail)
        guess = a / r + z * mp.sqrt(a * b / (r * r * (r + 1)))
    elif not upper:  # I_x(a, b) ~ x^a / (a B(a, b)) for small x
        guess = mp.exp((mp.log(q) + mp.log(a) + F.log_beta(a, b)) / a)
    else:
        guess = None
    if guess is not None and not 0 < guess < 1:
        guess = None
    if upper:
        fn = lambda x: beta_pair(a, b, x, 1 - x, x * (a + b) - a, 1)[1] if x < 1 else mp.mpf(0)
    else:
        fn = lambda x: beta_at(a, b, x) if x < 1 else mp.mpf(1)
    v = solve_tail(fn, lambda x: beta_density(a, b, x) if x < 1 else mp.mpf(0), tail,
                   not upper, guess, hi=mp.mpf(0))
    if v is None:
        return None
    return 1 - v if swapped else v


def t_quantile(nu, q):
    if q == HALF:
        return mp.mpf(0)
    if q == 0:
        return -mp.inf
    if q == 1:
        return mp.inf
    tail = min(q, 1 - q)  # P(T > t) for t = |quantile|
    if mp.isinf(nu):
        t = -normal_quantile(tail)
    else:
        # Cornish-Fisher: t ~ z + (z^3 + z) / (4 nu).
        z = -normal_quantile(tail)
        guess = z + (z ** 3 + z) / (4 * nu) if nu >= 2 else mp.mpf(1)
        t = solve_tail(lambda v: t_upper(nu, v), lambda v: t_pdf(nu, v), tail, False, guess)
    if t is None:
        return None
    return t if q > HALF else -t


def f_quantile(d1, d2, q):
    if q == 0:
        return mp.mpf(0)
    if q == 1:
        return mp.inf
    if mp.isinf(d1) and mp.isinf(d2):
        return mp.mpf(1)
    dens = lambda f: f_pdf(d1, d2, f)
    if q <= HALF:
        return solve_tail(lambda f: f_cdf_pair(d1, d2, f)[0], dens, q, True)
    return solve_tail(lambda f: f_cdf_pair(d1, d2, f)[1], dens, 1 - q, False)


def chisq_quantile(k, q):
    if q == 0:
        return mp.mpf(0)
    if q == 1 or mp.isinf(k):
        return mp.inf
    dens = lambda c: chisq_pdf(k, c)
    # Wilson-Hilferty: (c / k)^(1/3) is nearly normal.
    z = normal_quantile(q) if q <= HALF else -normal_quantile(1 - q)
    guess = k * (1 - 2 / (9 * k) + z * mp.sqrt(2 / (9 * k))) ** 3 if k > 2 else None
    if guess is not None and guess <= 0:
        guess = None
    if q <= HALF:
        return solve_tail(lambda c: gamma_pair(k / 2, c / 2, (c - k) / 2, 0)[0], dens, q, True,
                          guess)
    return solve_tail(lambda c: gamma_pair(k / 2, c / 2, (c - k) / 2, 1)[1], dens, 1 - q, False,
                      guess)


# The plug-back check of a quantile: the distribution function at the
# solved value, computed afresh (cross-checked), equals the probability.
def plug_back(kind_fn, v, p):
    back = kind_fn(v)
    return back is not None and _agree(back, p)


KINDS = {
    ("beta", "quantile"): lambda a, b, x: beta_quantile(a, b, x),
    ("studentT", "cdf"): lambda a, b, x: t_cdf(a, x),
    ("studentT", "pdf"): lambda a, b, x: t_pdf(a, x),
    ("studentT", "quantile"): lambda a, b, x: t_quantile(a, x),
    ("F", "cdf"): lambda a, b, x: f_cdf(a, b, x),
    ("F", "pdf"): lambda a, b, x: f_pdf(a, b, x),
    ("F", "quantile"): lambda a, b, x: f_quantile(a, b, x),
    ("chisq", "cdf"): lambda a, b, x: chisq_cdf(a, x),
    ("chisq", "pdf"): lambda a, b, x: chisq_pdf(a, x),
    ("chisq", "quantile"): lambda a, b, x: chisq_quantile(a, x),
    ("binomial", "pmf"): lambda a, b, x: binomial_pmf(a, b, x),
    ("binomial", "cdf"): lambda a, b, x: binomial_cdf(a, b, x),
}

PLUG_BACK = {
    ("beta", "quantile"): lambda a, b: lambda v: beta_at(a, b, v) if 0 < v < 1 else None,
    ("studentT", "quantile"): lambda a, b: lambda v: t_cdf(a, v),
    ("F", "quantile"): lambda a, b: lambda v: f_cdf(a, b, v),
    ("chisq", "quantile"): lambda a, b: lambda v: chisq_cdf(a, v),
}


# ---- points -------------------------------------------------------------------

def shape(rng):
    """A shape parameter: the whole range, the heart, special and infinite."""
    u = rng.random()
    if u < 0.10:
        return rng.choice([0.5, 1.0, 2.0, 1.5, 3.0, 10.0])
    if u < 0.13:
        return math.inf
    if u < 0.45:
        return 10 ** rng.uniform(-1, 4)
    return 10 ** rng.uniform(-300, 300) * rng.uniform(1, 1.1)


def probability(rng):
    u = rng.random()
    if u < 0.25:
        return 10 ** rng.uniform(-300, math.log10(0.5))
    if u < 0.45:
        return 1 - 10 ** rng.uniform(math.log10(2 ** -53), math.log10(0.5))
    if u < 0.55:  # a few ULP from one half
        k = rng.randint(1, 8)
        return 0.5 + k * 2 ** -53 if rng.random() < 0.5 else 0.5 - k * 2 ** -54
    return rng.random()


def magnitude(rng, lo=-300, hi=300):
    return 10 ** rng.uniform(lo, hi)


def near_bulk(rng, center, spread):
    """A point around center, spread in log scale, sometimes far out."""
    z = rng.gauss(0, 1) * (3 if rng.random() < 0.8 else 30)
    return center * math.exp(max(-700, min(700, z * spread)))


def point(kind, rng):
    """(param1, param2, argument) for a kind, as doubles."""
    function, what = kind
    if function == "beta":
        return shape(rng), shape(rng), probability(rng)
    if function == "studentT":
        nu = shape(rng)
        if what == "quantile":
            return nu, 0.0, probability(rng)
        t = magnitude(rng, -30, 30) if rng.random() < 0.7 else magnitude(rng)
        return nu, 0.0, t if rng.random() < 0.5 else -t
    if function == "F":
        d1, d2 = shape(rng), shape(rng)
        if what == "quantile":
            return d1, d2, probability(rng)
        spread = math.sqrt(2 / min(d1, 1e300) + 2 / min(d2, 1e300)) + 1e-300
        f = near_bulk(rng, 1.0, min(spread, 50)) if rng.random() < 0.7 else magnitude(rng)
        return d1, d2, f
    if function == "chisq":
        k = shape(rng)
        if what == "quantile":
            return k, 0.0, probability(rng)
        if rng.random() < 0.7 and math.isfinite(k):
            c = near_bulk(rng, k, min(math.sqrt(2 / k) + 1e-300, 50))
        else:
            c = magnitude(rng)
        return k, 0.0, c
    if function == "binomial":
        n = 10 ** rng.uniform(-1, 300) if rng.random() < 0.6 else 10 ** rng.uniform(0, 6)
        if rng.random() < 0.3:
            n = float(round(n)) if n < 2 ** 53 else n
        p = rng.choice([10 ** rng.uniform(-300, -0.3), 1 - 10 ** rng.uniform(-16, -0.3), rng.random()])
        mean, sd = n * p, math.sqrt(n * p * (1 - p))
        x = mean + rng.gauss(0, 1) * sd * (3 if rng.random() < 0.8 else 20)
        x = max(0.0, min(n, x))
        x = math.floor(x) if what == "pmf" or rng.random() < 0.5 else x
        return n, p, x
    raise ValueError(kind)


def region(kind, p1, p2):
    def size(v):
        if math.isinf(v):
            return "inf"
        if v < 1e-4:
            return "tiny"
        if v < 1:
            return "small"
        if v <= 1e4:
            return "moderate"
        if v <= 1e10:
            return "large"
        return "huge"
    if kind[0] in ("beta", "F"):
        return size(p1) + "-" + size(p2)
    if kind[0] == "binomial":
        return "N-" + size(p1)
    return size(p1)


def working_digits(kind, a, b):
    """50 digits, and more where values cancel: the deviation of a point
    from the mean (x (a+b) - a for the unknown on the small side, or
    f - 1, or c - k) loses the digits of the spread, about half those of
    the smaller shape (of k for chi-square); the gamma function's
    recurrence for a shape below 1 loses those of its reciprocal (the beta
    function's methods add what they lose themselves, see beta_pair)."""
    shapes = [v for v in ((a,) if kind[0] == "chisq" else (a, b)) if v > 0 and mp.isfinite(v)]
    if kind[0] in ("binomial", "studentT"):
        shapes = [v for v in shapes if v < 1]  # deviations in closed form
    smallest = min(shapes + [mp.mpf(10) ** 300])
    extra = int(mp.log10(smallest) / 2) if smallest > 1 and kind[1] == "quantile" else 0
    tiny = min([v for v in (a, b) if v > 0] + [mp.mpf(1)]) if kind[0] == "chisq" else 1
    return 50 + max(0, extra) + max(0, int(-mp.log10(tiny)))


# ---- one row --------------------------------------------------------------------

DBL_MAX = mp.mpf(sys.float_info.max)
DBL_TRUE_MIN = mp.mpf(2) ** -1074


def rounded(v):
    """The correctly rounded double of v (an mpf or an infinity), and
    whether v lies too near a rounding boundary to tell."""
    if mp.isinf(v):
        return float(v), False
    if v == 0:
        return 0.0, False
    sign = -1 if v < 0 else 1
    a = abs(v)
    if a >= DBL_MAX * (1 + mp.mpf(2) ** -54):
        return sign * math.inf, False
    if a <= DBL_TRUE_MIN / 2:
        return 0.0, a >= DBL_TRUE_MIN / 2 * (1 - mp.mpf(10) ** -3)
    with mp.workdps(60):
        d = float(a)  # mpmath rounds to nearest
        lo = math.nextafter(d, 0.0)
        hi = math.nextafter(d, math.inf)
        near = False
        for other in (lo, hi):
            mid = (mp.mpf(d) + mp.mpf(other)) / 2
            gap = abs(mp.mpf(d) - mp.mpf(other))
            if gap and abs(a - mid) < gap * mp.mpf(10) ** -3:
                near = True
    return sign * d, near


DENSITY = {
    "beta": lambda a, b, x: beta_density(a, b, x) if 0 < x < 1 else None,
    "studentT": lambda a, b, x: t_pdf(a, x),
    "F": lambda a, b, x: f_pdf(a, b, x),
    "chisq": lambda a, b, x: chisq_pdf(a, x),
}


def condition(kind, p1, p2, x, v):
    """|d ln v / d ln x|: from the density for distribution functions and
    quantiles, from a central difference for densities; empty where it
    means nothing (discrete arguments, zero or infinite values)."""
    if v == 0 or mp.isinf(v) or x == 0 or mp.isinf(x) or kind[0] == "binomial":
        return ""
    CHECK["on"] = False
    try:
        if kind[1] == "cdf":
            d = DENSITY[kind[0]](p1, p2, x)
            return "" if d is None else mp.nstr(abs(x * d / v), 3)
        if kind[1] == "quantile":
            d = DENSITY[kind[0]](p1, p2, v)
            return "" if not d else mp.nstr(abs(x / (v * d)), 3)
        h = abs(x) * mp.mpf(10) ** -15
        up, down = KINDS[kind](p1, p2, x + h), KINDS[kind](p1, p2, x - h)
        if up is None or down is None:
            return ""
        return mp.nstr(abs((up - down) / (2 * h) * x / v), 3)
    except Exception:
        return ""
    finally:
        CHECK["on"] = True


def row(job):
    index, kind, seed = job[:3]
    given = job[3] if len(job) > 3 else None
    rng = random.Random(seed)
    signal.signal(signal.SIGALRM, _alarm)
    for _ in range(1 if given else 20):
        p1, p2, x = given if given else point(kind, rng)
        a, b, arg = mp.mpf(p1), mp.mpf(p2), mp.mpf(x)
        started = time.time()
        signal.alarm(SECONDS_PER_POINT)
        try:
            with mp.workdps(working_digits(kind, a, b)):
                CHECK["on"] = kind not in PLUG_BACK
                v = KINDS[kind](a, b, arg)
                CHECK["on"] = True
                if kind[1] in ("pdf", "pmf") and v is not None:
                    # Closed forms: checked at a second working precision.
                    with mp.workdps(mp.mp.dps + 15):
                        again = KINDS[kind](a, b, arg)
                    if not (_agree(v, again) or (v == 0 and again == 0)):
                        raise Disagreement("density at two precisions")
                if v is None:
                    continue
                if kind in PLUG_BACK and mp.isfinite(v) and v != 0 and not (kind[0] == "beta" and v == 1):
                    if not plug_back(PLUG_BACK[kind](a, b), v, arg):
                        print(f"  plug-back failed ({time.time() - started:.0f} s): {kind} {p1!r} "
                              f"{p2!r} {x!r}", file=sys.stderr, flush=True)
                        continue
                d, near = rounded(v)
                if near:
                    continue
                cond = condition(kind, a, b, arg, v)
                exact = mp.nstr(v, 25, min_fixed=1, max_fixed=0) if mp.isfinite(v) and v != 0 else (
                    "0" if v == 0 else ("inf" if v > 0 else "-inf"))
        except Disagreement as e:
            print(f"  dropped ({time.time() - started:.0f} s, {e}): {kind} {p1!r} {p2!r} {x!r}",
                  file=sys.stderr, flush=True)
            continue
        except TooSlow:
            print(f"  too slow: {kind} {p1!r} {p2!r} {x!r}", file=sys.stderr, flush=True)
            continue
        finally:
            signal.alarm(0)
            CHECK["on"] = True
        if time.time() - started > 20:
            print(f"  slow ({time.time() - started:.0f} s): {kind} {p1!r} {p2!r} {x!r}",
                  file=sys.stderr, flush=True)
        prefix = "case" if given else "sw"
        return [f"{prefix}-{index:04d}", kind[0], kind[1], repr(float(p1)), repr(float(p2)),
                repr(float(x)), repr(d) if math.isfinite(d) else ("inf" if d > 0 else "-inf"),
                exact, cond, region(kind, float(p1), float(p2))]
    return None


def cases(source, out, processes=2):
    """The references of the points listed in `source`; rows already in
    `out` for the same point are kept as they are (delete `out` to compute
    them all again)."""
    global SECONDS_PER_POINT
    SECONDS_PER_POINT = 1200  # chosen points are worth the wait
    known = {}
    try:
        with open(out) as f:
            for r in list(csv.reader(f))[1:]:
                known[(r[1], r[2], float(r[3]), float(r[4]), float(r[5]))] = r
    except FileNotFoundError:
        pass
    # Rows are named after the table: case-0001 in cases.csv, seam-0001 in
    # seams.csv.
    prefix = os.path.splitext(os.path.basename(out))[0].rstrip("s")
    jobs, rows = [], {}
    for i, line in enumerate(l for l in open(source) if l.strip() and not l.startswith("#")):
        function, kind, p1, p2, x = line.strip().split(",")
        point = (float(p1), float(p2), float(x))
        if (function, kind) + point in known:
            rows[i] = [f"{prefix}-{i + 1:04d}"] + known[(function, kind) + point][1:]
        else:
            jobs.append((i + 1, (function, kind), 0, point))
    print(f"{len(rows)} rows kept, {len(jobs)} to compute", file=sys.stderr, flush=True)
    with multiprocessing.Pool(processes) as pool:
        for j, r in zip(jobs, pool.map(row, jobs, chunksize=1)):
            if r is None:
                print(f"no reference for {j}", file=sys.stderr)
            else:
                rows[j[0] - 1] = [f"{prefix}-{j[0]:04d}"] + r[1:]
    with open(out, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "function", "kind", "param1", "param2", "argument", "reference",
                    "reference_25", "cond", "region"])
        w.writerows(rows[i] for i in sorted(rows))


# ---- Beta quantiles near a rounding boundary ---------------------------------

def _spacing(v):
    """The spacing of doubles at the positive double v (in its binade)."""
    return mp.mpf(math.ulp(v))


def near_boundary(job):
    """A Beta quantile whose exact value lies between 1e-9 and 1e-5 ULP of
    a midpoint between two doubles. From the midpoint m above the double
    nearest the quantile of a random probability, the probabilities near
    P = I_m(a, b) are the doubles p_j = p_0 + j ulp(p); their quantiles are
    m + D_j ULP of x, D_j = (d/f - f' d^2 / (2 f^3)) / ulp(x) with
    d = p_j - P and the density f, to second order. The j (|j| <= 2^20)
    whose D_j lies nearest an integer (a midpoint) is searched in integer
    arithmetic; it only proposes the point: the cross-checked I at that
    midpoint decides the side and the distance. The row holds the exact
    value to 40 digits and its distance in the region column."""
    index, seed = job
    rng = random.Random(seed)
    signal.signal(signal.SIGALRM, _alarm)
    for _ in range(20):
        a = float(10 ** rng.uniform(-1, 3))
        b = float(10 ** rng.uniform(-1, 3))
        p0 = rng.uniform(0.001, 0.999)
        signal.alarm(SECONDS_PER_POINT * 4)
        try:
            with mp.workdps(20):  # only a start: bisection to 1e-17
                lo, hi = mp.mpf(0), mp.mpf(1)
                for _ in range(60):
                    mid_x = (lo + hi) / 2
                    if mp.betainc(a, b, 0, mid_x, regularized=True) < p0:
                        lo = mid_x
                    else:
                        hi = mid_x
                x0 = (lo + hi) / 2
            with mp.workdps(50):
                A, B = mp.mpf(a), mp.mpf(b)
                xd = float(x0)
                if not 1e-300 < xd < 0.999:
                    continue
                ux = _spacing(xd)
                m = mp.mpf(xd) + ux / 2
                P = beta_pair(A, B, m, 1 - m, m * (A + B) - A, 0)[0]
                f = beta_density(A, B, m)
                f1 = f * ((A - 1) / m - (B - 1) / (1 - m))
                pc = float(P)
                up = _spacing(pc)
                J = 1 << 20
                if not (_spacing(pc - J * float(up)) == up == _spacing(pc + J * float(up))):
                    continue
                # D_j * S = A0 + A1 j + A2 j^2, S = 2^140.
                S = mp.mpf(2) ** 140
                d0 = mp.mpf(pc) - P
                c1, c2 = 1 / (f * ux), -f1 / (2 * f ** 3 * ux)
                a0 = int(mp.nint(S * (c1 * d0 + c2 * d0 * d0)))
                a1 = int(mp.nint(S * (c1 * up + 2 * c2 * d0 * up)))
                a2 = int(mp.nint(S * c2 * up * up))
                s_int = 1 << 140
                best, best_j = None, None
                val, step = a0 - J * a1 + J * J * a2, a1 + (1 - 2 * J) * a2
                for j in range(-J, J + 1):
                    r = val % s_int
                    dist = min(r, s_int - r)
                    if dist >= s_int >> 40 and (best is None or dist < best):  # >= 1e-12 ULP
                        best, best_j = dist, j
                    val += step
                    step += 2 * a2
                if best is None or best > s_int / 10 ** 5 or best < s_int / 10 ** 9:
                    continue
                j = best_j
                p = pc + j * float(up)
                D = (a0 + a1 * j + a2 * j * j) / mp.mpf(s_int)
                mid = m + int(mp.nint(D)) * ux
                below, above = float(mid - ux / 2), float(mid + ux / 2)
                if not (_spacing(below) == ux == _spacing(above)):
                    continue  # the binade of x ends in between
                I_mid = beta_pair(A, B, mid, 1 - mid, mid * (A + B) - A, 0)[0]
                gap = mp.mpf(p) - I_mid  # > 0: the quantile lies above mid
                if abs(gap) < mp.mpf(10) ** -25 * p:
                    continue  # too near for the cross-check's 28 digits
                f_mid = beta_density(A, B, mid)
                exact = mid + gap / f_mid
                ulps = gap / f_mid / ux
                if not 1e-9 <= abs(ulps) <= 1e-5:
                    continue
                reference = above if gap > 0 else below
                return [f"near-{index:04d}", "beta", "quantile", repr(a), repr(b), repr(p),
                        repr(reference), mp.nstr(exact, 40, min_fixed=1, max_fixed=0),
                        mp.nstr(f_mid and abs(p / (exact * f_mid)), 3),
                        f"{mp.nstr(ulps, 3)} ULP from a midpoint"]
        except (Disagreement, TooSlow, ValueError, ZeroDivisionError) as e:
            print(f"  dropped ({e!r}): beta {a!r} {b!r} {p0!r}", file=sys.stderr, flush=True)
            continue
        finally:
            signal.alarm(0)
    return None


def near_boundaries(out, count, processes=2):
    jobs = [(i + 1, 7_000_003 + i) for i in range(count)]
    with multiprocessing.Pool(processes) as pool:
        rows = [r for r in pool.map(near_boundary, jobs, chunksize=1) if r is not None]
    with open(out, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "function", "kind", "param1", "param2", "argument", "reference",
                    "reference_25", "cond", "region"])
        w.writerows(rows)
    print(f"{len(rows)} rows of {count} points", file=sys.stderr)


def main():
    if sys.argv[1] == "--near-boundaries":
        near_boundaries(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 40,
                        int(sys.argv[4]) if len(sys.argv) > 4 else 2)
        return
    if sys.argv[1] == "--cases":
        cases(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 2)
        return
    out = sys.argv[1]
    per_kind = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    processes = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    jobs = []
    for k, kind in enumerate(sorted(KINDS)):
        for i in range(per_kind):
            jobs.append((k * per_kind + i, kind, 1_000_003 * k + i))
    # Rows are also written as they come, to OUTPUT.partial; a run that was
    # stopped resumes from there (points are seeded by their index).
    rows = []
    try:
        with open(out + ".partial") as partial:
            rows = [line.rstrip("\n").split(",") for line in partial if line.strip()]
    except FileNotFoundError:
        pass
    done = {int(r[0][len("sw-"):]) for r in rows}
    jobs = [j for j in jobs if j[0] not in done]
    with multiprocessing.Pool(processes) as pool, open(out + ".partial", "a") as partial:
        for r in pool.imap_unordered(row, jobs, chunksize=1):
            if r is not None:
                rows.append(r)
                partial.write(",".join(r) + "\n")
                partial.flush()
                if len(rows) % 50 == 0:
                    print(f"{len(rows)} rows", file=sys.stderr, flush=True)
    rows.sort(key=lambda r: r[0])
    with open(out, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "function", "kind", "param1", "param2", "argument", "reference",
                    "reference_25", "cond", "region"])
        w.writerows(rows)
    print(f"{len(rows)} rows of {len(jobs) + len(done)} points", file=sys.stderr)


if __name__ == "__main__":
    main()
