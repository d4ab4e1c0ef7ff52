"""The rollout's cost on the controller and the nodes: ansible/fleet-update.yml with the role, on
test fleets of namespace nodes (tests/fleet/fleet.py), every node's flash held to a fixed duration
by the simulated EPROM tool. Prints Markdown: per fleet size the time of each play, the
controller's CPU, the SSH connections and processes per node, the update play's costliest tasks,
then the estimate for a large fleet with the shipped defaults and the two targets.

A benchmark: it measures and never fails on a figure. Needs root (namespaces).
"""
import argparse
import configparser
import datetime
import math
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fleet"))

import fleet  # noqa: E402
import simhost  # noqa: E402
import yaml  # noqa: E402

ROLE = os.path.join(fleet.ANSIBLE_DIR, "roles", "zomek_firmware")
CFG_EXAMPLE = os.path.join(fleet.ANSIBLE_DIR, "ansible.cfg.example")
BUS = "0000:05:00.0"
TARGET_OVERHEAD_SHARE = 0.05
TARGET_FLEET_SECONDS = 3600


class ProcessCounter:
    """Counts the processes started below some root processes (their descendants, also those
    that left their parent, as an async job does), from the kernel's process events: the
    netlink process connector. Threads are not counted. Also notes when each `zomek --batch`
    below them started and ended (CLOCK_MONOTONIC seconds, as time.monotonic)."""

    NETLINK_CONNECTOR, CN_IDX_PROC, CN_VAL_PROC = 11, 1, 1
    PROC_CN_MCAST_LISTEN, NLMSG_DONE = 1, 3
    PROC_EVENT_FORK, PROC_EVENT_EXEC, PROC_EVENT_EXIT = 0x1, 0x2, 0x80000000
    # nlmsghdr (16 bytes), cn_msg (20), proc_event's what, cpu, timestamp (16), then its data.
    EVENT, TIMESTAMP, DATA = 36, 44, 52

    def __init__(self):
        self.owner = {}
        self.started = {}
        self.batch_runs = {}
        self.lost = 0
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, self.NETLINK_CONNECTOR)
        self.sock.setsockopt(socket.SOL_SOCKET, 33, 16 << 20)  # SO_RCVBUFFORCE (root)
        self.sock.bind((os.getpid(), self.CN_IDX_PROC))
        body = struct.pack("=IIIIHHI", self.CN_IDX_PROC, self.CN_VAL_PROC, 0, 0, 4, 0,
                           self.PROC_CN_MCAST_LISTEN)
        self.sock.send(struct.pack("=IHHII", 16 + len(body), self.NLMSG_DONE, 0, 0, os.getpid())
                       + body)
        threading.Thread(target=self._read, daemon=True).start()

    def watch(self, name, pids):
        """Counts under NAME the processes started below PIDS from now on."""
        with self.lock:
            self.started[name] = 0
            for pid in pids:
                self.owner[pid] = name

    def count(self, name):
        with self.lock:
            return self.started.get(name, 0)

    def zomek_batch_runs(self):
        """(start, end) of each `zomek --batch` that ended, and forgets them."""
        with self.lock:
            runs = [run for run in self.batch_runs.values() if len(run) == 2]
            self.batch_runs = {}
            return runs

    def _read(self):
        while True:
            try:
                data = self.sock.recv(1 << 16)
            except OSError:  # ENOBUFS: events were dropped
                self.lost += 1
                continue
            offset = 0
            while offset + self.DATA <= len(data):
                length = struct.unpack_from("=I", data, offset)[0]
                self._event(data, offset)
                offset += (max(length, 16) + 3) // 4 * 4  # NLMSG_ALIGN

    def _event(self, data, offset):
        what = struct.unpack_from("=I", data, offset + self.EVENT)[0]
        at = struct.unpack_from("=Q", data, offset + self.TIMESTAMP)[0] / 1e9
        with self.lock:
            if what == self.PROC_EVENT_FORK:
                _, parent, child_pid, child = struct.unpack_from("=IIII", data, offset + self.DATA)
                name = self.owner.get(parent)
                if name is not None and child_pid == child:
                    self.owner[child] = name
                    self.started[name] += 1
            elif what == self.PROC_EVENT_EXEC:
                pid = struct.unpack_from("=I", data, offset + self.DATA)[0]
                if pid in self.owner and self._is_zomek_batch(pid):
                    self.batch_runs[pid] = [at]
            elif what == self.PROC_EVENT_EXIT:
                pid, tgid = struct.unpack_from("=II", data, offset + self.DATA)
                if pid == tgid:
                    self.owner.pop(pid, None)
                    if len(self.batch_runs.get(pid, ())) == 1:
                        self.batch_runs[pid].append(at)

    @staticmethod
    def _is_zomek_batch(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            return False
        return argv[0].endswith(b"/zomek") and b"--batch" in argv


def shipped_defaults():
    with open(os.path.join(ROLE, "defaults", "main.yml")) as f:
        defaults = yaml.safe_load(f)
    cfg = configparser.ConfigParser()
    cfg.read(CFG_EXAMPLE)
    persist = re.search(r"ControlPersist=(\S+)", cfg["ssh_connection"]["ssh_args"]).group(1)
    return {"serial": defaults["zomek_serial"], "poll": int(defaults["zomek_poll_interval"]),
            "forks": cfg.getint("defaults", "forks"),
            "pipelining": cfg.getboolean("ssh_connection", "pipelining"),
            "persist": persist}


def use_shipped_cfg(test_fleet, shipped):
    """The test fleet's ansible.cfg with forks, pipelining and ControlPersist as shipped."""
    path = os.path.join(test_fleet.controller, "ansible.cfg")
    with open(path) as f:
        text = f.read()
    text = re.sub(r"^forks = .*$", f"forks = {shipped['forks']}", text, flags=re.M)
    text = re.sub(r"^pipelining = .*$", f"pipelining = {shipped['pipelining']}", text, flags=re.M)
    text = re.sub(r"ControlPersist=\S+", f"ControlPersist={shipped['persist']}", text)
    with open(path, "w") as f:
        f.write(text)


def cpu_seconds(pid, children=True):
    """CPU seconds of process PID, with those of the children it waited for; 0 once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return 0.0
    return sum(int(x) for x in fields[11:15 if children else 13]) / os.sysconf("SC_CLK_TCK")


def sshd_cpu(node):
    """CPU seconds of the node's sshd, its connections and every command they ran: the live
    processes below it with the children each has waited for (a detached async job left that
    tree; it mostly sleeps here)."""
    with open(os.path.join(node.dir, "sshd.pid")) as f:
        listener = int(f.read())
    return sum(cpu_seconds(pid) for pid in [listener] + node.sessions())


def ssh_accepts(node):
    with open(os.path.join(node.dir, "sshd.log")) as f:
        return f.read().count("Accepted publickey")


def behind_adapter():
    return [simhost.ravev_adapter(BUS, card_type="2628", version="10.9.0.0.208")]


def run_rollout(size, args, shipped, counter):
    """One rollout of SIZE nodes; its measures."""
    test_fleet = fleet.Fleet(tempfile.mkdtemp(prefix="zomek_bench_fleet_"),
                             [behind_adapter() for _ in range(size)])
    try:
        use_shipped_cfg(test_fleet, shipped)
        for node in test_fleet.nodes:
            simhost.add_fault(node.host, "-o", "sleep", str(args.flash))
        for node in test_fleet.nodes:
            with open(os.path.join(node.dir, "sshd.pid")) as f:
                sshd = int(f.read())
            counter.watch(node.name, [sshd] + node.sessions())
        accepts = sum(ssh_accepts(node) for node in test_fleet.nodes)
        node_cpu = sum(sshd_cpu(node) for node in test_fleet.nodes)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        counter.zomek_batch_runs()
        start = time.monotonic()
        proc = test_fleet.start_playbook("fleet-update", zomek_serial=args.serial,
                                         zomek_poll_interval=args.poll)
        counter.watch("controller", [proc.pid])
        lines, main_cpu = [], []
        for line in proc.stdout:
            lines.append((time.monotonic() - start, line))
            if line.startswith("PLAY"):
                main_cpu.append((line, cpu_seconds(proc.pid, children=False)))
        proc.wait()
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        output = "".join(line for _, line in lines)
        flashed = [node.name for node in test_fleet.nodes if node.writes()]
        runs = [(begin - start, end - start) for begin, end in counter.zomek_batch_runs()]
        if proc.returncode != 0 or len(flashed) != size or len(runs) != size:
            raise RuntimeError(f"the rollout of {size} nodes did not flash every node once "
                               f"(status {proc.returncode}, {len(runs)} runs):\n{output}")
        plays = play_times(lines, wall)
        flash = median([end - begin for begin, end in runs])
        # From the last flash's end to the end of the task that polls it.
        slack = task_end(lines, "Run zomek in batch mode") - max(end for _, end in runs)
        return {
            "size": size, "wall": wall, "plays": plays, "flash": flash, "slack": slack,
            "overhead": plays[PLAYS[1]] - flash - slack,
            "tasks": {play: task_times(lines, play) for play in PLAYS[:2]},
            "main_cpu": play_main_cpu(main_cpu),
            "cpu": (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime),
            "ssh": sum(ssh_accepts(node) for node in test_fleet.nodes) - accepts,
            "node_cpu": sum(sshd_cpu(node) for node in test_fleet.nodes) - node_cpu,
            "node_processes": sum(counter.count(node.name) for node in test_fleet.nodes),
            "controller_processes": counter.count("controller"),
        }
    finally:
        test_fleet.close()


PLAYS = ("Survey the fleet", "Update in batches", "Reboot, report and summarise")


def play_times(lines, wall):
    """Seconds of each play of fleet-update.yml, from when its header was printed."""
    starts = {}
    for at, line in lines:
        match = re.match(r"PLAY \[(.*)\]", line)
        if match and match.group(1) in PLAYS:
            starts[match.group(1)] = at
        elif line.startswith("PLAY RECAP"):
            starts["end"] = at
    marks = [starts.get(name) for name in PLAYS] + [starts.get("end", wall)]
    return {name: marks[i + 1] - marks[i] for i, name in enumerate(PLAYS)}


def task_times(lines, play):
    """The tasks of PLAY: name -> seconds from its header to the next."""
    times, current, since, inside = {}, None, 0, False
    for at, line in lines:
        if line.startswith("PLAY ") or line.startswith("TASK ") or line.startswith("RUNNING HANDLER"):
            if inside and current is not None:
                times[current] = times.get(current, 0) + at - since
            current, since = line.strip().strip("*").strip(), at
            if line.startswith("PLAY "):
                inside = line.startswith(f"PLAY [{play}]")
                current = None
    return times


def task_end(lines, task):
    """When the task TASK ended: the next header after its own."""
    seen = False
    for at, line in lines:
        if seen and (line.startswith("TASK ") or line.startswith("PLAY ")
                     or line.startswith("RUNNING HANDLER")):
            return at
        seen = seen or (line.startswith("TASK ") and f" : {task}]" in line)
    raise RuntimeError(f"no task {task} in the output")


def play_main_cpu(marks):
    """CPU seconds of ansible-playbook's own process (not its workers) in each play: the part
    of the controller's work that one core does for all hosts, whatever the forks."""
    found = {}
    for (line, cpu), (_, next_cpu) in zip(marks, marks[1:]):
        match = re.match(r"PLAY \[(.*)\]", line)
        if match and match.group(1) in PLAYS:
            found[match.group(1)] = next_cpu - cpu
    return found


def fit(points):
    """Least squares a + b·x over (x, y); with one point, a line through the origin."""
    if len(points) == 1:
        x, y = points[0]
        return 0.0, y / x
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    b = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)
    return my - b * mx, b


