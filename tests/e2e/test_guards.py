"""End-to-end: the table of README.md's "Guards" section, read from README.md and run cell by
cell, each on a fresh simulated host. A row is a guard (its set-up is keyed by the row's name
in GUARDS), a column a mode (its command line keyed by the column's name in MODES), a cell the
exit status and the words of WORDS."""
import collections
import json
import os
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from e2e import HostTest, SOURCE_DIR, make_key_pair, sign_bundle
import simhost  # noqa: E402  (found through e2e's path)
from test_long_options import hold_lock
from test_trust import ThrowawayUser

FIRST, SECOND = "0000:05:00.0", "0000:81:00.0"
SHORT_BUS_IDS = {"05": FIRST, "81": SECOND}
NEWEST = "10.10.0.0.300"
REPORT = "answered.xml"
VICTIM_TEXT = "root's own file\n"


def work(root, *names):
    return os.path.join(root, "work", *names)


# The table


Table = collections.namedtuple("Table", "modes rows")  # rows: [(guard, [cell per mode])]


def split_row(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def plain(name):
    return name.replace("`", "").strip()


def read_table(readme_text):
    """The first table after the "## Guards" heading, names without their backquotes."""
    section = readme_text.split("\n## Guards\n", 1)[1].split("\n## ", 1)[0]
    lines = [line for line in section.splitlines() if line.startswith("|")]
    header, rule, body = lines[0], lines[1], lines[2:]
    if not set(rule) <= set("|-: "):
        raise ValueError(f"not a table's rule line: {rule}")
    modes = [plain(name) for name in split_row(header)[1:]]
    rows = []
    for line in body:
        cells = split_row(line)
        if len(cells) != len(modes) + 1:
            raise ValueError(f"a row of {len(cells)} cells under {len(modes)} modes: {line}")
        rows.append((plain(cells[0]), cells[1:]))
    return Table(modes, rows)


def readme_table():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        return read_table(f.read())


Cell = collections.namedtuple("Cell", "status words")  # words: {word: [argument, ...]}


def parse_cell(text):
    """"0 flashed 05 warns" -> Cell(0, {"flashed": ["05"], "warns": []})."""
    tokens = text.split()
    if not tokens:
        raise ValueError("an empty cell")
    words = {}
    last = None
    for token in tokens[1:]:
        if token in SHORT_BUS_IDS and last is not None:
            words[last].append(token)
        else:
            if token not in WORDS:
                raise ValueError(f"unknown word {token!r} in cell {text!r}")
            last = token
            words[token] = []
    return Cell(int(tokens[0]), words)


# The modes (columns): the command line, whether it speaks the long grammar, its input


Mode = collections.namedtuple("Mode", "args long input", defaults=[None])
ENTER_FOR_EVERY_QUESTION = "\n" * 16

MODES = {
    "-c": Mode(["-c"], False),
    "-s": Mode(["-s"], False),
    "-s -F": Mode(["-s", "-F"], False),
    "-d": Mode(["-d"], False),
    "-u FILE": Mode(["-u", REPORT], False),
    "interactive": Mode([], False, ENTER_FOR_EVERY_QUESTION),
    "--batch": Mode(["--batch", "--json"], True),
    "--batch --force": Mode(["--batch", "--force", "--json"], True),
    "--check": Mode(["--check", "--json"], True),
    "--current": Mode(["--current", "--json"], True),
    "--apply FILE": Mode(["--apply", REPORT, "--json"], True),
    "--history": Mode(["--history", "--json"], True),
}


# The guards (rows)


class Guard:
    """What one row sets up. functions: the host's adapters; state(test, root): what the host
    holds before the guard (also on the host that makes the answered report); trip(test, root):
    the guard itself; reason(test, root): a pattern that a refused run shows on standard error
    and a run that went past the guard never shows; warning: the text of "warns"; env: extra
    environment; before_log: a refusal comes before the event log and the lock directory are
    made; kept(test, root): what every run must leave as it was."""

    def __init__(self, functions=None, state=None, trip=None, reason=None, warning=None, env=None,
                 before_log=False, kept=None):
        self.functions = functions
        self.state = state or (lambda test, root: None)
        self.trip = trip or (lambda test, root: None)
        self.reason = reason or (lambda test, root: None)
        self.warning = warning
        self.env = env or {}
        self.before_log = before_log
        self.kept = kept or (lambda test, root: None)


def untrusted(relative, mode):
    def trip(test, root):
        os.chmod(work(root, *relative), mode)

    shown = "./" + "/".join(relative) if relative else "."

    def reason(test, root):
        return (r"refusing to run from an untrusted bundle: " + re.escape(shown)
                + rf" \(owner uid 0, mode {mode:04o}\)")

    return trip, reason


def trust_guard(relative, mode):
    trip, reason = untrusted(relative, mode)
    return Guard(trip=trip, reason=reason, before_log=True)


def override(relative, mode):
    trip, _ = untrusted(relative, mode)
    return Guard(trip=trip, env={"ZOMEK_TRUST_BUNDLE": "1"},
                 warning="ZOMEK_TRUST_BUNDLE=1: running from an untrusted bundle")


def lock_directory(root):
    return os.path.join(root, "run", "zomek")


def lock_directory_writable_by_others(test, root):
    os.mkdir(lock_directory(root))
    os.chmod(lock_directory(root), 0o777)


def lock_directory_of_another_user(test, root):
    os.mkdir(lock_directory(root), 0o755)
    os.chown(lock_directory(root), test.user.uid, test.user.uid)


def lock_held(test, root):
    holder = hold_lock(root)
    test.addCleanup(holder.close)


def victim(root):
    return os.path.join(root, "victim")


def event_log_link(test, root):
    with open(victim(root), "w") as f:
        f.write(VICTIM_TEXT)
    os.symlink(victim(root), work(root, "viviz_AZA.log"))
    os.lchown(work(root, "viviz_AZA.log"), test.user.uid, test.user.uid)


def event_log_link_kept(test, root):
    test.assertEqual(test.read(victim(root)), VICTIM_TEXT)
    test.assertTrue(os.path.islink(work(root, "viviz_AZA.log")))


def open_journal_record(test, root):
    """The record a flash of 0000:05:00.0 left when it stopped between its writes."""
    directory = os.path.join(root, "varlib", "zomek", "journal")
    os.makedirs(directory, mode=0o700, exist_ok=True)
    for path in (os.path.dirname(directory), directory):
        os.chmod(path, 0o700)
    fields = [("state", "open"), ("bus", FIRST), ("card_type", "2628"),
              ("old_version", "10.9.0.0.208"), ("target_version", NEWEST),
              ("main_image", simhost.loader_name(NEWEST)),
              ("second_image", simhost.platform_name("2628", NEWEST))]
    with open(os.path.join(directory, FIRST), "w") as f:
        f.write("".join(f"{key} {value}\n" for key, value in fields))
    os.chmod(os.path.join(directory, FIRST), 0o600)


_KEYS = {}


def key_pair(name):
    """A key pair made once per process, as README's "Signed bundles" shows."""
    if name not in _KEYS:
        directory = tempfile.mkdtemp(prefix="zomek_guard_keys_")
        _KEYS[name] = make_key_pair(directory, name)
    return _KEYS[name]


def site_key_installed(test, root):
    with open(key_pair("site")[1]) as f:
        simhost.install_keys(root, {"site.pub": f.read()})


def signed_by_unknown_key(test, root):
    site_key_installed(test, root)
    sign_bundle(root, key_pair("stranger")[0])


def signature_guard(trip, failure):
    return Guard(trip=trip, before_log=True,
                 reason=lambda test, root: "refusing to flash from this bundle: " + re.escape(failure),
                 warning="zomek: warning: bundle signature: " + failure)


def newest_everywhere():
    return [simhost.ravev_adapter(FIRST, card_type="2628", version=NEWEST),
            simhost.ravev_adapter(SECOND, card_type="2631", version=NEWEST),
            *simhost.default_functions()[2:]]


GUARDS = {
    "none": Guard(),
    "EPROM tool writable by group": trust_guard(("nic_fw", "hfi1_eprom"), 0o775),
    "nic_fw/ writable by others": trust_guard(("nic_fw",), 0o777),
    "working directory writable by others": trust_guard((), 0o777),
    "catalogue writable by group": trust_guard(("nic_fw", "NICFWData.xml"), 0o664),
    "ZOMEK_TRUST_BUNDLE=1, nic_fw/ writable by others": override(("nic_fw",), 0o777),
    "/run/zomek writable by others": Guard(
        trip=lock_directory_writable_by_others,
        reason=lambda test, root: r"/run/zomek \(owner uid 0, mode 0777\)"),
    "/run/zomek of another user": Guard(
        trip=lock_directory_of_another_user,
        reason=lambda test, root: rf"/run/zomek \(owner uid {test.user.uid}, mode 0755\)"),
    "flashing lock held by another run": Guard(
        trip=lock_held, reason=lambda test, root: re.escape("/run/zomek/zomek.lock")),
    "event log a link of another user": Guard(
        trip=event_log_link, kept=event_log_link_kept,
        reason=lambda test, root: rf"viviz_AZA\.log is a symbolic link of uid {test.user.uid}"),
    "incomplete flash of 0000:05:00.0, both adapters at the newest": Guard(
        functions=newest_everywhere(), state=open_journal_record,
        warning=f"zomek: WARNING: {FIRST}: its last flash did not complete"),
    "bundle unsigned on a node with keys": signature_guard(
        site_key_installed, "the bundle is not signed: ./nic_fw/SHA256SUMS.sig does not exist"),
    "signature by an unknown key": signature_guard(
        signed_by_unknown_key, "./nic_fw/SHA256SUMS.sig: no installed key verifies it"),
    "no nic_fw/": Guard(
        trip=lambda test, root: shutil.rmtree(work(root, "nic_fw")),
        reason=lambda test, root: "no firmware bundle in " + re.escape(work(root)),
        before_log=True),
}


# The words of a cell


def newest_pair(bus_id):
    card_type = {FIRST: "2628", SECOND: "2631"}[bus_id]
    return [(bus_id, "-o", simhost.loader_name(NEWEST)),
            (bus_id, "-b", simhost.platform_name(card_type, NEWEST))]


def check_flashed(test, run, buses):
    flashed = [SHORT_BUS_IDS[bus] for bus in buses] or [FIRST, SECOND]
    test.assertEqual(run.written(), [w for bus in flashed for w in newest_pair(bus)])


def check_refused(test, run, _):
    test.assertEqual(simhost.runs(run.root), [])
    pattern = run.guard.reason(test, run.root)
    test.assertIsNotNone(pattern, "this guard has no refusal")
    test.assertRegex(run.result.stderr, pattern)
    if run.mode.long:
        test.assertIsNotNone(run.document["error"])
    if run.guard.before_log:
        test.assertFalse(os.path.lexists(work(run.root, "viviz_AZA.log")))
        test.assertFalse(os.path.lexists(lock_directory(run.root)))
    if run.mode.args[:1] == ["-d"]:
        test.assertFalse(os.path.lexists(work(run.root, "nicdiscovery.xml")))


def check_report(test, run, _):
    test.assertEqual(sorted(run.report_actions()), [FIRST, SECOND])


def check_rewrite(test, run, buses):
    actions = run.report_actions()
    for bus in buses:
        test.assertEqual(actions[SHORT_BUS_IDS[bus]], "rewrite")


def check_warns(test, run, _):
    test.assertIsNotNone(run.guard.warning, "this guard has no warning")
    test.assertIn(run.guard.warning, run.result.stderr)


def check_incomplete(test, run, _):
    test.assertIn("(incomplete flash)", run.result.stdout)


WORDS = {
    "refused": check_refused,
    "flashed": check_flashed,
    "report": check_report,
    "rewrite": check_rewrite,
    "warns": check_warns,
    "incomplete": check_incomplete,
}


# Running the cells


class CellRun:
    """One run of one mode on a host with one guard tripped, and what it left."""

    def __init__(self, root, guard, mode, result):
        self.root, self.guard, self.mode, self.result = root, guard, mode, result
        self.document = None

    def written(self):
        return [(w.bus_id, w.step, w.name) for w in simhost.writes(self.root)]

    def report_actions(self):
        tree = ElementTree.parse(work(self.root, "nicdiscovery.xml"))
        return {device.find("device_id").get("value"): device.find("fw_item/action").get("value")
                for device in tree.iter("device")}


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd"),
                     "needs root and useradd for a throwaway user")
