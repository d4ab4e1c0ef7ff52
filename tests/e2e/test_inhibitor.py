#!/usr/bin/env python3
"""Shutdown held off while an adapter is written: zomek against logind on a private system bus
(dbus-daemon with dbusmock's logind), and without any bus."""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e import ZOMEK, HostTest  # noqa: E402
import simhost  # noqa: E402

FIRST = "0000:05:00.0"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
# The socket as zomek sees it: the simulated host's /tmp is the host directory's tmp/.
SOCKET_INSIDE = "/tmp/system_bus_socket"
NO_INHIBITOR = "No shutdown inhibitor"
# dbusmock is Debian's package, for Debian's interpreter whichever runs the tests.
DEBIAN_PYTHON = "/usr/bin/python3"


def wait_until(predicate, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class WithLogind(HostTest):
    """A host with a system bus where logind answers; the bus and logind are this test's own."""

    def setUp(self):
        super().setUp()
        self.root = self.make_host()
        socket = os.path.join(self.root, "tmp", "system_bus_socket")
        config = os.path.join(self.scratch, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket))
        out = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork",
                              "--print-pid=1"], capture_output=True, text=True, check=True,
                             timeout=30).stdout
        bus_pid = int(out.split()[0])
        self.addCleanup(os.kill, bus_pid, signal.SIGTERM)
        address = "unix:path=" + socket
        self.calls = os.path.join(self.scratch, "logind.calls")
        logind = subprocess.Popen([DEBIAN_PYTHON, "-m", "dbusmock", "--system", "--template",
                                   "logind", "--logfile", self.calls],
                                  env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(logind.wait)
        self.addCleanup(logind.terminate)
        self.address = address
        self.assertTrue(wait_until(lambda: self.list_inhibitors() is not None),
                        "the mock logind never appeared")
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + SOCKET_INSIDE)

    def list_inhibitors(self):
        """logind's inhibitors as (what, who, why, mode), or None while it does not answer."""
        done = subprocess.run(["busctl", "--address=" + self.address, "--json=short", "call",
                               "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors"],
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            return None
        return [tuple(i[:4]) for i in json.loads(done.stdout)["data"][0]]

    def inhibitors(self):
        found = self.list_inhibitors()
        self.assertIsNotNone(found, "logind stopped answering")
        return found

    def start_slow_flash(self, args):
        simhost.set_faults(self.root, [("-o", "sleep", 3, FIRST)])
        proc = simhost.start(self.root, [ZOMEK] + args, stdin=subprocess.DEVNULL, env=self.env)
        self.assertIsNotNone(simhost.wait_for_sleep(self.root, timeout=30), "no write started")
        return proc

    def inhibit_calls(self):
        with open(self.calls) as f:
            return [line for line in f if " Inhibit " in line]

    def test_a_write_holds_shutdown_off_until_the_run_ends(self):
        for args in (["--batch"], ["-s", "-F"]):
            with self.subTest(args=args):
                proc = self.start_slow_flash(args)
                self.assertEqual(self.inhibitors(), [("shutdown:sleep", "zomek",
                                                      "writing adapter firmware", "block")])
                done = simhost.finish(proc, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.inhibitors(), [])
                self.assertNotIn(NO_INHIBITOR, self.log(self.root))
                simhost.write_eprom(self.root, FIRST, "10.9.0.0.208", None)

    def test_a_killed_run_lets_go(self):
        proc = self.start_slow_flash(["--batch"])
        self.assertEqual(len(self.inhibitors()), 1)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=30)
        self.assertTrue(wait_until(lambda: self.inhibitors() == []), self.inhibitors())

    def test_runs_that_write_nothing_ask_for_nothing(self):
        for args in (["--check"], ["--current"], ["-c"], ["-d"]):
            with self.subTest(args=args):
                result = simhost.run(self.root, [ZOMEK] + args, env=self.env)
                self.assertIn(result.returncode, (0, 100), result.stderr)
        self.assertEqual(self.inhibit_calls(), [])


class WithoutBus(HostTest):
    def test_the_flash_goes_on_with_one_warning(self):
        root = self.make_host()
        result = self.zomek(root, ["--batch"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(simhost.writes(root)), 4)
        self.assertEqual(self.log(root).count(NO_INHIBITOR), 1, self.log(root))


if __name__ == "__main__":
    unittest.main()