def batch_size(serial, fleet_size):
    """The batch Ansible makes of `serial` (a count or a percentage) for FLEET_SIZE hosts."""
    serial = str(serial)
    if serial.endswith("%"):
        return max(1, int(fleet_size * float(serial[:-1]) / 100))
    return min(int(serial), fleet_size)


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def summarise(runs):
    """Per fleet size, the median of the repetitions of each measure."""
    sizes = sorted({r["size"] for r in runs})
    out = []
    for size in sizes:
        reps = [r for r in runs if r["size"] == size]
        row = {"size": size, "reps": len(reps)}
        for key in ("wall", "flash", "slack", "overhead", "cpu", "node_cpu", "ssh", "node_processes",
                    "controller_processes"):
            row[key] = median([r[key] for r in reps])
            row[key + "_range"] = (min(r[key] for r in reps), max(r[key] for r in reps))
        row["plays"] = {p: median([r["plays"][p] for r in reps]) for p in PLAYS}
        row["main_cpu"] = {p: median([r["main_cpu"].get(p, 0) for r in reps]) for p in PLAYS}
        row["tasks"] = {}
        for play in PLAYS[:2]:
            tasks = {t for r in reps for t in r["tasks"][play]}
            row["tasks"][play] = {t: median([r["tasks"][play].get(t, 0) for r in reps])
                                  for t in tasks}
        out.append(row)
    return out


