"""End-to-end: zomek-healthcheck against Debian's real slurmctld (with munged), each case on a
simulated host whose host name is a node of that controller: it drains the node for an
incomplete flash or a version below the site's policy, and never for a pending update alone."""
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

from e2e import HostTest, SOURCE_DIR, ZOMEK
import simhost  # noqa: E402  (found through e2e's path)
from test_faults import FIRST, NEWEST
import test_guards

HEALTHCHECK = os.path.join(SOURCE_DIR, "packaging", "zomek-healthcheck.in")
NODES = ["node1", "node2", "node3", "node4"]
CONTROLLER = "zomekctl"

SLURM_CONF = """\
ClusterName=zomekhealth
SlurmctldHost={controller}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket={dir}/munge/socket
CredType=cred/munge
StateSaveLocation={dir}/state
SlurmctldPidFile={dir}/slurmctld.pid
SlurmctldLogFile={dir}/slurmctld.log
SlurmdSpoolDir={dir}/spool
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/linear
SlurmctldDebug=info
{nodes}
PartitionName=all Nodes=ALL Default=YES State=UP
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def have_slurm():
    return all(shutil.which(p) for p in ("munged", "slurmctld", "scontrol", "unshare"))


@unittest.skipUnless(os.geteuid() == 0 and have_slurm(),
                     "needs root, munge, slurmctld and slurm-client (tools/install-deps)")
class HealthCheck(HostTest):
    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.dir = tempfile.mkdtemp(prefix="zomek_slurm_")
        os.chmod(cls.dir, 0o711)  # munged wants the way to its socket searchable by all
        for sub in ("munge", "state", "spool"):
            os.makedirs(os.path.join(cls.dir, sub), mode=0o755)
        cls.conf = os.path.join(cls.dir, "slurm.conf")
        nodes = "\n".join(f"NodeName={n} NodeAddr=127.0.0.1 CPUs=1" for n in NODES)
        with open(cls.conf, "w") as f:
            f.write(SLURM_CONF.format(controller=CONTROLLER, ctld_port=free_port(),
                                      slurmd_port=free_port(), dir=cls.dir, nodes=nodes))
        key = os.path.join(cls.dir, "munge", "munge.key")
        with open(key, "w") as f:
            f.write(os.urandom(1024).hex())
        os.chmod(key, 0o600)
        cls.env = dict(os.environ, SLURM_CONF=cls.conf)
        cls.daemons = []
        try:
            cls.start("munged", ["munged", "--foreground",
                                 "--socket=" + os.path.join(cls.dir, "munge", "socket"),
                                 "--key-file=" + key,
                                 "--pid-file=" + os.path.join(cls.dir, "munge", "munged.pid"),
                                 "--seed-file=" + os.path.join(cls.dir, "munge", "seed"),
                                 "--log-file=" + os.path.join(cls.dir, "munge", "munged.log")],
                      lambda: os.path.exists(os.path.join(cls.dir, "munge", "socket")))
            # slurmctld runs only where the host name is SlurmctldHost's: a UTS namespace.
            cls.start("slurmctld", ["unshare", "--uts", "--", "/bin/sh", "-c",
                                    'hostname "$0" && exec "$@"', CONTROLLER,
                                    "slurmctld", "-D", "-f", cls.conf],
                      lambda: "UP" in cls.scontrol("ping", check=False))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for proc in reversed(cls.daemons):  # each stopped by its own PID
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def start(cls, name, argv, ready, timeout=30):
        log = open(os.path.join(cls.dir, name + ".out"), "w")
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                env=cls.env)
        log.close()
        cls.daemons.append(proc)
        deadline = time.monotonic() + timeout
        while not ready():
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(cls.dir, name + ".out")) as f:
                    raise AssertionError(f"{name} did not start: {f.read()}")
            time.sleep(0.2)

    @classmethod
    def scontrol(cls, *args, check=True):
        done = subprocess.run(["scontrol", *args], capture_output=True, text=True, env=cls.env,
                              timeout=60, check=check)
        return done.stdout

    def node(self, name):
        """The node's state and reason, as scontrol shows them."""
        fields = dict(re.findall(r"(\w+)=(\S*)", self.scontrol("show", "node", "-o", name)))
        reason = re.search(r"Reason=(.*?)(?: \[|$)", self.scontrol("show", "node", "-o", name))
        return fields["State"], reason.group(1) if reason else None

    def healthcheck(self, root, node, **config):
        settings = os.path.join(root, "zomek.default")
        config.setdefault("ZOMEK_BUNDLE_DIR", os.path.join(root, "work"))
        with open(settings, "w") as f:
            f.write("# the test's settings\n")
            f.writelines(f"{key}={value}\n" for key, value in config.items())
        # The node's host name, and Slurm's configuration named on the command line, which keeps
        # it visible in the simulated host's own /tmp.
        argv = ["unshare", "--uts", "--", "/bin/sh", "-c",
                'hostname "$0" && export SLURM_CONF="$1" && shift && exec "$@"', node, self.conf,
                sys.executable, HEALTHCHECK, "--config", settings, "--zomek", ZOMEK]
        return simhost.run(root, argv, timeout=120)

    def test_incomplete_flash_drains(self):
        root = self.make_host(test_guards.newest_everywhere())
        test_guards.open_journal_record(self, root)
        result = self.healthcheck(root, "node1")
        self.assertEqual(result.returncode, 1, result.stderr)
        state, reason = self.node("node1")
        self.assertIn("DRAIN", state)
        self.assertEqual(reason, f"zomek: {FIRST} incomplete flash")

    def test_version_below_the_policy_drains(self):
        root = self.make_host()
        result = self.healthcheck(root, "node2", ZOMEK_HEALTHCHECK_MIN_VERSION="10.9.0.0.300")
        self.assertEqual(result.returncode, 1, result.stderr)
        state, reason = self.node("node2")
        self.assertIn("DRAIN", state)
        self.assertEqual(reason, "zomek: 0000:05:00.0 runs 10.9.0.0.208, below 10.9.0.0.300; "
                                 "0000:81:00.0 runs 10.8.0.0.204, below 10.9.0.0.300")

    def test_a_pending_update_alone_never_drains_unless_asked(self):
        root = self.make_host()
        result = self.healthcheck(root, "node3", ZOMEK_HEALTHCHECK_MIN_VERSION="10.8")
        self.assertEqual((result.returncode, result.stderr.count("draining")), (0, 0))
        state, reason = self.node("node3")
        self.assertNotIn("DRAIN", state)
        self.assertIsNone(reason)

        result = self.healthcheck(root, "node3", ZOMEK_HEALTHCHECK_DRAIN_PENDING="yes")
        self.assertEqual(result.returncode, 1, result.stderr)
        state, reason = self.node("node3")
        self.assertIn("DRAIN", state)
        self.assertTrue(reason.startswith(f"zomek: {FIRST} update pending (10.9.0.0.208 -> "
                                          f"{NEWEST})"), reason)

    def test_a_check_that_cannot_run_drains_nothing(self):
        root = self.make_host()
        shutil.rmtree(os.path.join(root, "work", "nic_fw"))
        result = self.healthcheck(root, "node4", ZOMEK_HEALTHCHECK_DRAIN_PENDING="yes")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no firmware bundle in", result.stderr)
        self.assertNotIn("DRAIN", self.node("node4")[0])


if __name__ == "__main__":
    unittest.main()
