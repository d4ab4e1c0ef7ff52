"""End-to-end rows of what a user who can write the bundle's directory must not achieve: a
symlinked event log or report, an untrusted tool or bundle directory (with and without
ZOMEK_TRUST_BUNDLE=1), a planted lock path, forged log records and images that fail
SHA256SUMS; every bundle file and every directory above it under the trust rule, chains of
links, the tool swapped while a question waits, hard links, files planted in sticky directories
and FIFOs. A throwaway user owns what "another user" planted; it is removed afterwards."""
import hashlib
import os
import pwd
import re
import shutil
import subprocess
import time
import unittest

from e2e import HostTest, ZOMEK
import simhost  # noqa: E402  (found through e2e's path)

FIRST, SECOND = "0000:05:00.0", "0000:81:00.0"
NEWEST = "10.10.0.0.300"
VICTIM_TEXT = "root's own file\n"


def work(root, *names):
    return os.path.join(root, "work", *names)


class ThrowawayUser:
    """A system user made for one test class and deleted after it."""

    name = "zomek-trust-test"

    def __enter__(self):
        subprocess.run(["userdel", self.name], capture_output=True)
        subprocess.run(["useradd", "--system", "--no-create-home", self.name], check=True,
                       capture_output=True)
        self.uid = pwd.getpwnam(self.name).pw_uid
        return self

    def __exit__(self, *exc):
        subprocess.run(["userdel", self.name], capture_output=True)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd"),
                     "needs root and useradd for a throwaway user")
class TrustTest(HostTest):
    @classmethod
    def setUpClass(cls):
        cls.user = ThrowawayUser().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.user.__exit__()

    def victim(self):
        """A file of root's that a planted link points at."""
        path = os.path.join(self.scratch, "victim")
        with open(path, "w") as f:
            f.write(VICTIM_TEXT)
        return path

    def plant_link(self, target, link):
        os.symlink(target, link)
        os.lchown(link, self.user.uid, self.user.uid)

    def assert_nothing_ran(self, root):
        self.assertEqual(simhost.runs(root), [])
        self.assertEqual(simhost.writes(root), [])