def estimate(rows, args, shipped):
    """The rollout of args.estimate_nodes nodes with the shipped defaults (bench/README.md)."""
    n = args.estimate_nodes
    survey = fit([(r["size"], r["plays"][PLAYS[0]]) for r in rows])
    overhead = fit([(r["size"], r["overhead"]) for r in rows])
    finish = fit([(r["size"], r["plays"][PLAYS[2]]) for r in rows])
    batch = batch_size(shipped["serial"], n)
    batches = math.ceil(n / batch)
    rounds = math.ceil(batch / shipped["forks"])
    per_batch_overhead = overhead[0] + overhead[1] * batch
    per_batch = rounds * (args.estimate_flash + shipped["poll"]) + per_batch_overhead
    total = (survey[0] + survey[1] * n) + batches * per_batch + (finish[0] + finish[1] * n)
    return {"n": n, "batch": batch, "batches": batches, "rounds": rounds, "survey": survey,
            "overhead": overhead, "finish": finish, "per_batch_overhead": per_batch_overhead,
            "per_batch": per_batch, "total": total}


def print_report(rows, est, args, shipped, load, lost):
    cores = os.cpu_count()
    print(f"## The fleet rollout: `make bench-fleet` ({datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC)")
    print()
    print(f"{cores} cores, load average {load[0]:.2f} at the start and {load[1]:.2f} at the end; "
          f"flash held to {args.flash} s per node, poll {args.poll} s, zomek_serial {args.serial}, "
          f"forks {shipped['forks']}, pipelining {shipped['pipelining']}, ControlPersist "
          f"{shipped['persist']} (ansible.cfg.example); {rows[0]['reps']} repetition(s), medians"
          + (f"; {lost} process event reads lost" if lost else "") + ".")
    print()
    print("| nodes | wall s | survey s | update s | finish s | wall s/node | controller CPU s/node "
          "| node CPU s/node | SSH connections/node | node processes/node "
          "| controller processes/node |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        n = r["size"]
        p = r["plays"]
        print(f"| {n} | {r['wall']:.1f} | {p[PLAYS[0]]:.1f} | {p[PLAYS[1]]:.1f} | {p[PLAYS[2]]:.1f} "
              f"| {r['wall'] / n:.2f} | {r['cpu'] / n:.2f} | {r['node_cpu'] / n:.2f} | {r['ssh'] / n:.1f} "
              f"| {r['node_processes'] / n:.1f} | {r['controller_processes'] / n:.1f} |")
    print()
    print("The update play (one batch of all nodes), seconds: each node's `zomek --batch` (median), "
          "the wait from the last one's end to the end of its poll, and the rest: the "
          "controller's overhead of the batch (min–max over the repetitions).")
    print()
    print("| nodes | update | zomek --batch | poll wait | overhead | overhead min–max |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        low, high = r["overhead_range"]
        print(f"| {r['size']} | {r['plays'][PLAYS[1]]:.1f} | {r['flash']:.1f} | {r['slack']:.1f} "
              f"| {r['overhead']:.1f} | {low:.1f}–{high:.1f} |")
    print()
    print("CPU seconds per node of ansible-playbook's own process (one core, whatever the forks):")
    print()
    print("| nodes | survey | update | finish |")
    print("|---|---|---|---|")
    for r in rows:
        print(f"| {r['size']} | " + " | ".join(f"{r['main_cpu'][p] / r['size']:.2f}" for p in PLAYS) + " |")
    print()
    largest = rows[-1]
    for play in PLAYS[:2]:
        print(f"The costliest tasks of the play \"{play}\" at {largest['size']} nodes (seconds):")
        print()
        print("| task | s |")
        print("|---|---|")
        for task, seconds in sorted(largest["tasks"][play].items(), key=lambda kv: -kv[1])[:8]:
            print(f"| {task.replace('TASK ', '').replace('|', '/')} | {seconds:.1f} |")
        print()
    s, o, f = est["survey"], est["overhead"], est["finish"]
    print(f"Fits over the sizes measured (seconds, x nodes): survey {s[0]:.1f} + {s[1]:.3f}·x, "
          f"batch overhead {o[0]:.1f} + {o[1]:.3f}·x, "
          f"finish {f[0]:.1f} + {f[1]:.3f}·x.")
    print()
    print(f"Estimate for {est['n']} nodes, {args.estimate_flash} s flash, shipped defaults: "
          f"{est['batches']} batches of {est['batch']} in {est['rounds']} round(s) each, "
          f"{est['per_batch']:.0f} s per batch, {est['total'] / 60:.1f} min in all.")
    print()
    limit = TARGET_OVERHEAD_SHARE * args.estimate_flash
    print("| target | measured | limit | |")
    print("|---|---|---|---|")
    print(f"| controller overhead per batch of {est['batch']} | {est['per_batch_overhead']:.1f} s "
          f"({est['per_batch_overhead'] / args.estimate_flash:.1%} of {args.estimate_flash} s) "
          f"| {limit:.1f} s | {'pass' if est['per_batch_overhead'] <= limit else 'miss'} |")
    print(f"| {est['n']} nodes with the shipped defaults | {est['total'] / 60:.1f} min "
          f"| {TARGET_FLEET_SECONDS // 60} min | {'pass' if est['total'] <= TARGET_FLEET_SECONDS else 'miss'} |")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zomek", required=True, help="the zomek binary shipped to the nodes")
    parser.add_argument("--eprom-sim", required=True, help="the EPROM tool simulator")
    parser.add_argument("--nodes", type=int, nargs="+", default=[4, 8, 16])
    parser.add_argument("--flash", type=int, default=20,
                        help="seconds each node's flash takes (the tool's first write step)")
    parser.add_argument("--poll", type=int, default=5,
                        help="zomek_poll_interval while measuring (the estimate uses the shipped one)")
    parser.add_argument("--serial", default="100%",
                        help="zomek_serial while measuring: by default one batch of all nodes")
    parser.add_argument("--reps", type=int, default=1)
    parser.add_argument("--estimate-nodes", type=int, default=1000)
    parser.add_argument("--estimate-flash", type=int, default=210)
    args = parser.parse_args(argv)
    if os.geteuid() != 0:
        parser.error("needs root: the nodes are network namespaces")
    fleet.ZOMEK = os.path.abspath(args.zomek)
    os.environ["EPROM_SIM"] = os.path.abspath(args.eprom_sim)
    fleet.remove_stale_namespaces()
    shipped = shipped_defaults()
    counter = ProcessCounter()
    load_start = os.getloadavg()[0]
    runs = []
    try:
        for _ in range(args.reps):
            for size in args.nodes:
                print(f"{size} nodes ...", file=sys.stderr, flush=True)
                runs.append(run_rollout(size, args, shipped, counter))
    finally:
        fleet.close_all()
    rows = summarise(runs)
    print_report(rows, estimate(rows, args, shipped), args, shipped,
                 (load_start, os.getloadavg()[0]), counter.lost)


if __name__ == "__main__":
    main()
