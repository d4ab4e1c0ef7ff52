"""Simulated firmware bundle: the catalogue, the image files and the EPROM tool."""

import os
import shutil

IMAGE_MAGIC = "ZOMEK-SIM-EPROM-IMAGE 1"
LOADER, PLATFORM = "loader", "platform"
DEFAULT_VERSIONS = ("10.8.0.0.204", "10.9.0.0.208", "10.10.0.0.300")
DEFAULT_CARDS = ("2628", "2631")
ADAPTER_NAME = "Ravev OPA HFI 100 Series"
TOOL_MODES = ("sim", "missing", "not-executable")


def image_text(kind, version):
    """An image in the simulator's format; "-o" takes a loader image, "-b" a platform one."""
    if kind not in (LOADER, PLATFORM):
        raise ValueError(f"unknown image kind {kind!r}")
    return f"{IMAGE_MAGIC}\nkind: {kind}\nversion: {version}\n"


def _short(version):
    return "_".join(version.split(".")[:2])


def loader_name(version):
    return f"hfi1_oprom_{_short(version)}.bin"


def platform_name(card_type, version):
    return f"hfi1_platform_{card_type}_{_short(version)}.bin"


def catalogue_entry(card_type, version, device="24f0", fw1=None, fw2=None, fw3=""):
    fw1 = loader_name(version) if fw1 is None else fw1
    fw2 = platform_name(card_type, version) if fw2 is None else fw2
    return (f'  <Nic name="{ADAPTER_NAME}" venid="8086" devid="{device}" subvenid="8086" '
            f'DEVICE_TYPE="{card_type}" subdevid="{card_type}" rom="{version}" '
            f'fwFile1="{fw1}" fwFile2="{fw2}" fwFile3="{fw3}"/>\n')


def catalogue_text(entries):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<NICFWData>\n'
            + "".join(entries) + "</NICFWData>\n")


def default_catalogue():
    return catalogue_text(catalogue_entry(card, v) for card in DEFAULT_CARDS
                          for v in DEFAULT_VERSIONS)


def default_images():
    images = {loader_name(v): image_text(LOADER, v) for v in DEFAULT_VERSIONS}
    for card in DEFAULT_CARDS:
        for v in DEFAULT_VERSIONS:
            images[platform_name(card, v)] = image_text(PLATFORM, v)
    return images


def install_tool(nic_fw, mode, eprom_sim):
    path = os.path.join(nic_fw, "hfi1_eprom")
    if os.path.lexists(path):
        os.remove(path)
    if mode not in TOOL_MODES:
        raise ValueError(f"EPROM tool mode must be one of {TOOL_MODES}")
    if mode == "missing":
        return
    if not eprom_sim or not os.path.isfile(eprom_sim):
        raise ValueError("no EPROM simulator binary: pass eprom_sim or set EPROM_SIM")
    shutil.copyfile(eprom_sim, path)
    os.chmod(path, 0o755 if mode == "sim" else 0o644)


def write_bundle(work, catalogue, images, eprom_tool, eprom_sim):
    """Lays out work/nic_fw; `images` maps file names to text or bytes, added to the defaults."""
    nic_fw = os.path.join(work, "nic_fw")
    os.makedirs(nic_fw)
    all_images = default_images()
    all_images.update(images or {})
    for name, data in all_images.items():
        if os.path.basename(name) != name or name in ("", ".", ".."):
            raise ValueError(f"image names are plain file names: {name!r}")
        with open(os.path.join(nic_fw, name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        os.chmod(os.path.join(nic_fw, name), 0o644)
    with open(os.path.join(nic_fw, "NICFWData.xml"), "w") as f:
        f.write(default_catalogue() if catalogue is None else catalogue)
    os.chmod(os.path.join(nic_fw, "NICFWData.xml"), 0o644)
    os.chmod(nic_fw, 0o755)
    install_tool(nic_fw, eprom_tool, eprom_sim)
