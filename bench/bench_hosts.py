"""The simulated hosts, catalogues and reports that the benchmarks build: Ravev adapters of one
card type at one installed version, catalogues of a given size with or without entries that fit
them, and answered reports of many devices."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "sim"))
import simhost  # noqa: E402

INSTALLED, CARD = "10.9.0.0.208", "2628"
ETHERNET = "0000:02:00.0"


def bus_id(i):
    return f"0000:{0x10 + i:02x}:00.0"


def buses(count):
    return [bus_id(i) for i in range(count)]


def adapters_on(bus_ids):
    return [simhost.ravev_adapter(b, card_type=CARD, version=INSTALLED) for b in bus_ids]


def host_functions(adapters):
    """`adapters` Ravev adapters and one ethernet function."""
    return adapters_on(buses(adapters)) + [simhost.ethernet(ETHERNET)]


def eprom_contents(root, bus_ids):
    """{path: text} of every adapter's EPROMs as installed: what a flash must get back."""
    return {simhost.eprom_path(root, b, kind): simhost.image_text(kind, INSTALLED)
            for b in bus_ids for kind in (simhost.LOADER, simhost.PLATFORM)}


def catalogue(size, fitting=True):
    """`size` entries; with `fitting`, three of them fit the adapters (card 2628, three
    versions) and the rest are other card types; without, none fits."""
    fits = [simhost.catalogue_entry(CARD, v) for v in simhost.DEFAULT_VERSIONS] if fitting else []
    filler = (simhost.catalogue_entry(f"{0x3000 + i % 0x1000:04x}", f"9.{i // 1000}.{i % 1000}.0.1")
              for i in range(size - len(fits)))
    return simhost.catalogue_text(fits + list(filler))


def report_device(k, bus_id, sub_device=CARD, card=CARD, action="Nothing"):
    bus, rest = bus_id.rsplit(":", 1)
    dev, func = rest.split(".")
    fields = [("device_id", f"dev{k}"), ("venid", "8086"), ("devid", "24F0"),
              ("subvenid", "8086"), ("subdevid", sub_device), ("busnumber", bus),
              ("devicenumber", dev), ("funcnumber", func)]
    item = [("type", "ROM"), ("firmware_id", card), ("active_version", "10.9.2"),
            ("action", action)]
    return ("<device>" + "".join(f'<{n} value="{v}"/>' for n, v in fields) + "<fw_item>"
            + "".join(f'<{n} value="{v}"/>' for n, v in item) + "</fw_item></device>\n")


def report_of(devices, padding="", pad_to=0, pad_elements=0):
    head = '<?xml version="1.0" encoding="UTF-8"?>\n<zq_rom_discovery version="2.0.0.0"><devices>\n'
    tail = "</devices></zq_rom_discovery>\n"
    body = "".join(devices)
    if padding:
        room = pad_to - len(head) - len(body) - len(tail)
        body += padding * min(room // len(padding), pad_elements)
    return head + body + tail


def report_many(devices, distinct):
    """Devices the report does not select; distinct: each its own subsystem device and card
    type (cards that the 100,000-entry catalogue offers about 24 entries each for)."""
    return report_of(report_device(k, "0000:f0:00.0",
                                   sub_device=f"{k % 0x10000:04X}" if distinct else CARD,
                                   card=f"{0x3000 + k % 0x1000:04x}" if distinct else CARD)
                     for k in range(devices))
