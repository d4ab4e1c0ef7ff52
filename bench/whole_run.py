#!/usr/bin/env python3
"""Whole-run benchmark: zomek's runs against the floor of the child processes they must start.

For simulated hosts of several adapter counts and catalogue sizes it times `zomek -c`,
`zomek -d FILE` and `zomek -s -F` as whole processes, each beside its floor: a shell script that
starts exactly the child processes the design requires, by the same commands through the same
shell. It prints a Markdown table (ratio to the floor, peak resident memory, instructions of
zomek against those of its children) and writes a PNG plot. It measures; it never fails on a
figure."""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sim"))
import simhost  # noqa: E402

import whole_run_plot  # noqa: E402

TIMER = os.path.join(HERE, "whole_run_timer.py")
ADAPTER_COUNTS = (1, 4, 16, 64)
CATALOGUE_SIZES = (10, 1000, 100000)
QUICK_ADAPTER_COUNTS = (1, 4, 16)
QUICK_CATALOGUE_SIZES = (10, 100000)
NO_MATCH = "none"  # catalogue kind whose entries fit no adapter
INSTALLED, CARD = "10.9.0.0.208", "2628"
FLASHED = simhost.DEFAULT_VERSIONS[-1]  # the newest entry on offer: what -s -F writes
MODES = {"-c": ["-c"], "-d FILE": ["-d", "bench-report.xml"], "-s -F": ["-s", "-F"]}

# The child processes of one run, as the design starts them. The version query is run through
# the shell like the card-type query; DEVICE_VERSION_QUERY is the form that names the adapter.
SHELL = "/bin/sh"
TOOL = "./nic_fw/hfi1_eprom"
VERSION_QUERY = TOOL + " -V"
DEVICE_VERSION_QUERY = TOOL + " -d /sys/bus/pci/devices/{bus_id}/resource0 -V"
CARD_TYPE_QUERY = "/sbin/lspci -nv -s {bus_id} 2>&1"


def bus_id(i):
    return f"0000:{0x10 + i:02x}:00.0"


def adapters_on(buses):
    return [simhost.ravev_adapter(b, card_type=CARD, version=INSTALLED) for b in buses]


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
        lines.append(("direct", write_argv(bus, "-b", simhost.platform_name(CARD, FLASHED))))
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


def catalogue(size):
    """`size` entries; three fit the adapters (card 2628, three versions) unless NO_MATCH."""
    fitting = [] if size == NO_MATCH else [simhost.catalogue_entry(CARD, v)
                                           for v in simhost.DEFAULT_VERSIONS]
    count = 100000 if size == NO_MATCH else size
    filler = (simhost.catalogue_entry(f"{0x3000 + i % 0x1000:04x}", f"9.{i // 1000}.{i % 1000}.0.1")
              for i in range(count - len(fitting)))
    return simhost.catalogue_text(fitting + list(filler))


