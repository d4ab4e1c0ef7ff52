"""Fake PCI tree and PCI ID database of a simulated host."""

import functools
import os
import re
import struct
from dataclasses import dataclass
from typing import Optional

MARKER = "zomek-sim-host"
RAVEV = 0x8086
HFI_DEVICE = 0x24F0
OTHER_VENDOR = 0x1CC5
FABRIC_CLASS = 0x0208
ETHERNET_CLASS = 0x0200

_BUS_ID = re.compile(r"^[0-9a-f]{4,8}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]$")

SYSTEM_PCI_IDS = "/usr/share/misc/pci.ids"
_ID_LINE = re.compile(r"^(\t{0,2})([0-9a-f]{4}(?: [0-9a-f]{4})?)  ")

SMALL_PCI_IDS = """\
# PCI ID database of a zomek simulated host.
1cc5  Ferrow Systems
\t0101  Ferrow FX fabric adapter
8086  Ravev Corporation
\t1533  Ravev Ethernet Controller E120
\t24f0  Ravev OPA HFI 100 Series
\t\t8086 2628  Ravev OPA HFI 100 Series, 1 port, PCIe x16
\t\t8086 2631  Ravev OPA HFI 100 Series, 1 port, PCIe x8
"""


def _id_blocks(text):
    """Splits an ID database into [(key, lines)]: a vendor or device line with the lines indented
    below it; key is ("vendor", ID), ("device", VENDOR, ID) or None for anything else."""
    blocks, vendor = [], None
    for line in text.splitlines(keepends=True):
        m = _ID_LINE.match(line)
        depth = len(m.group(1)) if m else -1
        if depth == 0:
            vendor = m.group(2)
            blocks.append((("vendor", vendor), [line]))
        elif depth == 1 and vendor:
            blocks.append((("device", vendor, m.group(2)), [line]))
        elif depth == 2 and blocks and (blocks[-1][0] or ("",))[0] == "device":
            blocks[-1][1].append(line)
        else:
            if not line.startswith(("\t", "#", "\n")):
                vendor = None
            blocks.append((None, [line]))
    return blocks


def overlay_pci_ids(base, overlay):
    """`base` with every vendor and device that `overlay` names taken from `overlay`: its vendor
    lines replace theirs, its devices (with their subsystem lines) replace theirs or go right
    below their vendor line, and vendors `base` lacks are appended."""
    mine = {key: lines for key, lines in _id_blocks(overlay) if key}
    blocks = _id_blocks(base)
    present = {key for key, _ in blocks if key}
    out = []

    def devices_of(vendor):
        return [line for k, lines in mine.items()
                if k[0] == "device" and k[1] == vendor and k not in present for line in lines]

    for key, lines in blocks:
        out += mine.get(key, lines)
        if key and key[0] == "vendor":
            out += devices_of(key[1])
    for key, lines in mine.items():
        if key[0] == "vendor" and key not in present:
            out += lines + devices_of(key[1])
    return "".join(out)


@functools.lru_cache(maxsize=None)
def realistic_pci_ids(path=SYSTEM_PCI_IDS):
    """The system's PCI ID database with the simulated host's vendors and devices put in."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            base = f.read()
    except OSError as e:
        raise ValueError(f"no PCI ID database at {path} (Debian package pci.ids): {e}") from e
    return overlay_pci_ids(base, SMALL_PCI_IDS)


@dataclass(frozen=True)
class Function:
    """One PCI function. `version` is the loader version in its EPROM; None means no EPROM."""

    bus_id: str
    vendor: int
    device: int
    pci_class: int
    subsystem_vendor: int
    subsystem_device: int
    version: Optional[str] = None
    platform_version: Optional[str] = None

    def __post_init__(self):
        if not _BUS_ID.match(self.bus_id):
            raise ValueError(f"not a bus ID (dddd:bb:dd.f, lower case): {self.bus_id!r}")
        for name in ("vendor", "device", "pci_class", "subsystem_vendor", "subsystem_device"):
            if not 0 <= getattr(self, name) <= 0xFFFF:
                raise ValueError(f"{name} out of range: {getattr(self, name):#x}")


def ravev_adapter(bus_id, device=HFI_DEVICE, card_type="2628", version="10.9.0.0.208",
                  platform_version=None):
    return Function(bus_id, RAVEV, device, FABRIC_CLASS, RAVEV, int(card_type, 16), version,
                    platform_version)


def other_fabric(bus_id, vendor=OTHER_VENDOR, device=0x0101):
    return Function(bus_id, vendor, device, FABRIC_CLASS, vendor, 0x0001)


def ethernet(bus_id, vendor=RAVEV, device=0x1533):
    return Function(bus_id, vendor, device, ETHERNET_CLASS, vendor, 0x0001)


def config_header(fn):
    """The 64-byte type-0 configuration header that lspci reads."""
    cfg = bytearray(64)
    struct.pack_into("<HH", cfg, 0x00, fn.vendor, fn.device)
    cfg[0x0A], cfg[0x0B] = fn.pci_class & 0xFF, fn.pci_class >> 8
    struct.pack_into("<HH", cfg, 0x2C, fn.subsystem_vendor, fn.subsystem_device)
    return bytes(cfg)


def device_dir(root, bus_id):
    return os.path.join(root, "pci", "devices", bus_id)


def _write(path, data, mode=0o644):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.chmod(path, mode)


def write_function(root, fn):
    d = device_dir(root, fn.bus_id)
    os.makedirs(d)
    files = {
        "vendor": f"0x{fn.vendor:04x}\n",
        "device": f"0x{fn.device:04x}\n",
        "class": f"0x{fn.pci_class:04x}00\n",
        "subsystem_vendor": f"0x{fn.subsystem_vendor:04x}\n",
        "subsystem_device": f"0x{fn.subsystem_device:04x}\n",
        "revision": "0x00\n",
        "irq": "0\n",
        "resource": "",
        "resource0": "",
        "config": config_header(fn),
    }
    for name, data in files.items():
        _write(os.path.join(d, name), data)


def write_tree(root, functions, pci_ids):
    ids = [fn.bus_id for fn in functions]
    if len(set(ids)) != len(ids):
        raise ValueError("duplicate bus ID")
    for sub in ("pci/devices", "pci/slots", "pci/sim/eprom", "misc"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for fn in functions:
        write_function(root, fn)
    text = realistic_pci_ids() if pci_ids is None else pci_ids
    with open(os.path.join(root, "misc", "pci.ids"), "w", encoding="utf-8",
              errors="surrogateescape") as f:
        f.write(text)
    _write(os.path.join(root, "pci", MARKER), "zomek simulated PCI tree\n")
