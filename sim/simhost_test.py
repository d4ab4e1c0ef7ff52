#!/usr/bin/env python3
"""Self-test of the simulated host: the fake tree as lspci sees it, the runner and the EPROM tool.

Needs EPROM_SIM, the path of the built hfi1_eprom_sim."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simhost  # noqa: E402
from simhost import ethernet, other_fabric, ravev_adapter  # noqa: E402

EPROM_SIM = os.environ.get("EPROM_SIM", "")
TOOL = "./nic_fw/hfi1_eprom"
RUNNER_FAILED = 125


def dev(bus_id):
    return f"/sys/bus/pci/devices/{bus_id}/resource0"


def query(bus_id=None):
    return simhost.version_query_argv(bus_id)


def write_argv(bus_id, step, image):
    return [TOOL, "-y", "-S", "-d", dev(bus_id), "-w", step, "./nic_fw/" + image]


def sh(root, script, **options):
    return simhost.run(root, ["/bin/sh", "-c", script], timeout=30, **options)


def mounts():
    with open("/proc/self/mountinfo") as f:
        return sorted(" ".join(line.split()[3:5]) for line in f)


class HostCase(unittest.TestCase):
    """Builds a fresh host per test, in the real /tmp so the runner must keep it visible."""

    functions = simhost.default_functions()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="simhost-test-")
        self.addCleanup(shutil.rmtree, self.root)
        simhost.build_host(self.root, self.functions, eprom_sim=EPROM_SIM)

    def tool(self, *argv, **options):
        return simhost.run(self.root, list(argv), timeout=30, **options)


class PciTreeTest(HostCase):
    functions = simhost.default_functions() + [
        ravev_adapter("0100:03:00.0", card_type="2631"),
        ravev_adapter("10000:01:00.0"),
    ]

    def test_real_lspci_prints_the_subsystem_line(self):
        r = sh(self.root, "lspci -nv -s 0000:05:00.0 2>&1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\tSubsystem: 8086:2628\n", r.stdout)
        r = sh(self.root, "/sbin/lspci -nv -s 0000:81:00.0 2>&1")
        self.assertIn("\tSubsystem: 8086:2631\n", r.stdout)

    def test_lspci_lists_exactly_the_fake_functions(self):
        r = sh(self.root, "lspci -n -D")
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = {line.split()[0]: line.split()[1] for line in r.stdout.splitlines()}
        expected = {fn.bus_id: f"{fn.pci_class:04x}:" for fn in self.functions}
        self.assertEqual(listed, expected)
        r = sh(self.root, "ls -A /proc/bus/pci; lspci -n -A proc-bus-pci 2>/dev/null")
        self.assertEqual(r.stdout, "", "the real bus shows through /proc/bus/pci")

    def test_vendor_names_come_from_the_host_database(self):
        r = sh(self.root, "lspci -D")
        lines = dict(line.split(" ", 1) for line in r.stdout.splitlines())
        self.assertIn("Ravev Corporation", lines["0000:05:00.0"])
        self.assertIn("Ferrow Systems", lines["0000:3b:00.0"])

    def test_the_database_is_the_systems_with_the_host_vendors_put_in(self):
        with open(os.path.join(self.root, "misc", "pci.ids")) as f:
            text = f.read()
        self.assertGreater(len(text), 500_000)
        self.assertEqual(text, simhost.realistic_pci_ids())
        for line in simhost.SMALL_PCI_IDS.splitlines()[1:]:
            self.assertIn("\n" + line + "\n", text)
        small = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, small)
        simhost.build_host(small, self.functions, eprom_sim=EPROM_SIM,
                           pci_ids=simhost.SMALL_PCI_IDS)
        for root in (self.root, small):
            lines = sh(root, "lspci -D -s 0000:05:00.0; lspci -D -s 0000:02:00.0").stdout
            self.assertIn("Ravev OPA HFI 100 Series", lines)
            self.assertIn("Ravev Ethernet Controller E120", lines)

    def test_sysfs_identifiers_match_the_config_header(self):
        r = sh(self.root, "cd /sys/bus/pci/devices/0000:81:00.0 && "
                          "cat vendor device subsystem_vendor subsystem_device class && "
                          "od -An -tx1 -j44 -N4 config")
        self.assertEqual(r.stdout.split(),
                         ["0x8086", "0x24f0", "0x8086", "0x2631", "0x020800",
                          "86", "80", "31", "26"])

    def test_devices_holds_only_bus_ids(self):
        names = os.listdir(os.path.join(self.root, "pci", "devices"))
        self.assertEqual(sorted(names), sorted(fn.bus_id for fn in self.functions))

    def test_bad_descriptions_are_refused(self):
        for bad in (lambda: ravev_adapter("0000:05:00"), lambda: ravev_adapter("../x"),
                    lambda: ravev_adapter("0000:05:00.0", card_type="12345")):
            with self.assertRaises(ValueError):
                bad()
        with self.assertRaises(ValueError):
            simhost.build_host(self.root, [ethernet("0000:01:00.0")] * 2, eprom_sim=EPROM_SIM)


class PciIdOverlayTest(unittest.TestCase):
    BASE = ("# header\n"
            "1111  Old One\n\t0001  Old device\n\t\t1111 0001  Old subsystem\n"
            "\t0002  Kept device\n\t\t2222 0002  Kept subsystem\n"
            "# a comment\n"
            "2222  Untouched\n\t0001  Untouched device\n"
            "C 02  Network controller\n\t08  Fabric controller\n")

    def test_overlay(self):
        cases = [
            ("nothing to put in", "", self.BASE),
            ("vendor renamed", "1111  New One\n", self.BASE.replace("Old One", "New One")),
            ("device replaced with its subsystems", "1111  Old One\n\t0001  New device\n",
             self.BASE.replace("\t0001  Old device\n\t\t1111 0001  Old subsystem\n",
                               "\t0001  New device\n")),
            ("device added below its vendor", "2222  Untouched\n\t0003  Added\n",
             self.BASE.replace("2222  Untouched\n", "2222  Untouched\n\t0003  Added\n")),
            ("vendor added at the end", "3333  Brand new\n\t0001  Its device\n",
             self.BASE + "3333  Brand new\n\t0001  Its device\n"),
        ]
        for name, overlay, expected in cases:
            with self.subTest(name):
                self.assertEqual(simhost.overlay_pci_ids(self.BASE, overlay), expected)


class RunnerTest(HostCase):
    def test_sbin_lspci_resolves_only_with_the_overlay(self):
        cases = [
            ("overlay", {}, "present"),
            ("no overlay", {"sbin_overlay": False}, "absent"),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                r = sh(self.root, "test -x /sbin/lspci && echo present || echo absent", **options)
                self.assertEqual(r.stdout.strip(), expected)

    def test_command_installed_in_usr_sbin_runs_under_the_overlay(self):
        # As a packaged zomek does; nologin is in /usr/sbin on every Debian system.
        for name, options in [("overlay", {}), ("no overlay", {"sbin_overlay": False})]:
            with self.subTest(name):
                for argv in (["/usr/sbin/nologin"], ["/bin/sh", "-c", '"$0"', "/usr/sbin/nologin"]):
                    r = simhost.run(self.root, argv, timeout=30, **options)
                    self.assertEqual((r.returncode, r.stdout.strip()),
                                     (1, "This account is currently not available."))
                r = sh(self.root, "test -x /sbin/lspci && echo present || echo absent", **options)
                self.assertEqual(r.stdout.strip(), "present" if options == {} else "absent")

    def test_masked_usr_bin_lspci_cannot_run(self):
        r = sh(self.root, "test -x /usr/bin/lspci || echo masked; /sbin/lspci -n 2>&1",
               sbin_overlay=False, mask_usr_bin_lspci=True)
        self.assertTrue(r.stdout.startswith("masked\n"))
        self.assertNotIn("0208", r.stdout)

    def test_lspci_stand_ins(self):
        cases = [
            ("missing", "no lspci here", "not found"),
            ("error", "error", "pcilib: Cannot open"),
            ("#!/bin/sh\necho 'Subsystem: scripted'\n", "script", "Subsystem: scripted"),
        ]
        for mode, name, expected in cases:
            with self.subTest(name):
                simhost.set_lspci(self.root, mode)
                r = sh(self.root, "/sbin/lspci -nv -s 0000:05:00.0 2>&1")
                self.assertIn(expected, r.stdout)

    def test_working_directory_run_and_tmp_belong_to_the_host(self):
        r = sh(self.root, "pwd; ls nic_fw; echo l > /run/lock/zomek.lock; echo z > /run/zomek; echo t > /tmp/data1")
        self.assertEqual(r.stdout.splitlines()[0], os.path.join(self.root, "work"))
        self.assertIn("NICFWData.xml", r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "run", "lock", "zomek.lock")))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "run", "zomek")))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "tmp", "data1")))
        self.assertFalse(os.path.exists("/tmp/data1") and open("/tmp/data1").read() == "t\n")

    def test_extra_mounts(self):
        work = os.path.join(self.root, "work")
        cases = [
            ("read-only", [("ro", work)], "echo x > log", "Read-only file system"),
            ("full disk", [("full", work)],
             "touch new && ls nic_fw >/dev/null && head -c 9 /dev/zero >> log",
             "No space left on device"),
            ("masked file", [("mask", work + "/nic_fw/NICFWData.xml")],
             "wc -c < nic_fw/NICFWData.xml >&2", "0"),
            ("tmpfs", [("tmpfs", "/tmp", "8k")], "head -c 65536 /dev/zero > /tmp/big",
             "No space left on device"),
        ]
        for name, binds, script, expected in cases:
            with self.subTest(name):
                r = sh(self.root, script, extra_binds=binds)
                self.assertNotEqual(r.returncode, RUNNER_FAILED, r.stderr)
                self.assertIn(expected, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(work, "log")))

    def test_refuses_without_the_fake_tree(self):
        r = sh(self.root, "echo ran", extra_binds=[("mask", "/sys/bus/pci")])
        self.assertEqual((r.returncode, r.stdout), (RUNNER_FAILED, ""))
        self.assertIn("refusing to run", r.stderr)
        os.remove(os.path.join(self.root, "pci", simhost.MARKER))
        r = sh(self.root, "echo ran")
        self.assertEqual((r.returncode, r.stdout), (RUNNER_FAILED, ""))

    def test_runner_rejects_bad_calls(self):
        runner = simhost.RUNNER
        cases = [
            ("help", [runner, "--help"]),
            ("no host", [runner, "/nonexistent", "--", "true"]),
            ("no command", [runner, self.root, "--"]),
            ("no separator", [runner, self.root, "true"]),
            ("unknown option", [runner, self.root, "--fast", "--", "true"]),
            ("relative mount path", [runner, self.root, "--ro", "work", "--", "true"]),
        ]
        for name, argv in cases:
            with self.subTest(name):
                r = subprocess.run(argv, capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, RUNNER_FAILED, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_no_mount_leaks_out(self):
        before = mounts()
        work = os.path.join(self.root, "work")
        sh(self.root, "true", mask_usr_bin_lspci=True,
           extra_binds=[("ro", work), ("full", "/tmp"), ("tmpfs", work + "/nic_fw", "64k")])
        self.assertEqual(mounts(), before)

    def test_builder_refuses_to_clear_a_foreign_directory(self):
        foreign = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, foreign)
        open(os.path.join(foreign, "keep"), "w").close()
        with self.assertRaises(ValueError):
            simhost.build_host(foreign, [], eprom_sim=EPROM_SIM)
        self.assertTrue(os.path.exists(os.path.join(foreign, "keep")))


class VersionQueryTest(unittest.TestCase):
    def test_reports_the_first_adapter_by_numeric_bus_id(self):
        cases = [
            ("lowest bus first", [ravev_adapter("0000:81:00.0", version="1.2.3"),
                                  ravev_adapter("0000:05:00.0", version="4.5.6")], "4.5.6"),
            ("numeric, not text, domain order",
             [ravev_adapter("10000:01:00.0", version="1.1.1"),
              ravev_adapter("2000:01:00.0", version="2.2.2")], "2.2.2"),
            ("functions compared as numbers", [ravev_adapter("0000:05:00.1", version="1.0.1"),
                                               ravev_adapter("0000:05:00.0", version="1.0.0")],
             "1.0.0"),
            ("a fabric device without EPROM is passed over",
             [other_fabric("0000:01:00.0"), ravev_adapter("0000:02:00.0", version="3.3.3")],
             "3.3.3"),
        ]
        for name, functions, version in cases:
            with self.subTest(name):
                root = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, root)
                simhost.build_host(root, functions, eprom_sim=EPROM_SIM)
                r = sh(root, f"{TOOL} -V")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"\nloader file version: {version}\n", r.stdout)
                self.assertNotIn("0000:", r.stdout)

    def test_no_adapter_at_all(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        simhost.build_host(root, [ethernet("0000:02:00.0")], eprom_sim=EPROM_SIM)
        r = sh(root, f"{TOOL} -V")
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("loader file", r.stdout)

    def test_refuses_to_run_outside_a_simulated_host(self):
        r = subprocess.run([EPROM_SIM, "-V"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not inside a simulated host", r.stderr)


class DeviceVersionQueryTest(HostCase):
    functions = simhost.default_functions() + [
        ravev_adapter("0100:03:00.0", card_type="2631", version="1.2.3")]

    def test_each_device_reports_its_own_version(self):
        cases = [("0000:05:00.0", "10.9.0.0.208"), ("0000:81:00.0", "10.8.0.0.204"),
                 ("0100:03:00.0", "1.2.3")]
        for bus_id, version in cases:
            with self.subTest(bus_id):
                r = self.tool(*query(bus_id))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"\nloader file version: {version}\n", r.stdout)
                self.assertEqual(r.stdout.count("loader file"), 1)
        self.assertEqual(simhost.version_queries(self.root), [b for b, _ in cases])
        self.assertEqual([r.outcome for r in simhost.runs(self.root)], ["ok"] * 3)

    def test_bare_and_device_queries_share_the_banner(self):
        bare, named = self.tool(*query()), self.tool(*query("0000:05:00.0"))
        differ = [(a, b) for a, b in zip(bare.stdout.splitlines(), named.stdout.splitlines())
                  if a != b]
        self.assertEqual(differ, [("Using the first HFI found.",
                                   "Using device " + dev("0000:05:00.0"))])
        self.assertEqual(simhost.version_queries(self.root), [None, "0000:05:00.0"])

    def test_a_device_without_eprom_or_a_bad_path_is_refused(self):
        cases = [
            ("other vendor's fabric", dev("0000:3b:00.0")),
            ("ethernet", dev("0000:02:00.0")),
            ("no such device", dev("0000:06:00.0")),
            ("not canonical", "/sys/bus/pci/devices/../devices/0000:05:00.0/resource0"),
            ("relative", "sys/bus/pci/devices/0000:05:00.0/resource0"),
            ("not resource0", "/sys/bus/pci/devices/0000:05:00.0/config"),
        ]
        for name, device in cases:
            with self.subTest(name):
                r = self.tool(TOOL, "-d", device, "-V")
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertTrue(r.stderr.startswith("hfi1_eprom: "), r.stderr)
                last = simhost.runs(self.root)[-1]
                self.assertEqual(last.argv, [TOOL, "-d", device, "-V"])
                self.assertTrue(last.outcome.startswith("refused 2: "), last.outcome)
        self.assertEqual(simhost.version_queries(self.root)[-1],
                         "/sys/bus/pci/devices/0000:05:00.0/config")

    def test_other_option_mixes_are_usage_errors(self):
        cases = [[TOOL, "-y", "-d", dev("0000:05:00.0"), "-V"], [TOOL, "-d", dev("0000:05:00.0")],
                 [TOOL, "-d", dev("0000:05:00.0"), "-w", "-V"], [TOOL, "-V", "-d"]]
        for argv in cases:
            with self.subTest(" ".join(argv[1:])):
                r = self.tool(*argv)
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertIn("usage", r.stderr)


class WriteRunTest(HostCase):
    def test_write_runs_land_in_the_eprom(self):
        for step, image in (("-o", "hfi1_oprom_10_10.bin"),
                            ("-b", "hfi1_platform_2628_10_10.bin")):
            r = self.tool(*write_argv("0000:05:00.0", step, image))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("100%", r.stdout)
        self.assertEqual(simhost.eprom_version(self.root, "0000:05:00.0"), "10.10.0.0.300")
        self.assertEqual(simhost.eprom_version(self.root, "0000:05:00.0", simhost.PLATFORM),
                         "10.10.0.0.300")
        self.assertEqual(simhost.eprom_version(self.root, "0000:81:00.0"), "10.8.0.0.204")
        self.assertEqual(
            [(w.bus_id, w.step, w.name, w.version) for w in simhost.writes(self.root)],
            [("0000:05:00.0", "-o", "hfi1_oprom_10_10.bin", "10.10.0.0.300"),
             ("0000:05:00.0", "-b", "hfi1_platform_2628_10_10.bin", "10.10.0.0.300")])
        self.assertIn("loader file version: 10.10.0.0.300\n", self.tool(TOOL, "-V").stdout)

    def test_only_the_first_adapter_changes_what_the_bare_query_reports(self):
        self.tool(*write_argv("0000:81:00.0", "-o", "hfi1_oprom_10_10.bin"))
        self.assertEqual(simhost.eprom_version(self.root, "0000:81:00.0"), "10.10.0.0.300")
        self.assertIn("loader file version: 10.9.0.0.208\n", self.tool(TOOL, "-V").stdout)
        self.assertIn("loader file version: 10.10.0.0.300\n",
                      self.tool(*query("0000:81:00.0")).stdout)

    def test_bad_runs_are_refused_and_write_nothing(self):
        ok_image = "./nic_fw/hfi1_oprom_10_10.bin"
        write = [TOOL, "-y", "-S", "-d"]
        with open(os.path.join(self.root, "work", "nic_fw", "odd.bin"), "w") as f:
            f.write("ZOMEK-SIM-EPROM-IMAGE 1\nkind: loader\nversion: \x01\x02\n")
        cases = [
            ("traversal", write + [dev("0000:05:00.0/../0000:81:00.0"), "-w", "-o", ok_image]),
            ("dotdot into devices", write + ["/sys/bus/pci/devices/../devices/0000:05:00.0/"
                                             "resource0", "-w", "-o", ok_image]),
            ("relative device", write + ["sys/bus/pci/devices/0000:05:00.0/resource0", "-w",
                                         "-o", ok_image]),
            ("a real device node", write + ["/dev/null", "-w", "-o", ok_image]),
            ("not resource0", write + ["/sys/bus/pci/devices/0000:05:00.0/config", "-w", "-o",
                                       ok_image]),
            ("no such device", write + [dev("0000:06:00.0"), "-w", "-o", ok_image]),
            ("device without EPROM", write + [dev("0000:02:00.0"), "-w", "-o", ok_image]),
            ("other vendor's fabric", write + [dev("0000:3b:00.0"), "-w", "-o", ok_image]),
            ("missing image", write_argv("0000:05:00.0", "-o", "n/a")),
            ("catalogue as image", write_argv("0000:05:00.0", "-o", "NICFWData.xml")),
            ("directory as image", write + [dev("0000:05:00.0"), "-w", "-o", "./nic_fw"]),
            ("control characters in version", write_argv("0000:05:00.0", "-o", "odd.bin")),
            ("platform image with -o",
             write_argv("0000:05:00.0", "-o", "hfi1_platform_2628_10_10.bin")),
            ("loader image with -b", write_argv("0000:05:00.0", "-b", "hfi1_oprom_10_10.bin")),
            ("no -y", [TOOL, "-S", "-d", dev("0000:05:00.0"), "-w", "-o", ok_image]),
            ("no -w", [TOOL, "-y", "-S", "-d", dev("0000:05:00.0"), "-o", ok_image]),
            ("both steps", write + [dev("0000:05:00.0"), "-w", "-o", ok_image, "-b", ok_image]),
            ("-V mixed with a write", write + [dev("0000:05:00.0"), "-w", "-V", "-o", ok_image]),
            ("missing value", [TOOL, "-y", "-S", "-d", dev("0000:05:00.0"), "-w", "-o"]),
            ("unknown option", [TOOL, "-Z"]),
        ]
        for name, argv in cases:
            with self.subTest(name):
                r = self.tool(*argv)
                self.assertNotIn(r.returncode, (0, RUNNER_FAILED), r.stderr)
                self.assertTrue(r.stderr.startswith("hfi1_eprom: ") or "usage" in r.stderr)
                self.assertEqual(simhost.runs(self.root)[-1].argv, argv)
                self.assertTrue(simhost.runs(self.root)[-1].outcome.startswith("refused"))
        self.assertEqual(simhost.writes(self.root), [])
        self.assertEqual(simhost.eprom_version(self.root, "0000:05:00.0"), "10.9.0.0.208")

    def test_tool_install_modes(self):
        for mode, expected in (("missing", "not found"), ("not-executable", "denied"),
                               ("sim", "loader file version")):
            with self.subTest(mode):
                simhost.set_eprom_tool(self.root, mode, EPROM_SIM)
                self.assertIn(expected, sh(self.root, f"{TOOL} -V 2>&1").stdout)


class FaultTest(HostCase):
    def version_fields(self, r):
        lines = [l for l in r.stdout_bytes.split(b"\n") if b"loader file" in l.lower()]
        return [bytes(c for c in l[12:] if 0x2E <= c <= 0x39).decode() for l in lines]

    def test_version_query_faults(self):
        on81 = "0000:81:00.0"
        cases = [
            ("no fault", [], None, 0, ["10.9.0.0.208"]),
            ("no loader line", [("-V", "output", "no-loader")], None, 0, []),
            ("garbage", [("-V", "output", "garbage")], None, 0, []),
            ("no version characters", [("-V", "output", "empty-version")], None, 0, [""]),
            ("non-zero exit", [("-V", "exit", 3)], None, 3, ["10.9.0.0.208"]),
            ("write faults leave it alone", [("-o", "exit", 3), ("*", "exit", 0)], None, 0,
             ["10.9.0.0.208"]),
            ("every-device fault hits a named device", [("-V", "exit", 4)], on81, 4,
             ["10.8.0.0.204"]),
            ("fault for the named device", [("-V", "output", "no-loader", on81)], on81, 0, []),
            ("fault for another device", [("-V", "exit", 5, "0000:05:00.0")], on81, 0,
             ["10.8.0.0.204"]),
            ("a device's fault misses the bare query", [("-V", "exit", 5, "0000:05:00.0")],
             None, 0, ["10.9.0.0.208"]),
            ("first matching line wins", [("-V", "exit", 6, on81), ("*", "exit", 7)], on81, 6,
             ["10.8.0.0.204"]),
        ]
        for name, faults, bus_id, status, versions in cases:
            with self.subTest(name):
                simhost.set_faults(self.root, faults)
                r = self.tool(*query(bus_id))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(self.version_fields(r), versions)
        simhost.set_faults(self.root, [("-V", "output", "garbage")])
        self.assertIn(b"\xff", self.tool(TOOL, "-V").stdout_bytes)

    def test_a_lost_write_reports_success_and_stores_nothing(self):
        o5 = write_argv("0000:05:00.0", "-o", "hfi1_oprom_10_10.bin")
        b5 = write_argv("0000:05:00.0", "-b", "hfi1_platform_2628_10_10.bin")
        o81 = write_argv("0000:81:00.0", "-o", "hfi1_oprom_10_10.bin")
        normal = self.tool(*o81).stdout
        cases = [
            ("every write", [("*", "store", "none")], ["lost", "lost"]),
            ("loader only", [("-o", "store", "none")], ["lost", "ok"]),
            ("another device", [("*", "store", "none", "0000:81:00.0")], ["ok", "ok"]),
            ("first matching line wins", [("-b", "store", "normal"), ("*", "store", "none")],
             ["lost", "ok"]),
        ]
        for name, faults, outcomes in cases:
            with self.subTest(name):
                simhost.build_host(self.root, self.functions, eprom_sim=EPROM_SIM)
                simhost.set_faults(self.root, faults)
                for argv in (o5, b5):
                    r = self.tool(*argv)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    if argv is o5:
                        self.assertEqual(r.stdout, normal.replace("81:00.0", "05:00.0"))
                self.assertEqual([r.outcome for r in simhost.runs(self.root)], outcomes)
                stored = {step for step, outcome in zip(("-o", "-b"), outcomes) if outcome == "ok"}
                self.assertEqual({w.step for w in simhost.writes(self.root)}, stored)
                self.assertEqual(simhost.eprom_version(self.root, "0000:05:00.0"),
                                 "10.10.0.0.300" if "-o" in stored else "10.9.0.0.208")
                self.assertEqual(
                    simhost.eprom_version(self.root, "0000:05:00.0", simhost.PLATFORM),
                    "10.10.0.0.300" if "-b" in stored else "10.9.0.0.208")
                self.assertIn(
                    "loader file version: " + simhost.eprom_version(self.root, "0000:05:00.0"),
                    self.tool(*query("0000:05:00.0")).stdout)

    def test_write_faults(self):
        o5 = write_argv("0000:05:00.0", "-o", "hfi1_oprom_10_10.bin")
        b5 = write_argv("0000:05:00.0", "-b", "hfi1_platform_2628_10_10.bin")
        b81 = write_argv("0000:81:00.0", "-b", "hfi1_platform_2631_10_10.bin")
        cases = [
            ("-o fails", [("-o", "exit", 3)], [(o5, 3), (b5, 0)]),
            ("-b fails on one device only", [("-b", "exit", 4, "0000:81:00.0")],
             [(b5, 0), (b81, 4)]),
            ("killed", [("-o", "signal", 9)], [(o5, -9), (b5, 0)]),
            ("first matching line wins", [("*", "exit", 7), ("-o", "exit", 3)], [(o5, 7)]),
        ]
        for name, faults, runs in cases:
            with self.subTest(name):
                simhost.build_host(self.root, self.functions, eprom_sim=EPROM_SIM)
                simhost.set_faults(self.root, faults)
                for argv, status in runs:
                    self.assertEqual(self.tool(*argv).returncode, status)
                written = [(w.bus_id, w.step) for w in simhost.writes(self.root)]
                expected = [(a[4].split("/")[5], a[6]) for a, st in runs if st == 0]
                self.assertEqual(written, expected)
                outcomes = [r.outcome for r in simhost.runs(self.root)]
                self.assertEqual(outcomes, ["ok" if st == 0 else
                                            f"signal {-st}" if st < 0 else f"exit {st}"
                                            for _, st in runs])
        self.assertEqual(simhost.eprom_version(self.root, "0000:05:00.0"), "10.9.0.0.208")

    def test_signal_kills_even_when_it_arrives_ignored(self):
        simhost.set_faults(self.root, [("-o", "signal", int(signal.SIGTERM))])
        argv = " ".join(write_argv("0000:05:00.0", "-o", "hfi1_oprom_10_10.bin"))
        r = sh(self.root, f"trap '' TERM; exec {argv}")
        self.assertEqual(r.returncode, -signal.SIGTERM)
        self.assertEqual(simhost.writes(self.root), [])

    def test_sleep_holds_the_device_while_a_second_write_is_refused(self):
        simhost.set_faults(self.root, [("-o", "sleep", 1, "0000:05:00.0")])
        argv = write_argv("0000:05:00.0", "-o", "hfi1_oprom_10_10.bin")
        start = time.monotonic()
        first = simhost.start(self.root, argv, stdin=subprocess.DEVNULL)
        sleeping = simhost.wait_for_sleep(self.root)
        self.assertEqual(sleeping, f"{first.pid}\t-o 0000:05:00.0")
        second = self.tool(*argv)
        other = self.tool(*write_argv("0000:81:00.0", "-o", "hfi1_oprom_10_10.bin"))
        self.assertEqual((second.returncode, other.returncode), (3, 0))
        self.assertIn("busy", second.stderr)
        self.assertEqual(simhost.finish(first, timeout=10).returncode, 0)
        self.assertGreaterEqual(time.monotonic() - start, 1.0)
        self.assertEqual([w.bus_id for w in simhost.writes(self.root)],
                         ["0000:81:00.0", "0000:05:00.0"])
        self.assertIsNone(simhost.wait_for_sleep(self.root, timeout=0.1))

    def test_descriptors_fault_records_what_each_run_was_started_with(self):
        simhost.add_fault(self.root, "*", "descriptors", "list", "0000:05:00.0")
        extra = os.open(os.devnull, os.O_RDONLY)
        try:
            argv = [TOOL, "-d", simhost.device_path("0000:05:00.0"), "-V"]
            r = subprocess.run(simhost.runner_argv(self.root, argv), capture_output=True,
                               text=True, pass_fds=(extra,), timeout=30)
        finally:
            os.close(extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.tool(TOOL, "-d", simhost.device_path("0000:81:00.0"), "-V")
                         .returncode, 0)
        self.assertEqual(simhost.descriptors(self.root), [("-V 0000:05:00.0", [0, 1, 2, extra])])

    def test_bad_fault_lines_stop_the_tool(self):
        for line in ("-o * exit", "-o * exit 256", "-x * exit 1", "* * signal 19",
                     "-V * output loud", "-b * sleep soon", "-o * store lost",
                     "* * descriptors all"):
            with self.subTest(line):
                with open(os.path.join(self.root, "pci", "sim", "faults"), "w") as f:
                    f.write("# comment\n\n" + line + "\n")
                r = self.tool(TOOL, "-V")
                self.assertEqual(r.returncode, 1)
                self.assertIn("bad fault line 3", r.stderr)
        for fault in (("-x", "exit", 1), ("-o", "explode", 1), ("-V", "output", "loud"),
                      ("-o", "store", "lost"), ("*", "descriptors", "all")):
            with self.assertRaises(ValueError):
                simhost.set_faults(self.root, [fault])


if __name__ == "__main__":
    if not os.access(EPROM_SIM, os.X_OK):
        sys.exit("simhost_test: set EPROM_SIM to the built hfi1_eprom_sim")
    unittest.main()
