"""README.md gives the code's facts: the paths zomek reads and writes, the environment variables,
the exit statuses of both command lines and the JSON document's words, as zomek_doc_sections
prints them from the code's tables.

Arguments: README.md and zomek_doc_sections.
"""
import json
import re
import subprocess
import sys
import unittest

README, SECTIONS = sys.argv[1:3]


def facts():
    done = subprocess.run([SECTIONS, "facts"], capture_output=True, text=True, check=True,
                          timeout=30)
    return json.loads(done.stdout)


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def tables(text):
    """Every table, keyed by its header cells, as its rows of cells."""
    found = {}
    lines = text.splitlines()
    for i in range(len(lines) - 1):
        if lines[i].startswith("|") and re.fullmatch(r"\|(-+\|)+", lines[i + 1].strip()):
            rows = []
            for line in lines[i + 2:]:
                if not line.startswith("|"):
                    break
                rows.append(cells(line))
            found[tuple(cells(lines[i]))] = rows
    return found


def section(text, heading):
    match = re.search(r"^## " + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def named_paths(text):
    """The files that a text names in `x` marks (directories, ending in "/", left out)."""
    return {t for t in re.findall(r"`([^`\s]+(?: ID>)?)`", text)
            if (re.match(r"(\./|/)", t) or re.fullmatch(r"[\w-]+\.(log|xml)", t))
            and not t.endswith("/")}


class ReadmeTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        with open(README) as f:
            cls.text = f.read()
        cls.facts = facts()
        cls.tables = tables(cls.text)

    def paths(self, use):
        return {entry["path"] for entry in self.facts["paths"] if entry["use"] == use}

    def test_files_sections_name_the_documented_paths(self):
        for heading, use in [("The firmware bundle", "bundle"), ("Files it writes", "written"),
                             ("Other files it reads", "read")]:
            with self.subTest(heading=heading):
                self.assertEqual(named_paths(section(self.text, heading)), self.paths(use))

    def test_no_other_system_path(self):
        """A path below /run, /var, /tmp or /sys is a documented one or a folder of one."""
        documented = [entry["path"] for entry in self.facts["paths"]]
        for path in named_paths(self.text):
            if re.match(r"/(run|var|tmp|sys)/", path):
                with self.subTest(path=path):
                    self.assertTrue(any(d == path or d.startswith(path + "/") for d in documented))

    def test_environment_table(self):
        rows = [[f"`{v['name']}`", v["meaning"]] for v in self.facts["variables"]]
        self.assertEqual(self.tables.get(("Variable", "Meaning")), rows)

    def test_exit_status_tables(self):
        expected = {("Status", "Meaning: the long options"): self.facts["long_statuses"]}
        for table in self.facts["legacy_statuses"]:
            expected[("Status", "Meaning: " + table["title"])] = table["rows"]
        shown = {header: rows for header, rows in self.tables.items() if header[0] == "Status"}
        self.assertEqual(set(shown), set(expected))
        for header, rows in expected.items():
            with self.subTest(table=header[1]):
                self.assertEqual(shown[header], [[str(status), meaning] for status, meaning in rows])

    def test_limits_table(self):
        self.assertEqual(self.tables.get(("Limit", "Catalogue", "Answered report")),
                         self.facts["limits"])

    def test_metrics_table(self):
        rows = [[f"`{name}`", ", ".join(f"`{label}`" for label in labels.split(",") if label),
                 meaning] for name, labels, meaning in self.facts["metrics"]]
        self.assertEqual(self.tables.get(("Metric", "Labels", "Meaning")), rows)

    def test_json_tables(self):
        headers = {"document": "Key", "bundle": "Key of `bundle`",
                   "adapter": "Key of each of `adapters`", "action": "`action`",
                   "result": "`result`", "history": "Key of the `--history` document",
                   "history_entry": "Key of each of `entries`",
                   "history_result": "`result` of an entry"}
        for group, words in self.facts["json"].items():
            with self.subTest(group=group):
                self.assertEqual(self.tables.get((headers[group], "Meaning")),
                                 [[f"`{word}`", meaning] for word, meaning in words])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