class Bench:
    def __init__(self, args):
        self.args = args
        self.zomek = os.path.abspath(args.zomek)
        self.version_query = DEVICE_VERSION_QUERY if args.device_query else VERSION_QUERY
        self.rows = []
        self.notes = []

    def cases(self):
        a = self.args
        adapters = a.adapters or (QUICK_ADAPTER_COUNTS if a.quick else ADAPTER_COUNTS)
        sizes = a.catalogues or (QUICK_CATALOGUE_SIZES if a.quick else CATALOGUE_SIZES)
        cases = [(n, size, list(MODES)) for n in adapters for size in sizes]
        memory_case = max((n for n in adapters if n <= 16), default=adapters[0])
        return cases + [(memory_case, NO_MATCH, ["-c"])]

    def callgrind_wanted(self, adapters, size):
        a = self.args
        if a.no_callgrind or not shutil.which("valgrind"):
            return False
        return adapters in a.callgrind_adapters and size in a.callgrind_catalogues

    def plan(self, root, buses, size, modes):
        work = os.path.join(root, "work")
        cases = []
        for mode in modes:
            slug = mode.replace(" ", "").replace("-", "")
            script = os.path.join(work, f"floor_{slug}.sh")
            with open(script, "w") as f:
                f.write(floor_script(buses, mode, self.version_query, self.args.flash_check))
            cases.append({"name": f"zomek {mode}", "argv": [self.zomek, *MODES[mode]]})
            cases.append({"name": f"floor {mode}", "argv": [SHELL, script]})
            if self.callgrind_wanted(len(buses), size):
                out = os.path.join(root, "callgrind", slug)
                os.makedirs(out)
                cases.append({"name": f"callgrind {mode}", "once": True, "argv": [
                    "valgrind", "--tool=callgrind", "--trace-children=yes",
                    f"--callgrind-out-file={out}/cg.%p", self.zomek, *MODES[mode]]})
        if len(buses) == 1:
            cases.append({"name": "xmllint", "argv": ["xmllint", "--stream", "--noout",
                                                      "nic_fw/NICFWData.xml"]})
        restore = {simhost.eprom_path(root, b, kind): simhost.image_text(kind, INSTALLED)
                   for b in buses for kind in (simhost.LOADER, simhost.PLATFORM)}
        remove = [os.path.join(work, "viviz_AZA.log"), os.path.join(work, "bench-report.xml"),
                  "/tmp/data*"]
        return {"reps": self.args.reps, "restore": restore, "remove": remove, "cases": cases}

    def check_children(self, root):
        """Runs each mode once on two adapters and compares the EPROM tool's runs with the
        floor's: the floor must start the commands zomek starts."""
        buses = [bus_id(0), bus_id(1)]
        for mode in MODES:
            simhost.build_host(root, adapters_on(buses), eprom_sim=self.args.eprom_sim,
                               pci_ids=simhost.SMALL_PCI_IDS)
            simhost.run(root, [self.zomek, *MODES[mode]], timeout=600)
            product = sorted(r.argv[1:] for r in simhost.runs(root))
            floor = floor_commands(buses, mode, self.version_query, self.args.flash_check)
            expected = sorted(argv[1:] for argv in map(argv_of, floor) if argv[0] == TOOL)
            if product != expected:
                self.notes.append(f"zomek {mode} starts the EPROM tool otherwise than its "
                                  f"floor: {product} against {expected}")

    def measure(self, root, adapters, size, modes):
        buses = [bus_id(i) for i in range(adapters)]
        simhost.build_host(root, adapters_on(buses) + [simhost.ethernet("0000:02:00.0")],
                           catalogue=catalogue(size),
                           eprom_sim=self.args.eprom_sim)
        plan_path = os.path.join(root, "plan.json")
        with open(plan_path, "w") as f:
            json.dump(self.plan(root, buses, size, modes), f)
        r = simhost.run(root, [sys.executable, TIMER, plan_path], timeout=24 * 3600)
        if r.returncode != 0:
            raise RuntimeError(f"timer failed in {root}: {r.stderr}")
        return json.loads(r.stdout)

    def run(self):
        scratch = tempfile.mkdtemp(prefix="zomek-bench-", dir=self.args.scratch)
        try:
            self.check_children(os.path.join(scratch, "host"))
            for adapters, size, modes in self.cases():
                started = time.monotonic()
                results = self.measure(os.path.join(scratch, "host"), adapters, size, modes)
                self.collect(os.path.join(scratch, "host"), adapters, size, modes, results)
                print(f"  {adapters} adapters, catalogue {size}: "
                      f"{time.monotonic() - started:.1f} s", file=sys.stderr)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def collect(self, root, adapters, size, modes, results):
        for mode in modes:
            zomek, floor = results[f"zomek {mode}"], results[f"floor {mode}"]
            failed = [x["status"] for x in zomek + floor if x["status"] != 0]
            if failed:
                self.notes.append(f"{mode}, {adapters} adapters, catalogue {size}: exit {failed}")
            own, children = callgrind_totals(root, mode, self.zomek)
            self.rows.append({
                "adapters": adapters, "catalogue": size, "mode": mode,
                "zomek_s": median(zomek, "wall"), "floor_s": median(floor, "wall"),
                "zomek_rss_mib": max(x["maxrss_kib"] for x in zomek) / 1024,
                "floor_rss_mib": max(x["maxrss_kib"] for x in floor) / 1024,
                "own_ir": own, "children_ir": children,
                "xmllint_s": median(results["xmllint"], "wall") if "xmllint" in results else None,
            })


def median(runs, key):
    return statistics.median(x[key] for x in runs)


def callgrind_totals(root, mode, zomek):
    """(zomek's own instructions, its children's), from one traced run; (None, None) if none."""
    out = os.path.join(root, "callgrind", mode.replace(" ", "").replace("-", ""))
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


