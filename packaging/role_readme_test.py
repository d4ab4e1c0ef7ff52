"""ansible/README.md's table of variables lists exactly the role's variables, each with the
default that defaults/main.yml gives it, and the required ones as required."""
import os
import re
import unittest

import yaml

ANSIBLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ansible")
ROLE = os.path.join(ANSIBLE, "roles", "zomek_firmware")


def load(*path):
    with open(os.path.join(ROLE, *path)) as f:
        return yaml.safe_load(f)


def readme_variables():
    """name -> the default column, from the table under '## Variables'."""
    with open(os.path.join(ANSIBLE, "README.md")) as f:
        section = f.read().split("## Variables\n", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("|")][2:]
    found = {}
    for line in rows:
        names, default = [cell.strip() for cell in line.strip("|").split("|")][:2]
        for name in re.findall(r"`(\w+)`", names):
            found[name] = default
    return found


def readme_text(value):
    """A default as the table writes it."""
    if value == "":
        return "empty"
    if isinstance(value, bool):
        return f"`{str(value).lower()}`"
    return f"`{value}`"


class RoleReadme(unittest.TestCase):
    def test_the_table_lists_each_variable_with_its_default(self):
        options = load("meta", "argument_specs.yml")["argument_specs"]["main"]["options"]
        defaults = load("defaults", "main.yml")
        table = readme_variables()
        self.assertEqual(sorted(table), sorted(options))
        for name, spec in options.items():
            with self.subTest(name):
                if spec.get("required"):
                    self.assertNotIn(name, defaults)
                    self.assertEqual(table[name], "(required)")
                    continue
                self.assertIn(name, defaults)
                value = defaults[name]
                # A default computed from a template is described in words instead.
                if not (isinstance(value, str) and "{{" in value):
                    self.assertEqual(table[name], readme_text(value))


if __name__ == "__main__":
    unittest.main()
