"""End-to-end: the long-option grammar for programs, each exit status with --json, the reboot
marker, and every fault of the fault matrix once more with --json."""
import copy
import fcntl
import json
import glob
import os
import re
import shutil
import signal
import socket
import threading
import time
import subprocess
import unittest
import xml.etree.ElementTree as ET

from e2e import HostTest, ZOMEK
import simhost  # noqa: E402  (found through e2e's path)
import test_faults

FIRST, SECOND = test_faults.FIRST, test_faults.SECOND
BOTH = test_faults.BOTH


def private_run(root):
    """Extra mounts for a /run of the host's own: none, the runner binds HOSTDIR/run there."""
    return []


def write_catalogue(root, text):
    with open(os.path.join(root, "work", "nic_fw", "NICFWData.xml"), "w") as f:
        f.write(text)


def marker(root):
    path = os.path.join(root, "run", "zomek", "reboot-required")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def hold_lock(root):
    directory = os.path.join(root, "run", "zomek")
    os.makedirs(directory, mode=0o755, exist_ok=True)
    f = open(os.path.join(directory, "zomek.lock"), "a")
    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return f


class Statuses(HostTest):
    def run_json(self, root, args, extra=(), **options):
        result = self.zomek(root, list(args) + ["--json"], extra_binds=private_run(root) + list(extra),
                            **options)
        document = json.loads(result.stdout)  # the whole of standard output, nothing else
        self.assertEqual(document["status"], result.returncode, result.stderr)
        return result, document

    def written(self, root):
        return [(w.bus_id, w.step, w.name) for w in simhost.writes(root)]

    def test_each_status(self):
        flashed = lambda r: self.zomek(r, ["-s"]).returncode  # noqa: E731
        # name, host functions, setup(root), args, status, changed, writes after, marker
        rows = [
            ("fresh host", None, None, ["--batch"], 0, True, BOTH, True),
            ("the same host again", None, flashed, ["--batch"], 0, False, BOTH, False),
            ("ethernet only", [simhost.ethernet("0000:02:00.0")], None, ["--batch"], 5, False,
             [], False),
            ("tool fault at -b", None, lambda r: simhost.set_faults(r, [("-b", "exit", 5)]),
             ["--batch"], 2, True, [BOTH[0], BOTH[2]], True),
            ("check", None, None, ["--check"], 100, False, [], False),
            ("check after flashing", None, flashed, ["--check", "--force"], 100, False, BOTH,
             False),
            ("check after flashing, newest installed", None, flashed, ["--check"], 0, False,
             BOTH, False),
            ("current", None, None, ["--current"], 0, False, [], False),
            ("usage error", None, None, ["--batch", "--check"], 1, False, [], False),
            ("legacy option mixed in", None, None, ["--batch", "-s"], 1, False, [], False),
        ]
        for name, functions, setup, args, status, changed, writes, has_marker in rows:
            with self.subTest(name):
                root = self.make_host(functions)
                if setup:
                    setup(root)
                runs_before = len([r for r in simhost.runs(root) if "-w" in r.argv])
                result, doc = self.run_json(root, args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(doc["changed"], changed)
                self.assertEqual(doc["reboot_required"], changed)
                self.assertEqual(self.written(root), writes)
                self.assertEqual(marker(root) is not None, has_marker)
                self.assertEqual(os.path.exists(os.path.join(root, "run", "reboot-required")),
                                 has_marker)
                if status == 1:
                    self.assertIsNone(doc["mode"])
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                if args[0] == "--check":  # no write run at all
                    self.assertEqual(len([r for r in simhost.runs(root) if "-w" in r.argv]),
                                     runs_before)

    def test_fresh_host_document_and_marker(self):
        root = self.make_host()
        result, doc = self.run_json(root, ["--batch"])
        self.assertEqual(doc["schema"], 1)
        self.assertEqual(doc["mode"], "batch")
        self.assertEqual(doc["bundle"]["directory"], os.path.join(root, "work"))
        self.assertRegex(doc["bundle"]["catalogue_sha256"], "^[0-9a-f]{64}$")
        self.assertEqual([a["bus_id"] for a in doc["adapters"]], [FIRST, SECOND])
        first = doc["adapters"][0]
        self.assertEqual((first["vendor"], first["device"], first["subsystem_vendor"],
                          first["subsystem_device"], first["card_type"]),
                         ("8086", "24f0", "8086", "2628", "2628"))
        self.assertEqual(first["installed"], "10.9.0.0.208")
        self.assertEqual(first["offered"], ["10.8.0.0.204", "10.9.0.0.208", "10.10.0.0.300"])
        self.assertEqual((first["target"], first["action"], first["result"], first["error"]),
                         ("10.10.0.0.300", "upgrade", "flashed", None))
        self.assertIn("Command Executed: ", result.stderr)  # the tool's own text, not stdout
        self.assertEqual([(a["bus_id"], a["old"], a["new"]) for a in marker(root)["adapters"]],
                         [(a["bus_id"], a["installed"], "10.10.0.0.300")
                          for a in doc["adapters"]])
        self.assertIn(f"] Summary {FIRST} card 2628 version 10.9.0.0.208 -> 10.10.0.0.300 ",
                      self.log(root))

    def test_closed_standard_output_ends_with_the_run_status(self):
        """A reader that went away gets no document, but the run keeps its own status."""
        for args, status, writes in ((["--batch"], 0, 4), (["--check"], 100, 0),
                                     (["--current"], 0, 0)):
            with self.subTest(args=args):
                root = self.make_host()
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    proc = subprocess.Popen(
                        simhost.runner_argv(root, [ZOMEK, *args, "--json"],
                                            extra_binds=private_run(root)),
                        stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                        start_new_session=True)
                finally:
                    os.close(write_end)
                _, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, status, err)
                self.assertIn(b"zomek: cannot write the JSON document: Broken pipe\n", err)
                self.assertEqual(len(self.written(root)), writes)

    def test_lock_held(self):
        root = self.make_host()
        with hold_lock(root):
            result, doc = self.run_json(root, ["--batch"])
        self.assertEqual(result.returncode, 4)
        self.assertEqual(self.written(root), [])
        self.assertIn("zomek.lock", doc["error"])

    def test_sigterm_mid_write(self):
        root = self.make_host()
        simhost.set_faults(root, [("-o", "sleep", 3, FIRST)])
        proc = simhost.start(root, [ZOMEK, "--batch", "--json"], extra_binds=private_run(root))
        self.assertIsNotNone(simhost.wait_for_sleep(root, timeout=30))
        os.killpg(proc.pid, signal.SIGTERM)
        done = simhost.finish(proc, timeout=120)
        self.assertEqual(done.returncode, 3, done.stderr)
        doc = json.loads(done.stdout)
        self.assertEqual([a["result"] for a in doc["adapters"]], ["flashed", "not_reached"])
        self.assertEqual(self.written(root), test_faults.pair(FIRST, "2628"))
        self.assertEqual([a["bus_id"] for a in marker(root)["adapters"]], [FIRST])

    def test_read_only_working_directory(self):
        for args, status in ((["--check"], 100), (["--current"], 0), (["--batch"], 1)):
            with self.subTest(args=args):
                root = self.make_host()
                result, doc = self.run_json(root, args, extra=[("ro", os.path.join(root, "work"))])
                self.assertEqual(result.returncode, status, result.stderr)
                # The read-only modes open no event log, so they never meet the refusal.
                self.assertEqual("viviz_AZA.log" in result.stderr, args == ["--batch"])
                self.assertEqual(self.written(root), [])

    def test_log_elsewhere(self):
        root = self.make_host()
        os.mkdir(os.path.join(root, "work", "logs"))
        result, _ = self.run_json(root, ["--batch", "--log", "logs/own.log"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(root, "work", "viviz_AZA.log")))
        self.assertIn("] Summary ", self.read(os.path.join(root, "work", "logs", "own.log")))

    def test_read_only_modes_write_nothing(self):
        for args, status in ((["--check"], 100), (["--current"], 0)):
            with self.subTest(args=args):
                root = self.make_host()
                result, _ = self.run_json(root, args + ["--log", "own.log"])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(sorted(os.listdir(os.path.join(root, "work"))), ["nic_fw"])
                self.assertEqual(glob.glob(os.path.join(root, "tmp", "data??????")), [])
                self.assertEqual(self.written(root), [])

    def test_apply(self):
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
        result, doc = self.run_json(root, ["--apply", "a.xml"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(a["bus_id"], a["result"]) for a in doc["adapters"]],
                         [(FIRST, "flashed"), (SECOND, "flashed")])
        self.assertEqual(self.written(root), BOTH)
        self.assertIsNotNone(marker(root))

    def test_catalogue_that_cannot_be_parsed_is_a_setup_error_in_every_mode(self):
        full = simhost.default_catalogue()
        catalogues = {"truncated": full[:len(full) // 2],
                      "malformed": full.replace("<Nic ", "<Nic <", 1), "empty": ""}
        for case, catalogue in catalogues.items():
            for args in (["--check"], ["--batch"], ["--current"], ["--apply", "a.xml"]):
                with self.subTest(case=case, args=args):
                    root = self.make_host()
                    self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
                    write_catalogue(root, catalogue)
                    result, doc = self.run_json(root, args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(doc["error"],
                                     "the catalogue ./nic_fw/NICFWData.xml cannot be parsed")
        # The legacy statuses keep their meaning.
        root = self.make_host(catalogue=catalogues["truncated"])
        self.assertEqual([self.zomek(root, [a]).returncode for a in ("-s", "-c")], [1, 0])

    def test_apply_of_a_report_without_devices_is_a_setup_error(self):
        root = self.make_host()
        with open(os.path.join(root, "work", "none.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<zq_rom_discovery><devices/></zq_rom_discovery>\n')
        result, doc = self.run_json(root, ["--apply", "none.xml"])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(doc["error"], "the answered report is unusable: none.xml names no device")
        self.assertEqual(doc["adapters"], [])
        self.assertEqual(self.zomek(root, ["-u", "none.xml"]).returncode, 2)

    def test_apply_of_a_report_selecting_more_devices_than_the_host_has_is_unusable(self):
        """A report that selects more devices than the host has PCI functions was answered for
        another host: refused before any lookup, nothing flashed, as an unusable report."""
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
        path = os.path.join(root, "work", "a.xml")
        tree = ET.parse(path)
        devices = tree.getroot().find("devices")
        first = list(devices.iter("device"))[0]
        functions = len(simhost.default_functions())
        for _ in range(functions + 1 - len(devices)):
            devices.append(copy.deepcopy(first))
        tree.write(path, encoding="UTF-8", xml_declaration=True)
        reason = "selects 5 devices, more than the 4 PCI functions of this host"
        result, doc = self.run_json(root, ["--apply", "a.xml"])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(doc["error"], "the answered report is unusable: a.xml " + reason)
        self.assertEqual(doc["adapters"], [])
        self.assertIn(f"read_discovery_report: a.xml refused: {reason}\n", result.stderr)
        self.assertEqual(self.zomek(root, ["-u", "a.xml"]).returncode, 2)
        self.assertEqual(simhost.writes(root), [])
        # As many as the host has functions is still answered.
        devices.remove(first)
        tree.write(path, encoding="UTF-8", xml_declaration=True)
        result, doc = self.run_json(root, ["--apply", "a.xml"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(doc["adapters"]), functions)

    def test_apply_document_speaks_as_the_other_modes(self):
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
        path = os.path.join(root, "work", "a.xml")
        tree = ET.parse(path)
        second = list(tree.getroot().iter("device"))[1]
        next(second.iter("action")).set("value", "Nothing")
        tree.write(path, encoding="UTF-8", xml_declaration=True)
        result, doc = self.run_json(root, ["--apply", "a.xml"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(a["bus_id"], a["installed"], a["action"], a["result"])
                          for a in doc["adapters"]],
                         [(FIRST, "10.9.0.0.208", "upgrade", "flashed"),
                          (SECOND, "10.8.2", "none", "skipped")])

    def test_errors_name_the_real_cause(self):
        sums = "0" * 64 + "  hfi1_oprom_10_10.bin\n"
        rows = [
            ("checksum mismatch", lambda r: self.put(r, "nic_fw/SHA256SUMS", sums),
             "main image hfi1_oprom_10_10.bin for 0000:05:00.0 does not match its SHA-256 in "
             "./nic_fw/SHA256SUMS"),
            ("write that did not stick", lambda r: simhost.set_faults(r, [("*", "store", "none")]),
             "version check failed: expected 10.10.0.0.300, the EPROM tool reports "
             "10.9.0.0.208"),
            ("tool killed", lambda r: simhost.set_faults(r, [("-o", "signal", "9")]),
             "EPROM tool -o run killed by signal 9 (Killed)"),
            ("tool failed", lambda r: simhost.set_faults(r, [("-b", "exit", "5")]),
             "EPROM tool -b run failed (exit status 5)"),
        ]
        for name, setup, error in rows:
            with self.subTest(name):
                root = self.make_host()
                setup(root)
                result, doc = self.run_json(root, ["--batch"])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(doc["adapters"][0]["error"], error)

    @staticmethod
    def put(root, name, text):
        with open(os.path.join(root, "work", name), "w") as f:
            f.write(text)

    def test_no_bundle_is_a_setup_error(self):
        for args in (["--check"], ["--current"], ["--batch"]):
            with self.subTest(args=args):
                root = self.make_host()
                shutil.rmtree(os.path.join(root, "work", "nic_fw"))
                result, doc = self.run_json(root, args)
                self.assertEqual(result.returncode, 1, result.stderr)
                work = os.path.join(root, "work")
                self.assertIn(f"zomek: no firmware bundle in {work}\n", result.stderr)
                self.assertEqual(doc["error"], f"no firmware bundle in {work}")
                self.assertEqual(simhost.runs(root), [])

    def test_reboot_pending_until_the_next_boot(self):
        root = self.make_host()
        _, before = self.run_json(root, ["--check"])
        self.assertFalse(before["reboot_pending"])
        _, flashed = self.run_json(root, ["--batch"])
        self.assertTrue(flashed["reboot_pending"])
        for args in (["--check"], ["--current"]):
            _, doc = self.run_json(root, args)
            self.assertTrue(doc["reboot_pending"], args)
        text = self.zomek(root, ["--check"])
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertTrue(text.stdout.endswith(
            f"{FIRST}: nothing to flash, runs 10.10.0.0.300\n"
            f"{SECOND}: nothing to flash, runs 10.10.0.0.300\n"
            "A reboot is pending: firmware flashed since the last boot is not active yet.\n"),
            text.stdout)
        # The marker of an earlier boot is stale: what it names was activated by that reboot.
        path = os.path.join(root, "run", "zomek", "reboot-required")
        with open(path) as f:
            written = json.load(f)
        with open("/proc/sys/kernel/random/boot_id") as f:
            self.assertEqual(written["boot_id"], f.read().strip())
        written["boot_id"] = "00000000-0000-0000-0000-000000000000"
        with open(path, "w") as f:
            json.dump(written, f)
        _, after = self.run_json(root, ["--check"])
        self.assertFalse(after["reboot_pending"])

    def test_check_without_json_says_what_it_would_do(self):
        root = self.make_host()
        result = self.zomek(root, ["--check"])
        self.assertEqual(result.returncode, 100, result.stderr)
        self.assertTrue(result.stdout.endswith(
            f"{FIRST}: would flash 10.9.0.0.208 -> 10.10.0.0.300\n"
            f"{SECOND}: would flash 10.8.0.0.204 -> 10.10.0.0.300\n"), result.stdout)

    def test_version_and_help(self):
        root = self.make_host()
        self.assertRegex(self.zomek(root, ["--version"]).stdout, r"^zomek \d+\.\d+\.\d+\n$")
        self.assertIn("Exit statuses of the long options", self.zomek(root, ["--help"]).stdout)


class Selection(Statuses):
    """--device limits a run to adapters; --version pins the version written."""

    def results(self, doc):
        return [(a["bus_id"], a["result"], a["error"]) for a in doc["adapters"]]

    def test_device_limits_batch_check_and_apply(self):
        root = self.make_host()
        result, doc = self.run_json(root, ["--check", "--device", SECOND])
        self.assertEqual(result.returncode, 100)
        self.assertEqual(self.results(doc), [(FIRST, "skipped", "not selected"),
                                             (SECOND, "would_flash", None)])
        result, doc = self.run_json(root, ["--batch", "--device", SECOND])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.results(doc), [(FIRST, "skipped", "not selected"),
                                             (SECOND, "flashed", None)])
        self.assertEqual(self.written(root), test_faults.pair(SECOND, "2631"))

        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
        result, doc = self.run_json(root, ["--apply", "a.xml", "--device", FIRST])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.results(doc), [(FIRST, "flashed", None),
                                             (SECOND, "skipped", "not selected")])
        self.assertEqual(self.written(root), test_faults.pair(FIRST, "2628"))

    def test_a_device_that_is_no_ravev_adapter_is_a_usage_error(self):
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-d", "a.xml"]).returncode, 0)
        for args in (["--batch"], ["--check"], ["--apply", "a.xml"]):
            for bus in ("0000:3b:00.0", "0000:09:00.0"):  # another vendor's; nothing there
                with self.subTest(args=args, bus=bus):
                    result, doc = self.run_json(root, args + ["--device", FIRST, "--device", bus])
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(bus, doc["error"])
                    self.assertEqual(self.written(root), [])

    def test_pinned_version_goes_up_or_down_and_only_where_needed(self):
        root = self.make_host()  # 0000:05:00.0 runs 10.9, 0000:81:00.0 runs 10.8
        # 10.9.2 as -c shows 10.9.0.0.208; 10.8.0.0.204 as the catalogue writes it.
        result, doc = self.run_json(root, ["--check", "--version", "10.9.2"])
        self.assertEqual(result.returncode, 100)
        self.assertEqual([(a["bus_id"], a["result"], a["target"], a["action"])
                          for a in doc["adapters"]],
                         [(FIRST, "skipped", None, "rewrite"),
                          (SECOND, "would_flash", "10.9.0.0.208", "upgrade")])
        result, doc = self.run_json(root, ["--batch", "--version", "10.8.0.0.204"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(a["bus_id"], a["result"], a["action"]) for a in doc["adapters"]],
                         [(FIRST, "flashed", "downgrade"), (SECOND, "skipped", "rewrite")])
        self.assertEqual(self.written(root), test_faults.pair(FIRST, "2628", "10.8.0.0.204"))
        result, doc = self.run_json(root, ["--check", "--version", "10.8.0.0.204"])
        self.assertEqual(result.returncode, 0, result.stderr)
        result, doc = self.run_json(root, ["--check", "--version", "10.8.0.0.204", "--force"])
        self.assertEqual(result.returncode, 100)

    def test_a_version_not_on_offer_fails_that_adapter_only(self):
        root = self.make_host(catalogue=simhost.catalogue_text(
            [simhost.catalogue_entry("2628", "10.8.0.0.204"),
             simhost.catalogue_entry("2631", "10.8.0.0.204"),
             simhost.catalogue_entry("2631", "10.10.0.0.300")]))
        for mode, status in (("--check", 2), ("--batch", 2)):
            with self.subTest(mode=mode):
                result, doc = self.run_json(root, [mode, "--version", "10.10.3"])
                self.assertEqual(result.returncode, status, result.stderr)
                first = doc["adapters"][0]
                self.assertEqual((first["result"], first["error"]),
                                 ("failed", "the catalogue offers no version 10.10.3 for card "
                                            "type 2628"))
        self.assertEqual(self.written(root), test_faults.pair(SECOND, "2631"))


# The fault matrix's legacy command lines in the long grammar (-d has no long form: the
# read-only --current stands in for it).
LONG_FORMS = {("-y",): ["--batch", "--force"], ("-s",): ["--batch"], ("-s", "-F"): ["--batch", "--force"],
              ("-c",): ["--current"]}


def long_form(args):
    if args[0] == "-u":
        return ["--apply", args[1]]
    if args[0] == "-d":
        return ["--current"]
    return LONG_FORMS[tuple(args)]


class FaultMatrixJson(HostTest):
    def test_every_fault_yields_one_document(self):
        for name, setup, args, options, _, _, _ in test_faults.ROWS:
            with self.subTest(name):
                root = self.make_host()
                if setup:
                    setup(root)
                extra = dict(options(root)) if options else {}
                extra["extra_binds"] = list(extra.get("extra_binds", [])) + private_run(root)
                result = self.zomek(root, long_form(args) + ["--json"], timeout=300, **extra)
                document = json.loads(result.stdout)
                self.assertEqual(document["status"], result.returncode)
                self.assertNotIn("Sanitizer", result.stderr)


class Syslog(HostTest):
    def test_every_record_reaches_a_listener_at_dev_log(self):
        root = self.make_host()
        path = os.path.join(root, "devlog")
        datagrams = []
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as listener:
            listener.bind(path)
            listener.settimeout(0.2)
            done = threading.Event()

            # A listener that keeps reading, as a syslog daemon does: the socket's queue is
            # short, and records that find it full are dropped.
            def listen():
                while not done.is_set():
                    try:
                        datagrams.append(listener.recv(65536).decode(errors="replace"))
                    except socket.timeout:
                        pass

            reader = threading.Thread(target=listen)
            reader.start()
            try:
                result = self.zomek(root, ["--batch", "--syslog", "--json"],
                                    extra_binds=[("dev-log", path)])
            finally:
                time.sleep(0.5)
                done.set()
                reader.join()
            self.assertEqual(result.returncode, 0, result.stderr)
        # Facility daemon (3) at info (6), warning (4) or error (3): <30>, <28>, <27>.
        form = re.compile(r"<(2[78]|30)>.*zomek\[\d+\]: (.*)$", re.S)
        texts = [form.match(d).group(2) for d in datagrams if form.match(d)]
        self.assertEqual(len(texts), len(datagrams), datagrams)
        records = [line for line in self.log(root).splitlines() if line.startswith("[")]
        self.assertEqual(len(texts), len(records))
        self.assertTrue(any(FIRST in t for t in texts), texts)

    def test_a_listener_that_never_reads_does_not_hold_the_run(self):
        root = self.make_host()
        path = os.path.join(root, "devlog")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as listener:
            listener.bind(path)
            result = self.zomek(root, ["--batch", "--syslog", "--json"],
                                extra_binds=[("dev-log", path)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("zomek: warning: the system log does not take "
                                             "records (/dev/log: "), 1, result.stderr)
        self.assertEqual({w.bus_id for w in simhost.writes(root)}, {FIRST, SECOND})

if __name__ == "__main__":
    unittest.main()
