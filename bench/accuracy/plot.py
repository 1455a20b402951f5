#!/usr/bin/python3
"""Draws the accuracy pictures: for each function kind, the error in ULPs
of the program's result and of Boost.Math's distribution classes (default
policy) at every point of the sample, against the argument (left) and the
first parameter (right), on a log scale of ULPs. Errors below 1e-3 ULP
(mostly exact results) are drawn on the bottom line, results that are NaN
or an exception on the top line; dotted lines mark half an ULP, dashed
ones one ULP.

usage: plot.py ERRORS.csv OUTPUT_DIR
ERRORS.csv is what `accuracy_report SAMPLE.csv --errors ERRORS.csv`
writes; OUTPUT_DIR gets one PNG per kind (beta-quantile.png,
studentT-cdf.png, ...) and overview.png with every kind against its
argument. Needs Debian's python3-matplotlib.
"""
import csv
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

FLOOR = 1e-3  # errors below this are drawn here

# Ticks of a probability axis (logit scale): both tails and the middle.
LOGIT_TICKS = [(1e-50, "1e-50"), (1e-30, "1e-30"), (1e-15, "1e-15"), (1e-5, "1e-5"),
               (0.5, "½"), (1 - 1e-12, "1−1e-12")]

TITLES = {
    ("beta", "quantile"): "Beta quantile",
    ("studentT", "cdf"): "Student's t cdf",
    ("studentT", "pdf"): "Student's t pdf",
    ("studentT", "quantile"): "Student's t quantile",
    ("F", "cdf"): "F cdf",
    ("F", "pdf"): "F pdf",
    ("F", "quantile"): "F quantile",
    ("chisq", "cdf"): "chi-square cdf",
    ("chisq", "pdf"): "chi-square pdf",
    ("chisq", "quantile"): "chi-square quantile",
    ("binomial", "pmf"): "binomial pmf",
    ("binomial", "cdf"): "binomial cdf",
}

PARAMETER = {"beta": "shape a", "studentT": "degrees of freedom ν", "F": "d1",
             "chisq": "degrees of freedom k", "binomial": "trials N"}


def argument_axis(kind):
    """(label, scale, value of a row) of the left panel."""
    function, what = kind
    if what == "quantile":
        return "probability p", "logit", lambda r: r["argument"]
    if function == "binomial":
        return "success probability P", "logit", lambda r: r["param2"]
    if function == "studentT":
        return "|t| (both signs)", "log", lambda r: abs(r["argument"])
    if function == "F":
        return "f", "log", lambda r: r["argument"]
    return "x", "log", lambda r: r["argument"]


def top_of(groups):
    """The top of the error axis: a decade above the largest finite error
    (at least 10 ULP); NaN results and exceptions are drawn a decade above
    that."""
    finite = [max(r["ours_ulp"], r["boost_ulp"]) for rows in groups for r in rows]
    finite = [v for v in finite if math.isfinite(v)] + [10]
    return 10 ** (math.ceil(math.log10(max(finite))) + 1)


def shown(error, failed):
    if math.isnan(error) or math.isinf(error):
        return failed
    return max(error, FLOOR)


def read(path):
    groups = {}
    with open(path) as f:
        for r in csv.DictReader(f):
            for k in ("param1", "param2", "argument", "ours_ulp", "boost_ulp"):
                r[k] = float(r[k])
            groups.setdefault((r["function"], r["kind"]), []).append(r)
    return groups


def summary(values):
    finite = sorted(v for v in values if math.isfinite(v))
    failed = len(values) - len(finite)
    worst = f"{finite[-1]:.3g}" if finite else "-"
    text = f"max {worst}"
    if failed:
        text += f", {failed} failed"
    return text


def panel(ax, rows, x_of, label, scale, top):
    xs = [x_of(r) for r in rows]
    keep = [i for i, x in enumerate(xs) if 0 < x and (scale != "logit" or x < 1) and
            math.isfinite(x)]
    xs = [xs[i] for i in keep]
    failed = top * 10
    boost = [shown(rows[i]["boost_ulp"], failed) for i in keep]
    ours = [shown(rows[i]["ours_ulp"], failed) for i in keep]
    ax.scatter(xs, boost, s=10, marker="s", color="tab:orange", alpha=0.5,
               label="Boost.Math 1.74 (" + summary([r["boost_ulp"] for r in rows]) + ")")
    ax.scatter(xs, ours, s=8, color="tab:blue", alpha=0.8,
               label="ombrix-quantile (" + summary([r["ours_ulp"] for r in rows]) + ")")
    ax.set_xscale(scale)
    if scale == "logit" and xs:
        # Set by hand: the automatic margins leave (0, 1).
        lo, hi = min(xs) / 3, 1 - (1 - max(xs)) / 3
        ax.set_xlim(lo, hi)
        ticks = [(v, t) for v, t in LOGIT_TICKS if lo <= v <= hi]
        ax.set_xticks([v for v, _ in ticks])
        ax.set_xticklabels([t for _, t in ticks])
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.xaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    elif scale == "log":
        ax.xaxis.set_major_locator(matplotlib.ticker.LogLocator(numticks=7))
    ax.set_yscale("log")
    ax.set_ylim(FLOOR / 2, failed * 3)
    for level, style in ((0.5, ":"), (1, "--")):
        ax.axhline(level, color="gray", linestyle=style, linewidth=0.8)
    decades = [10.0 ** e for e in range(0, round(math.log10(top)) + 1, 3 if top > 1e6 else 1)]
    ticks = [FLOOR, 0.01, 0.1] + decades + [failed]
    ax.set_yticks(ticks)
    ax.set_yticklabels(["≤0.001", "0.01", "0.1"] + [f"{v:g}" for v in decades] + ["NaN"])
    ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    ax.set_xlabel(label)
    ax.grid(True, which="major", linewidth=0.3)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    groups = read(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    kinds = [k for k in TITLES if k in groups]
    for kind in kinds:
        rows = groups[kind]
        fig, axes = plt.subplots(1, 2, figsize=(12, 4.6), sharey=True)
        label, scale, x_of = argument_axis(kind)
        top = top_of([rows])
        panel(axes[0], rows, x_of, label, scale, top)
        panel(axes[1], rows, lambda r: r["param1"], PARAMETER[kind[0]], "log", top)
        axes[0].set_ylabel("error (ULP)")
        axes[0].legend(loc="center left", bbox_to_anchor=(0, 0.6), fontsize=8)
        fig.suptitle(f"{TITLES[kind]}: error in ULPs at {len(rows)} points "
                     "(dotted: half an ULP, dashed: one ULP)")
        fig.tight_layout()
        fig.savefig(os.path.join(out, f"{kind[0]}-{kind[1]}.png"), dpi=90)
        plt.close(fig)
    columns = 3
    lines = (len(kinds) + columns - 1) // columns
    fig, axes = plt.subplots(lines, columns, figsize=(15, 3.6 * lines), sharey=True)
    top = top_of(groups.values())
    for ax, kind in zip(axes.flat, kinds):
        label, scale, x_of = argument_axis(kind)
        panel(ax, groups[kind], x_of, label, scale, top)
        ax.set_title(TITLES[kind], fontsize=10)
        ax.legend(loc="center left", bbox_to_anchor=(0, 0.6), fontsize=7)
    for ax in list(axes.flat)[len(kinds):]:
        ax.set_visible(False)
    fig.suptitle("Error in ULPs: ombrix-quantile (blue) and Boost.Math's distribution "
                 "classes (orange) on the same points")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "overview.png"), dpi=80)
    plt.close(fig)


if __name__ == "__main__":
    main()
