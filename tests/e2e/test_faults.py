"""End-to-end fault matrix: each fault injected into a simulated host, then the exit status,
the messages, the event log and what was (not) written checked."""
import os
import signal
import subprocess
import time
import unittest

from e2e import HostTest, ZOMEK
import simhost  # noqa: E402  (found through e2e's path)

FIRST, SECOND = "0000:05:00.0", "0000:81:00.0"
NEWEST = "10.10.0.0.300"


def pair(bus_id, card_type, version=NEWEST):
    return [(bus_id, "-o", simhost.loader_name(version)),
            (bus_id, "-b", simhost.platform_name(card_type, version))]


BOTH = pair(FIRST, "2628") + pair(SECOND, "2631")


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def work(root, *names):
    return os.path.join(root, "work", *names)


def catalogue(root):
    return work(root, "nic_fw", "NICFWData.xml")


def big_catalogue(entries):
    filler = ('  <Nic name="other" venid="8086" devid="ffff" subvenid="8086" DEVICE_TYPE="0000" '
              'subdevid="0000" rom="1.0.0" fwFile1="x.bin" fwFile2="y.bin"/>\n')
    text = simhost.default_catalogue()
    return text.replace("<NICFWData>\n", "<NICFWData>\n" + filler * (entries - 6))


def report_device(k, bus="0000:05", dev="00", func="0", action="Nothing"):
    fields = [("device_id", f"dev{k}"), ("venid", "8086"), ("devid", "24F0"),
              ("subvenid", "8086"), ("subdevid", "2628"), ("busnumber", bus),
              ("devicenumber", dev), ("funcnumber", func)]
    item = [("type", "ROM"), ("firmware_id", "2628"), ("active_version", "10.9.2"),
            ("action", action)]
    return ("<device>" + "".join(f'<{n} value="{v}"/>' for n, v in fields) + "<fw_item>"
            + "".join(f'<{n} value="{v}"/>' for n, v in item) + "</fw_item></device>\n")


def report(devices):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<zq_rom_discovery version="2.0.0.0">'
            "<devices>\n" + "".join(devices) + "</devices></zq_rom_discovery>\n")


OLD_REPORT = "<old/>\n"

# The review's inputs: one internal entity of 50 KB referenced 1,600 times in attribute values,
# and one element of 20,000 attributes.
ENTITIES = ('<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY big "' + "x" * 50000 + '">]>\n<r>'
            + "".join(f'<Nic name="&big;" n="{k}"/>' for k in range(1600)) + "</r>\n")
ATTRIBUTES = ("<r><Nic " + " ".join(f'a{k}="x"' for k in range(20000)) + "/></r>\n")
# At the caps: one attribute more than an element may carry, one element more than a file
# may hold.
CROWDED_TAG = "<r><Nic " + " ".join(f'a{k}="x"' for k in range(33)) + "/></r>\n"
TOO_MANY_ATTRIBUTES = "a tag with more than 32 attributes at byte 3\n"


def many_elements(count):
    return "<r>" + "<a/>" * (count - 1) + "</r>\n"


def too_many_elements(limit):
    return f"more than {limit} elements at byte {3 + 4 * (limit - 1)}\n"


CATALOGUE_REFUSED = "Catalogue ./nic_fw/NICFWData.xml refused: "
MARKUP_DECLARATION = "a document type or other markup declaration at byte 22\n"
LONG_TAG = "a tag longer than 65536 bytes at byte 3\n"
LONG_VALUE = '<r><Nic name="' + "x" * 70000 + '"/></r>\n'


def sparse_file(path, size):
    """A file of size bytes, all holes but a start tag."""
    write_file(path, "<r>")
    os.truncate(path, size)


def fifo(path):
    if os.path.exists(path):
        os.remove(path)
    os.mkfifo(path)


def catalogue_refusal(why):
    return {"err": [CATALOGUE_REFUSED + why], "log": [CATALOGUE_REFUSED + why,
                                                       "Unable to open ./nic_fw/NICFWData.xml\n"]}


def report_refusal(path, why, outcome):
    return {"log": [f"read_discovery_report: {path} refused: {why}",
                    f"read_discovery_report: Failed to {outcome} {path}\n"]}


def with_old_report(root):
    os.makedirs(work(root, "out"))
    write_file(work(root, "out", "nicdiscovery.xml"), OLD_REPORT)


