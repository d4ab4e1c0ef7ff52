#!/usr/bin/env python3
"""Worst cases of the files zomek reads whole, and the catalogue lookup of many report devices.

Each case is a simulated host with a catalogue (and an answered report) built to one of the
limits: the most attributes on every element, the most elements, a 16 MiB report that selects
as many devices as the host has PCI functions; and `--apply --json` with reports of 1,000 and
10,000 devices against a 100,000-entry catalogue, all devices of one identity or each its own
(whole_run.py measures `-u` with such reports). It prints a Markdown table: median, minimum and
maximum wall time, CPU time of zomek and its children and zomek's own, peak resident memory and
that peak above the file's size. It measures; it never fails on a figure."""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sim"))
import simhost  # noqa: E402

import bench_hosts as hosts  # noqa: E402
from bench_hosts import report_device, report_many, report_of  # noqa: E402
from whole_run_timer import peak_mib, spread, time_in_host  # noqa: E402

MIB = 1 << 20
MAX_CATALOGUE_BYTES, MAX_REPORT_BYTES = 64 * MIB, 16 * MIB
MAX_ATTRIBUTES, MAX_CATALOGUE_ELEMENTS, MAX_REPORT_ELEMENTS = 32, 1000000, 2500000


def filler_attributes(count):
    return "".join(f' x{k}=""' for k in range(count))


