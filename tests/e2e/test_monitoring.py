"""End-to-end: what zomek leaves for monitoring between runs. The flash history across a run
killed between its writes, legacy and long-option runs alike, and `--history` as a table and as
a document; the metrics file, scraped through Debian's real prometheus-node-exporter."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.request

from e2e import HostTest
import simhost  # noqa: E402  (found through e2e's path)
from test_faults import FIRST, SECOND, NEWEST, host_killed_between_the_writes, work

NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"


def history_path(root, name="history"):
    return os.path.join(root, "varlib", "zomek", name)


class History(HostTest):
    def history(self, root, *args):
        result = self.zomek(root, ["--history", *args])
        return result

    def document(self, root):
        result = self.history(root, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_a_run_killed_between_the_writes_reads_as_interrupted(self):
        root = host_killed_between_the_writes(self)
        entries = self.document(root)["entries"]
        self.assertEqual([(e["bus_id"], e["result"]) for e in entries], [(FIRST, "interrupted")])
        entry = entries[0]
        self.assertEqual((entry["from"], entry["to"], entry["mode"]),
                         ("10.9.0.0.208", NEWEST, "update"))
        self.assertRegex(entry["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertRegex(entry["run_id"], r"^[0-9a-f-]{36}$")
        self.assertRegex(entry["catalogue_sha256"], r"^[0-9a-f]{64}$")
        self.assertIsNone(entry["seconds"])

        # The next run flashes both; its lines carry a run ID of their own.
        update = self.zomek(root, ["--batch", "--json"])
        self.assertEqual(update.returncode, 0, update.stderr)
        entries = self.document(root)["entries"]
        self.assertEqual([(e["bus_id"], e["result"], e["mode"]) for e in entries],
                         [(FIRST, "interrupted", "update"), (FIRST, "flashed", "batch"),
                          (SECOND, "flashed", "batch")])
        self.assertNotEqual(entries[0]["run_id"], entries[1]["run_id"])
        self.assertEqual(entries[1]["run_id"], entries[2]["run_id"])
        with open(history_path(root)) as f:
            self.assertEqual(len(f.readlines()), 5)  # two lines per flash, one never ended
        self.assertEqual(os.stat(history_path(root)).st_mode & 0o777, 0o600)

        table = self.history(root)
        self.assertEqual(table.returncode, 0, table.stderr)
        rows = [line for line in table.stdout.splitlines() if re.match(r"\d{4}-", line)]
        self.assertEqual(len(rows), 3)
        self.assertRegex(rows[0], rf"  {re.escape(FIRST)}  10\.9\.0\.0\.208 -> {NEWEST} +"
                                  r"interrupted$")
        self.assertRegex(rows[2], rf"  {re.escape(SECOND)}  10\.8\.0\.0\.204 -> {NEWEST} +"
                                  r"flashed$")

    def test_failed_flash_says_its_step_and_reason(self):
        root = self.make_host()
        simhost.set_faults(root, [("-o", "exit", 3, SECOND)])
        result = self.zomek(root, ["-s"])
        self.assertEqual(result.returncode, 2, result.stderr)
        entries = self.document(root)["entries"]
        self.assertEqual([(e["bus_id"], e["result"], e["step"]) for e in entries],
                         [(FIRST, "flashed", None), (SECOND, "failed", "-o")])
        self.assertEqual(entries[1]["reason"], "EPROM tool -o run failed (exit status 3)")
        self.assertIn("failed at -o: EPROM tool -o run failed (exit status 3)",
                      self.history(root).stdout)

    def test_damaged_lines_are_warnings_and_no_history_is_no_error(self):
        root = self.make_host()
        empty = self.history(root)
        self.assertEqual((empty.returncode, empty.stderr.count("WARNING")), (0, 0))
        self.assertIn("No flash in the history.\n", empty.stdout)
        self.assertEqual(self.document(root)["entries"], [])

        self.assertEqual(self.zomek(root, ["-s"]).returncode, 0)
        with open(history_path(root), "a") as f:
            f.write("{not json\n")
        result = self.history(root, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("zomek: WARNING: /var/lib/zomek/history: line 5 is damaged; skipped",
                      result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual(len(document["entries"]), 2)
        self.assertEqual(document["warnings"], ["/var/lib/zomek/history: line 5 is damaged; skipped"])

    def test_a_history_others_may_write_is_not_read(self):
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-s"]).returncode, 0)
        os.chmod(history_path(root), 0o666)
        result = self.history(root, "--json")
        self.assertEqual(result.returncode, 1)
        document = json.loads(result.stdout)
        self.assertIn("writable by group or others", document["error"])
        self.assertEqual((document["entries"], document["status"]), ([], 1))

    def test_lists_without_a_bundle_and_writes_nothing(self):
        root = self.make_host()
        self.assertEqual(self.zomek(root, ["-s"]).returncode, 0)
        shutil.rmtree(work(root, "nic_fw"))
        before = sorted(os.listdir(work(root)))
        result = self.history(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(FIRST, result.stdout)
        self.assertEqual(sorted(os.listdir(work(root))), before)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(url, deadline):
    while True:
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                return response.read().decode()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def samples(text):
    """{series as written: value} of zomek's samples."""
    found = {}
    for line in text.splitlines():
        if line.startswith("zomek_"):
            series, value = line.rsplit(" ", 1)
            found[series] = float(value)
    return found


