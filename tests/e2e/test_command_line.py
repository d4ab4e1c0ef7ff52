"""End-to-end: command lines that zomek refuses or ends before any mode runs."""
import unittest

from e2e import BANNER, USAGE, HostTest, run_plain

LONG_PATH = "x" * 4096


class CommandLine(unittest.TestCase):
    def check(self, args, stdout, status=1, stderr=None):
        result = run_plain(args)
        self.assertEqual(result.returncode, status, args)
        self.assertEqual(result.stdout, stdout, args)
        if stderr is not None:
            self.assertEqual(result.stderr, stderr, args)
        return result

    def test_refused_before_the_banner(self):
        for args in (["word"], ["-"], ["-h"], ["-i"], ["/F", "/s"], ["-s", "-u", "in.xml"],
                     ["a", "b", "c", "d"],
                     # a report path cannot be 4096 characters or longer, in any form
                     ["-d", LONG_PATH], ["-d" + LONG_PATH], ["-u", LONG_PATH],
                     ["-u" + LONG_PATH], ["/d", LONG_PATH], ["/u", LONG_PATH],
                     ["-su", LONG_PATH], ["-su" + LONG_PATH]):
            with self.subTest(args=args):
                self.check(args, USAGE)

    def test_refused_after_the_banner(self):
        for args in (["-c", "-s"], ["-d", "-s"], ["-F", "-y"], ["-p", "-y"], ["-Fu", "in.xml"],
                     ["-cd"], ["-dy"], ["-du", "x"], ["-cp"]):
            with self.subTest(args=args):
                # -s, -d and -u silence the usage text that follows the banner.
                letters = "".join(a for a in args if a.startswith("-"))
                silenced = any(c in letters for c in "sdu")
                self.check(args, BANNER + ("" if silenced else USAGE))

    def test_silent_refusal_prints_only_the_banner(self):
        self.check(["-s", "-y"], BANNER, stderr="")

    def test_unknown_option(self):
        result = self.check(["-x"], "Unknown command line option: ?\n" + USAGE)
        self.assertIn("invalid option -- 'x'", result.stderr)

    def test_apply_without_report(self):
        result = self.check(["/u"], "Unknown command line option: ?\n" + USAGE)
        self.assertIn("requires an argument -- 'u'", result.stderr)

    def test_boot_setting_form_does_nothing(self):
        for value in ("rom", "iscsi", "disabled"):
            with self.subTest(value=value):
                self.check(["eth2", "-bootenable", value], "", status=0, stderr="")


class LongArguments(HostTest):
    def test_long_option_words_that_are_not_report_paths_pass(self):
        long_silent = "-" + "s" * 4999
        for args in ([long_silent], ["-s", long_silent]):
            with self.subTest(args=len(args)):
                expected_root, root = self.make_host(), self.make_host()
                expected = self.zomek(expected_root, ["-s"])
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, expected.returncode)
                self.assertEqual(result.stdout, expected.stdout)
                self.assertEqual(result.stderr, expected.stderr)
                self.assertGreater(result.stdout.count("Command Executed"), 0)


if __name__ == "__main__":
    unittest.main()
