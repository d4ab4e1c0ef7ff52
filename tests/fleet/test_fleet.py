"""The playbooks of ansible/ against test fleets: each node a network namespace with its own sshd
and simulated host. Every scenario checks the report and what each node's EPROMs were written."""
import fcntl
import json
import os
import re
import shutil
import signal
import tempfile
import threading
import unittest

import fleet
import simhost
from simhost import ethernet, other_fabric, ravev_adapter

NEWEST = "10.10.0.0.300"
BUS = "0000:05:00.0"


def up_to_date():
    return [ravev_adapter(BUS, card_type="2628", version=NEWEST)]


def needs_update():
    return [ravev_adapter(BUS, card_type="2628", version="10.9.0.0.208")]


def no_ravev_adapter():
    return [ethernet("0000:02:00.0"), other_fabric("0000:3b:00.0")]


class FleetTest(unittest.TestCase):
    maxDiff = None

    def bring_up(self, *nodes):
        self.fleet = fleet.Fleet(tempfile.mkdtemp(prefix="zomek_fleet_"), nodes)
        self.addCleanup(self.fleet.close)
        return self.fleet.nodes

    def play(self, name, expect_ok=True, **options):
        status, output = self.fleet.playbook(name, **options)
        self.output = output
        if expect_ok:
            self.assertEqual(status, 0, output)
        else:
            self.assertNotEqual(status, 0, output)
        return output

    def report(self):
        with open(os.path.join(self.fleet.report_dir, "fleet-report.md")) as f:
            return f.read()

    def documents(self):
        with open(os.path.join(self.fleet.report_dir, "fleet.json")) as f:
            return json.load(f)

    def node_document(self, node):
        with open(os.path.join(self.fleet.report_dir, "nodes", node.name + ".json")) as f:
            return json.load(f)

    def assertRow(self, host, *cells):
        """The Markdown table holds a row for HOST whose cells start with CELLS."""
        rows = [line for line in self.report().splitlines() if line.startswith(f"| {host} |")]
        wanted = "| " + " | ".join((host,) + cells)
        self.assertTrue(any(row.startswith(wanted) for row in rows), (wanted, rows))

    def assertFlashedNewest(self, node):
        self.assertEqual([(w.bus_id, w.step, w.version) for w in node.writes()],
                         [(BUS, "-o", NEWEST), (BUS, "-b", NEWEST)])

    def assertNoWriteRuns(self, *nodes):
        for node in nodes:
            self.assertEqual(node.write_runs(), [], node.name)

    @staticmethod
    def recap(output):
        """host -> its PLAY RECAP counters."""
        found = {}
        for host, counters in re.findall(r"^(\S+)\s+: (ok=.*)$", output, re.M):
            found[host] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", counters)}
        return found


class MixedFleet(FleetTest):
    def test_update_reaches_exactly_the_node_that_needs_it_and_a_second_run_changes_nothing(self):
        current, behind, other = self.bring_up(up_to_date(), needs_update(), no_ravev_adapter())
        self.play("fleet-update")
        self.assertFlashedNewest(behind)
        self.assertNoWriteRuns(current, other)
        self.assertRow("node1", BUS, "2628", NEWEST, "", "rewrite", "skipped")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed")
        self.assertRow("node3", "", "", "", "", "", "no Ravev adapter")
        self.assertIn("| upgrade | 1 |", self.report())
        self.assertIn("| rewrite | 1 |", self.report())
        documents = self.documents()
        self.assertEqual(sorted(documents), ["node1", "node2", "node3"])
        self.assertEqual([documents[n]["status"] for n in ("node1", "node2", "node3")], [0, 0, 5])
        self.assertEqual(documents["node2"]["host"], "node2")
        self.assertTrue(documents["node2"]["changed"])
        self.assertTrue(self.node_document(behind)["reboot_required"])
        self.assertTrue(os.path.exists(os.path.join(self.fleet.report_dir, "nodes", "node2.log")))
        self.assertTrue(os.path.exists(os.path.join(behind.private_run, "zomek", "reboot-required")))
        self.assertRegex(self.output, r"node2: status 0, flashed, changed, reboot required")
        self.assertTrue(os.path.exists(os.path.join(self.fleet.report_dir, "fleet-report.html")))

        output = self.play("fleet-update")
        self.assertFlashedNewest(behind)
        self.assertNoWriteRuns(current, other)
        self.assertEqual({host: counters["changed"] for host, counters in self.recap(output).items()
                          if host.startswith("node")}, {"node1": 0, "node2": 0, "node3": 0})
        self.assertRow("node2", BUS, "2628", NEWEST, "", "rewrite", "skipped")