def table(rows):
    out = ["| adapters | catalogue | run | zomek s | floor s | ratio | zomek peak MiB | "
           "floor peak MiB | zomek Ir | children Ir | zomek's share |",
           "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        share = ("—" if r["own_ir"] is None else
                 f"{100 * r['own_ir'] / max(1, r['own_ir'] + r['children_ir']):.0f} %")
        out.append(f"| {r['adapters']} | {r['catalogue']} | `-{r['mode'][1:]}` | "
                   f"{r['zomek_s']:.3f} | {r['floor_s']:.3f} | "
                   f"{r['zomek_s'] / r['floor_s']:.2f} | {r['zomek_rss_mib']:.1f} | "
                   f"{r['floor_rss_mib']:.1f} | {fmt_ir(r['own_ir'])} | "
                   f"{fmt_ir(r['children_ir'])} | {share} |")
    return "\n".join(out)


def find(rows, adapters, size, mode="-c"):
    return next((r for r in rows if (r["adapters"], r["catalogue"], r["mode"]) ==
                 (adapters, size, mode)), None)


def catalogue_table(rows):
    """One catalogue read by zomek (its -c run at 1 adapter less the run with the smallest
    catalogue) against xmllint --stream --noout on the same file."""
    ones = sorted((r for r in rows if r["adapters"] == 1 and r["mode"] == "-c"
                   and r["catalogue"] != NO_MATCH), key=lambda r: r["catalogue"])
    if not ones:
        return ""
    base = ones[0]
    out = ["| catalogue entries | zomek's read s | xmllint --stream s |", "|---:|---:|---:|"]
    for r in ones:
        out.append(f"| {r['catalogue']} | {r['zomek_s'] - base['zomek_s']:.3f} | "
                   f"{r['xmllint_s']:.3f} |")
    return "\n".join(out)


def targets(rows):
    lines = []
    sizes = sorted({r["catalogue"] for r in rows if r["catalogue"] != NO_MATCH})
    c16 = find(rows, 16, sizes[0]) if sizes else None
    if c16:
        lines.append(f"- `-c` at 16 adapters, catalogue {sizes[0]}: "
                     f"{c16['zomek_s'] / c16['floor_s']:.2f} × the floor (target ≤ 1.05)")
    if len(sizes) > 1:
        big, small = sizes[-1], sizes[0]
        parts = [find(rows, n, s) for n in (16, 1) for s in (big, small)]
        if all(parts):
            cost16 = parts[0]["zomek_s"] - parts[1]["zomek_s"]
            cost1 = parts[2]["zomek_s"] - parts[3]["zomek_s"]
            lines.append(f"- cost of a {big}-entry catalogue at 16 adapters: {cost16:.3f} s, "
                         f"at 1 adapter: {cost1:.3f} s, "
                         f"{cost16 / cost1 if cost1 > 0 else float('nan'):.2f} × (target ≤ 1.2)")
    for r in rows:
        if r["catalogue"] == NO_MATCH:
            lines.append(f"- peak memory of `-c` at {r['adapters']} adapters, 100000 entries of "
                         f"which none fits: {r['zomek_rss_mib']:.1f} MiB for the whole run "
                         f"(floor {r['floor_rss_mib']:.1f} MiB; target ≤ 8 MiB)")
    return "\n".join(lines)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--zomek", required=True, help="the zomek binary to measure")
    p.add_argument("--eprom-sim", required=True, help="the built hfi1_eprom_sim")
    p.add_argument("--quick", action="store_true",
                   help="fewer cases and repetitions, callgrind on the smallest case only")
    p.add_argument("--reps", type=int, help="repetitions per case (default 5, quick 3)")
    p.add_argument("--adapters", type=int, nargs="+", help="adapter counts")
    p.add_argument("--catalogues", type=int, nargs="+", help="catalogue sizes")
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
    a.reps = a.reps or (3 if a.quick else 5)
    a.callgrind_adapters = a.callgrind_adapters or ([1] if a.quick else [1, 16])
    a.callgrind_catalogues = a.callgrind_catalogues or ([10] if a.quick else [10, 1000])
    return a


def main(argv):
    args = parse_args(argv)
    bench = Bench(args)
    bench.run()
    print(f"## Whole runs ({time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, "
          f"{args.reps} repetitions, median wall time)\n")
    print(table(bench.rows) + "\n")
    print("## One catalogue read\n\n" + catalogue_table(bench.rows) + "\n")
    print("## Targets\n\n" + targets(bench.rows))
    if bench.notes:
        print("\n## Notes\n\n" + "\n".join("- " + n for n in bench.notes))
    sys.stdout.flush()
    note = whole_run_plot.plot(bench.rows, args.plot)
    print(f"\nplot: {note}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