class GuardTable(HostTest):
    @classmethod
    def setUpClass(cls):
        cls.user = GuardUser().__enter__()
        cls.answered_reports = {}

    @classmethod
    def tearDownClass(cls):
        cls.user.__exit__()

    def host(self, guard):
        root = self.make_host(guard.functions)
        guard.state(self, root)
        return root

    def answered_report(self, name, guard):
        """The report -d writes on a host like the guard's, without the guard itself."""
        if name not in self.answered_reports:
            root = self.host(guard)
            result = self.zomek(root, ["-d", REPORT])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.answered_reports[name] = self.read(work(root, REPORT))
        return self.answered_reports[name]

    def run_cell(self, name, guard, mode):
        root = self.host(guard)
        if REPORT in mode.args:
            with open(work(root, REPORT), "w") as f:
                f.write(self.answered_report(name, guard))
        guard.trip(self, root)
        result = self.zomek(root, mode.args, input=mode.input,
                            env=dict(os.environ, **guard.env))
        run = CellRun(root, guard, mode, result)
        if mode.long:
            run.document = json.loads(result.stdout)  # the whole of standard output
            self.assertIsInstance(run.document, dict)
            self.assertEqual(run.document["status"], result.returncode)
        return run

    def check_cell(self, run, cell):
        self.assertEqual(run.result.returncode, cell.status, run.result.stderr)
        for word, arguments in cell.words.items():
            WORDS[word](self, run, arguments)
        if "flashed" not in cell.words:
            self.assertEqual(run.written(), [])
        if cell.status in (0, 100):  # a run that went past the guard
            reason = run.guard.reason(self, run.root)
            if reason:
                self.assertNotRegex(run.result.stderr, reason)
            if run.mode.long:
                self.assertIsNone(run.document["error"])
        run.guard.kept(self, run.root)

    def check_row(self, name, cells):
        self.assertIn(name, GUARDS, "a row of README.md's guard table without a set-up")
        for mode_name, text in zip(readme_table().modes, cells):
            with self.subTest(mode_name, cell=text):
                self.assertIn(mode_name, MODES, "a column without a command line")
                run = self.run_cell(name, GUARDS[name], MODES[mode_name])
                self.check_cell(run, parse_cell(text))


