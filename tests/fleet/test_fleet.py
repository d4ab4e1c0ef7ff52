"""The playbooks of ansible/ against test fleets: each node a network namespace with its own sshd
and simulated host. Every scenario checks the report and what each node's EPROMs were written."""
import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

import fleet
import simhost
from simhost import ethernet, other_fabric, ravev_adapter

HERE = os.path.dirname(os.path.abspath(__file__))
NEWEST = "10.10.0.0.300"
BUS = "0000:05:00.0"


def up_to_date():
    return [ravev_adapter(BUS, card_type="2628", version=NEWEST)]


def needs_update():
    return [ravev_adapter(BUS, card_type="2628", version="10.9.0.0.208")]


def no_ravev_adapter():
    return [ethernet("0000:02:00.0"), other_fabric("0000:3b:00.0")]


def slurm_reboot(nodes):
    """The scontrol call that hands NODES (comma-separated) to Slurm for a reboot."""
    return ["reboot", "ASAP", "nextstate=RESUME", "reason=zomek firmware", nodes]


def slurm_drain(nodes):
    return ["update", f"nodename={nodes}", "state=DRAIN", "reason=zomek firmware"]


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.2)


class FleetTest(unittest.TestCase):
    maxDiff = None

    def bring_up(self, *nodes, slurm=False):
        self.fleet = fleet.Fleet(tempfile.mkdtemp(prefix="zomek_fleet_"), nodes, slurm=slurm)
        self.addCleanup(self.fleet.close)
        return self.fleet.nodes

    def start(self, name, **options):
        """Starts a playbook whose output a thread collects; `finish` waits for it."""
        proc = self.fleet.start_playbook(name, **options)
        output = []
        reader = threading.Thread(target=lambda: output.append(proc.stdout.read()))
        reader.start()
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), reader.join()))
        return proc, reader, output

    def finish(self, started, expect_ok=True, timeout=300):
        proc, reader, output = started
        try:
            proc.wait(timeout=timeout)
            hung = False
        except subprocess.TimeoutExpired:
            proc.kill()
            hung = True
        reader.join()
        proc.stdout.close()
        self.output = output[0]
        self.assertFalse(hung, f"the playbook did not end within {timeout} s:\n{self.output}")
        if expect_ok:
            self.assertEqual(proc.returncode, 0, self.output)
        else:
            self.assertNotEqual(proc.returncode, 0, self.output)

    def wait_for_call(self, started, call, timeout=240):
        """Waits for the playbook to make CALL of scontrol; it must not end before."""
        proc = started[0]
        wait_until(lambda: call in self.fleet.scontrol_calls_made() or proc.poll() is not None,
                   timeout, f"scontrol {call}")
        if call not in self.fleet.scontrol_calls_made():
            self.finish(started)
            self.fail(f"the playbook ended without scontrol {call}:\n{self.output}")

    def hold_job(self, node, timeout=300):
        """A job on NODE that runs until `release` is called (at most TIMEOUT s); its ID and
        the release."""
        flag = os.path.join(self.fleet.base, f"release-{node.name}")
        job = self.fleet.slurm.submit(node, f"for i in $(seq {timeout * 5}); do "
                                      f"[ -e {flag} ] && exit 0; sleep 0.2; done; exit 1")
        self.fleet.slurm.wait_for_job(job, "RUNNING")
        return job, lambda: open(flag, "w").close()

    def assertRebootedOnce(self, *nodes, after=0):
        for node in nodes:
            reboots = node.reboots()
            self.assertEqual(len(reboots), 1, node.name)
            self.assertGreaterEqual(reboots[0], after, node.name)
            self.assertFalse(os.path.exists(os.path.join(node.private_run, "zomek")), node.name)

    def assertNotRebooted(self, *nodes):
        for node in nodes:
            self.assertEqual(node.reboots(), [], node.name)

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

    def html_report(self):
        with open(os.path.join(self.fleet.report_dir, "fleet-report.html")) as f:
            return f.read()

    def report_hosts(self):
        return sorted({line.split(" | ")[0][2:] for line in self.report().splitlines()
                       if line.startswith("| node")})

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

    def task_output(self, task):
        """What the last run printed for the role's TASK."""
        start = self.output.index(f"TASK [zomek_firmware : {task}]")
        end = self.output.find("\nTASK [", start + 1)
        return self.output[start:end]

    @staticmethod
    def recap(output):
        """host -> its PLAY RECAP counters."""
        found = {}
        for host, counters in re.findall(r"^(\S+)\s+: (ok=.*)$", output, re.M):
            found[host] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", counters)}
        return found


