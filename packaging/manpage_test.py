"""zomek(8): lint-clean for mandoc, its options are the ones that exist, and its generated sections
(files, environment, exit statuses, JSON words) are the code's one definition of each.

Arguments: the built page, the bash completion, the zomek binary and zomek_doc_sections.
"""
import json
import re
import shutil
import subprocess
import sys
import unittest

PAGE, COMPLETION, ZOMEK, SECTIONS = sys.argv[1:5]

ORDER = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
         "EXAMPLES", "SEE ALSO"]


def read(path):
    with open(path) as f:
        return f.read()


def facts():
    done = subprocess.run([SECTIONS, "facts"], capture_output=True, text=True, check=True,
                          timeout=30)
    return json.loads(done.stdout)


def section(source, name):
    match = re.search(r"^\.Sh " + name + r"\n(.*?)(?=^\.Sh |\Z)", source, re.M | re.S)
    return match.group(1) if match else ""


def rendered():
    """The page as a reader sees it, wide enough that no path or row is broken."""
    done = subprocess.run(["mandoc", "-Tascii", "-O", "width=400", PAGE], capture_output=True,
                          text=True, check=True, timeout=30)
    return re.sub(r".\x08", "", done.stdout)


def rendered_section(text, name):
    match = re.search(r"^" + name + r"\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def flat(text):
    return " ".join(text.replace("`", "").split())


def sentence(text):
    """A table's text as the page shows it: capitalised, with a full stop."""
    return flat(text[0].upper() + text[1:] + ".")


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
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.source = read(PAGE)
        cls.facts = facts()
        cls.text = rendered()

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
        self.assertEqual(found, ORDER)

    def test_files_are_the_documented_paths(self):
        text = rendered_section(self.text, "FILES")
        shown = re.findall(r"^     (\S.*)$", text, re.M)
        self.assertEqual(shown, [entry["path"] for entry in self.facts["paths"]])
        for entry in self.facts["paths"]:
            self.assertIn(sentence(entry["role"]), flat(text))

    def test_environment_is_the_documented_variables(self):
        text = rendered_section(self.text, "ENVIRONMENT")
        named = re.findall(r"^\.It Ev (\S+)$", section(self.source, "ENVIRONMENT"), re.M)
        self.assertEqual(named, [v["name"] for v in self.facts["variables"]])
        for variable in self.facts["variables"]:
            self.assertIn(sentence(variable["meaning"]), flat(text))

    def test_no_stale_path(self):
        for stale in ["/run/lock", "/var/lock", "reads no variable"]:
            self.assertNotIn(stale, self.source)

    def test_every_exit_status_row(self):
        text = flat(rendered_section(self.text, "EXIT STATUS"))
        tables = [t["rows"] for t in self.facts["legacy_statuses"]] + [self.facts["long_statuses"]]
        for rows in tables:
            for status, meaning in rows:
                with self.subTest(status=status, meaning=meaning):
                    self.assertIn(f"{status} {sentence(meaning)}", text)
        statuses = re.findall(r"^\.It (\d+)$", section(self.source, "EXIT STATUS"), re.M)
        self.assertEqual(len(statuses), sum(len(rows) for rows in tables))

    def test_every_json_word(self):
        text = flat(self.text)
        for group, words in self.facts["json"].items():
            for word, meaning in words:
                with self.subTest(group=group, word=word):
                    self.assertIn(f'"{word}" {sentence(meaning)}', text)

    def test_every_metric(self):
        text = flat(self.text)
        for name, labels, meaning in self.facts["metrics"]:
            with self.subTest(metric=name):
                self.assertIn(f'"{name}"', text)
                self.assertIn(sentence(meaning), text)

    def test_slash_forms_render_as_typed(self):
        self.assertIn("The slash forms /d, /u, /s and /F are accepted", flat(self.text))
        self.assertNotIn("-/", self.text)

    def test_options_match_the_completion(self):
        self.assertEqual(documented_options(self.source), completed_options())

    def test_long_options_match_help(self):
        done = subprocess.run([ZOMEK, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0)
        helped = set(re.findall(r"--[a-z]+", done.stdout))
        documented = {o for o in documented_options(self.source) if o.startswith("--")}
        self.assertEqual(helped, documented)


if __name__ == "__main__":
    if not shutil.which("mandoc"):
        sys.exit("mandoc is not installed (tools/install-deps installs it)")
    unittest.main(argv=sys.argv[:1])
