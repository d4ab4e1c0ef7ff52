#!/usr/bin/env python3
"""Whole-run benchmark: zomek's runs against the floor of the child processes they must start,
what its peak memory is made of, the apply run's cost, and the targets.

For simulated hosts of several adapter counts and catalogue sizes it times `zomek -c`,
`zomek -d FILE` and `zomek -s -F` as whole processes, each beside its floor: a shell script that
starts exactly the child processes the design requires, by the same commands through the same
shell. It then measures the peak of runs that differ in one thing (libraries alone, adapters, the
PCI ID database, the catalogue) and `-u` with many report devices. It prints Markdown tables
(wall and CPU time as median and min–max, zomek's own CPU against its children's, peak resident
memory, instructions), every target with its measured value, and writes a PNG plot. It
measures; it never fails on a figure."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sim"))
import simhost  # noqa: E402

import bench_hosts as hosts  # noqa: E402
import whole_run_plot  # noqa: E402
from whole_run_timer import failures, median, peak_mib, spread, time_in_host  # noqa: E402

ADAPTER_COUNTS = (1, 4, 16, 64)
CATALOGUE_SIZES = (10, 1000, 100000)
QUICK_ADAPTER_COUNTS = (1, 4, 16)
QUICK_CATALOGUE_SIZES = (10, 100000)
APPLY_DEVICES = (100, 1000, 10000)
QUICK_APPLY_DEVICES = (100, 10000)
APPLY_CATALOGUES = (10, 100000)
PARTS = ("grid", "memory", "apply")
FLASHED = simhost.DEFAULT_VERSIONS[-1]  # the newest entry on offer: what -s -F writes
MODES = {"-c": ["-c"], "-d FILE": ["-d", "bench-report.xml"], "-s -F": ["-s", "-F"]}

# The child processes of one run, as the design starts them. The version query is run through
# the shell like the card-type query; DEVICE_VERSION_QUERY is the form that names the adapter.
SHELL = "/bin/sh"
TOOL = "./nic_fw/hfi1_eprom"
VERSION_QUERY = TOOL + " -V"
DEVICE_VERSION_QUERY = TOOL + " -d /sys/bus/pci/devices/{bus_id}/resource0 -V"
CARD_TYPE_QUERY = "/sbin/lspci -nv -s {bus_id} 2>&1"

# The memory cases: hosts that differ in one thing each, and the runs measured in them.
# host: (adapters, catalogue entries, whether three entries fit, PCI ID database)
DEBIAN_IDS, SMALL_IDS = "Debian's", "small"
MEMORY_HOSTS = {
    "none": (0, 10, False, DEBIAN_IDS),
    "16": (16, 10, False, DEBIAN_IDS),
    "16 small": (16, 10, False, SMALL_IDS),
    "16 big": (16, 100000, False, DEBIAN_IDS),
    "16 big small": (16, 100000, False, SMALL_IDS),
}
MEMORY_RUNS = [  # (name, host, argv, the exit status it ends with)
    ("`zomek --version`", "none", ["--version"], 0),
    ("`zomek -h`", "none", ["-h"], 1),  # the usage text, with the status of a refused line
    ("`-c`, 0 adapters", "none", ["-c"], 0),
    ("`-c`, 16 adapters", "16", ["-c"], 0),
    ("`-c`, 16 adapters, small pci.ids", "16 small", ["-c"], 0),
    ("`-c`, 16 adapters, 100,000 entries", "16 big", ["-c"], 0),
    ("`-c`, 16 adapters, 100,000 entries, small pci.ids", "16 big small", ["-c"], 0),
]
# What the peak is made of: (part, the run with it, the run without it).
MEMORY_PARTS = [
    ("libraries and start-up", "`zomek --version`", None),
    ("the help text", "`zomek -h`", "`zomek --version`"),
    ("16 adapters found and queried", "`-c`, 16 adapters", "`-c`, 0 adapters"),
    ("Debian's PCI ID database, at 16 adapters", "`-c`, 16 adapters",
     "`-c`, 16 adapters, small pci.ids"),
    ("100,000 entries that fit no adapter, at 16 adapters", "`-c`, 16 adapters, 100,000 entries",
     "`-c`, 16 adapters"),
]
MEMORY_TARGET_RUN = "`-c`, 16 adapters, 100,000 entries"

TARGETS = {"floor ratio": 1.05, "own cpu ms": 6.0, "catalogue growth": 1.1,
           "apply one s": 2.0, "apply distinct s": 5.0, "peak MiB": 7.0,
           "version peak MiB": 4.5, "read ratio": 1.0}


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def write_argv(bus, step, image):
    return [TOOL, "-y", "-S", "-d", simhost.device_path(bus), "-w", step, "./nic_fw/" + image]


def floor_commands(buses, mode, version_query, flash_check):
    """The floor's children in order: (argv run directly) or the text for `sh -c`."""
    lines = []
    for bus in buses:
        lines.append(("shell", version_query.format(bus_id=bus)))
        lines.append(("shell", CARD_TYPE_QUERY.format(bus_id=bus)))
    if mode != "-s -F":
        return lines
    for bus in buses:
        lines.append(("direct", write_argv(bus, "-o", simhost.loader_name(FLASHED))))
        lines.append(("direct", write_argv(bus, "-b",
                                           simhost.platform_name(hosts.CARD, FLASHED))))
        if flash_check:
            lines.append(("shell", DEVICE_VERSION_QUERY.format(bus_id=bus)))
    return lines