class MixedFleet(FleetTest):
    def test_an_update_flashes_exactly_what_needs_it_and_its_reboot_waits_for_the_next_run(self):
        current, behind, other = self.bring_up(up_to_date(), needs_update(), no_ravev_adapter(),
                                               slurm=True)
        self.play("fleet-update")
        self.assertFlashedNewest(behind)
        self.assertNoWriteRuns(current, other)
        self.assertRow("node1", BUS, "2628", NEWEST, "", "", "up to date", "no")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed", "yes")
        self.assertRow("node3", "", "", "", "", "", "no Ravev adapter", "no")
        self.assertIn("| upgrade | 1 |", self.report())
        self.assertIn("| up to date | 1 |", self.report())
        self.assertNotIn("| rewrite |", self.report())
        documents = self.documents()
        self.assertEqual(sorted(documents), ["node1", "node2", "node3"])
        self.assertEqual([documents[n]["status"] for n in ("node1", "node2", "node3")], [0, 0, 5])
        self.assertEqual(documents["node2"]["host"], "node2")
        self.assertTrue(documents["node2"]["changed"])
        # Per node: a reboot pending, incomplete flashes, the last flash of its history.
        self.assertIn("| node1 | no | none | none |", self.report())
        self.assertRegex(self.report(), r"\| node2 \| yes \| none \| \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ "
                                        rf"{BUS} 10\.9\.0\.0\.208 → {NEWEST} flashed \|")
        self.assertEqual(documents["node2"]["node"]["last_flash"]["result"], "flashed")
        self.assertEqual(documents["node2"]["node"]["reboot_pending"], True)
        self.assertTrue(self.node_document(behind)["reboot_required"])
        self.assertTrue(os.path.exists(os.path.join(self.fleet.report_dir, "nodes", "node2.log")))
        self.assertTrue(os.path.exists(os.path.join(behind.private_run, "zomek", "reboot-required")))
        self.assertRegex(self.output, r"node2: status 0, flashed, changed, reboot required")
        html = self.html_report()
        self.assertRegex(html, r"Written <time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</time>")
        self.assertIn("<th>reboot pending</th>", html)
        self.assertIn("<td>flashed</td><td>10.9.0.0.208 → 10.10.0.0.300</td><td>yes</td></tr>", html)
        self.assertIn("<tr><td>up to date</td><td>1</td></tr>", html)
        self.assertNotIn('class="failed"><td>', html)

        output = self.play("fleet-update")
        self.assertFlashedNewest(behind)
        self.assertNoWriteRuns(current, other)
        self.assertEqual({host: counters["changed"] for host, counters in self.recap(output).items()
                          if host.startswith("node")}, {"node1": 0, "node2": 0, "node3": 0})
        # The flash of the first run still waits for its reboot.
        self.assertRow("node2", BUS, "2628", NEWEST, "", "", "up to date", "yes")
        self.assertRegex(output, r"node2: status 0, up to date, reboot pending")

        # A later run reboots the node its predecessor left pending, once, and verifies it.
        self.play("fleet-update", zomek_reboot="slurm", zomek_slurm_wait=True,
                  zomek_reboot_timeout=120)
        self.assertFlashedNewest(behind)
        self.assertEqual(self.fleet.scontrol_calls_made(), [slurm_reboot("node2")])
        self.assertRebootedOnce(behind)
        self.assertNotRebooted(current, other)
        self.assertRow("node2", BUS, "2628", NEWEST, "", "", "up to date", "rebooted, verified")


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
                # Check mode shows as changed, per node, what would be flashed and to what.
                shown = self.task_output("Show what would be flashed")
                self.assertEqual(sorted(re.findall(r"^(changed|ok): \[(\w+)\]", shown, re.M)),
                                 [("changed" if check else "ok", "node1"),
                                  ("changed" if check else "ok", "node3")])
                self.assertIn(f'"- {BUS} 2628 10.9.0.0.208",\n        "+ {BUS} 2628 {NEWEST}"',
                              self.output)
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
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade",
                       "would_flash (not flashed: rollout stopped after the failure of node1)")
        self.assertEqual({host: counters["failed"] for host, counters
                          in self.recap(self.output).items()}, {"node1": 1, "node2": 1, "node3": 1})
        self.assertIn('<tr class="failed"><td>node1</td>', self.html_report())
        self.assertRegex(self.html_report(), r'<tr class="failed"><td>failed: [^<]*</td><td>1</td></tr>')
        self.assertEqual(self.node_document(failing)["status"], 2)
        # The failed -o run may have left part of an image: an incomplete flash.
        self.assertRegex(self.report(), rf"\| node1 \| no \| {BUS} \| \S+ {BUS} 10\.9\.0\.0\.208 → "
                                        rf"{NEWEST} failed \|")
        self.assertEqual(self.documents()["node1"]["node"]["incomplete_flashes"], [BUS])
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
        # The rows an earlier run left for it do not stand in for its answer.
        self.play("fleet-report")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "would_flash")
        self.play("fleet-update", expect_ok=False, unreachable=("node2",))
        self.assertNoWriteRuns(*nodes)
        self.assertRow("node2", "", "", "", "", "", "no answer")
        self.assertRegex(self.output, r"not surveyed: node2; nothing will be flashed")
        self.assertEqual(self.recap(self.output)["node2"]["unreachable"], 1)


    def test_a_node_lost_during_the_rollout_stops_it(self):
        """Ansible leaves unreachable nodes out of max_fail_percentage; the role does not."""
        first, lost, beside, later = self.bring_up(*[needs_update()] * 4, slurm=True)
        simhost.add_fault(first.host, "-o", "sleep", "2")
        proc = self.fleet.start_playbook("fleet-update", zomek_serial=[1, 2],
                                         zomek_ssh_retries=0, zomek_reboot="slurm")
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
        # The stop leaves the nodes flashed before it to the reboot step.
        self.assertEqual(self.fleet.scontrol_calls_made(), [slurm_reboot("node1,node3")])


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
        self.assertRow("node1", BUS, "2628", NEWEST, "", "", "up to date")