class PlantedLinks(TrustTest):
    def test_symlinked_event_log_is_refused_in_every_mode(self):
        for args in (["-c"], ["-s"], ["-d"]):
            with self.subTest(args=args):
                root, victim = self.make_host(), self.victim()
                self.plant_link(victim, work(root, "viviz_AZA.log"))
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr,
                                 r"FWUPG_ERROR: could not open viviz_AZA\.log \(40\), console\.cc,"
                                 r"\d+\nzomek: viviz_AZA\.log is a symbolic link of uid "
                                 f"{self.user.uid}, neither root nor the user zomek runs as "
                                 r"\(uid 0\); it is not followed\n")
                self.assertEqual(self.read(victim), VICTIM_TEXT)
                self.assertTrue(os.path.islink(work(root, "viviz_AZA.log")))
                self.assert_nothing_ran(root)
                self.assertFalse(os.path.exists(work(root, "nicdiscovery.xml")))

    def test_symlinked_report_is_refused_and_its_target_kept(self):
        root, victim = self.make_host(), self.victim()
        self.plant_link(victim, work(root, "nicdiscovery.xml"))
        result = self.zomek(root, ["-d"])
        self.assertEqual(result.returncode, 2)
        message = (f"xml_discovery_report: Failed to save nicdiscovery.xml: nicdiscovery.xml is "
                   f"a symbolic link of uid {self.user.uid}, neither root nor the user zomek "
                   f"runs as (uid 0); it is not followed\n")
        self.assertIn(message, result.stderr)
        self.assertIn(message, self.log(root))
        self.assertEqual(self.read(victim), VICTIM_TEXT)
        self.assertTrue(os.path.islink(work(root, "nicdiscovery.xml")))
        self.assertEqual(sorted(os.listdir(work(root))),
                         ["nic_fw", "nicdiscovery.xml", "viviz_AZA.log"])

    def test_own_links_still_work(self):
        root = self.make_host()
        result = self.zomek(root, ["-d", "/dev/stdout"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("<zq_rom_discovery", result.stdout)
        os.remove(work(root, "viviz_AZA.log"))
        os.symlink("kept.log", work(root, "viviz_AZA.log"))
        with open(work(root, "kept.log"), "w") as f:
            f.write("earlier\n")
        self.assertEqual(self.zomek(root, ["-s"]).returncode, 0)
        self.assertTrue(os.path.islink(work(root, "viviz_AZA.log")))
        self.assertRegex(self.read(work(root, "kept.log")), r"^earlier\n\[INFO\]  (.|\n)*Selecting")


class UntrustedBundle(TrustTest):
    """Each row makes one path of the bundle untrusted; without the override nothing runs and
    nothing is written (not even the event log), with it the run goes on and says so."""

    def rows(self):
        uid = self.user.uid
        return [
            ("group-writable tool", lambda r: os.chmod(work(r, "nic_fw", "hfi1_eprom"), 0o775),
             r"\./nic_fw/hfi1_eprom \(owner uid 0, mode 0775\) is writable by group or others"),
            ("tool of another user",
             lambda r: os.chown(work(r, "nic_fw", "hfi1_eprom"), uid, uid),
             rf"\./nic_fw/hfi1_eprom \(owner uid {uid}, mode 0755\) belongs neither to root nor "
             r"to the user zomek runs as"),
            ("world-writable bundle", lambda r: os.chmod(work(r, "nic_fw"), 0o777),
             r"\./nic_fw \(owner uid 0, mode 0777\) is writable by group or others"),
            ("group-writable working directory", lambda r: os.chmod(work(r), 0o775),
             r"\. \(owner uid 0, mode 0775\) is writable by group or others"),
            ("tool replaced by another user's link",
             lambda r: (os.rename(work(r, "nic_fw", "hfi1_eprom"), work(r, "real_tool")),
                        self.plant_link(work(r, "real_tool"), work(r, "nic_fw", "hfi1_eprom"))),
             r"\./nic_fw/hfi1_eprom \(owner uid \d+, mode 0777\) is a symbolic link of another "
             r"user"),
        ]

    def test_refused_without_override(self):
        for name, spoil, message in self.rows():
            for args in (["-c"], ["-s"]):
                with self.subTest(name, args=args):
                    root = self.make_host()
                    spoil(root)
                    result = self.zomek(root, args)
                    self.assertEqual(result.returncode, 1)
                    self.assertRegex(result.stderr,
                                     "zomek: refusing to run from an untrusted bundle: " + message)
                    self.assertIn("set ZOMEK_TRUST_BUNDLE=1 to run anyway", result.stderr)
                    self.assertEqual(result.stdout.count("\n"), 6)  # the banner alone
                    self.assert_nothing_ran(root)
                    self.assertFalse(os.path.exists(work(root, "viviz_AZA.log")))
                    self.assertFalse(os.path.exists(os.path.join(root, "run", "zomek")))

    def test_override_runs_and_warns(self):
        env = dict(os.environ, ZOMEK_TRUST_BUNDLE="1")
        for name, spoil, message in self.rows()[:3]:
            with self.subTest(name):
                root = self.make_host()
                spoil(root)
                result = self.zomek(root, ["-s"], env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                warning = "ZOMEK_TRUST_BUNDLE=1: running from an untrusted bundle: " + message
                self.assertRegex(result.stderr, "zomek: warning: " + warning)
                self.assertRegex(self.log(root), r"\[WARNING\]   \[[^]]+\] " + warning)
                self.assertEqual(len(simhost.writes(root)), 4)


class PlantedLock(TrustTest):
    def plant(self, root, kind):
        path = os.path.join(root, "run", "zomek")
        if kind == "link":
            os.mkdir(os.path.join(root, "run", "elsewhere"))
            self.plant_link("elsewhere", path)
        elif kind == "directory of another user":
            os.mkdir(path, 0o755)
            os.chown(path, self.user.uid, self.user.uid)
        elif kind == "world-writable directory":
            os.mkdir(path)
            os.chmod(path, 0o1777)
        return path

    def test_untrusted_lock_directory_stops_flashing_runs(self):
        rows = [
            ("link", rf"/run/zomek \(owner uid {self.user.uid}, mode 0777\) is not a directory"),
            ("directory of another user",
             rf"/run/zomek \(owner uid {self.user.uid}, mode 0755\) does not belong to the user "
             r"zomek runs as"),
            ("world-writable directory",
             r"/run/zomek \(owner uid 0, mode 1777\) is writable by group or others"),
        ]
        for kind, message in rows:
            for args in (["-s"], ["-y"]):
                with self.subTest(kind, args=args):
                    root = self.make_host()
                    self.plant(root, kind)
                    result = self.zomek(root, args)
                    self.assertEqual(result.returncode, 1)
                    text = "Cannot take the flashing lock: " + message + r"; nothing was flashed\.\n"
                    self.assertRegex(result.stderr, text)
                    self.assertRegex(self.log(root), r"\[ERROR\]     \[[^]]+\] " + text)
                    self.assert_nothing_ran(root)
                    self.assertFalse(os.path.exists(os.path.join(root, "run", "elsewhere",
                                                                 "zomek.lock")))
                    self.assertEqual(self.zomek(root, ["-c"]).returncode, 0)  # takes no lock

    def test_lock_planted_in_the_old_shared_place_changes_nothing(self):
        for kind in ("directory", "link"):
            with self.subTest(kind):
                root = self.make_host()
                old = os.path.join(root, "run", "lock", "zomek.lock")
                if kind == "directory":
                    os.mkdir(old)
                else:
                    self.plant_link("/nonexistent", old)
                result = self.zomek(root, ["-s"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(simhost.writes(root)), 4)
                lock_dir = os.path.join(root, "run", "zomek")
                self.assertEqual(os.stat(lock_dir).st_mode & 0o7777, 0o755)
                self.assertTrue(os.path.isfile(os.path.join(lock_dir, "zomek.lock")))


class OutsideInput(TrustTest):
    def test_catalogue_name_cannot_forge_log_records(self):
        forged = "[ERROR]     [Mon Jan  1 00:00:00 2024] forged"
        entry = simhost.catalogue_entry("2628", NEWEST).replace(
            'name="Ravev OPA HFI 100 Series"', f'name="x&#10;{forged}&#13;&#9;end"')
        root = self.make_host(catalogue=simhost.catalogue_text([entry]))
        result = self.zomek(root, ["-s"])
        self.assertEqual(result.returncode, 0, result.stderr)
        log = self.log(root)
        self.assertNotRegex(log, r"(^|\n)\[ERROR\]     \[Mon Jan  1")
        self.assertIn(f"Selecting x\\n{forged}\\r\\tend MAC:", log)
        self.assertNotIn("\r", log)
        self.assertNotIn("\t", log)

    def test_catalogue_rom_cannot_forge_log_records(self):
        forged = "[ERROR]     [Mon Jan  1 00:00:00 2024] FORGED"
        entries = [simhost.catalogue_entry(card, NEWEST).replace(
            f'rom="{NEWEST}"', f'rom="{NEWEST}&#10;{forged}&#13;&#133;"')
            for card in ("2628", "2631")]
        # The Summary record of the long options and the version-check record of -s.
        for args, fault in ((["--batch"], None), (["--batch", "--force"], None),
                            (["-s"], "none")):
            with self.subTest(args=args):
                root = self.make_host(catalogue=simhost.catalogue_text(entries))
                if fault:
                    simhost.add_fault(root, "-o", "store", fault, FIRST)
                self.zomek(root, args)
                log = self.log(root)
                self.assertIn(f"\\n{forged}\\r\\xc2\\x85", log)
                self.assertNotRegex(log, r"(^|\n)\[ERROR\]     \[Mon Jan  1")
                self.assertNotIn("\r", log)
                self.assertNotIn("\x85", log)

    def test_image_names_leaving_the_bundle_are_not_written(self):
        rows = [("../../../etc/passwd", 'it holds a "/"'), ("-V", 'it starts with "-"')]
        for name, flaw in rows:
            with self.subTest(name):
                entries = [simhost.catalogue_entry("2628", NEWEST, fw1=name),
                           simhost.catalogue_entry("2631", NEWEST)]
                root = self.make_host(catalogue=simhost.catalogue_text(entries))
                result = self.zomek(root, ["-s"])
                self.assertEqual(result.returncode, 2)
                self.assertIn(f'main image file name "{name}" in the catalogue for {FIRST} is '
                              f'not usable: {flaw}\n', self.log(root))
                self.assertEqual({w.bus_id for w in simhost.writes(root)}, {SECOND})

    def sums(self, root, overrides):
        lines = []
        fw = work(root, "nic_fw")
        for name in sorted(os.listdir(fw)):
            if name.endswith(".bin"):
                with open(os.path.join(fw, name), "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                if overrides.get(name) != "":
                    lines.append(f"{overrides.get(name, digest)}  {name}\n")
        with open(os.path.join(fw, "SHA256SUMS"), "w") as f:
            f.write("".join(lines))

    def test_sha256sums_keep_a_changed_image_from_being_written(self):
        changed = simhost.platform_name("2631", NEWEST)
        missing = simhost.platform_name("2628", NEWEST)
        rows = [
            ("all match", {}, 0, {FIRST, SECOND}, None),
            ("changed image", {changed: "0" * 64}, 2, {FIRST},
             f"second image {changed} for {SECOND} does not match its SHA-256 in "
             "./nic_fw/SHA256SUMS"),
            ("missing line", {missing: ""}, 2, {SECOND},
             f"second image {missing} for {FIRST} has no line in ./nic_fw/SHA256SUMS"),
        ]
        for name, overrides, status, flashed, message in rows:
            for args in (["-s"],):
                with self.subTest(name):
                    root = self.make_host()
                    self.sums(root, overrides)
                    result = self.zomek(root, args)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual({w.bus_id for w in simhost.writes(root)}, flashed)
                    if message:
                        self.assertRegex(self.log(root), r"\[ERROR\]     \[[^]]+\] Firmware Upgrade "
                                         r"failed\n " + re.escape(message) + "\n")



def write_sums(root):
    """A correct SHA256SUMS for every image of the bundle."""
    fw = work(root, "nic_fw")
    lines = []
    for name in sorted(os.listdir(fw)):
        if name.endswith(".bin"):
            with open(os.path.join(fw, name), "rb") as f:
                lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    with open(os.path.join(fw, "SHA256SUMS"), "w") as f:
        f.write("".join(lines))


class EveryBundleFile(TrustTest):
    def test_images_others_can_write_are_not_written_while_one_is_rewritten(self):
        platform = simhost.platform_name("2628", NEWEST)
        for args in (["-s"], ["--batch"]):
            with self.subTest(args=args):
                root = self.make_host()
                write_sums(root)
                for name in os.listdir(work(root, "nic_fw")):
                    if name.endswith(".bin"):
                        os.chmod(work(root, "nic_fw", name), 0o666)
                simhost.add_fault(root, "-o", "sleep", "3", FIRST)
                proc = simhost.start(root, [ZOMEK] + args)
                if simhost.wait_for_sleep(root, timeout=5):
                    # Another user rewrites the platform image while -o runs: 0666 lets anyone.
                    with open(work(root, "nic_fw", platform), "w") as f:
                        f.write(simhost.image_text(simhost.PLATFORM, "6.6.6.6.666"))
                result = simhost.finish(proc)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(simhost.writes(root), [])
                self.assertIn(f"main image {simhost.loader_name(NEWEST)} for {FIRST} is not "
                              f"usable: ./nic_fw/{simhost.loader_name(NEWEST)} (owner uid 0, mode "
                              "0666) is writable by group or others\n", self.log(root))

    def test_catalogue_and_sums_are_checked_with_the_bundle(self):
        sums = work("{root}", "nic_fw", "SHA256SUMS")
        uid = self.user.uid
        rows = [
            ("catalogue writable by group",
             lambda r: os.chmod(work(r, "nic_fw", "NICFWData.xml"), 0o664),
             r"\./nic_fw/NICFWData\.xml \(owner uid 0, mode 0664\) is writable by group or others"),
            ("SHA256SUMS of another user",
             lambda r: (write_sums(r), os.chown(sums.format(root=r), uid, uid)),
             rf"\./nic_fw/SHA256SUMS \(owner uid {uid}, mode 0644\) belongs neither to root nor "
             r"to the user zomek runs as"),
            ("SHA256SUMS a FIFO", lambda r: os.mkfifo(sums.format(root=r), 0o644),
             r"\./nic_fw/SHA256SUMS \(owner uid 0, mode 0644\) is not a regular file"),
        ]
        for name, spoil, message in rows:
            for args in (["-s"], ["--check"]):
                with self.subTest(name, args=args):
                    root = self.make_host()
                    spoil(root)
                    result = self.zomek(root, args, timeout=30)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertRegex(result.stderr,
                                     "zomek: refusing to run from an untrusted bundle: " + message)
                    self.assert_nothing_ran(root)

    def test_sums_that_are_a_fifo_never_hold_an_overriding_run(self):
        env = dict(os.environ, ZOMEK_TRUST_BUNDLE="1")
        for args in (["-s"], ["--batch"]):
            with self.subTest(args=args):
                root = self.make_host()
                os.mkfifo(work(root, "nic_fw", "SHA256SUMS"), 0o644)
                result = self.zomek(root, args, env=env, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(simhost.writes(root), [])
                self.assertIn("./nic_fw/SHA256SUMS (owner uid 0, mode 0644) is not a regular file",
                              self.log(root))


class FullPaths(TrustTest):
    def tool_behind_a_link(self, root):
        """nic_fw/hfi1_eprom becomes root's link to the tool in a directory of its own."""
        tools = os.path.join(self.scratch, "tools")
        os.makedirs(tools, mode=0o755, exist_ok=True)
        os.rename(work(root, "nic_fw", "hfi1_eprom"), os.path.join(tools, "hfi1_eprom"))
        os.symlink(os.path.join(tools, "hfi1_eprom"), work(root, "nic_fw", "hfi1_eprom"))
        return tools

    def test_event_log_through_a_trusted_link_to_another_users_link(self):
        for args in (["-s"], ["--batch", "--log", "root.log"]):
            with self.subTest(args=args):
                root, victim = self.make_host(), self.victim()
                self.plant_link(victim, work(root, "theirs.log"))
                log = "root.log" if "--log" in args else "viviz_AZA.log"
                os.symlink("theirs.log", work(root, log))
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"zomek: theirs.log is a symbolic link of uid {self.user.uid}, "
                              "neither root nor the user zomek runs as (uid 0); it is not followed",
                              result.stderr)
                self.assertEqual(self.read(victim), VICTIM_TEXT)
                self.assert_nothing_ran(root)

    def test_tool_behind_a_trusted_link_in_a_directory_of_another_user(self):
        root = self.make_host()
        tools = self.tool_behind_a_link(root)
        os.chown(tools, self.user.uid, self.user.uid)
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"zomek: refusing to run from an untrusted bundle: {tools} (owner uid "
                      f"{self.user.uid}, mode 0755) belongs neither to root nor to the user zomek "
                      "runs as", result.stderr)
        self.assert_nothing_ran(root)

    def test_tool_swapped_while_the_question_waits_is_not_run(self):
        root = self.make_host()
        tools = self.tool_behind_a_link(root)
        marker = os.path.join(self.scratch, "ran-as-root")
        proc = simhost.start(root, [ZOMEK])
        deadline = time.monotonic() + 30
        while (sum(run.step == "-V" for run in simhost.runs(root)) < 2
               and time.monotonic() < deadline):
            time.sleep(0.1)
        # The bundle was checked; the run waits at its first question. The directory is given
        # to another user, who puts a tool of theirs in its place.
        os.chown(tools, self.user.uid, self.user.uid)
        os.rename(os.path.join(tools, "hfi1_eprom"), os.path.join(tools, "real"))
        with open(os.path.join(tools, "hfi1_eprom"), "w") as f:
            f.write(f"#!/bin/sh\ntouch {marker}\n")
        os.chmod(os.path.join(tools, "hfi1_eprom"), 0o755)
        os.chown(os.path.join(tools, "hfi1_eprom"), self.user.uid, self.user.uid)
        result = simhost.finish(proc, input="y\ny\n")
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(f"zomek: EPROM tool refused before its -o run: {tools} (owner uid "
                      f"{self.user.uid}, mode 0755) belongs neither to root nor to the user zomek "
                      "runs as", result.stderr)
        self.assertEqual(simhost.writes(root), [])


class LinksStickyAndFifos(TrustTest):
    def tmp(self, root, name):
        """A path in the host's /tmp, which is root's and sticky (1777); zomek is given it as
        "//tmp/NAME", which the runner leaves alone."""
        return os.path.join(root, "tmp", name)

    def test_event_log_hard_linked_to_a_file_of_another_user(self):
        for args in (["-s"], ["--batch", "--log", "shared.log"]):
            with self.subTest(args=args):
                root, victim = self.make_host(), self.victim()
                os.chown(victim, self.user.uid, self.user.uid)
                log = "shared.log" if "--log" in args else "viviz_AZA.log"
                os.link(victim, work(root, log))
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr, rf"the event log {log} has \d+ hard links and does "
                                 "not belong to root; it is not appended to")
                self.assertEqual(self.read(victim), VICTIM_TEXT)
                self.assert_nothing_ran(root)

    def plant(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, self.user.uid, self.user.uid)

    def test_report_of_another_user_in_a_sticky_directory_is_not_written(self):
        root = self.make_host()
        self.plant(self.tmp(root, "report.xml"), "theirs\n")
        result = self.zomek(root, ["-d", "//tmp/report.xml"])
        self.assertEqual(result.returncode, 2)
        self.assertIn(f"Failed to save //tmp/report.xml: //tmp/report.xml belongs to uid "
                      f"{self.user.uid}, neither root nor the user zomek runs as, in a sticky "
                      "directory; it is not used", result.stderr)
        self.assertEqual(self.read(self.tmp(root, "report.xml")), "theirs\n")

    def test_report_of_another_user_in_a_sticky_directory_is_not_applied(self):
        for args, status in ((["-u"], 2), (["--apply"], 1)):
            with self.subTest(args=args):
                root = self.make_host()
                self.assertEqual(self.zomek(root, ["-d", "answered.xml"]).returncode, 0)
                self.plant(self.tmp(root, "report.xml"), self.read(work(root, "answered.xml")))
                result = self.zomek(root, args + ["//tmp/report.xml"])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("//tmp/report.xml belongs to uid "
                              f"{self.user.uid}, neither root nor the user zomek runs as, in a "
                              "sticky directory; it is not used", self.log(root))
                self.assertEqual(simhost.writes(root), [])

    def test_report_onto_a_fifo_never_waits(self):
        rows = [("//tmp/report.xml", True), ("fifo.xml", False)]
        for name, theirs in rows:
            with self.subTest(name):
                root = self.make_host()
                path = self.tmp(root, "report.xml") if theirs else work(root, name)
                os.mkfifo(path, 0o644)
                if theirs:
                    os.chown(path, self.user.uid, self.user.uid)
                result = self.zomek(root, ["-d", name], timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"Failed to save {name}: ", result.stderr)
                self.assertTrue(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
