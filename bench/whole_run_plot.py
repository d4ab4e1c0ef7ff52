"""PNG of the whole-run benchmark through gnuplot: time against adapters and against catalogue
size, zomek and its floor on the same axes."""

import os
import shutil
import subprocess
import tempfile

MODES = ("-c", "-d FILE", "-s -F")


def _series(rows, key, fixed_key, fixed):
    """{(who, mode): [(x, seconds)]} for the rows whose `fixed_key` is `fixed`."""
    out = {}
    for r in sorted((r for r in rows if r[fixed_key] == fixed and r["catalogue"] != "none"),
                    key=lambda r: r[key]):
        for who in ("zomek", "floor"):
            out.setdefault((who, r["mode"]), []).append((r[key], r[f"{who}_s"]))
    return out


def _panel(data_dir, name, series, title, xlabel):
    plots = []
    for i, ((who, mode), points) in enumerate(sorted(series.items())):
        path = os.path.join(data_dir, f"{name}{i}.dat")
        with open(path, "w") as f:
            f.writelines(f"{x} {y}\n" for x, y in points)
        style = 1 + MODES.index(mode)
        dash = "dt 1" if who == "zomek" else "dt 2"
        plots.append(f"'{path}' using 1:2 with linespoints lc {style} {dash} pt {style} "
                     f"title '{who} {mode}'")
    return (f"set title '{title}'\nset xlabel '{xlabel}'\nset logscale xy\n"
            f"plot {', '.join(plots)}\n")


def _middle(values):
    values = sorted(values)
    return values[len(values) // 2]


def plot(rows, png):
    """Writes the PNG; returns where it went, or why it did not."""
    if not shutil.which("gnuplot"):
        return "gnuplot is not installed (Debian package gnuplot-nox): no plot"
    if not rows:
        return "no measurements: no plot"
    sizes = [r["catalogue"] for r in rows if r["catalogue"] != "none"]
    adapters = [r["adapters"] for r in rows]
    size, count = _middle(set(sizes)), max(n for n in adapters if n <= 16)
    with tempfile.TemporaryDirectory() as data:
        script = ("set terminal pngcairo size 1400,560\n"
                  f"set output '{os.path.abspath(png)}'\n"
                  "set multiplot layout 1,2\nset key top left\nset ylabel 'seconds (median)'\n"
                  "set grid\n"
                  + _panel(data, "a", _series(rows, "adapters", "catalogue", size),
                           f"against adapters, catalogue of {size} entries", "adapters")
                  + _panel(data, "c", _series(rows, "catalogue", "adapters", count),
                           f"against catalogue size, {count} adapters", "catalogue entries")
                  + "unset multiplot\n")
        r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if r.returncode != 0:
        return f"gnuplot failed: {r.stderr.strip()}"
    return os.path.abspath(png)