class SiteChoices(FleetTest):
    def test_excluded_hosts_and_bus_ids_are_left_alone_and_hold_back_nothing_else(self):
        other_bus = "0000:81:00.0"
        by_host, by_bus, shared, free = self.bring_up(
            needs_update(), [ravev_adapter(other_bus, version="10.9.0.0.208")],
            needs_update() + [ravev_adapter(other_bus, version="10.9.0.0.208")], needs_update())
        self.play("fleet-update", zomek_exclude=["node1", other_bus], zomek_serial=2,
                  args=["--forks", "1"])
        self.assertIn("this batch has 2 nodes and Ansible 1 forks, so it flashes in 2 rounds",
                      self.output)
        self.assertNoWriteRuns(by_host, by_bus)
        self.assertFlashedNewest(shared)
        self.assertFlashedNewest(free)
        self.assertFalse(os.path.exists(by_host.var_lib_zomek))
        self.assertRow("node1", "", "", "", "", "", "excluded")
        self.assertRow("node2", other_bus, "2628", "10.9.0.0.208", NEWEST, "upgrade", "excluded")
        self.assertRow("node3", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed")
        # zomek's batch did not select it, so it names no target.
        self.assertRow("node3", other_bus, "2628", "10.9.0.0.208", "", "upgrade", "excluded")

    def test_a_pinned_version_is_flashed_up_or_down_and_verified(self):
        newest, pinned = self.bring_up(up_to_date(), needs_update())
        self.play("fleet-update", expect_ok=False, zomek_version="10.7.0")
        self.assertIn("the catalogue offers no version 10.7.0 for card type 2628", self.output)
        self.assertNoWriteRuns(newest, pinned)

        self.play("fleet-update", zomek_version="10.9.2")
        self.assertEqual([(w.bus_id, w.step, w.version) for w in newest.writes()],
                         [(BUS, "-o", "10.9.0.0.208"), (BUS, "-b", "10.9.0.0.208")])
        self.assertNoWriteRuns(pinned)
        self.assertRow("node1", BUS, "2628", NEWEST, "10.9.0.0.208")
        # As after a reboot: the markers gone, the pin holds on both nodes.
        os.remove(os.path.join(newest.private_run, "zomek", "reboot-required"))
        os.remove(os.path.join(newest.private_run, "reboot-required"))
        self.play(os.path.join(HERE, "verify-adapters"), zomek_version="10.9.2")


class SlurmReboot(FleetTest):
    def test_each_flashed_node_is_rebooted_once_and_a_busy_one_when_its_job_ends(self):
        busy, current, idle, other = self.bring_up(needs_update(), up_to_date(), needs_update(),
                                                   no_ravev_adapter(), slurm=True)
        slurm = self.fleet.slurm
        job, release = self.hold_job(busy)
        run = self.start("fleet-update", zomek_reboot="slurm", zomek_serial="50%",
                         zomek_slurm_wait=True, zomek_reboot_timeout=240)
        self.wait_for_call(run, slurm_reboot("node1,node3"))
        slurm.wait_for_states({"node3": "idle"})
        # The job holds its node's reboot back: Slurm drains it and waits.
        self.assertTrue(slurm.states()["node1"].startswith("draining"), slurm.states())
        self.assertNotRebooted(busy)
        self.assertEqual(slurm.job(job)["JobState"], "RUNNING")
        released = time.time()
        release()
        self.finish(run)
        self.assertEqual((slurm.job(job)["JobState"], slurm.job(job)["ExitCode"]),
                         ("COMPLETED", "0:0"))
        self.assertRebootedOnce(busy, after=released)
        self.assertRebootedOnce(idle)
        self.assertNotRebooted(current, other)
        self.assertEqual(slurm.wait_for_states({n: "idle" for n in ("node1", "node2", "node3",
                                                                     "node4")}),
                         {n: "idle" for n in ("node1", "node2", "node3", "node4")})
        self.assertEqual(self.fleet.scontrol_calls_made(), [slurm_reboot("node1,node3")])
        self.assertRegex(slurm.log(), r"node node1 returned to service")
        for host in ("node1", "node3"):
            self.assertRow(host, BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed",
                           "rebooted, verified")
        self.assertRow("node2", BUS, "2628", NEWEST, "", "", "up to date", "no")
        self.assertRegex(self.output, r"node1: status 0, flashed, changed, reboot required, "
                         r"rebooted, verified")

    def test_the_scontrol_options_are_the_roles_and_a_failed_call_or_wait_is_reported(self):
        node = self.bring_up(needs_update(), slurm=True)[0]
        options = {"zomek_reboot": "slurm", "zomek_slurm_nextstate": "DOWN",
                   "zomek_slurm_reason": "new adapter firmware"}
        # A name Slurm does not know: the call fails, the report says so and the run fails.
        self.fleet.set_host_vars(node, zomek_slurm_node="nosuchnode")
        self.play("fleet-update", expect_ok=False, **options)
        self.assertFlashedNewest(node)
        self.assertEqual(self.fleet.scontrol_calls_made(), [
            ["reboot", "ASAP", "nextstate=DOWN", "reason=new adapter firmware", "nosuchnode"]])
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed",
                       "not handed to Slurm")
        self.assertRegex(self.output, r"fatal: \[node1\]: .*scontrol reboot ended with status 1")

        # Its reboot still pending, under its own name, while a job holds it: the wait ends.
        self.fleet.set_host_vars(node)
        job, release = self.hold_job(node)
        self.play("fleet-update", expect_ok=False, zomek_slurm_wait=True, zomek_reboot_timeout=3,
                  **options)
        self.assertRegex(self.output, r"fatal: \[node1\]: .*Slurm has not rebooted it within "
                         r"3 s: State=\S*REBOOT")
        self.assertRow("node1", BUS, "2628", NEWEST, "", "", "up to date", "handed to Slurm")
        self.assertEqual(self.fleet.slurm.job(job)["JobState"], "RUNNING")
        self.assertNotRebooted(node)

        # Once the job has ended, Slurm reboots the node into the state asked for.
        release()
        self.fleet.slurm.wait_for_states({"node1": "down"})
        self.assertRebootedOnce(node)


