#!/usr/bin/env python3
"""Times whole runs inside one simulated host (started through zomek-sim-run, so the runner's own
cost is paid once, not per run).

Reads a plan (JSON) from the file named on the command line and prints the results (JSON):
  plan:    {"reps": N, "restore": {PATH: TEXT}, "remove": [GLOB...],
            "cases": [{"name": NAME, "argv": [...], "once": bool}]}
  results: {NAME: [{"wall": s, "cpu": s, "maxrss_kib": n, "status": n}, ...]}
Each repetition runs every case once, in plan order, so a product run and its floor meet the same
machine state. After every run the files in "restore" get their text back (the EPROM contents a
flash changed) and the paths matching "remove" are deleted (the event log, the report, the error
files)."""

import glob
import json
import os
import sys
import time


# A process started from this one inherits its peak resident size (the kernel records the old
# image's peak at exec), so the run is started by GNU time, a small process, which reports the
# run's own peak: the largest of the command and the children it waited for.
PEAK = ["/usr/bin/time", "-f", "%M"]


def run_once(argv, scratch):
    null = os.open(os.devnull, os.O_RDWR)
    peak_file = os.path.join(scratch, "peak")
    actions = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(PEAK[0], PEAK + ["-o", peak_file] + argv, os.environ,
                         file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(null)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "maxrss_kib": peak,
            "status": os.waitstatus_to_exitcode(status)}


def tidy(plan):
    for path, text in plan.get("restore", {}).items():
        with open(path, "w") as f:
            f.write(text)
    for pattern in plan.get("remove", []):
        for path in glob.glob(pattern):
            os.remove(path)


def main(plan_path):
    with open(plan_path) as f:
        plan = json.load(f)
    results = {case["name"]: [] for case in plan["cases"]}
    for rep in range(plan["reps"]):
        for case in plan["cases"]:
            if case.get("once") and rep > 0:
                continue
            results[case["name"]].append(run_once(case["argv"], os.path.dirname(plan_path)))
            tidy(plan)
    json.dump(results, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