def argv_of(command):
    kind, cmd = command
    return cmd if kind == "direct" else cmd.split()


def floor_script(buses, mode, version_query, flash_check):
    out = [f"# Floor of zomek {mode} on {len(buses)} adapters: its child processes alone.\n"]
    for kind, cmd in floor_commands(buses, mode, version_query, flash_check):
        if kind == "shell":
            out.append(f"{SHELL} -c {shell_quote(cmd)} >/dev/null\n")
        else:
            out.append(" ".join(map(shell_quote, cmd)) + " >/dev/null\n")
    return "".join(out)


def slug(mode):
    return mode.replace(" ", "").replace("-", "")


class Bench:
    def __init__(self, args):
        self.args = args
        self.zomek = os.path.abspath(args.zomek)
        self.version_query = DEVICE_VERSION_QUERY if args.device_query else VERSION_QUERY
        self.rows = []
        self.memory = {}
        self.apply = []
        self.notes = []
        self.loads = [os.getloadavg()[0]]  # the 1-minute load after each step

    def grid(self):
        a = self.args
        adapters = a.adapters or (QUICK_ADAPTER_COUNTS if a.quick else ADAPTER_COUNTS)
        sizes = a.catalogues or (QUICK_CATALOGUE_SIZES if a.quick else CATALOGUE_SIZES)
        return [(n, size) for n in adapters for size in sizes]

    def callgrind_wanted(self, adapters, size):
        a = self.args
        if a.no_callgrind or not shutil.which("valgrind"):
            return False
        return adapters in a.callgrind_adapters and size in a.callgrind_catalogues

    def plan(self, root, buses, cases):
        work = os.path.join(root, "work")
        remove = [os.path.join(work, "viviz_AZA.log"), os.path.join(work, "bench-report.xml"),
                  "/tmp/data*"]
        return {"reps": self.args.reps, "launcher": os.path.abspath(self.args.launcher),
                "restore": hosts.eprom_contents(root, buses), "remove": remove, "cases": cases}

    def grid_cases(self, root, buses, size):
        work = os.path.join(root, "work")
        cases = []
        for mode in MODES:
            script = os.path.join(work, f"floor_{slug(mode)}.sh")
            with open(script, "w") as f:
                f.write(floor_script(buses, mode, self.version_query, self.args.flash_check))
            cases.append({"name": f"zomek {mode}", "argv": [self.zomek, *MODES[mode]]})
            cases.append({"name": f"floor {mode}", "argv": [SHELL, script]})
            if self.callgrind_wanted(len(buses), size):
                out = os.path.join(root, "callgrind", slug(mode))
                os.makedirs(out)
                cases.append({"name": f"callgrind {mode}", "once": True, "argv": [
                    "valgrind", "--tool=callgrind", "--trace-children=yes",
                    f"--callgrind-out-file={out}/cg.%p", self.zomek, *MODES[mode]]})
        if len(buses) == 1:
            cases.append({"name": "xmllint", "argv": ["xmllint", "--stream", "--noout",
                                                      "nic_fw/NICFWData.xml"]})
        return cases

    def check_children(self, root):
        """Runs each mode once on two adapters and compares the EPROM tool's runs with the
        floor's: the floor must start the commands zomek starts."""
        buses = hosts.buses(2)
        for mode in MODES:
            simhost.build_host(root, hosts.adapters_on(buses), eprom_sim=self.args.eprom_sim,
                               pci_ids=simhost.SMALL_PCI_IDS)
            simhost.run(root, [self.zomek, *MODES[mode]], timeout=600)
            product = sorted(r.argv[1:] for r in simhost.runs(root))
            floor = floor_commands(buses, mode, self.version_query, self.args.flash_check)
            expected = sorted(argv[1:] for argv in map(argv_of, floor) if argv[0] == TOOL)
            if product != expected:
                self.notes.append(f"zomek {mode} starts the EPROM tool otherwise than its "
                                  f"floor: {product} against {expected}")

    def build(self, root, adapters, catalogue_text, pci_ids=None):
        simhost.build_host(root, hosts.host_functions(adapters), catalogue=catalogue_text,
                           eprom_sim=self.args.eprom_sim, pci_ids=pci_ids)

    def measure_grid(self, root, adapters, size):
        buses = hosts.buses(adapters)
        self.build(root, adapters, hosts.catalogue(size))
        results = time_in_host(root, self.plan(root, buses, self.grid_cases(root, buses, size)))
        for mode in MODES:
            zomek, floor = results[f"zomek {mode}"], results[f"floor {mode}"]
            if failures(zomek + floor):
                self.notes.append(f"{mode}, {adapters} adapters, catalogue {size}: "
                                  f"exit {failures(zomek + floor)}")
            own, children = callgrind_totals(root, mode, self.zomek)
            self.rows.append({
                "adapters": adapters, "catalogue": size, "mode": mode, "zomek": zomek,
                "floor": floor, "zomek_s": median(zomek, "wall"), "floor_s": median(floor, "wall"),
                "own_ir": own, "children_ir": children, "xmllint": results.get("xmllint")})

    def measure_memory(self, root):
        for host, (adapters, size, fitting, ids) in MEMORY_HOSTS.items():
            runs = [(name, argv, status) for name, h, argv, status in MEMORY_RUNS if h == host]
            self.build(root, adapters, hosts.catalogue(size, fitting),
                       simhost.SMALL_PCI_IDS if ids == SMALL_IDS else None)
            cases = [{"name": name, "argv": [self.zomek, *argv]} for name, argv, _ in runs]
            results = time_in_host(root, self.plan(root, hosts.buses(adapters), cases))
            for name, _, status in runs:
                self.memory[name] = results[name]
                other = sorted({x["status"] for x in results[name]} - {status})
                if other:
                    self.notes.append(f"{name}: exit {other}")

    def apply_devices(self):
        return self.args.apply_devices or (QUICK_APPLY_DEVICES if self.args.quick
                                           else APPLY_DEVICES)

    def measure_apply(self, root):
        """`-u` with reports of many devices that it does not select, one host per catalogue."""
        for entries in APPLY_CATALOGUES:
            self.build(root, 1, hosts.catalogue(entries))
            cases = []
            for devices in self.apply_devices():
                for distinct in (False, True):
                    name = f"r{devices}{'d' if distinct else 's'}.xml"
                    with open(os.path.join(root, "work", name), "w") as f:
                        f.write(hosts.report_many(devices, distinct))
                    cases.append({"name": name, "argv": [self.zomek, "-u", name],
                                  "devices": devices, "distinct": distinct})
            results = time_in_host(root, self.plan(root, hosts.buses(1), cases))
            for case in cases:
                runs = results[case["name"]]
                if failures(runs):
                    self.notes.append(f"-u {case['name']}, {entries} entries: exit "
                                      f"{failures(runs)}")
                self.apply.append({"devices": case["devices"], "distinct": case["distinct"],
                                   "entries": entries, "runs": runs})

    def run(self):
        scratch = tempfile.mkdtemp(prefix="zomek-bench-", dir=self.args.scratch)
        root = os.path.join(scratch, "host")
        parts = self.args.parts
        try:
            if "grid" in parts:
                self.check_children(root)
                for adapters, size in self.grid():
                    self.timed(f"{adapters} adapters, catalogue {size}", self.measure_grid,
                               root, adapters, size)
            if "memory" in parts:
                self.timed("memory cases", self.measure_memory, root)
            if "apply" in parts:
                self.timed("apply runs", self.measure_apply, root)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def timed(self, what, step, *args):
        started = time.monotonic()
        step(*args)
        self.loads.append(os.getloadavg()[0])
        print(f"  {what}: {time.monotonic() - started:.1f} s (load {self.loads[-1]:.1f})",
              file=sys.stderr)


