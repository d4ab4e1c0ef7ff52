"""End-to-end: the discovery report (-d) on simulated hosts."""
import os
import subprocess
import unittest

from e2e import BANNER, SOURCE_DIR, HostTest, ZOMEK
import simhost  # noqa: E402  (found through e2e's path)

EXPECTED = os.path.join(SOURCE_DIR, "tests", "fixtures", "report", "default_host.xml")
OLD_REPORT = "<old report/>\n"


class DiscoveryReport(HostTest):
    def report(self, root, name="nicdiscovery.xml"):
        return self.read(os.path.join(root, "work", name))

    def test_two_adapters_default_and_named_file(self):
        root = self.make_host()
        for args, name in ((["-d"], "nicdiscovery.xml"), (["-d", "out.xml"], "out.xml"),
                           (["/d", "slash.xml"], "slash.xml")):
            with self.subTest(args=args):
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, BANNER)
                self.assertEqual(result.stderr, "")
                self.assertEqual(self.report(root, name), self.read(EXPECTED))
                lint = subprocess.run(["xmllint", "--noout", os.path.join(root, "work", name)],
                                      capture_output=True, text=True)
                self.assertEqual(lint.returncode, 0, lint.stderr)
        self.assertNotIn("[ERROR]", self.log(root))

    def test_existing_report_is_replaced(self):
        root = self.make_host()
        path = os.path.join(root, "work", "nicdiscovery.xml")
        with open(path, "w") as f:
            f.write(OLD_REPORT)
        os.chmod(path, 0o640)
        result = self.zomek(root, ["-d"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.report(root), self.read(EXPECTED))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(os.path.join(root, "work"))),
                         ["nic_fw", "nicdiscovery.xml", "viviz_AZA.log"])

    def test_nothing_usable_leaves_existing_report(self):
        hosts = {
            "no Ravev adapter": dict(functions=[simhost.other_fabric("0000:3b:00.0"),
                                                simhost.ethernet("0000:02:00.0")]),
            "no version read": dict(functions=[simhost.ravev_adapter("0000:05:00.0")],
                                    fault=("-V", "output", "no-loader")),
        }
        for case, options in hosts.items():
            with self.subTest(case=case):
                root = self.make_host(options["functions"])
                if "fault" in options:
                    simhost.add_fault(root, *options["fault"])
                path = os.path.join(root, "work", "nicdiscovery.xml")
                with open(path, "w") as f:
                    f.write(OLD_REPORT)
                result = self.zomek(root, ["-d"])
                self.assertEqual(result.returncode, 2)
                self.assertEqual(self.report(root), OLD_REPORT)

    def test_unwritable_report_keeps_old_one(self):
        """As root permissions stop nothing: a file as parent, a read-only or full mount."""
        root = self.make_host()
        out = os.path.join(root, "work", "out")
        os.mkdir(out)
        with open(os.path.join(out, "report.xml"), "w") as f:
            f.write(OLD_REPORT)
        cases = [
            ("parent is a file", "out/report.xml/r.xml", (), "Not a directory"),
            ("read-only", "out/report.xml", (("ro", out),), "Read-only file system"),
            ("full", "out/report.xml", (("full", out),), "No space left on device"),
        ]
        for case, report, binds, error in cases:
            with self.subTest(case=case):
                script = f'"$0" -d {report}; echo "rc=$?"; cat out/report.xml'
                result = simhost.run(root, ["sh", "-c", script, ZOMEK], extra_binds=binds)
                self.assertEqual(result.stdout, BANNER + "rc=2\n" + OLD_REPORT)
                message = f"xml_discovery_report: Failed to save {report}: {error}\n"
                self.assertEqual(result.stderr, message)
                self.assertIn("[ERROR]     [", self.log(root))
                self.assertIn("] " + message, self.log(root))
                self.assertEqual(os.listdir(out), ["report.xml"])


if __name__ == "__main__":
    unittest.main()