class RebootsAfterStops(FleetTest):
    def test_a_stopped_rollout_hands_its_flashed_nodes_to_slurm_and_a_failed_one_on_request(self):
        flashed, failing, later = self.bring_up(*[needs_update()] * 3, slurm=True)
        simhost.add_fault(failing.host, "-b", "exit", "1")
        self.play("fleet-update", expect_ok=False, zomek_serial=1, zomek_reboot="slurm",
                  zomek_slurm_wait=True, zomek_reboot_timeout=120)
        self.assertFlashedNewest(flashed)
        self.assertNoWriteRuns(later)
        self.assertEqual(self.fleet.scontrol_calls_made(), [slurm_reboot("node1")])
        self.assertRebootedOnce(flashed)
        self.assertNotRebooted(failing, later)
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed",
                       "rebooted, verified")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "failed")

        # A failed node is rebooted only when the site asks for it; node1 is done.
        self.play("fleet-update", expect_ok=False, zomek_serial=1, zomek_reboot="slurm",
                  zomek_reboot_failed=True)
        self.assertNoWriteRuns(later)
        self.assertEqual(self.fleet.scontrol_calls_made()[1:], [slurm_reboot("node2")])
        self.assertRow("node1", BUS, "2628", NEWEST, "", "", "up to date", "no")
        self.fleet.slurm.wait_for_states({"node2": "idle"})
        self.assertRebootedOnce(flashed, failing)

    def test_a_failed_batch_within_the_tolerance_does_not_end_the_rollout(self):
        first, failing, last = self.bring_up(*[needs_update()] * 3, slurm=True)
        simhost.add_fault(failing.host, "-o", "exit", "1")
        self.play("fleet-update", expect_ok=False, zomek_serial=1, zomek_reboot="slurm",
                  zomek_max_fail_percentage=50)
        self.assertFlashedNewest(first)
        self.assertFlashedNewest(last)
        self.assertEqual(self.fleet.scontrol_calls_made(), [slurm_reboot("node1,node3")])
        self.assertEqual({host: counters["failed"] for host, counters
                          in self.recap(self.output).items()}, {"node1": 0, "node2": 1, "node3": 0})