def callgrind_totals(root, mode, zomek):
    """(zomek's own instructions, its children's), from one traced run; (None, None) if none."""
    out = os.path.join(root, "callgrind", slug(mode))
    if not os.path.isdir(out) or not os.listdir(out):
        return None, None
    own = children = 0
    for name in os.listdir(out):
        cmd, total = "", 0
        with open(os.path.join(out, name), errors="replace") as f:
            for line in f:
                if line.startswith("cmd:"):
                    cmd = line[4:].strip()
                elif line.startswith(("summary:", "totals:")):
                    total = int(line.split()[1])
        if cmd.split(" ")[0] == zomek:
            own += total
        else:
            children += total
    return own, children


def fmt_ir(n):
    return "—" if n is None else f"{n / 1e6:,.1f} M"


def cell(runs, key, scale=1.0, digits=3):
    """Median and, in brackets, minimum–maximum of one figure."""
    mid, low, high = (scale * v for v in spread(runs, key))
    return f"{mid:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def grid_table(rows):
    out = ["| adapters | catalogue | run | zomek wall s | floor wall s | wall ratio | "
           "zomek CPU ms | zomek's own CPU ms | floor CPU ms | CPU ratio | zomek peak MiB | "
           "floor peak MiB | zomek Ir | children Ir | zomek's share |",
           "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        z, f = r["zomek"], r["floor"]
        share = ("—" if r["own_ir"] is None else
                 f"{100 * r['own_ir'] / max(1, r['own_ir'] + r['children_ir']):.0f} %")
        out.append(f"| {r['adapters']} | {r['catalogue']} | `{r['mode']}` | "
                   f"{cell(z, 'wall')} | {cell(f, 'wall')} | "
                   f"{ratio(median(z, 'wall'), median(f, 'wall')):.2f} | "
                   f"{cell(z, 'cpu', 1e3, 1)} | {cell(z, 'own_cpu', 1e3, 1)} | "
                   f"{cell(f, 'cpu', 1e3, 1)} | "
                   f"{ratio(median(z, 'cpu'), median(f, 'cpu')):.2f} | {peak_mib(z):.1f} | "
                   f"{peak_mib(f):.1f} | {fmt_ir(r['own_ir'])} | {fmt_ir(r['children_ir'])} | "
                   f"{share} |")
    return "\n".join(out)


def find(rows, adapters, size, mode="-c"):
    return next((r for r in rows if (r["adapters"], r["catalogue"], r["mode"]) ==
                 (adapters, size, mode)), None)


def catalogue_reads(rows):
    """[(entries, zomek's read, xmllint's read)] in CPU seconds: zomek's own CPU in its -c run
    at 1 adapter, and xmllint --stream --noout's CPU on the same file, each less the same with
    the smallest catalogue."""
    ones = sorted((r for r in rows if r["adapters"] == 1 and r["mode"] == "-c"),
                  key=lambda r: r["catalogue"])
    if len(ones) < 2:
        return []
    base = ones[0]
    return [(r["catalogue"], median(r["zomek"], "own_cpu") - median(base["zomek"], "own_cpu"),
             median(r["xmllint"], "cpu") - median(base["xmllint"], "cpu")) for r in ones[1:]]


def catalogue_table(rows):
    reads = catalogue_reads(rows)
    if not reads:
        return "Not measured: needs two catalogue sizes at 1 adapter."
    out = [f"Each less the same run with {min(r['catalogue'] for r in rows)} entries.\n",
           "| catalogue entries | zomek's read, CPU ms | xmllint --stream --noout, CPU ms | "
           "ratio |", "|---:|---:|---:|---:|"]
    for entries, own, lint in reads:
        out.append(f"| {entries} | {own * 1e3:.1f} | {lint * 1e3:.1f} | {ratio(own, lint):.2f} |")
    return "\n".join(out)


def memory_table(memory):
    out = ["| run | peak MiB (max) | min–max MiB | zomek's own CPU ms | CPU of its children ms |",
           "|---|---:|---:|---:|---:|"]
    for name, *_ in MEMORY_RUNS:
        if name in memory:
            runs = memory[name]
            _, low, high = spread(runs, "maxrss_kib")
            out.append(f"| {name} | {peak_mib(runs):.1f} | {low / 1024:.1f}–{high / 1024:.1f} | "
                       f"{cell(runs, 'own_cpu', 1e3, 1)} | "
                       f"{cell(runs, 'children_cpu', 1e3, 1)} |")
    return "\n".join(out)


def memory_parts_table(memory):
    out = ["| part | measured as | MiB |", "|---|---|---:|"]
    for part, with_it, without in MEMORY_PARTS:
        if with_it not in memory or (without and without not in memory):
            continue
        size = peak_mib(memory[with_it]) - (peak_mib(memory[without]) if without else 0)
        how = f"{with_it}" + (f" less {without}" if without else "")
        out.append(f"| {part} | {how} | {size:.1f} |")
    return "\n".join(out)


def apply_table(apply):
    out = ["| devices | identities | catalogue entries | wall s | CPU s | peak MiB | status |",
           "|---:|---|---:|---:|---:|---:|---|"]
    for a in apply:
        runs = a["runs"]
        status = ", ".join(map(str, sorted({x["status"] for x in runs})))
        out.append(f"| {a['devices']:,} | {'distinct' if a['distinct'] else 'one'} | "
                   f"{a['entries']:,} | {cell(runs, 'wall', digits=2)} | "
                   f"{cell(runs, 'cpu', digits=2)} | {peak_mib(runs):.1f} | {status} |")
    return "\n".join(out)


def verdict(value, limit):
    return "pass" if value <= limit else "miss"


def target_lines(bench):
    """Every target of the round, with its measured value and pass or miss."""
    rows, lines = bench.rows, []
    absent = "not measured in this run"
    sizes = sorted({r["catalogue"] for r in rows})
    c16 = find(rows, 16, sizes[0]) if sizes else None
    t = TARGETS
    if c16:
        z, f = c16["zomek"], c16["floor"]
        cpu = ratio(median(z, "cpu"), median(f, "cpu"))
        wall = ratio(median(z, "wall"), median(f, "wall"))
        lines.append(f"- `-c` at 16 adapters, catalogue {sizes[0]}, Debian's pci.ids: "
                     f"{cpu:.2f} × the floor by CPU time (by wall time {wall:.2f} ×); "
                     f"target ≤ {t['floor ratio']}: {verdict(cpu, t['floor ratio'])}")
        own = median(z, "own_cpu") * 1e3
        lines.append(f"- zomek's own CPU of `-c` at 16 adapters (its CPU less its children's): "
                     f"{own:.1f} ms; target ≤ {t['own cpu ms']:.0f} ms: "
                     f"{verdict(own, t['own cpu ms'])}")
    else:
        lines.append(f"- `-c` at 16 adapters against the floor, and zomek's own CPU: {absent}")
    growth = catalogue_growth(rows, sizes)
    if growth:
        big, cost16, cost1 = growth
        g = ratio(cost16, cost1)
        lines.append(f"- a {big:,}-entry catalogue (zomek's own CPU less that with {sizes[0]} "
                     f"entries) costs {cost16 * 1e3:.0f} ms at 16 adapters and {cost1 * 1e3:.0f} "
                     f"ms at 1: {g:.2f} ×; target ≤ {t['catalogue growth']}: "
                     f"{verdict(g, t['catalogue growth'])}")
    else:
        lines.append(f"- the catalogue's cost at 16 adapters against 1: {absent}")
    for distinct, key in ((False, "apply one s"), (True, "apply distinct s")):
        kind = "distinct identities" if distinct else "one identity"
        a = next((a for a in bench.apply if (a["devices"], a["entries"], a["distinct"]) ==
                  (10000, 100000, distinct)), None)
        if a is None:
            lines.append(f"- `-u`, 10,000 devices of {kind}, 100,000 entries: {absent}")
            continue
        wall, cpu = median(a["runs"], "wall"), median(a["runs"], "cpu")
        result = verdict(wall, t[key])
        if result == "miss" and cpu <= t[key]:
            result += " (its CPU time is within it: the machine's load)"
        lines.append(f"- `-u`, 10,000 devices of {kind}, 100,000 entries: {wall:.2f} s "
                     f"(CPU {cpu:.2f} s); target ≤ {t[key]:.0f} s: {result}")
    memory = bench.memory
    if MEMORY_TARGET_RUN in memory:
        peak = peak_mib(memory[MEMORY_TARGET_RUN])
        lines.append(f"- peak of `-c` at 16 adapters with 100,000 entries that fit none: "
                     f"{peak:.1f} MiB; target ≤ {t['peak MiB']:.0f} MiB: "
                     f"{verdict(peak, t['peak MiB'])}")
    else:
        lines.append(f"- peak of `-c` at 16 adapters with 100,000 entries: {absent}")
    if "`zomek --version`" in memory:
        peak = peak_mib(memory["`zomek --version`"])
        lines.append(f"- peak of `zomek --version`: {peak:.1f} MiB; target ≤ "
                     f"{t['version peak MiB']} MiB: {verdict(peak, t['version peak MiB'])}")
    else:
        lines.append(f"- peak of `zomek --version`: {absent}")
    reads = catalogue_reads(rows)
    if reads:
        entries, own, lint = reads[-1]
        r = ratio(own, lint)
        lines.append(f"- one read of the {entries:,}-entry catalogue: {own * 1e3:.0f} ms of CPU "
                     f"against {lint * 1e3:.0f} ms for `xmllint --stream --noout`: {r:.2f} ×; "
                     f"target ≤ {t['read ratio']}: {verdict(r, t['read ratio'])}")
    else:
        lines.append(f"- one catalogue read against xmllint: {absent}")
    lines.append("- fleet: printed by bench/fleet.py, which make bench runs next")
    return "\n".join(lines)


def catalogue_growth(rows, sizes):
    """(largest size, its own-CPU cost at 16 adapters, at 1 adapter), or None."""
    if len(sizes) < 2:
        return None
    big, small = sizes[-1], sizes[0]
    parts = [find(rows, n, s) for n in (16, 1) for s in (big, small)]
    if not all(parts):
        return None
    cost = [median(parts[i]["zomek"], "own_cpu") - median(parts[i + 1]["zomek"], "own_cpu")
            for i in (0, 2)]
    return big, cost[0], cost[1]


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--zomek", required=True, help="the zomek binary to measure")
    p.add_argument("--eprom-sim", required=True, help="the built hfi1_eprom_sim")
    p.add_argument("--launcher", required=True, help="the built run_usage (bench/run_usage.cc)")
    p.add_argument("--quick", action="store_true",
                   help="fewer cases and repetitions, callgrind on the smallest case only")
    p.add_argument("--reps", type=int, help="repetitions per case (default 9, quick 3)")
    p.add_argument("--parts", nargs="+", choices=PARTS, default=list(PARTS),
                   help="which parts to run: the grid against the floor, the memory cases, "
                        "the apply runs (default all)")
    p.add_argument("--adapters", type=int, nargs="+", help="adapter counts")
    p.add_argument("--catalogues", type=int, nargs="+", help="catalogue sizes")
    p.add_argument("--apply-devices", type=int, nargs="+",
                   help="report devices of the apply runs (default 100 1000 10000)")
    p.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    p.add_argument("--callgrind-adapters", type=int, nargs="+",
                   help="adapter counts traced by callgrind (default 1 16, quick 1)")
    p.add_argument("--callgrind-catalogues", type=int, nargs="+",
                   help="catalogue sizes traced by callgrind (default 10 1000, quick 10)")
    p.add_argument("--bare-query", dest="device_query", action="store_false",
                   help="the floor's version query names no adapter (bare -V), as older zomek")
    p.add_argument("--no-flash-check", dest="flash_check", action="store_false",
                   help="the -s -F floor skips the version query after each flashed adapter")
    p.add_argument("--plot", default="whole_run.png", help="where the PNG goes")
    p.add_argument("--scratch", help="where the hosts are built (default: the temp dir)")
    a = p.parse_args(argv)
    a.reps = a.reps or (3 if a.quick else 9)
    a.callgrind_adapters = a.callgrind_adapters or ([1] if a.quick else [1, 16])
    a.callgrind_catalogues = a.callgrind_catalogues or ([10] if a.quick else [10, 1000])
    return a


def main(argv):
    args = parse_args(argv)
    bench = Bench(args)
    started = time.monotonic()
    bench.run()
    loads = bench.loads
    print(f"# zomek benchmark, {time.strftime('%Y-%m-%d %H:%M %Z')}\n\n"
          f"{os.cpu_count()} cores; load (1-minute average, sampled after each step) "
          f"{min(loads):.1f} to {max(loads):.1f}, median {statistics.median(loads):.1f}; "
          f"{args.reps} repetitions; {(time.monotonic() - started) / 60:.0f} minutes. "
          f"Cells: median (min–max).\n")
    if bench.rows:
        print("## Whole runs against the floor\n\n" + grid_table(bench.rows) + "\n")
        print("## One catalogue read\n\n" + catalogue_table(bench.rows) + "\n")
    if bench.memory:
        print("## What the peak is made of\n\n" + memory_table(bench.memory) + "\n\n"
              + memory_parts_table(bench.memory) + "\n")
    if bench.apply:
        print("## The apply run (`-u`)\n\n" + apply_table(bench.apply) + "\n")
    print("## Targets\n\n" + target_lines(bench))
    if bench.notes:
        print("\n## Notes\n\n" + "\n".join("- " + n for n in bench.notes))
    sys.stdout.flush()
    if bench.rows:
        print(f"\nplot: {whole_run_plot.plot(bench.rows, args.plot)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