def catalogue_of(element, limit_bytes, limit_elements):
    """As many copies of element as the limits allow, inside the catalogue's root."""
    head, tail = '<?xml version="1.0" encoding="UTF-8"?>\n<NICFWData>\n', "</NICFWData>\n"
    room = limit_bytes - len(head) - len(tail)
    count = min(room // len(element), limit_elements - 2)
    return head + element * count + tail, count


def catalogue_most_attributes():
    """Entries of 32 attributes each (10 that zomek reads), none fitting, up to 64 MiB."""
    entry = simhost.catalogue_entry("3fff", "9.0.0.0.1").rstrip("/>\n")
    return catalogue_of(entry + filler_attributes(MAX_ATTRIBUTES - 10) + "/>\n",
                        MAX_CATALOGUE_BYTES, MAX_CATALOGUE_ELEMENTS)


def catalogue_most_elements():
    """1,000,000 elements with as many attributes as 64 MiB leaves them."""
    per_element = MAX_CATALOGUE_BYTES // MAX_CATALOGUE_ELEMENTS
    attributes = (per_element - len("<e/>\n")) // len(' x0=""')
    return catalogue_of("<e" + filler_attributes(attributes) + "/>\n",
                        MAX_CATALOGUE_BYTES, MAX_CATALOGUE_ELEMENTS)


def report_selecting(buses):
    return [report_device(k, b, action="upgrade") for k, b in enumerate(buses)]


def report_most_attributes(buses):
    pad = "<pad" + filler_attributes(MAX_ATTRIBUTES) + "/>\n"
    return report_of(report_selecting(buses), pad, MAX_REPORT_BYTES, MAX_REPORT_ELEMENTS)


def report_most_elements(buses):
    used = 6 + 15 * len(buses)
    return report_of(report_selecting(buses), "<a/>", MAX_REPORT_BYTES,
                     MAX_REPORT_ELEMENTS - used)


def report_16_mib(buses):
    """Selects every function of the host; unselected devices fill the rest of 16 MiB."""
    selected = report_selecting(buses)
    size = len(report_of(selected))
    unselected = []
    k = len(buses)
    while True:
        device = report_device(k, "0000:f0:00.0", sub_device=f"{k % 0x10000:04X}")
        if size + len(device) > MAX_REPORT_BYTES or k >= 100000:
            break
        unselected.append(device)
        size += len(device)
        k += 1
    return report_of(selected + unselected)


class BoundsBench:
    def __init__(self, args):
        self.args = args
        self.zomek = os.path.abspath(args.zomek)
        self.rows = []

    def cases(self):
        """name, adapters, catalogue (text, entries), report text or None, argv."""
        few = hosts.buses(16)
        functions = few + [hosts.ETHERNET]
        big = hosts.catalogue(100000)
        yield ("catalogue: 32 attributes on every element, 64 MiB", 16,
               catalogue_most_attributes(), None, ["-c"])
        yield ("catalogue: 1,000,000 elements, 64 MiB", 16, catalogue_most_elements(), None,
               ["-c"])
        yield ("report: 32 attributes on every element, 16 MiB", 16,
               simhost.default_catalogue(), report_most_attributes(few), ["--apply", "r.xml"])
        yield ("report: 2,500,000 elements", 16, simhost.default_catalogue(),
               report_most_elements(few), ["--apply", "r.xml"])
        yield ("report: 16 MiB, selects all 17 PCI functions", 16, simhost.default_catalogue(),
               report_16_mib(functions), ["--apply", "r.xml"])
        for devices in (1000, 10000):
            for distinct in (False, True):
                kind = "distinct identities" if distinct else "one identity"
                yield (f"`--apply --json`, {devices:,} devices, {kind}, 100,000 entries", 1, big,
                       report_many(devices, distinct), ["--apply", "r.xml", "--json"])

    def measure(self, root, adapters, catalogue, report, argv):
        text = catalogue[0] if isinstance(catalogue, tuple) else catalogue
        simhost.build_host(root, hosts.host_functions(adapters), catalogue=text,
                           eprom_sim=self.args.eprom_sim)
        work = os.path.join(root, "work")
        size = len(text.encode())
        if report is not None:
            with open(os.path.join(work, "r.xml"), "w") as f:
                f.write(report)
            size = len(report.encode())
        plan = {"reps": self.args.reps, "launcher": os.path.abspath(self.args.launcher),
                "restore": hosts.eprom_contents(root, hosts.buses(adapters)),
                "remove": [os.path.join(work, "viviz_AZA.log"), "/tmp/data*"],
                "cases": [{"name": "zomek", "argv": [self.zomek, *argv]}]}
        return time_in_host(root, plan)["zomek"], size

    def run(self):
        scratch = tempfile.mkdtemp(prefix="zomek-bounds-", dir=self.args.scratch)
        try:
            for name, adapters, catalogue, report, argv in self.cases():
                if self.args.only and not any(part in name for part in self.args.only):
                    continue
                started = time.monotonic()
                runs, size = self.measure(os.path.join(scratch, "host"), adapters, catalogue,
                                          report, argv)
                wall, low, high = spread(runs, "wall")
                self.rows.append({
                    "case": name, "size": size / MIB, "wall": wall, "min": low, "max": high,
                    "cpu": spread(runs, "cpu")[0], "own": spread(runs, "own_cpu")[0],
                    "peak": peak_mib(runs), "above": peak_mib(runs) - size / MIB,
                    "status": sorted({x["status"] for x in runs})})
                print(f"  {name}: {time.monotonic() - started:.1f} s", file=sys.stderr)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def table(self):
        lines = ["| case | file MiB | wall s (median) | min–max s | CPU s | zomek's own CPU s | "
                 "peak MiB | peak above the file MiB | status |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
        for r in self.rows:
            lines.append(f"| {r['case']} | {r['size']:.1f} | {r['wall']:.2f} | "
                         f"{r['min']:.2f}–{r['max']:.2f} | {r['cpu']:.2f} | {r['own']:.2f} | "
                         f"{r['peak']:.1f} | {r['above']:.1f} | "
                         f"{', '.join(map(str, r['status']))} |")
        return "\n".join(lines)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--zomek", required=True)
    p.add_argument("--eprom-sim", required=True)
    p.add_argument("--launcher", required=True, help="the built run_usage (bench/run_usage.cc)")
    p.add_argument("--reps", type=int, default=5)
    p.add_argument("--scratch", default=None)
    p.add_argument("--only", nargs="*", help="run only the cases whose name holds one of these")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    bench = BoundsBench(args)
    bench.run()
    print(f"## Worst cases ({time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, load "
          f"{os.getloadavg()[0]:.1f}, {args.reps} repetitions)\n")
    print(bench.table())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