class LimitsAndBatches(FleetTest):
    def test_a_limited_run_keeps_its_gate_report_and_reboot(self):
        nodes = self.bring_up(*[needs_update()] * 3, slurm=True)
        self.play("fleet-update", expect_ok=False, unreachable=("node3",),
                  args=["--limit", "node2,node3"], zomek_reboot="slurm")
        self.assertRegex(self.output, r"not flashed: not surveyed: node3; nothing will be flashed")
        self.assertNoWriteRuns(*nodes)
        self.assertEqual(self.report_hosts(), ["node2", "node3"])

        self.play("fleet-update", args=["--limit", "node2"], zomek_reboot="slurm",
                  zomek_slurm_wait=True, zomek_reboot_timeout=120)
        self.assertNoWriteRuns(nodes[0], nodes[2])
        self.assertFlashedNewest(nodes[1])
        self.assertEqual(self.report_hosts(), ["node2"])
        self.assertEqual(self.fleet.scontrol_calls_made(), [slurm_reboot("node2")])
        self.assertRebootedOnce(nodes[1])
        self.assertNotRebooted(nodes[0], nodes[2])
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed",
                       "rebooted, verified")

    def test_the_first_batch_is_a_node_that_needs_flashing(self):
        current, canary, second, third = self.bring_up(up_to_date(), *[needs_update()] * 3)
        simhost.add_fault(canary.host, "-o", "exit", "1")
        self.play("fleet-update", expect_ok=False, zomek_serial=[1, "50%"])
        self.assertEqual(canary.writes(), [])
        self.assertNoWriteRuns(current, second, third)
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "failed")
        self.assertRegex(self.output, r"not flashed: rollout stopped after the failure of node2")


class RebootVerification(FleetTest):
    def test_after_a_forced_rollout_the_verification_passes_once_the_node_rebooted(self):
        rebooted, waiting = self.bring_up(up_to_date(), needs_update())
        self.play("fleet-update", zomek_policy="force")
        self.assertFlashedNewest(rebooted)
        self.assertFlashedNewest(waiting)
        # A reboot empties /run, and the markers with it.
        os.remove(os.path.join(rebooted.private_run, "zomek", "reboot-required"))
        os.remove(os.path.join(rebooted.private_run, "reboot-required"))
        self.play(os.path.join(HERE, "verify-adapters"), expect_ok=False, zomek_policy="force")
        self.assertEqual({host: counters["failed"] for host, counters
                          in self.recap(self.output).items()}, {"node1": 0, "node2": 1})
        self.assertIn("after the reboot: a reboot is still pending", self.output)