class ReadOnlyRuns(FleetTest):
    def test_check_mode_and_the_survey_write_to_no_adapter(self):
        nodes = self.bring_up(needs_update(), up_to_date(), needs_update())
        for name, check in (("fleet-update", True), ("fleet-report", False)):
            with self.subTest(name, check=check):
                self.play(name, check=check)
                self.assertNoWriteRuns(*nodes)
                self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade",
                               "would_flash")
                self.assertIn("| upgrade | 2 |", self.report())
                for node in nodes:
                    self.assertEqual(os.listdir(node.var_lib_zomek),
                                     ["bundle-" + self.fleet.bundle_sha256])
                    self.assertFalse(os.path.exists(os.path.join(node.private_run, "zomek")))


    def test_the_force_policy_would_rewrite_an_up_to_date_adapter(self):
        nodes = self.bring_up(up_to_date(), no_ravev_adapter(), needs_update())
        self.play("fleet-report", zomek_policy="force")
        self.assertNoWriteRuns(*nodes)
        self.assertRow("node1", BUS, "2628", NEWEST, NEWEST, "rewrite", "would_flash")
        self.assertRow("node3", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "would_flash")

    def test_a_bundle_whose_sha256_differs_is_refused_on_the_node(self):
        nodes = self.bring_up(needs_update(), needs_update(), needs_update())
        wrong = "0" * 64
        self.play("fleet-update", expect_ok=False, zomek_bundle_sha256=wrong)
        self.assertIn(f"expected {wrong}", self.output)
        self.assertNoWriteRuns(*nodes)
        for node in nodes:
            self.assertEqual(os.listdir(node.var_lib_zomek), [])


class Failures(FleetTest):
    def test_a_failing_flash_stops_the_rollout_at_its_batch(self):
        failing, later, last = self.bring_up(needs_update(), needs_update(), needs_update())
        simhost.add_fault(failing.host, "-o", "exit", "1")
        self.play("fleet-update", expect_ok=False, zomek_serial=1, zomek_max_fail_percentage=0)
        self.assertEqual(failing.writes(), [])
        self.assertNoWriteRuns(later, last)
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "failed")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "would_flash")
        self.assertEqual(self.node_document(failing)["status"], 2)
        self.assertFalse(os.path.exists(
            os.path.join(self.fleet.report_dir, "nodes", "node2.json")))

    def test_a_held_lock_is_retried_then_fails_cleanly(self):
        held, free, _ = self.bring_up(needs_update(), needs_update(), up_to_date())
        with open(held.lock_file(), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.play("fleet-update", expect_ok=False, zomek_serial=3, zomek_lock_retries=2)
        self.assertEqual(self.output.count("FAILED - RETRYING: [node1]"), 2, self.output)
        self.assertNoWriteRuns(held)
        self.assertFlashedNewest(free)
        self.assertEqual(self.node_document(held)["status"], 4)
        self.assertRow("node1", "", "", "", "", "", "flashing lock held, 2 retries")


class LostNodes(FleetTest):
    def test_an_unreachable_node_fails_the_run_before_any_flash(self):
        nodes = self.bring_up(needs_update(), needs_update(), needs_update())
        self.play("fleet-update", expect_ok=False, unreachable=("node2",))
        self.assertNoWriteRuns(*nodes)
        self.assertRow("node2", "", "", "", "", "", "no answer")
        self.assertRegex(self.output, r"not surveyed: node2; nothing will be flashed")
        self.assertEqual(self.recap(self.output)["node2"]["unreachable"], 1)


    def test_a_node_lost_during_the_rollout_stops_it(self):
        """Ansible leaves unreachable nodes out of max_fail_percentage; the role does not."""
        first, lost, beside, later = self.bring_up(*[needs_update()] * 4)
        simhost.add_fault(first.host, "-o", "sleep", "2")
        proc = self.fleet.start_playbook("fleet-update", zomek_serial=[1, 2],
                                         zomek_ssh_retries=0)
        self.assertIsNotNone(simhost.wait_for_sleep(first.host, timeout=120), "no flash began")
        lost.stop_sshd()
        output, _ = proc.communicate(timeout=300)
        self.assertNotEqual(proc.returncode, 0, output)
        self.assertFlashedNewest(first)
        self.assertFlashedNewest(beside)
        self.assertNoWriteRuns(lost, later)
        self.assertRegex(output, r"rollout stopped after the failure of node2")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade",
                       "would_flash (unreachable)")


