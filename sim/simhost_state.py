"""The EPROM simulator's state in a simulated host: EPROM contents, run records, faults."""

import os
import time
from dataclasses import dataclass
from typing import List, Optional, Tuple

from simhost_bundle import LOADER, PLATFORM, image_text

FAULT_STEPS = ("-V", "-o", "-b", "*")
FAULT_ACTIONS = ("exit", "signal", "sleep", "output", "store", "descriptors", "swap")
VERSION_OUTPUTS = ("normal", "no-loader", "garbage", "empty-version")
STORE_MODES = ("normal", "none")
DEVICES_DIR = "/sys/bus/pci/devices"
TOOL = "./nic_fw/hfi1_eprom"


def device_path(bus_id):
    """The device path the EPROM tool takes after -d: the function's resource0 file."""
    return f"{DEVICES_DIR}/{bus_id}/resource0"


def version_query_argv(bus_id=None):
    """The tool's version query, naming one device or (bus_id None) none."""
    return [TOOL, "-V"] if bus_id is None else [TOOL, "-d", device_path(bus_id), "-V"]


@dataclass(frozen=True)
class Write:
    """One successful write run: `image` is the path exactly as the tool was given it."""

    bus_id: str
    step: str
    image: str
    version: str

    @property
    def name(self):
        return os.path.basename(self.image)


@dataclass(frozen=True)
class Run:
    """One start of the EPROM tool: "ok", "lost" (a write reported success and stored nothing),
    "exit N", "signal N" or "refused N: reason"."""

    outcome: str
    argv: List[str]

    @property
    def step(self):
        """"-V", "-o" or "-b" (the first of them on the command line), else None."""
        return next((a for a in self.argv[1:] if a in ("-V", "-o", "-b")), None)

    @property
    def device(self):
        """The text after -d, else None."""
        args = self.argv[1:]
        i = args.index("-d") + 1 if "-d" in args else len(args)
        return args[i] if i < len(args) else None

    @property
    def bus_id(self):
        """The bus ID when the device is given in its canonical form, else None."""
        parts = (self.device or "").split("/")
        if len(parts) < 2 or self.device != device_path(parts[-2]):
            return None
        return parts[-2]


def sim_dir(root):
    return os.path.join(root, "pci", "sim")


def eprom_path(root, bus_id, kind=LOADER):
    return os.path.join(sim_dir(root), "eprom", bus_id, kind)


def write_eprom(root, bus_id, version, platform_version=None):
    os.makedirs(os.path.dirname(eprom_path(root, bus_id)), exist_ok=True)
    for kind, v in ((LOADER, version), (PLATFORM, platform_version or version)):
        with open(eprom_path(root, bus_id, kind), "w") as f:
            f.write(image_text(kind, v))


def eprom_version(root, bus_id, kind=LOADER) -> Optional[str]:
    """The version of the image in one EPROM partition; None when the device has none."""
    try:
        with open(eprom_path(root, bus_id, kind)) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    return next((l[len("version: "):] for l in lines if l.startswith("version: ")), None)


def _unescape(field):
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field):
            out.append({"t": "\t", "n": "\n"}.get(field[i + 1], field[i + 1]))
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def _records(root, name):
    try:
        with open(os.path.join(sim_dir(root), name), encoding="utf-8",
                  errors="surrogateescape") as f:
            return [[_unescape(x) for x in line.rstrip("\n").split("\t")] for line in f]
    except FileNotFoundError:
        return []


def descriptors(root) -> List[Tuple[str, List[int]]]:
    """Per run with the fault "descriptors list": what it was ("-V *", "-o BUS", ...) and the
    descriptors it found open, in order."""
    return [(r[0], [int(fd) for fd in r[1:]]) for r in _records(root, "descriptors")]


def writes(root) -> List[Write]:
    return [Write(*r) for r in _records(root, "writes")]


def runs(root) -> List[Run]:
    return [Run(r[0], r[1:]) for r in _records(root, "runs")]


def version_queries(root) -> List[Optional[str]]:
    """What each version query named, in order: the bus ID for a canonical device path, the
    path as given for any other, None for a query naming no device."""
    return [r.bus_id or r.device for r in runs(root) if r.step == "-V"]


def fault_line(step, action, arg, bus_id="*"):
    if step not in FAULT_STEPS or action not in FAULT_ACTIONS:
        raise ValueError(f"bad fault {step} {action}")
    if action == "output" and str(arg) not in VERSION_OUTPUTS:
        raise ValueError(f"version output must be one of {VERSION_OUTPUTS}")
    if action == "descriptors" and str(arg) != "list":
        raise ValueError("descriptors takes list")
    if action == "swap" and str(arg) != "tool":
        raise ValueError("swap takes tool")
    if action == "store" and str(arg) not in STORE_MODES:
        raise ValueError(f"store takes one of {STORE_MODES}")
    limits = {"exit": (0, 255), "signal": (1, 64), "sleep": (0, 3600)}
    if action in limits and not (str(arg).isdigit() and
                                 limits[action][0] <= int(arg) <= limits[action][1]):
        raise ValueError(f"{action} takes a whole number in {limits[action]}")
    if any(c.isspace() for c in str(bus_id)) or not bus_id:
        raise ValueError(f"bad bus ID {bus_id!r}")
    return f"{step} {bus_id} {action} {arg}\n"


def set_faults(root, faults):
    """Replaces the faults; each is (step, action, arg) or (step, action, arg, bus_id)."""
    with open(os.path.join(sim_dir(root), "faults"), "w") as f:
        f.writelines(fault_line(*fault) for fault in faults)


def add_fault(root, step, action, arg, bus_id="*"):
    line = fault_line(step, action, arg, bus_id)
    with open(os.path.join(sim_dir(root), "faults"), "a") as f:
        f.write(line)


def clear_faults(root):
    set_faults(root, [])


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def wait_for_sleep(root, timeout=10.0):
    """Waits until the tool sleeps for an injected fault; returns "PID\\tSTEP BUS" or None."""
    path = os.path.join(sim_dir(root), "sleeping")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read().strip()
            if _alive(int(text.split("\t")[0])):
                return text
        except (FileNotFoundError, ValueError):
            pass
        time.sleep(0.02)
    return None