class AnsibleReboot(FleetTest):
    def test_the_reboot_module_reboots_each_flashed_node_once_and_it_is_verified(self):
        """Under the force policy too: the verification runs the upgrade policy."""
        rewritten, upgraded, other = self.bring_up(up_to_date(), needs_update(),
                                                   no_ravev_adapter())
        boot_ids = [node.boot_id() for node in (rewritten, upgraded, other)]
        self.play("fleet-update", zomek_policy="force", zomek_reboot="ansible", zomek_serial=1,
                  zomek_reboot_timeout=120)
        self.assertFlashedNewest(rewritten)
        self.assertFlashedNewest(upgraded)
        self.assertRebootedOnce(rewritten, upgraded)
        self.assertNotRebooted(other)
        # The reboot module waited for the new boot ID before it went on.
        self.assertNotEqual(rewritten.boot_id(), boot_ids[0])
        self.assertNotEqual(upgraded.boot_id(), boot_ids[1])
        self.assertEqual(other.boot_id(), boot_ids[2])
        self.assertEqual(self.task_output("Check the adapters under the upgrade policy").count(
            "ok: [node"), 1)
        self.assertRow("node1", BUS, "2628", NEWEST, NEWEST, "rewrite", "flashed",
                       "rebooted, verified")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed",
                       "rebooted, verified")


class NodeRebootGuard(unittest.TestCase):
    """The simulated reboot empties /run: it refuses wherever /run or the boot ID is not the
    node's own, and touches nothing there."""

    def test_it_refuses_outside_the_nodes_namespaces(self):
        top = tempfile.mkdtemp(prefix="zomek_reboot_guard_")
        self.addCleanup(shutil.rmtree, top)
        node_dir = os.path.join(top, "node1")
        host = simhost.build_host(os.path.join(node_dir, "host"), needs_update())
        os.makedirs(os.path.join(node_dir, "run"))
        for name in ("run/keep", "boot_id", "sshd.pid"):
            open(os.path.join(node_dir, name), "w").close()
        in_host = [simhost.RUNNER, host]
        run_bound = ["--bind", os.path.join(node_dir, "run"), "/run"]
        cases = (  # where it runs, the reason it gives
            ("the machine", [], "not inside a simulated host"),
            ("a host with its own /run", in_host + ["--"], "/run is not"),
            ("the node's /run, the machine's boot ID", in_host + run_bound + ["--"],
             "the boot ID is not"),
        )
        machine_run = sorted(os.listdir("/run"))
        for name, prefix, reason in cases:
            with self.subTest(name):
                done = subprocess.run(prefix + [fleet.NODE_REBOOT, node_dir], capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertIn("refusing", done.stderr)
                self.assertTrue(os.path.exists(os.path.join(node_dir, "run", "keep")))
                self.assertFalse(os.path.exists(os.path.join(node_dir, "reboots")))
        self.assertEqual(sorted(os.listdir("/run")), machine_run)


class SlurmDrainFirst(FleetTest):
    def test_a_batch_is_flashed_once_its_jobs_ended_and_handed_to_slurm_at_once(self):
        busy, idle = self.bring_up(needs_update(), needs_update(), slurm=True)
        slurm = self.fleet.slurm
        job, release = self.hold_job(busy)
        run = self.start("fleet-update", zomek_reboot="slurm", zomek_serial=1,
                         zomek_slurm_drain_first=True, zomek_slurm_drain_timeout=240)
        self.wait_for_call(run, slurm_drain("node1"))
        wait_until(lambda: slurm.states()["node1"].startswith("draining"), 30, "node1 draining")
        time.sleep(2)
        self.assertNoWriteRuns(busy, idle)
        release()
        self.finish(run)
        self.assertEqual(slurm.job(job)["JobState"], "COMPLETED")
        self.assertFlashedNewest(busy)
        self.assertFlashedNewest(idle)
        self.assertEqual(self.fleet.scontrol_calls_made(), [
            slurm_drain("node1"), slurm_reboot("node1"), slurm_drain("node2"),
            slurm_reboot("node2")])
        slurm.wait_for_states({"node1": "idle", "node2": "idle"})
        self.assertRebootedOnce(busy, idle)
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "flashed",
                       "handed to Slurm")

    def test_jobs_that_outlast_the_drain_timeout_fail_the_node_unflashed_and_resumed(self):
        busy, later = self.bring_up(needs_update(), needs_update(), slurm=True)
        slurm = self.fleet.slurm
        job, _ = self.hold_job(busy)
        self.play("fleet-update", expect_ok=False, zomek_reboot="slurm", zomek_serial=1,
                  zomek_slurm_drain_first=True, zomek_slurm_drain_timeout=3)
        self.assertNoWriteRuns(busy, later)
        self.assertRegex(self.output, r"fatal: \[node1\]: .*not flashed: Slurm still ran jobs "
                         r"on it after 3 s \(draining")
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade",
                       "would_flash (not drained)")
        self.assertRow("node2", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade",
                       "would_flash (not flashed: rollout stopped after the failure of node1)")
        self.assertEqual(self.fleet.scontrol_calls_made(), [
            slurm_drain("node1"), ["update", "nodename=node1", "state=RESUME"]])
        self.assertEqual(slurm.states()["node1"], "allocated")
        self.assertEqual(slurm.job(job)["JobState"], "RUNNING")
        self.assertNotRebooted(busy, later)