class ConnectionDrop(FleetTest):
    def test_a_flash_outlives_its_ssh_connection(self):
        node, _, _ = self.bring_up(needs_update(), up_to_date(), up_to_date())
        simhost.add_fault(node.host, "-o", "sleep", "3")
        proc = self.fleet.start_playbook("fleet-update")
        output = []
        reader = threading.Thread(target=lambda: output.append(proc.stdout.read()))
        reader.start()
        self.assertIsNotNone(simhost.wait_for_sleep(node.host, timeout=120), "no flash began")
        sessions = node.sessions()
        self.assertTrue(sessions)
        for pid in sessions:
            os.kill(pid, signal.SIGKILL)
        proc.wait(timeout=300)
        reader.join()
        proc.stdout.close()
        # The poll reconnects: the rollout itself goes on as if nothing happened.
        self.assertEqual(proc.returncode, 0, output[0])
        self.assertFlashedNewest(node)
        self.play("fleet-report")
        self.assertEqual(self.documents()["node1"]["status"], 0)
        self.assertRow("node1", BUS, "2628", NEWEST, "", "rewrite", "skipped")


class Exclusions(FleetTest):
    def test_excluded_hosts_and_bus_ids_are_left_alone(self):
        other_bus = "0000:81:00.0"
        by_host, by_bus, free = self.bring_up(
            needs_update(), [ravev_adapter(other_bus, version="10.9.0.0.208")], needs_update())
        self.play("fleet-update", zomek_exclude=["node1", other_bus])
        self.assertNoWriteRuns(by_host, by_bus)
        self.assertFlashedNewest(free)
        self.assertFalse(os.path.exists(by_host.var_lib_zomek))
        self.assertRow("node1", "", "", "", "", "", "excluded")
        self.assertRow("node2", other_bus, "2628", "10.9.0.0.208", NEWEST, "upgrade",
                       f"would_flash (held back: excluded {other_bus})")


class SlurmReboot(FleetTest):
    def test_one_scontrol_call_names_exactly_the_flashed_nodes(self):
        self.bring_up(needs_update(), up_to_date(), needs_update(), no_ravev_adapter())
        self.play("fleet-update", zomek_reboot="slurm", zomek_serial="50%")
        self.assertEqual(self.fleet.scontrol_calls_made(),
                         [["reboot", "ASAP", "nextstate=RESUME", "reason=zomek firmware",
                           "node1,node3"]])


def require_tools():
    missing = [tool for tool in ("ansible-playbook", "ip", "ssh", "ssh-keygen")
               if shutil.which(tool) is None]
    missing += [] if os.path.exists(fleet.SSHD) else [fleet.SSHD]
    if missing or os.geteuid() != 0:
        raise SystemExit("the fleet tests need root and " + (", ".join(missing) or "nothing else")
                         + "; tools/fleet-ci installs the Debian packages")


def interrupted(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


if __name__ == "__main__":
    require_tools()
    fleet.remove_stale_namespaces()
    # A test cut short by a signal skips unittest's cleanups: close what is still open here.
    signal.signal(signal.SIGTERM, interrupted)
    try:
        unittest.main()
    finally:
        fleet.close_all()
