"""High-precision values of the incomplete beta and gamma functions with
mpmath, by methods that owe nothing to Boost.Math.

  "hyp":   mpmath's own betainc / gammainc (hypergeometric series); only
           for moderate shapes, where they converge.
  "quad":  tanh-sinh quadrature of the density, written relative to its
           value at the point x and integrated from x away from the mode:
             I_x(a,b) = f(x) * int_0^x exp(L(h)) dh,   u = x - h,
             L(h) = (a-1) log1pmx(-h/x) + (b-1) log1pmx(h/y) - s h,
           with s = d log f / du at x and log1pmx(t) = log(1+t) - t; every
           term of L is <= 0, so nothing cancels. The density at x comes
           from Stirling's series,
             x^a y^b / B(a,b) = sqrt(ab / (2 pi (a+b)))
                                * exp(mu(a+b) - mu(a) - mu(b) - (a+b) D),
             (a+b) D = -a log1pmx(N/a) - b log1pmx(-N/b),  N = x(a+b) - a,
           where mu is the remainder of Stirling's series for log Gamma and
           the caller gives the deviation N exactly (x itself may be a
           rounded value). Shapes below 1 are first raised by one with the
           recurrences I_x(a,b) = I_x(a+1,b) + x^a y^b / (a B(a,b)) and
           I_x(a,b) = I_x(a,b+1) - x^a y^b / (b B(a,b)).
  "naive": the same quadrature with the density from plain logarithms, at
           a working precision that grows with the shapes (a check of the
           identities above, affordable up to shapes of about 1e40).
  "logquad": for a shape s below 1 (the smaller one), the far tail on its
           side, int_v^1 u^(s-1) (1-u)^(B-1) du / B(s,B) (and the near tail,
           1 minus it, where that is at least 1/2), by quadrature of
           that integrand in t = log u up to u = 1/2 and in log(1 - u)
           beyond: every value positive, no recurrence, so that a tiny
           shape needs no extra digits.
  "limit": the same far tail as
             B(s,B) - 1/s - expm1(s log v) / s
             - v^s sum_{n>=1} (1-B)_n v^n / (n! (s + n)),
           from int_0^v u^(s-1) ((1-u)^(B-1) - 1) du term by term (for
           B v <= 20 and v <= 1/2; the constant B(s,B) - 1/s at the digits
           it loses).
The gamma function P(a,x), Q(a,x) is treated alike.
"""
import mpmath as mp

HALF = mp.mpf(1) / 2


def log_beta(a, b):
    return mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b)


def log1pmx(t, one_plus_t=None):
    """log(1 + t) - t without cancellation: for small t with the digits the
    difference loses added; else from 1 + t, given directly where t is
    near -1 (1 + t would have lost its digits)."""
    if abs(t) < mp.mpf(1) / 1000:
        # -t^2/2 + t^3/3 - ...: each term is below 1e-3 of the one before.
        term, total, k = t * t, mp.mpf(0), 2
        while True:
            add = term / k
            total -= add
            if abs(add) <= abs(total) * mp.eps:
                return total
            term *= -t
            k += 1
    if abs(t) < HALF:
        with mp.workdps(mp.mp.dps + 8):  # the difference loses up to 3 digits
            return mp.log1p(t) - t
    if one_plus_t is not None:
        return mp.log(one_plus_t) - t
    return mp.log1p(t) - t


# Bernoulli numbers B_2k for Stirling's series.
def _stirling_series(z):
    total, zz, k = mp.mpf(0), z * z, 1
    power = z
    while True:
        add = mp.bernoulli(2 * k) / (2 * k * (2 * k - 1) * power)
        total += add
        if abs(add) <= abs(total) * mp.eps / 16 or k > 200:
            return total
        power *= zz
        k += 1


def mu(z):
    """log Gamma(z) - ((z - 1/2) log z - z + log(2 pi) / 2)."""
    if z > 1000:
        return _stirling_series(z)
    with mp.workdps(mp.mp.dps + 10):
        return mp.loggamma(z) - ((z - HALF) * mp.log(z) - z + mp.log(2 * mp.pi) / 2)


def beta_kernel(a, b, x, y, n):
    """x^a y^b / B(a, b) from Stirling's series; n = x (a+b) - a exactly."""
    r = a + b
    d = -a * log1pmx(n / a, x * r / a) - b * log1pmx(-n / b, y * r / b)
    return mp.sqrt(a * b / (2 * mp.pi * (a + b))) * mp.exp(mu(a + b) - mu(a) - mu(b) - d)


def gamma_kernel(a, x, n):
    """x^a e^-x / Gamma(a); n = x - a exactly."""
    d = -a * log1pmx(n / a, x / a)
    return mp.sqrt(a / (2 * mp.pi)) * mp.exp(-mu(a) - d)