class SiteDrains(FleetTest):
    def test_a_node_the_site_drained_is_flashed_but_left_drained_to_the_site(self):
        held, free = self.bring_up(needs_update(), needs_update(), slurm=True)
        slurm = self.fleet.slurm
        slurm.run("scontrol", "update", "nodename=node1", "state=DRAIN", "reason=disk swap")
        left = "left to the site (drained: disk swap)"
        # The second run flashes both back down, so that each is due a reboot again.
        runs = ((False, {}, [slurm_reboot("node2")]),
                (True, {"zomek_version": "10.9.0.0.208"},
                 [slurm_reboot("node2"), slurm_drain("node2"), slurm_reboot("node2")]))
        for drain_first, pin, calls in runs:
            with self.subTest(drain_first=drain_first):
                self.play("fleet-update", zomek_reboot="slurm", zomek_slurm_wait=True,
                          zomek_reboot_timeout=120, zomek_slurm_drain_first=drain_first, **pin)
                self.assertEqual(self.fleet.scontrol_calls_made(), calls)
                slurm.wait_for_states({"node1": "drained", "node2": "idle"})
                self.assertEqual(slurm.reason("node1"), "disk swap")
                self.assertNotRebooted(held)
                self.assertTrue(any(line.startswith("| node1 |") and left in line
                                    for line in self.report().splitlines()), self.report())
        self.assertEqual(len(held.writes()), 4)
        self.assertEqual(len(free.reboots()), 2)
        self.assertRow("node2", BUS, "2628", NEWEST, "10.9.0.0.208")


class RoleInterface(FleetTest):
    def test_a_wrong_or_missing_variable_fails_by_name_before_any_node_is_touched(self):
        nodes = self.bring_up(needs_update(), needs_update())
        for name, value in (("zomek_bundle", None), ("zomek_bundle_sha256", "ABC"),
                            ("zomek_policy", "sideways"), ("zomek_reboot", "slurn"),
                            ("zomek_max_fail_percentage", "lots"),
                            ("zomek_reboot_failed", "perhaps"),
                            ("zomek_slurm_nextstate", "REBOOT"),
                            ("zomek_slurm_drain_first", "perhaps")):
            with self.subTest(name, value=value):
                self.play("fleet-update", expect_ok=False, **{name: value})
                self.assertIn(name, self.output)
                for node in nodes:
                    self.assertFalse(os.path.exists(node.var_lib_zomek), node.name)

    def test_tags_pick_the_steps(self):
        surveyed, flashed = self.bring_up(needs_update(), needs_update())
        self.play("fleet-update", args=["--tags", "survey,report"], zomek_reboot="slurm")
        self.assertNoWriteRuns(surveyed, flashed)
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "would_flash")

        self.play("fleet-update", args=["--skip-tags", "reboot", "--limit", "node2"],
                  zomek_reboot="slurm")
        self.assertFlashedNewest(flashed)
        self.assertEqual(self.fleet.scontrol_calls_made(), [])

    def test_the_manual_page_example_works_as_written(self):
        """The example's variables and commands, with the fleet's bundle, inventory and the
        source tree's playbooks in place of the installed ones."""
        nodes = self.bring_up(needs_update(), up_to_date())
        for node in nodes:
            shutil.copy(fleet.ZOMEK, os.path.join(node.host, "sbin", "zomek"))
        variables, commands = manual_page_example()
        self.assertEqual(sorted(variables), ["zomek_bundle", "zomek_bundle_sha256",
                                             "zomek_report_dir"])
        self.assertEqual([argv[:5] for argv in commands],
                         [["ansible-playbook", "-i", "hosts", "-e", "@vars.yml"]] * 2)
        for argv in commands:
            playbook = os.path.basename(argv[5])
            self.assertEqual(argv[5], "/usr/share/zomek/ansible/" + playbook)
            # start_playbook brings its own inventory and variables, the example's by name.
            self.play(playbook[:-len(".yml")], zomek_binary=None, **{
                "zomek_bundle": self.fleet.bundle, "zomek_bundle_sha256": self.fleet.bundle_sha256,
                "zomek_report_dir": self.fleet.report_dir})
        self.assertFlashedNewest(nodes[0])
        self.assertNoWriteRuns(nodes[1])