# name, setup(root), arguments, runner options(root), status, expected texts
# ({"out"|"err"|"log": [substrings]}), expected writes (None: not checked).
ROWS = [
    ("log on a read-only directory", None, ["-y"], lambda r: {"extra_binds": [("ro", work(r))]},
     1, {"err": ["FWUPG_ERROR: could not open viviz_AZA.log (30), "]}, []),
    ("log is a FIFO", lambda r: fifo(work(r, "viviz_AZA.log")), ["-c"], None,
     1, {"err": ["zomek: the event log viviz_AZA.log is not a regular file\n"]}, []),
    ("log on a full disk", None, ["-y"], lambda r: {"extra_binds": [("full", work(r))]},
     0, {"err": ["zomek: cannot write the event log viviz_AZA.log: No space left on device\n"]},
     BOTH),
    ("catalogue missing", lambda r: os.remove(catalogue(r)), ["-y"], None,
     1, {"log": ["Unable to open ./nic_fw/NICFWData.xml\n"]}, []),
    ("catalogue is a directory", lambda r: (os.remove(catalogue(r)), os.mkdir(catalogue(r))),
     ["-y"], None, 1, {"log": ["Unable to open ./nic_fw/NICFWData.xml\n"]}, []),
    ("catalogue empty", lambda r: write_file(catalogue(r), ""), ["-s"], None,
     1, {"log": ["] For 0000:05:00.0 no matching firmware file in XML\n"]}, []),
    ("catalogue not XML", lambda r: write_file(catalogue(r), "\x00\xff not xml <<"), ["-c"], None,
     0, {"out": ["ROM\t\tNothing\t\t0000:05:00.0\n"]}, []),
    ("catalogue truncated", lambda r: write_file(
        catalogue(r), simhost.default_catalogue()[:simhost.default_catalogue().index("10.10")]),
     ["-s", "-F"], None, 0, {}, pair(FIRST, "2628", "10.9.0.0.208")),
    ("catalogue with internal entities", lambda r: write_file(catalogue(r), ENTITIES), ["-c"],
     None, 1, catalogue_refusal(MARKUP_DECLARATION), []),
    ("catalogue with 20,000 attributes on one element",
     lambda r: write_file(catalogue(r), ATTRIBUTES), ["-s", "-F"], None,
     1, catalogue_refusal(TOO_MANY_ATTRIBUTES), []),
    ("catalogue with a tag longer than 64 KiB",
     lambda r: write_file(catalogue(r), LONG_VALUE), ["-c"], None,
     1, catalogue_refusal(LONG_TAG), []),
    ("catalogue with 33 attributes on one element",
     lambda r: write_file(catalogue(r), CROWDED_TAG), ["-s", "-F"], None,
     1, catalogue_refusal(TOO_MANY_ATTRIBUTES), []),
    ("catalogue of 1,000,000 elements", lambda r: write_file(catalogue(r), many_elements(1000000)),
     ["-c"], None, 0, {}, []),
    ("catalogue of 1,000,001 elements",
     lambda r: write_file(catalogue(r), many_elements(1000001)), ["-s", "-F"], None,
     1, catalogue_refusal(too_many_elements(1000000)), []),
    ("catalogue larger than 64 MiB", lambda r: sparse_file(catalogue(r), (64 << 20) + 1), ["-y"],
     None, 1, catalogue_refusal("larger than 67108864 bytes (67108865)\n"), []),
    ("catalogue is a FIFO", lambda r: fifo(catalogue(r)), ["-y"], None,
     1, catalogue_refusal("not a regular file\n"), []),
    ("catalogue of 100,000 entries", lambda r: write_file(catalogue(r), big_catalogue(100000)),
     ["-y"], None, 0, {}, BOTH),
    ("EPROM tool missing", lambda r: simhost.set_eprom_tool(r, "missing"), ["-y"], None,
     2, {"log": []}, []),
    ("EPROM tool not executable", lambda r: simhost.set_eprom_tool(r, "not-executable"), ["-y"],
     None, 2, {}, []),
    ("EPROM tool printing garbage", lambda r: simhost.set_faults(r, [("-V", "output", "garbage")]),
     ["-y"], None, 2, {}, []),
    ("EPROM tool failing at -o", lambda r: simhost.set_faults(r, [("-o", "exit", 4, FIRST)]),
     ["-y"], None, 2, {"log": ["Firmware Upgrade failed\n ./nic_fw/hfi1_eprom -S -d "
                                "/sys/bus/pci/devices/0000:05:00.0/resource0 -w -o"]},
     pair(SECOND, "2631")),
    ("EPROM tool failing at -b", lambda r: simhost.set_faults(r, [("-b", "exit", 5)]), ["-y"],
     None, 2, {}, [BOTH[0], BOTH[2]]),
    ("EPROM tool killed by SIGKILL", lambda r: simhost.set_faults(r, [("-o", "signal", 9)]),
     ["-s", "-F"], None, 2, {"log": ["Firmware Upgrade failed"]}, []),
    ("lspci missing everywhere", None, ["-y"],
     lambda r: {"sbin_overlay": False, "mask_usr_bin_lspci": True}, 2, {}, []),
    ("lspci printing an error", lambda r: simhost.set_lspci(r, "error"), ["-y"], None, 2, {}, []),
    ("sysfs identifiers missing",
     lambda r: os.remove(os.path.join(simhost.device_dir(r, FIRST), "subsystem_vendor")),
     ["-y"], None, 1, {"err": ["ERROR: could not open /sys/bus/pci/devices/0000:05:00.0/"
                               "subsystem_vendor (errno=2)"]}, []),
    ("report in a read-only directory", with_old_report, ["-d", "out/nicdiscovery.xml"],
     lambda r: {"extra_binds": [("ro", work(r, "out"))]}, 2,
     {"err": ["xml_discovery_report: Failed to save out/nicdiscovery.xml: "]}, []),
    ("report on a full disk", with_old_report, ["-d", "out/nicdiscovery.xml"],
     lambda r: {"extra_binds": [("full", work(r, "out"))]}, 2,
     {"log": ["xml_discovery_report: Failed to save out/nicdiscovery.xml: "]}, []),
    ("answered report missing", None, ["-u", "none.xml"], None,
     2, {"log": ["read_discovery_report: Failed to open none.xml\n"]}, []),
    ("answered report empty", lambda r: write_file(work(r, "a.xml"), ""), ["-u", "a.xml"], None,
     2, {"log": ["read_discovery_report: Failed to parse a.xml\n"]}, []),
    ("answered report truncated", lambda r: write_file(
        work(r, "a.xml"), report([report_device(0, action="upgrade")])[:300]),
     ["-u", "a.xml"], None, 2, {"log": ["read_discovery_report: Failed to parse a.xml\n"]}, []),
    ("answered report of 10,000 devices", lambda r: write_file(
        work(r, "a.xml"), report(report_device(k) for k in range(10000))),
     ["-u", "a.xml"], None, 0, {}, []),
    ("answered report with internal entities", lambda r: write_file(work(r, "a.xml"), ENTITIES),
     ["-u", "a.xml"], None, 2, report_refusal("a.xml", MARKUP_DECLARATION, "parse"), []),
    ("answered report with 20,000 attributes on one element",
     lambda r: write_file(work(r, "a.xml"), ATTRIBUTES), ["-u", "a.xml"], None,
     2, report_refusal("a.xml", TOO_MANY_ATTRIBUTES, "parse"), []),
    ("answered report with a tag longer than 64 KiB",
     lambda r: write_file(work(r, "a.xml"), LONG_VALUE), ["-u", "a.xml"], None,
     2, report_refusal("a.xml", LONG_TAG, "parse"), []),
    ("answered report with 33 attributes on one element",
     lambda r: write_file(work(r, "a.xml"), CROWDED_TAG), ["-u", "a.xml"], None,
     2, report_refusal("a.xml", TOO_MANY_ATTRIBUTES, "parse"), []),
    ("answered report of 2,500,001 elements",
     lambda r: write_file(work(r, "a.xml"), many_elements(2500001)), ["-u", "a.xml"], None,
     2, report_refusal("a.xml", too_many_elements(2500000), "parse"), []),
    ("answered report selecting more devices than the host has PCI functions",
     lambda r: write_file(work(r, "a.xml"), report(
         report_device(k, action="upgrade") for k in range(len(simhost.default_functions()) + 1))),
     ["-u", "a.xml"], None, 2,
     {"err": ["read_discovery_report: a.xml refused: selects 5 devices, more than the 4 PCI "
              "functions of this host\n"],
      "log": ["read_discovery_report: a.xml refused: selects 5 devices, more than the 4 PCI "
              "functions of this host\n"]}, []),
    ("answered report of 200 MB", lambda r: sparse_file(work(r, "a.xml"), 200 << 20),
     ["-u", "a.xml"], None,
     2, report_refusal("a.xml", "larger than 16777216 bytes (209715200)\n", "open"), []),
    ("answered report of 100,001 devices", lambda r: write_file(
        work(r, "a.xml"), "<r>" + "<device/>" * 100001 + "</r>"), ["-u", "a.xml"], None,
     2, report_refusal("a.xml", "more than 100000 devices\n", "parse"), []),
    ("answered report is a FIFO", lambda r: fifo(work(r, "a.xml")), ["-u", "a.xml"], None,
     2, report_refusal("a.xml", "not a regular file\n", "open"), []),
    ("answered report with traversal bus IDs", lambda r: write_file(work(r, "a.xml"), report([
        report_device(0, bus="../../../../dev", dev="null", action="upgrade"),
        report_device(1, bus="0000:05/../../../../../tmp", dev="00", action="upgrade"),
        report_device(2, bus="0000:05", dev="00", func="0/../../0000:81:00.0", action="upgrade"),
    ])), ["-u", "a.xml"], None, 2, {"log": ["dev0 not flashed: bus ID refused",
                                            "dev1 not flashed: bus ID refused",
                                            "dev2 not flashed: bus ID refused"]}, []),
]


