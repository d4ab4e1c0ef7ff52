#!/usr/bin/env python3
"""Times whole runs inside one simulated host (started through zomek-sim-run, so the runner's own
cost is paid once, not per run), and sums the repetitions up for the benchmarks that use it.

As a program it reads a plan (JSON) from the file named on the command line and prints the
results (JSON):
  plan:    {"reps": N, "launcher": PATH, "restore": {PATH: TEXT}, "remove": [GLOB...],
            "cases": [{"name": NAME, "argv": [...], "once": bool}]}
  results: {NAME: [{"wall": s, "cpu": s, "own_cpu": s, "children_cpu": s, "maxrss_kib": n,
                    "status": n}, ...]}
Each repetition runs every case once, in plan order, so a product run and its floor meet the same
machine state. After every run the files in "restore" get their text back (the EPROM contents a
flash changed) and the paths matching "remove" are deleted (the event log, the report, the error
files).

Every run is started by the launcher (bench/run_usage.cc, built as `run_usage`): "cpu" is the CPU
time of the command and the children it waited for, "own_cpu" the command's alone and
"children_cpu" the rest; "maxrss_kib" is the peak resident size of the command and its children.
A run started straight from Python would inherit Python's peak."""

import glob
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TIMER = os.path.abspath(__file__)


def run_once(launcher, argv, scratch):
    null = os.open(os.devnull, os.O_RDWR)
    out = os.path.join(scratch, "usage.json")
    actions = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    pid = os.posix_spawn(launcher, [launcher, out] + argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{launcher} failed on {argv}")
    with open(out) as f:
        return json.load(f)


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
            results[case["name"]].append(
                run_once(plan["launcher"], case["argv"], os.path.dirname(plan_path)))
            tidy(plan)
    json.dump(results, sys.stdout)
    return 0


# The side of the benchmarks: a plan run in a host, and its repetitions summed up.

def time_in_host(root, plan):
    """Runs `plan` in the simulated host at `root` by this file's main; returns the results."""
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sim"))
    import simhost

    plan_path = os.path.join(root, "plan.json")
    with open(plan_path, "w") as f:
        json.dump(plan, f)
    r = simhost.run(root, [sys.executable, TIMER, plan_path], timeout=24 * 3600)
    if r.returncode != 0:
        raise RuntimeError(f"timer failed in {root}: {r.stderr}")
    return json.loads(r.stdout)


def median(runs, key):
    return statistics.median(x[key] for x in runs)


def spread(runs, key):
    """(median, minimum, maximum) of one figure over the repetitions."""
    values = [x[key] for x in runs]
    return statistics.median(values), min(values), max(values)


def peak_mib(runs):
    return max(x["maxrss_kib"] for x in runs) / 1024


def failures(runs):
    return sorted({x["status"] for x in runs if x["status"] != 0})


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
