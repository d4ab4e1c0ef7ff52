"""Drives zomek's bash completion function the way bash does, through COMP_WORDS/COMP_CWORD."""
import os
import subprocess
import tempfile
import unittest

COMPLETION = os.environ.get("ZOMEK_COMPLETION", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "zomek.bash-completion"))

LEGACY = {"-s", "-F", "-y", "-p", "-c", "-d", "-u", "-h"}
LONG = {"--batch", "--check", "--current", "--apply", "--history", "--force", "--device", "--json",
        "--log", "--syslog", "--metrics", "--help", "--version"}
MODES = {"--batch", "--check", "--current", "--apply"}
FILES = {"report.xml", "run log.txt", "bundle"}

# (words after "zomek", the last one being completed) -> what the completion offers
CASES = [
    ([""], LEGACY | LONG),
    (["-"], LEGACY | LONG),
    (["--c"], {"--check", "--current"}),
    (["--h"], {"--help", "--history"}),
    (["--v"], {"--version"}),
    # File names after the options that take one.
    (["-u", ""], FILES),
    (["-u", "re"], {"report.xml"}),
    (["-su", "r"], {"report.xml", "run log.txt"}),
    (["/u", "b"], {"bundle"}),
    (["-d", "r"], {"report.xml", "run log.txt"}),
    (["--apply", "rep"], {"report.xml"}),
    (["--log", "ru"], {"run log.txt"}),
    (["--metrics", "ru"], {"run log.txt"}),
    (["--json", "--log", ""], FILES),
    (["--log", "=", ""], FILES),
    (["--apply", "=", "rep"], {"report.xml"}),
    (["--apply", "="], FILES),
    # Nothing after an option that takes no value.
    (["-c", ""], set()),
    (["-s", ""], set()),
    (["-h", ""], set()),
    (["--batch", ""], set()),
    (["--json", ""], set()),
    (["--syslog", "r"], set()),
    (["--version", ""], set()),
    # The legacy grammar: a second option word, and never a third word.
    (["-s", "-"], LEGACY),
    (["-s", "--"], set()),
    (["-u", "report.xml", ""], set()),
    (["-u", "report.xml", "-"], set()),
    (["-d", "out.xml", "-"], set()),
    # The long grammar: one mode, no option twice, --help and --version alone.
    (["--batch", "--"],
     {"--force", "--device", "--json", "--log", "--syslog", "--metrics", "--version"}),
    (["--json", "--"], MODES | {"--history", "--force", "--device", "--log", "--syslog", "--metrics"}),
    # --history lists, with --json at most.
    (["--history", "--"], {"--json"}),
    (["--json", "--history", "--"], set()),
    (["--check", "--h"], set()),
    (["--metrics", "m.prom", "--h"], set()),
    # --device again and again; --version V pins --batch and --check only.
    (["--check", "--device", "0000:05:00.0", "--d"], {"--device"}),
    (["--batch", "--device", ""], set()),
    (["--batch", "--version", ""], set()),
    (["--batch", "--version", "10.9.2", "--v"], set()),
    (["--current", "--v"], set()),
    (["--apply", "a.xml", "--v"], set()),
    (["--apply", "report.xml", "--j"], {"--json"}),
    (["--log", "run log.txt", "--batch", "--f"], {"--force"}),
    (["--log=run.log", "--l"], set()),
    (["--log=run.log", "--check", "-"],
     {"--force", "--device", "--json", "--syslog", "--metrics", "--version"}),
    (["--help", "--"], set()),
    (["--version", "-"], set()),
]

DRIVER = """
source "$1"; shift
COMP_CWORD=$1; shift
COMP_WORDS=("$@")
_zomek
printf '%s\\0' "${COMPREPLY[@]}"
"""


def complete(words, cwd):
    argv = ["zomek"] + words
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER, "driver", COMPLETION,
                           str(len(argv) - 1)] + argv,
                          cwd=cwd, capture_output=True, text=True, timeout=30, check=True)
    return set(done.stdout.split("\0")) - {""}, done.stderr


class CompletionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        for name in ("report.xml", "run log.txt"):
            open(os.path.join(self.dir.name, name), "w").close()
        os.mkdir(os.path.join(self.dir.name, "bundle"))

    def test_cases(self):
        for words, offered in CASES:
            with self.subTest(words=words):
                got, stderr = complete(words, self.dir.name)
                self.assertEqual(got, offered)
                self.assertEqual(stderr, "")

    def test_registered_for_zomek(self):
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                               'source "$1" && complete -p zomek', "driver", COMPLETION],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.stdout.strip(), "complete -F _zomek zomek")


if __name__ == "__main__":
    unittest.main()