class FaultMatrix(HostTest):
    def test_faults(self):
        for name, setup, args, options, status, texts, writes in ROWS:
            with self.subTest(name):
                root = self.make_host()
                if setup:
                    setup(root)
                result = self.zomek(root, args, timeout=300, **(options(root) if options else {}))
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                found = {"out": result.stdout, "err": result.stderr, "log": self.log(root)}
                for where, expected in texts.items():
                    for text in expected:
                        self.assertIn(text, found[where])
                self.assertNotIn("Sanitizer", result.stderr)
                if writes is not None:
                    written = [(w.bus_id, w.step, w.name) for w in simhost.writes(root)]
                    self.assertEqual(written, writes)
                if setup is with_old_report:
                    self.assertEqual(self.read(work(root, "out", "nicdiscovery.xml")), OLD_REPORT)
                if "SIGKILL" in name:
                    self.assertNotIn("SUCCESS", result.stdout)


class Concurrency(HostTest):
    """A slow EPROM tool, and what happens meanwhile."""

    def start_slow_flash(self, args, seconds=3, bus=FIRST):
        root = self.make_host()
        simhost.set_faults(root, [("-o", "sleep", seconds, bus)])
        proc = simhost.start(root, [ZOMEK] + args, stdin=subprocess_devnull())
        self.assertIsNotNone(simhost.wait_for_sleep(root, timeout=30), "the tool never started")
        return root, proc

    def test_second_flashing_run_is_refused_while_the_first_writes(self):
        root, first = self.start_slow_flash(["-y"])
        for args in (["-y"], ["-s", "-F"]):
            second = self.zomek(root, args)
            self.assertEqual(second.returncode, 1)
            self.assertIn("/run/zomek/zomek.lock", second.stderr)
        for args in (["-c"], ["-d"]):  # reports never take the lock
            self.assertEqual(self.zomek(root, args).returncode, 0)
        done = simhost.finish(first, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([(w.bus_id, w.step, w.name) for w in simhost.writes(root)], BOTH)
        self.assertIn("[ERROR]     [", self.log(root))
        self.assertIn("/run/zomek/zomek.lock is locked", self.log(root))

    def test_interrupt_finishes_the_adapter_being_written(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                root, proc = self.start_slow_flash(["-y"])
                terminal_signal(proc, sig)
                done = simhost.finish(proc, timeout=120)
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertTrue(done.stdout.endswith("\nFirmware upgrade cancelled by User \n"))
                self.assertEqual([(w.bus_id, w.step, w.name) for w in simhost.writes(root)],
                                 pair(FIRST, "2628"))
                self.assertIn(f"Interrupted by signal {int(sig)} ", self.log(root))

    def test_interrupt_after_a_failed_flash_reports_errors(self):
        root = self.make_host()
        simhost.set_faults(root, [("-o", "sleep", 3, FIRST), ("-o", "exit", 6, FIRST)])
        proc = simhost.start(root, [ZOMEK, "-y"], stdin=subprocess_devnull())
        self.assertIsNotNone(simhost.wait_for_sleep(root, timeout=30))
        terminal_signal(proc, signal.SIGINT)
        done = simhost.finish(proc, timeout=120)
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stdout.endswith("\nNIC firmware update completed with errors. \n"))
        self.assertEqual(simhost.writes(root), [])

    def test_interrupted_apply_run_names_the_devices_not_reached(self):
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
        simhost.set_faults(root, [("-o", "sleep", 3, FIRST)])
        proc = simhost.start(root, [ZOMEK, "-u", "a.xml"], stdin=subprocess_devnull())
        self.assertIsNotNone(simhost.wait_for_sleep(root, timeout=30))
        terminal_signal(proc, signal.SIGINT)
        done = simhost.finish(proc, timeout=120)
        self.assertEqual(done.returncode, 2)
        self.assertEqual([(w.bus_id, w.step, w.name) for w in simhost.writes(root)],
                         pair(FIRST, "2628"))
        self.assertIn("devices not reached: 0000:81:00.0\n", self.log(root))

    def test_interrupt_at_the_question_ends_at_once(self):
        root = self.make_host()
        proc = simhost.start(root, [ZOMEK])
        self.assertTrue(wait_reading_stdin(proc.pid), "zomek never asked")
        terminal_signal(proc, signal.SIGINT)
        done = simhost.finish(proc, timeout=60)
        self.assertEqual(done.returncode, -signal.SIGINT)
        self.assertEqual(simhost.writes(root), [])


def host_killed_between_the_writes(test):
    """A host of TEST's whose silent update was killed (SIGKILL) while the first adapter's second
    image was being written; its faults cleared again."""
    root = test.make_host()
    simhost.set_faults(root, [("-b", "sleep", 600, FIRST)])
    proc = simhost.start(root, [ZOMEK, "-s"], stdin=subprocess_devnull())
    test.assertIsNotNone(simhost.wait_for_sleep(root, timeout=30))
    os.killpg(proc.pid, signal.SIGKILL)
    simhost.finish(proc, timeout=60)
    simhost.clear_faults(root)
    return root


class FlashJournal(HostTest):
    """An adapter left between its two writes is found again by every later run."""

    def record(self, root, bus):
        return self.read(os.path.join(root, "varlib", "zomek", "journal", bus))

    def test_killed_between_the_writes_then_current_report_and_silent_update(self):
        root = host_killed_between_the_writes(self)
        self.assertTrue(self.record(root, FIRST).startswith("state open\nbus 0000:05:00.0\n"))
        self.assertEqual([(w.bus_id, w.step) for w in simhost.writes(root)], [(FIRST, "-o")])
        warning = "zomek: WARNING: 0000:05:00.0: its last flash did not complete"

        current = self.zomek(root, ["-c"])
        self.assertEqual(current.returncode, 0)
        self.assertIn(warning, current.stderr)
        self.assertIn("ROM       10.10.3 (incomplete flash)       ROM", current.stdout)
        self.zomek(root, ["-d", "r.xml"])
        self.assertIn('<action value="rewrite"/>', self.read(work(root, "r.xml")))

        update = self.zomek(root, ["-s"])
        self.assertEqual(update.returncode, 0, update.stderr)
        self.assertIn(warning, update.stderr)
        # The incomplete adapter reads 10.10 from its new main image and is flashed again all
        # the same; the second one is flashed because something newer is on offer.
        self.assertEqual([(w.bus_id, w.step, w.name) for w in simhost.writes(root)[1:]],
                         pair(FIRST, "2628") + pair(SECOND, "2631"))
        self.assertTrue(self.record(root, FIRST).startswith("state done\n"))
        self.assertNotIn("did not complete", self.zomek(root, ["-c"]).stderr)

    def test_killed_between_the_writes_then_apply_run(self):
        root = host_killed_between_the_writes(self)
        self.zomek(root, ["-d", "r.xml"])
        apply = self.zomek(root, ["-u", "r.xml"])
        self.assertEqual(apply.returncode, 0, apply.stderr)
        self.assertIn("zomek: WARNING: 0000:05:00.0: its last flash did not complete", apply.stderr)
        self.assertEqual([(w.bus_id, w.step, w.name) for w in simhost.writes(root)[1:3]],
                         pair(FIRST, "2628"))
        self.assertTrue(self.record(root, FIRST).startswith("state done\n"))

    def test_standard_output_closed_mid_run_still_writes_both_images(self):
        root = self.make_host()
        simhost.set_faults(root, [("-o", "sleep", 2, FIRST)])
        proc = simhost.start(root, [ZOMEK, "-s", "-F"], stdin=subprocess_devnull())
        self.assertIsNotNone(simhost.wait_for_sleep(root, timeout=30))
        proc.stdout.close()  # the reading end goes, as when an ssh session drops
        proc.wait(timeout=120)
        self.assertEqual([(w.bus_id, w.step, w.name) for w in simhost.writes(root)][:2],
                         pair(FIRST, "2628"))
        self.assertTrue(self.record(root, FIRST).startswith("state done\n"))


class QueryTimeLimit(HostTest):
    """A read-only query that never ends is killed with everything it started at its time
    limit, shortened here through the host's test setting."""

    ENV = dict(os.environ, ZOMEK_QUERY_TIMEOUT="2")

    def assert_killed(self, root, args, status, command, pid_of_hanger):
        result = self.zomek(root, args, env=self.ENV, timeout=120)
        self.assertEqual(result.returncode, status, result.stderr)
        text = f"{command} ran past its time limit; it was killed\n"
        self.assertIn("zomek: " + text, result.stderr)
        self.assertIn(text, self.log(root))
        self.assertEqual(simhost.writes(root), [])
        self.assertTrue(process_gone(pid_of_hanger(root)), "the hanging process outlived zomek")
        return result

    def test_version_query_that_never_ends(self):
        root = self.make_host()
        simhost.set_faults(root, [("-V", "sleep", 600)])
        sleeper = lambda r: int(self.read(os.path.join(r, "pci", "sim", "sleeping")).split()[0])
        for args, status in ((["-y"], 2), (["-c"], 0)):
            with self.subTest(args=args):
                query = "./nic_fw/hfi1_eprom -d " + simhost.device_path(FIRST) + " -V"
                self.assert_killed(root, args, status, query, sleeper)

    def test_lspci_that_leaves_a_daemon_holding_its_output(self):
        root = self.make_host(lspci="#!/bin/sh\nsleep 600 &\necho $! > /tmp/daemon.pid\n")
        daemon = lambda r: int(self.read(os.path.join(r, "tmp", "daemon.pid")))
        self.assert_killed(root, ["-s"], 2, "/sbin/lspci -nv -s 0000:05:00.0 2>&1", daemon)


def process_gone(pid, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def terminal_signal(proc, sig):
    """Signals zomek's whole process group, the EPROM tool included, as a terminal's Ctrl-C does."""
    os.killpg(proc.pid, sig)


READ_SYSCALL = {"x86_64": "0", "aarch64": "63"}[os.uname().machine]


def wait_reading_stdin(pid, timeout=30):
    """True once the process is blocked reading its standard input (waiting for an answer)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        if fields[:2] == [READ_SYSCALL, "0x0"]:
            return True
        time.sleep(0.02)
    return False


def subprocess_devnull():
    import subprocess
    return subprocess.DEVNULL


class ChildDescriptors(HostTest):
    def test_children_get_only_standard_input_output_and_error(self):
        """The tool's writes and version queries, in both grammars, with a descriptor zomek
        inherited itself and, with --json, the document's standard output moved aside."""
        for args in (["-s"], ["--batch", "--json", "--log", "elsewhere.log"], ["-c"]):
            with self.subTest(args=args):
                root = self.make_host()
                simhost.add_fault(root, "*", "descriptors", "list")
                inherited = os.open(os.devnull, os.O_RDONLY)
                try:
                    proc = subprocess.Popen(simhost.runner_argv(root, [ZOMEK, *args]),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, pass_fds=(inherited,),
                                            start_new_session=True)
                finally:
                    os.close(inherited)
                _, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 0, err)
                runs = simhost.descriptors(root)
                steps = {what.split()[0] for what, _ in runs}
                self.assertEqual(steps, {"-V"} if args == ["-c"] else {"-V", "-o", "-b"})
                for what, fds in runs:
                    self.assertEqual(fds, [0, 1, 2], what)


if __name__ == "__main__":
    unittest.main()