class GuardUser(ThrowawayUser):
    name = "zomek-guard-test"  # not test_trust's, which may run at the same time


class TableShape(unittest.TestCase):
    def test_every_row_and_column_has_a_set_up_and_every_cell_parses(self):
        table = readme_table()
        self.assertEqual([m for m in table.modes if m not in MODES], [])
        self.assertEqual([name for name, _ in table.rows if name not in GUARDS], [])
        for name, cells in table.rows:
            for text in cells:
                with self.subTest(name, cell=text):
                    parse_cell(text)

    def test_cells_parse_into_status_and_words(self):
        rows = [
            ("100", Cell(100, {})),
            ("0 flashed 05 warns", Cell(0, {"flashed": ["05"], "warns": []})),
            ("0 report rewrite 05 81", Cell(0, {"report": [], "rewrite": ["05", "81"]})),
        ]
        for text, cell in rows:
            with self.subTest(text):
                self.assertEqual(parse_cell(text), cell)
        for text in ("0 flashd", "refused", "0 05", ""):
            with self.subTest(text):
                self.assertRaises(ValueError, parse_cell, text)

    def test_table_is_read_from_its_section_only(self):
        text = ("## Safety\n\n| a | b |\n|---|---|\n| x | y |\n\n## Guards\n\nWords.\n\n"
                "| Guard | `-c` | `--check` |\n|---|---|---|\n| `nic_fw/` gone | 0 | 1 refused |\n"
                "\n## Next\n\n| c | d |\n|---|---|\n")
        self.assertEqual(read_table(text),
                         Table(["-c", "--check"], [("nic_fw/ gone", ["0", "1 refused"])]))
        short_row = text.replace("| 0 | 1 refused |", "| 0 |")
        self.assertRaises(ValueError, read_table, short_row)


def row_test(name, cells):
    def test(self):
        self.check_row(name, cells)
    return test


def add_row_tests():
    """One test per row of the table, named after the row, so that a new row is run at once."""
    for name, cells in readme_table().rows:
        method = "test_" + re.sub(r"[^0-9a-z]+", "_", name.lower()).strip("_")
        setattr(GuardTable, method, row_test(name, cells))


add_row_tests()


if __name__ == "__main__":
    unittest.main()