class BundleUnpack(FleetTest):
    def test_crafted_tarballs_are_unpacked_tame_or_refused(self):
        def member(name, kind=tarfile.REGTYPE, mode=0o644, data=b"", **fields):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.size = kind, mode, len(data)
            for key, value in fields.items():
                setattr(info, key, value)
            return info, (data if kind == tarfile.REGTYPE else None)

        cases = (  # name, extra members, refused
            ("dot-0777", [member("./", tarfile.DIRTYPE, 0o777),
                          member("nic_fw/writable", mode=0o777, data=b"x")], False),
            ("setuid", [member("nic_fw/setuid", mode=0o6777, data=b"#!/bin/sh\n")], False),
            ("device", [member("nic_fw/mem", tarfile.CHRTYPE, 0o666, devmajor=1, devminor=1)], True),
            ("fifo", [member("nic_fw/fifo", tarfile.FIFOTYPE, 0o666)], True),
            ("symlink", [member("nic_fw/shadow", tarfile.SYMTYPE, linkname="/etc/shadow")], True),
            ("hardlink", [member("nic_fw/again", tarfile.LNKTYPE, linkname="nic_fw/NICFWData.xml")],
             True),
        )
        nodes = self.bring_up(*[needs_update()] * len(cases))
        bundles = {}
        for node, (name, members, _) in zip(nodes, cases):
            bundles[node.name] = self.fleet.bundle_with(name, *members)
            self.fleet.set_host_vars(node, zomek_bundle=bundles[node.name][0],
                                     zomek_bundle_sha256=bundles[node.name][1])
        self.play("fleet-report", expect_ok=False, zomek_bundle=None, zomek_bundle_sha256=None)
        failed = {host: counters["failed"] for host, counters in self.recap(self.output).items()}
        for node, (name, _, refused) in zip(nodes, cases):
            with self.subTest(name):
                self.assertEqual(failed[node.name], int(refused))
                bundle_dir = os.path.join(node.var_lib_zomek, "bundle-" + bundles[node.name][1])
                if refused:
                    self.assertEqual(os.listdir(node.var_lib_zomek), [])
                    self.assertRegex(self.output, rf"fatal: \[{node.name}\]: .*the bundle holds "
                                     "a member that is not a regular file or a directory")
                else:
                    self.assertEqual(untrusted_entries(bundle_dir), [])
                    self.assertEqual(os.stat(bundle_dir).st_mode & 0o7777, 0o755)

        # A bundle directory that breaks the trust rule is rebuilt, not used.
        bundle_dir = os.path.join(nodes[0].var_lib_zomek, "bundle-" + bundles["node1"][1])
        os.chmod(os.path.join(bundle_dir, "nic_fw"), 0o777)
        os.symlink("/etc/shadow", os.path.join(bundle_dir, "nic_fw", "planted"))
        self.play("fleet-report", expect_ok=False, zomek_bundle=None, zomek_bundle_sha256=None)
        self.assertEqual(untrusted_entries(bundle_dir), [])
        self.assertFalse(os.path.lexists(os.path.join(bundle_dir, "nic_fw", "planted")))
        self.assertRow("node1", BUS, "2628", "10.9.0.0.208", NEWEST, "upgrade", "would_flash")


def untrusted_entries(top):
    """Entries under TOP that are not plain files or directories, or are setuid, setgid or
    writable by group or others."""
    found = []
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            mode = os.lstat(path).st_mode
            if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)) or mode & 0o6022:
                found.append(path)
    return found


def manual_page_example():
    """The Ansible example of zomek(8): the variables its vars.yml sets and its commands."""
    with open(os.path.join(fleet.SOURCE_DIR, "packaging", "zomek.8.in")) as f:
        page = f.read()
    example = page[page.index("With Ansible"):]
    example = example[example.index(".Bd -literal"):example.index(".Ed")].splitlines()[1:]
    variables, commands, in_vars = [], [], False
    for line in example:
        if line.startswith("$ "):
            in_vars = line == "$ cat vars.yml"
            if line.startswith("$ ansible-playbook"):
                commands.append(shlex.split(line[2:]))
        elif in_vars and ":" in line:
            variables.append(line.split(":")[0].strip())
    return variables, commands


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