class Metrics(HostTest):
    def metrics_dir(self, root):
        path = os.path.join(root, "textfile")
        os.makedirs(path, exist_ok=True)
        return path

    def test_check_metrics_written_atomically(self):
        root = self.make_host()
        target = os.path.join(self.metrics_dir(root), "zomek.prom")
        result = self.zomek(root, ["--check", "--json", "--metrics", target])
        self.assertEqual(result.returncode, 100, result.stderr)
        self.assertEqual(os.listdir(self.metrics_dir(root)), ["zomek.prom"])
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)
        found = samples(self.read(target))
        self.assertEqual(found[f'zomek_adapter_update_pending{{bus_id="{FIRST}"}}'], 1)
        self.assertEqual(found["zomek_last_run_status"], 100)

    def test_a_metrics_file_that_cannot_be_written_keeps_the_status(self):
        root = self.make_host()
        result = self.zomek(root, ["--current", "--metrics", os.path.join(root, "gone", "z.prom")])
        self.assertEqual(result.returncode, 0)
        self.assertIn("zomek: cannot write the metrics to", result.stderr)

    @unittest.skipUnless(os.access(NODE_EXPORTER, os.X_OK),
                         "prometheus-node-exporter is not installed (tools/install-deps)")
    def test_node_exporter_scrape(self):
        root = self.make_host()
        directory = self.metrics_dir(root)
        target = os.path.join(directory, "zomek.prom")
        simhost.set_faults(root, [("-o", "exit", 3, SECOND)])
        result = self.zomek(root, ["--batch", "--json", "--metrics", target])
        self.assertEqual(result.returncode, 2, result.stderr)
        catalogue_sha = json.loads(result.stdout)["bundle"]["catalogue_sha256"]

        port = free_port()
        exporter = subprocess.Popen(
            [NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={directory}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, exporter)
        text = scrape(f"http://127.0.0.1:{port}/metrics", time.monotonic() + 30)

        self.assertIn("\nnode_textfile_scrape_error 0\n", text)
        found = samples(text)
        self.assertEqual(found[f'zomek_adapter_info{{action="upgrade",bus_id="{FIRST}",'
                               f'card_type="2628",installed="10.9.0.0.208",target="{NEWEST}"}}'], 1)
        self.assertEqual(found[f'zomek_adapter_update_pending{{bus_id="{FIRST}"}}'], 0)
        self.assertEqual(found[f'zomek_adapter_update_pending{{bus_id="{SECOND}"}}'], 1)
        self.assertEqual(found[f'zomek_adapter_incomplete_flash{{bus_id="{FIRST}"}}'], 0)
        self.assertEqual(found[f'zomek_adapter_incomplete_flash{{bus_id="{SECOND}"}}'], 1)
        self.assertEqual(found["zomek_reboot_pending"], 1)
        self.assertEqual(found["zomek_last_run_status"], 2)
        self.assertAlmostEqual(found["zomek_last_run_timestamp_seconds"], time.time(), delta=120)
        self.assertGreaterEqual(found["zomek_last_run_duration_seconds"], 0)
        self.assertEqual(found[f'zomek_bundle_info{{catalogue_sha256="{catalogue_sha}"}}'], 1)

    def stop(self, exporter):
        os.kill(exporter.pid, signal.SIGTERM)
        try:
            exporter.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(exporter.pid, signal.SIGKILL)
            exporter.wait()
        exporter.stderr.close()


if __name__ == "__main__":
    unittest.main()