def _tail_integral(L, scale, end):
    """int_0^end exp(L(h)) dh for L(0) = 0, L falling: in s = h / scale
    with breakpoints 0, 1, 2, 4, ... until exp(L) is below the working
    precision (a fixed cut would leave the same error at every precision,
    and a tail taken as 1 minus this integral would keep it), so that
    mpmath's quadrature, which stops on an absolute error estimate, sees a
    well-scaled integral."""
    cut = -(mp.mp.dps + 10) * mp.log(10)
    g = lambda s: mp.exp(L(s * scale)) if s * scale < end else mp.mpf(0)
    stop = end / scale
    pts, k = [mp.mpf(0)], 0
    while True:
        nxt = mp.mpf(2) ** k
        if nxt >= stop:
            pts.append(stop)
            break
        pts.append(nxt)
        if L(nxt * scale) < cut:
            break
        k += 1
    return scale * mp.quad(g, pts)


def _beta_lower_rel(a, b, x, y, n):
    """I_x(a,b) for a, b >= 1 and x at or below the mode."""
    s = (x - y - n) / (x * y)  # ((a-1) y - (b-1) x) / (x y)
    L = lambda h: (a - 1) * log1pmx(-h / x) + (b - 1) * log1pmx(h / y) - s * h
    # The scale: where L falls by about 1 (slope or curvature).
    curvature = (a - 1) / (x * x) + max(b - 1, 0) / (y * y)
    scale = min(x / 4, 1 / mp.sqrt(curvature) if curvature > 0 else x / 4,
                1 / s if s > 0 else x / 4)
    density = beta_kernel(a, b, x, y, n) / (x * y)
    return density * _tail_integral(L, scale, x)


def _beta_lower_naive(a, b, x, y, n):
    lb = log_beta(a, b)
    lf = lambda u: (a - 1) * mp.log(u) + (b - 1) * mp.log1p(-u) - lb
    s = (a - 1) / x - (b - 1) / y
    curvature = (a - 1) / (x * x) + max(b - 1, 0) / (y * y)
    scale = min(x / 4, 1 / mp.sqrt(curvature) if curvature > 0 else x / 4,
                1 / s if s > 0 else x / 4)
    top = lf(x)
    return mp.exp(top) * _tail_integral(lambda h: lf(x - h) - top if h < x else -mp.inf,
                                        scale, x)


def beta_pair_quad(a, b, x, y, n, naive=False):
    """(I_x(a,b), 1 - I_x(a,b)) for any a, b > 0 and 0 < x < 1, with y = 1-x
    and n = x(a+b) - a given exactly."""
    lower = _beta_lower_naive if naive else _beta_lower_rel
    shift_a, shift_b = a < 1, b < 1
    a1, b1 = a + shift_a, b + shift_b
    n1 = n + shift_b * x - shift_a * y  # x(a1+b1) - a1
    # Integrate from the side of x away from the mode of Beta(a1, b1).
    mode_side_low = x * (a1 + b1 - 2) <= a1 - 1  # x at or below the mode
    if mode_side_low:
        lo = lower(a1, b1, x, y, n1)
        up = 1 - lo
    else:
        up = lower(b1, a1, y, x, -n1)
        lo = 1 - up
    if shift_b:
        t = beta_kernel(a1, b, x, y, n1 - x) / b  # deviation for (a1, b)
        lo, up = lo - t, up + t
    if shift_a:
        t = beta_kernel(a, b, x, y, n) / a
        lo, up = lo + t, up - t
    return lo, up


def _small_shape_side(a, b, x, y):
    """(s, B, v, w, small_is_a): s the smaller shape (below 1), v its side's
    variable and w = 1 - v."""
    if a <= b and a < 1:
        return a, b, x, y, True
    if b < a and b < 1:
        return b, a, y, x, False
    raise ValueError("no shape below 1")


def _pair_from_far(far, small_is_a, pick):
    """(lower, upper) from the far tail on the small shape's side (the upper
    tail on a's side, the lower on b's). The near tail is 1 - far, which
    keeps its digits only where it is at least 1/2: below, these methods
    give no value for it."""
    near_is_picked = pick == (0 if small_is_a else 1)
    if near_is_picked and far > HALF:
        raise ValueError("the near tail would be 1 minus the far one")
    return (1 - far, far) if small_is_a else (far, 1 - far)


