"""The EPROM simulator's state in a simulated host: EPROM contents, run records, faults."""

import os
import time
from dataclasses import dataclass
from typing import List, Optional

from simhost_bundle import LOADER, PLATFORM, image_text

FAULT_STEPS = ("-V", "-o", "-b", "*")
FAULT_ACTIONS = ("exit", "signal", "sleep", "output")
VERSION_OUTPUTS = ("normal", "no-loader", "garbage", "empty-version")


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
    """One start of the EPROM tool: "ok", "exit N", "signal N" or "refused N: reason"."""

    outcome: str
    argv: List[str]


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


def writes(root) -> List[Write]:
    return [Write(*r) for r in _records(root, "writes")]


def runs(root) -> List[Run]:
    return [Run(r[0], r[1:]) for r in _records(root, "runs")]


def fault_line(step, action, arg, bus_id="*"):
    if step not in FAULT_STEPS or action not in FAULT_ACTIONS:
        raise ValueError(f"bad fault {step} {action}")
    if action == "output" and str(arg) not in VERSION_OUTPUTS:
        raise ValueError(f"version output must be one of {VERSION_OUTPUTS}")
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
