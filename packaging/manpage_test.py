"""zomek(8): lint-clean for mandoc, and the options it documents are the ones that exist.

Arguments: the configured page, the bash completion, and optionally the zomek binary.
"""
import re
import shutil
import subprocess
import sys
import unittest

PAGE, COMPLETION = sys.argv[1], sys.argv[2]
ZOMEK = sys.argv[3] if len(sys.argv) > 3 else None

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
            "EXAMPLES", "SEE ALSO"]
FILES = ["./nic_fw/NICFWData.xml", "./nic_fw/hfi1_eprom", "viviz_AZA.log", "/run/lock/zomek.lock",
         "/tmp/dataXXXXXX", "/run/zomek/reboot-required"]


def read(path):
    with open(path) as f:
        return f.read()


def section(source, name):
    match = re.search(r"^\.Sh " + name + r"\n(.*?)(?=^\.Sh |\Z)", source, re.M | re.S)
    return match.group(1) if match else ""


def documented_options(source):
    """The options that OPTIONS has an entry for, "-s" and "--batch" alike."""
    return {"-" + m.replace("\\-", "-")
            for m in re.findall(r"^\.It Fl (\S+)", section(source, "OPTIONS"), re.M)}


def completed_options():
    text = read(COMPLETION)
    words = []
    for name in ("_zomek_long_options", "_zomek_legacy_options"):
        words += re.search(name + r'="([^"]*)"', text).group(1).split()
    return set(words)


class ManPageTest(unittest.TestCase):
    def setUp(self):
        self.source = read(PAGE)

    def test_mandoc_lint_finds_nothing(self):
        done = subprocess.run(["mandoc", "-Tlint", "-W", "all", PAGE],
                              capture_output=True, text=True, timeout=30)
        # The cross-references name other packages' pages (lspci(8), syslog(3)), which need not
        # be installed or indexed where this is built.
        found = [line for line in (done.stdout + done.stderr).splitlines()
                 if not re.fullmatch(r"mandoc: outdated mandoc\.db lacks \S+ entry, .*", line)]
        self.assertEqual((done.returncode, found), (0, []))

    def test_sections_in_order(self):
        found = re.findall(r"^\.Sh (.+)$", self.source, re.M)
        self.assertEqual(found, SECTIONS)

    def test_files_named(self):
        text = section(self.source, "FILES")
        for path in FILES:
            self.assertIn(path, text)

    def test_every_status_of_the_long_options(self):
        text = section(self.source, "EXIT STATUS")
        rows = re.findall(r"^\.It (\d+) Ta", text, re.M)
        for status in ["0", "1", "2", "3", "4", "5", "100"]:
            self.assertIn(status, rows)

    def test_options_match_the_completion(self):
        self.assertEqual(documented_options(self.source), completed_options())

    def test_long_options_match_help(self):
        if not ZOMEK:
            self.skipTest("no zomek binary given")
        done = subprocess.run([ZOMEK, "--help"], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            self.skipTest("this zomek has no --help")
        helped = set(re.findall(r"--[a-z]+", done.stdout))
        documented = {o for o in documented_options(self.source) if o.startswith("--")}
        self.assertEqual(helped, documented)


if __name__ == "__main__":
    if not shutil.which("mandoc"):
        print("mandoc is not installed: skipped")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