def beta_pair_logquad(a, b, x, y, pick):
    s, big, v, w, small_is_a = _small_shape_side(a, b, x, y)
    half = mp.mpf(1) / 2
    total = mp.mpf(0)
    if v < half:
        f = lambda t: mp.exp(s * t + (big - 1) * mp.log1p(-mp.exp(t)))
        pts = [mp.log(v)]
        # (1-u)^(B-1) falls from u ~ 1/B on: break points there.
        for k in (mp.mpf(10) ** j for j in range(-3, 4)):
            if v < k / big < half:
                pts.append(mp.log(k / big))
        pts.append(mp.log(half))
        total += mp.quad(f, sorted(set(pts)))
    # From max(v, 1/2) to 1, in 1 - u = W e^-r with W = min(w, 1/2):
    #   W^B (1/B + int_0^inf e^(-B r) ((1 - W e^-r)^(s-1) - 1) dr),
    # which keeps a tiny B's 1/B apart and leaves a positive integrand
    # falling like e^-r.
    top = min(w, half)
    g = lambda r: mp.exp(-big * r) * (mp.power(1 - top * mp.exp(-r), s - 1) - 1)
    total += mp.power(top, big) * (1 / big + mp.quad(g, [0, 1, 8, mp.inf]))
    return _pair_from_far(total / mp.beta(s, big), small_is_a, pick)


def beta_pair_limit(a, b, x, y, pick):
    s, big, v, w, small_is_a = _small_shape_side(a, b, x, y)
    if big * v > 20 or v > 0.5:
        raise ValueError("the series would cancel or converge slowly")
    with mp.workdps(mp.mp.dps + 10 + max(0, int(-mp.log10(s)))):
        constant = mp.beta(s, big) - 1 / s
    with mp.workdps(mp.mp.dps + 10):  # the terms reach e^(B v) before they fall
        term, series, k = mp.mpf(1), mp.mpf(0), 0
        while True:
            k += 1
            term *= (k - big) * v / k  # (1-B)_k v^k / k!
            add = term / (s + k)
            series += add
            if abs(add) <= abs(series) * mp.eps and abs(term) < 1:
                break
        far = constant - mp.expm1(s * mp.log(v)) / s - mp.power(v, s) * series
    return _pair_from_far(far / mp.beta(s, big), small_is_a, pick)


def beta_pair_hyp(a, b, x, y):
    if x <= y:
        return (mp.betainc(a, b, 0, x, regularized=True),
                mp.betainc(a, b, x, 1, regularized=True))
    up, lo = mp.betainc(b, a, 0, y, regularized=True), mp.betainc(b, a, y, 1, regularized=True)
    return lo, up


def _gamma_tail_rel(a, x, n, upper):
    """P(a,x) for x at or below the mode a - 1 (upper False), or Q(a,x) for
    x at or above it (upper True), for a >= 1; n = x - a exactly."""
    m = n + 1  # x - (a - 1)
    s = -m / x  # d log f / du at x: (a-1)/x - 1
    if upper:
        L = lambda h: (a - 1) * log1pmx(h / x) + s * h
        end = mp.inf
    else:
        L = lambda h: (a - 1) * log1pmx(-h / x) - s * h
        end = x
    curvature = (a - 1) / (x * x)
    scale = min(x / 4 if not upper else x, 1 / mp.sqrt(curvature) if curvature > 0 else x,
                1 / abs(s) if s != 0 else x)
    density = gamma_kernel(a, x, n) / x
    return density * _tail_integral(L, scale, end)


def _gamma_tail_naive(a, x, n, upper):
    lg = mp.loggamma(a)
    lf = lambda t: (a - 1) * mp.log(t) - t - lg
    s = (a - 1) / x - 1
    curvature = (a - 1) / (x * x)
    scale = min(x / 4 if not upper else x, 1 / mp.sqrt(curvature) if curvature > 0 else x,
                1 / abs(s) if s != 0 else x)
    top = lf(x)
    if upper:
        return mp.exp(top) * _tail_integral(lambda h: lf(x + h) - top, scale, mp.inf)
    return mp.exp(top) * _tail_integral(lambda h: lf(x - h) - top if h < x else -mp.inf,
                                        scale, x)


def gamma_pair_quad(a, x, n, naive=False):
    """(P(a,x), Q(a,x)) for any a > 0, x > 0; n = x - a exactly."""
    tail = _gamma_tail_naive if naive else _gamma_tail_rel
    a1 = a + 1 if a < 1 else a
    n1 = n - (a1 - a)
    if n1 <= -1:  # x <= a1 - 1: below the mode
        lo = tail(a1, x, n1, False)
        up = 1 - lo
    else:
        up = tail(a1, x, n1, True)
        lo = 1 - up
    if a1 != a:  # P(a,x) = P(a+1,x) + x^a e^-x / Gamma(a+1)
        t = gamma_kernel(a, x, n) / a
        lo, up = lo + t, up - t
    return lo, up


def gamma_pair_hyp(a, x):
    lo = mp.gammainc(a, 0, x, regularized=True)
    up = mp.gammainc(a, x, mp.inf, regularized=True)
    return lo, up
