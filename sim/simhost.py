#!/usr/bin/env python3
"""Simulated host for zomek: builds a host directory and runs commands inside it."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simhost_bundle import (DEFAULT_CARDS, DEFAULT_VERSIONS, LOADER, PLATFORM,  # noqa: E402,F401
                            catalogue_entry, catalogue_text, default_catalogue, image_text,
                            install_tool, loader_name, platform_name)
from simhost_state import (FAULT_ACTIONS, FAULT_STEPS, Run, Write,  # noqa: E402,F401
                           add_fault, clear_faults, descriptors, device_path, eprom_path, eprom_version, runs,
                           set_faults, version_queries, version_query_argv, wait_for_sleep,
                           write_eprom, writes)
from simhost_tree import (MARKER, SMALL_PCI_IDS, Function, device_dir,  # noqa: E402,F401
                          ethernet, other_fabric, overlay_pci_ids, ravev_adapter,
                          realistic_pci_ids, write_tree)
import simhost_bundle  # noqa: E402
import simhost_tree  # noqa: E402

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zomek-sim-run")
REAL_LSPCI = "/usr/bin/lspci"
LSPCI_ERROR_SCRIPT = """#!/bin/sh
echo "pcilib: Cannot open /sys/bus/pci/devices: Input/output error" >&2
exit 1
"""


@dataclass
class Result:
    """Outcome of a command run in a host; stdout/stderr decoded as UTF-8 with replacement."""

    returncode: int
    stdout_bytes: bytes
    stderr_bytes: bytes

    @property
    def stdout(self):
        return self.stdout_bytes.decode("utf-8", "replace")

    @property
    def stderr(self):
        return self.stderr_bytes.decode("utf-8", "replace")


def _clear_root(root):
    if os.path.isdir(root) and os.listdir(root):
        if not os.path.isfile(os.path.join(root, "pci", MARKER)):
            raise ValueError(f"{root} is neither empty nor a simulated host; not touching it")
        shutil.rmtree(root)
    os.makedirs(root, exist_ok=True)


def set_lspci(root, lspci):
    """"real" (a link to /usr/bin/lspci), "missing", "error", or the text of a script."""
    path = os.path.join(root, "sbin", "lspci")
    if os.path.lexists(path):
        os.remove(path)
    if lspci == "real":
        os.symlink(REAL_LSPCI, path)
    elif lspci != "missing":
        with open(path, "w") as f:
            f.write(LSPCI_ERROR_SCRIPT if lspci == "error" else lspci)
        os.chmod(path, 0o755)


def set_eprom_tool(root, mode, eprom_sim=None):
    """"sim" (the simulator, executable), "missing" or "not-executable"."""
    simhost_bundle.install_tool(os.path.join(root, "work", "nic_fw"), mode,
                                eprom_sim or os.environ.get("EPROM_SIM"))


KEYS_DIR = "etc/zomek/keys"


def install_keys(root, keys):
    """Puts public keys in the host's /etc/zomek/keys: {file name: PEM text}, each root's 0644
    in directories of mode 0755 (an empty dict leaves the directory empty)."""
    path = os.path.join(root, KEYS_DIR)
    os.makedirs(path, exist_ok=True)
    for part in ("etc", "etc/zomek", KEYS_DIR):
        os.chmod(os.path.join(root, part), 0o755)
    for name, text in keys.items():
        with open(os.path.join(path, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(path, name), 0o644)
    return path


def build_host(root, functions, catalogue=None, images=None, lspci="real", eprom_tool="sim",
               eprom_sim=None, pci_ids=None):
    """Lays out a simulated host under `root` (which must be empty, absent or an old host).
    `pci_ids`: the ID database text; None takes the system's, with this host's vendors put in
    (realistic_pci_ids); SMALL_PCI_IDS is a few lines that name only this host's devices."""
    root = os.path.abspath(root)
    _clear_root(root)
    write_tree(root, functions, pci_ids)
    for fn in functions:
        if fn.version is not None:
            write_eprom(root, fn.bus_id, fn.version, fn.platform_version)
    for sub in ("sbin", "run/lock", "tmp", "blank/dir"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    os.chmod(os.path.join(root, "run"), 0o755)
    for sub in ("tmp", "run/lock"):
        os.chmod(os.path.join(root, sub), 0o1777)
    open(os.path.join(root, "blank", "file"), "w").close()
    set_lspci(root, lspci)
    simhost_bundle.write_bundle(os.path.join(root, "work"), catalogue, images, eprom_tool,
                                eprom_sim or os.environ.get("EPROM_SIM"))
    return root


def default_functions():
    return [
        ravev_adapter("0000:05:00.0", card_type="2628", version="10.9.0.0.208"),
        ravev_adapter("0000:81:00.0", card_type="2631", version="10.8.0.0.204"),
        other_fabric("0000:3b:00.0"),
        ethernet("0000:02:00.0"),
    ]


def default_host(root, eprom_sim=None):
    """Two Ravev adapters, a fabric adapter of another vendor and an ethernet card."""
    return build_host(root, default_functions(), eprom_sim=eprom_sim)


def runner_argv(root, argv, sbin_overlay=True, mask_usr_bin_lspci=False, extra_binds=()):
    """extra_binds: ("ro", DIR), ("full", DIR), ("mask", PATH), ("tmpfs", DIR, SIZE),
    ("bind", SRC, DST), ("dev-log", SOCKET); paths as seen inside the host, e.g. root + "/work"."""
    opts = [] if sbin_overlay else ["--no-sbin"]
    if mask_usr_bin_lspci:
        opts.append("--mask-usr-bin-lspci")
    for kind, *args in extra_binds:
        opts += ["--" + kind, *map(str, args)]
    return [RUNNER, os.path.abspath(root), *opts, "--", *map(str, argv)]


def start(root, argv, stdin=subprocess.PIPE, env=None, **runner_options):
    """Starts argv in the host; the Popen's pid becomes the command's own pid (exec chain)."""
    return subprocess.Popen(runner_argv(root, argv, **runner_options), stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            start_new_session=True)


def finish(proc, input=None, timeout=60):
    """Feeds input, waits and collects; on timeout kills the whole process group and raises."""
    if isinstance(input, str):
        input = input.encode()
    try:
        out, err = proc.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise
    return Result(proc.returncode, out, err)


def run(root, argv, input=None, timeout=60, env=None, **runner_options):
    """Runs argv in the host with cwd work/; with input None, standard input is empty."""
    stdin = subprocess.DEVNULL if input is None else subprocess.PIPE
    return finish(start(root, argv, stdin=stdin, env=env, **runner_options), input, timeout)


def _cli(argv):
    parser = argparse.ArgumentParser(description="zomek simulated host")
    sub = parser.add_subparsers(dest="cmd", required=True)
    build = sub.add_parser("build-default", help="lay out the default demo host")
    build.add_argument("hostdir")
    build.add_argument("--eprom-sim", required=True, help="the built hfi1_eprom_sim")
    for name, text in (("writes", "list successful EPROM writes"),
                       ("runs", "list every start of the EPROM tool")):
        sub.add_parser(name, help=text).add_argument("hostdir")
    version = sub.add_parser("version", help="print the loader version in a device's EPROM")
    version.add_argument("hostdir")
    version.add_argument("bus_id")
    sub.add_parser("fault", help="HOSTDIR STEP ACTION ARG [BUS_ID]: add a fault "
                   f"(STEP in {' '.join(FAULT_STEPS)}; ACTION in {' '.join(FAULT_ACTIONS)})")
    sub.add_parser("clear-faults", help="remove all faults").add_argument("hostdir")
    if argv[:1] == ["fault"]:  # its arguments start with '-', which argparse takes as options
        if len(argv) not in (5, 6):
            parser.error("usage: fault HOSTDIR STEP ACTION ARG [BUS_ID]")
        add_fault(argv[1], *argv[2:])
        return 0
    args = parser.parse_args(argv)
    if args.cmd == "build-default":
        print(default_host(args.hostdir, eprom_sim=args.eprom_sim))
    elif args.cmd == "writes":
        for w in writes(args.hostdir):
            print(f"{w.bus_id} {w.step} {w.image} ({w.version})")
    elif args.cmd == "clear-faults":
        clear_faults(args.hostdir)
    elif args.cmd == "runs":
        for r in runs(args.hostdir):
            print(f"{' '.join(r.argv)}  => {r.outcome}")
    else:
        v = eprom_version(args.hostdir, args.bus_id)
        print(v if v is not None else f"{args.bus_id}: no EPROM")
        return 0 if v is not None else 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(_cli(sys.argv[1:]))
    except (ValueError, OSError) as e:
        sys.exit(f"simhost.py: {e}")
