"""The daily check's systemd units: systemd-analyze verify finds nothing wrong with them, and the
service runs zomek --check as /etc/default/zomek asks, hardened, with "would flash" a success.

Arguments: the built service, the timer, the built manual page and the settings file.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SERVICE, TIMER, PAGE, DEFAULTS = sys.argv[1:5]


def settings(path):
    """{section: {key: [values]}} of a unit file."""
    found, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = found.setdefault(line.strip("[]"), {})
                continue
            key, value = line.split("=", 1)
            section.setdefault(key, []).append(value)
    return found


class Units(unittest.TestCase):
    maxDiff = None

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_analyze_verify(self):
        with tempfile.TemporaryDirectory() as scratch:
            units = os.path.join(scratch, "units")
            manuals = os.path.join(scratch, "man", "man8")
            os.makedirs(units)
            os.makedirs(manuals)
            for path in (SERVICE, TIMER):
                shutil.copy(path, units)
            # Documentation=man:zomek(8) must resolve: the page this build made.
            shutil.copy(PAGE, manuals)
            done = subprocess.run(
                ["systemd-analyze", "verify",
                 *(os.path.join(units, os.path.basename(p)) for p in (SERVICE, TIMER))],
                capture_output=True, text=True, timeout=60,
                env=dict(os.environ, MANPATH=os.path.dirname(manuals)))
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_service_runs_the_check_in_the_configured_bundle(self):
        service = settings(SERVICE)["Service"]
        self.assertEqual(service["Type"], ["oneshot"])
        self.assertEqual(service["SuccessExitStatus"], ["100"])
        self.assertEqual(service["EnvironmentFile"], ["/etc/default/zomek"])
        command = service["ExecStart"][0]
        self.assertIn('cd "$${ZOMEK_BUNDLE_DIR:?', command)
        self.assertRegex(command, r'exec /\S+/zomek --check --json --metrics "\$\$\{ZOMEK_METRICS_FILE:?')
        for key, value in [("ProtectSystem", "strict"), ("PrivateTmp", "yes"),
                           ("NoNewPrivileges", "yes"), ("PrivateNetwork", "yes")]:
            with self.subTest(key):
                self.assertEqual(service[key], [value])
        # The one place it writes is the node exporter's textfile directory, the settings' own.
        with open(DEFAULTS) as f:
            metrics = re.search(r"^ZOMEK_METRICS_FILE=(\S+)$", f.read(), re.M).group(1)
        self.assertEqual(service["ReadWritePaths"], ["-" + os.path.dirname(metrics)])

    def test_the_command_the_service_runs(self):
        """The service's command through the shell as systemd hands it over ($$ becomes $)."""
        command = settings(SERVICE)["Service"]["ExecStart"][0]
        argv = command.split(" ", 2)
        script = argv[2].strip("'").replace("$$", "$")
        with tempfile.TemporaryDirectory() as scratch:
            fake = os.path.join(scratch, "zomek")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\necho "$PWD" "$@"\n')
            os.chmod(fake, 0o755)
            script = re.sub(r"exec /\S+/zomek", "exec " + fake, script)
            env = dict(os.environ, ZOMEK_BUNDLE_DIR=scratch, ZOMEK_METRICS_FILE="/m/z.prom")
            done = subprocess.run([argv[0], argv[1], script], capture_output=True, text=True,
                                  env=env, timeout=30)
            self.assertEqual(done.stdout, f"{scratch} --check --json --metrics /m/z.prom\n")
            env["ZOMEK_BUNDLE_DIR"] = ""
            done = subprocess.run([argv[0], argv[1], script], capture_output=True, text=True,
                                  env=env, timeout=30)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("ZOMEK_BUNDLE_DIR: is not set in /etc/default/zomek", done.stderr)

    def test_timer_is_daily_and_spread(self):
        timer = settings(TIMER)
        self.assertEqual(timer["Timer"]["OnCalendar"], ["daily"])
        self.assertIn("RandomizedDelaySec", timer["Timer"])
        self.assertEqual(timer["Install"]["WantedBy"], ["timers.target"])
        self.assertNotIn("Install", settings(SERVICE))  # started by the timer alone


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
