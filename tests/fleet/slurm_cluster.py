"""A Slurm cluster over a test fleet, made of Debian's own daemons: munged with a test key and
its own socket, slurmctld in the controller namespace and one slurmd in each node's namespaces.
Everything lives in the fleet's directory: slurm.conf, state, spool, logs and pid files, with the
fleet's own ports. The nodes' RebootProgram is node-reboot, the fleet's simulated reboot.
"""
import os
import re
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_REBOOT = os.path.join(HERE, "node-reboot")
CONTROLLER_HOST = "slurmctl"
CTLD_PORT = 6917
SLURMD_PORT = 6918
SBIN = "/usr/sbin"

SLURM_CONF = """\
ClusterName=zomekfleet
SlurmctldHost={controller}({address})
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={munge_socket}
CredType=cred/munge
StateSaveLocation={dir}/state
SlurmctldPidFile={dir}/slurmctld.pid
SlurmctldLogFile={dir}/slurmctld.log
SlurmdSpoolDir={base}/%n/slurmd-spool
SlurmdPidFile={base}/%n/slurmd.pid
SlurmdLogFile={base}/%n/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/linear
ReturnToService=2
RebootProgram={dir}/reboot-program
ResumeTimeout=120
SlurmdTimeout=60
MinJobAge=600
SlurmctldDebug=info
SlurmdDebug=info
DebugFlags=NO_CONF_HASH
{nodes}
PartitionName=fleet Nodes=ALL Default=YES MaxTime=INFINITE State=UP
"""

# Without a cgroup hierarchy in the nodes' namespaces, only an explicit plugin gets past
# slurmd's detection; proctrack/linuxproc and task/none then never use it.
CGROUP_CONF = "CgroupPlugin=cgroup/v1\nCgroupAutomount=no\n"

REBOOT_PROGRAM = """#!/bin/sh
# Runs in the node's namespaces, where the host name is the node's name.
exec {node_reboot} "{base}/$(hostname)"
"""


class SlurmError(AssertionError):
    pass


class SlurmCluster:
    """Started by the fleet once its nodes run sshd; its daemons end with the namespaces."""

    def __init__(self, fleet):
        self.fleet = fleet
        self.dir = os.path.join(fleet.base, "slurm")
        self.conf = os.path.join(self.dir, "slurm.conf")
        self.munge_socket = os.path.join(self.dir, "munge", "socket")
        os.makedirs(os.path.join(self.dir, "munge"), mode=0o755)
        os.makedirs(os.path.join(self.dir, "state"), mode=0o755)
        # munged wants every directory above its socket searchable by all.
        os.chmod(fleet.base, 0o711)
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self._write_config()
        self._start_munged()
        self._start_slurmctld()
        for node in fleet.nodes:
            self._start_slurmd(node)
        self.wait_for_states({node.name: "idle" for node in fleet.nodes}, timeout=60)

    def _write_config(self):
        base = self.fleet.base
        nodes = "\n".join(
            f"NodeName={n.name} NodeAddr={n.address} CPUs={os.cpu_count()} Sockets=1 "
            f"CoresPerSocket={os.cpu_count()} ThreadsPerCore=1" for n in self.fleet.nodes)
        self.fleet._write(self.conf, SLURM_CONF.format(
            controller=CONTROLLER_HOST, address=self.fleet.controller_address,
            ctld_port=CTLD_PORT, slurmd_port=SLURMD_PORT, munge_socket=self.munge_socket,
            dir=self.dir, base=base, nodes=nodes))
        self.fleet._write(os.path.join(self.dir, "cgroup.conf"), CGROUP_CONF)
        self.fleet._write(os.path.join(self.dir, "reboot-program"),
                          REBOOT_PROGRAM.format(node_reboot=NODE_REBOOT, base=base), 0o755)
        key = os.path.join(self.dir, "munge", "munge.key")
        self.fleet._write(key, os.urandom(1024).hex(), 0o600)

    def _daemon(self, name, argv):
        log = open(os.path.join(self.dir, name + ".out"), "w")
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                env=self.env, start_new_session=True)
        log.close()
        return proc

    def _start_munged(self):
        munge = os.path.join(self.dir, "munge")
        self.munged = self._daemon("munged", [
            "ip", "netns", "exec", self.fleet.controller_ns, "munged", "--foreground",
            "--socket=" + self.munge_socket, "--key-file=" + os.path.join(munge, "munge.key"),
            "--pid-file=" + os.path.join(munge, "munged.pid"),
            "--seed-file=" + os.path.join(munge, "munged.seed"),
            "--log-file=" + os.path.join(munge, "munged.log")])
        self._wait_for("munged", self.munged, lambda: os.path.exists(self.munge_socket))

    def _start_slurmctld(self):
        # slurmctld runs only where the host name is SlurmctldHost's.
        self.slurmctld = self._daemon("slurmctld", [
            "ip", "netns", "exec", self.fleet.controller_ns, "unshare", "--uts", "--",
            "/bin/sh", "-c", 'hostname "$0" && exec "$@"', CONTROLLER_HOST,
            "slurmctld", "-D", "-f", self.conf])
        self._wait_for("slurmctld", self.slurmctld, lambda: self._answers())

    def _answers(self):
        return subprocess.run(self._in_controller("scontrol", "ping"), capture_output=True,
                              text=True, env=self.env, timeout=30).stdout.find("UP") >= 0

    def _start_slurmd(self, node):
        """slurmd in the namespaces of the node's sshd, where /usr/sbin is the node's own: it
        gets copies of slurmd and slurmstepd there. node-reboot starts it again from argv."""
        for program in ("slurmd", "slurmstepd"):
            target = os.path.join(node.host, "sbin", program)
            if not os.path.exists(target):
                subprocess.run(["cp", os.path.join(SBIN, program), target], check=True)
        os.makedirs(os.path.join(node.dir, "slurmd-spool"), mode=0o755, exist_ok=True)
        argv = ["/usr/sbin/slurmd", "-D", "-N", node.name, "-f", self.conf]
        self.fleet._write(os.path.join(node.dir, "slurmd.argv"), "\n".join(argv) + "\n")
        node.slurmd = self._daemon(node.name + "-slurmd", [
            "nsenter", "-t", str(node.sshd.pid), "-n", "-m", "-u", "--", *argv])

    def _wait_for(self, name, proc, ready, timeout=30):
        deadline = time.monotonic() + timeout
        while not ready():
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(self.dir, name + ".out")) as f:
                    raise SlurmError(f"{name} did not start: {f.read()}")
            time.sleep(0.2)

    def _in_controller(self, *argv):
        return ["ip", "netns", "exec", self.fleet.controller_ns, *argv]

    def run(self, *argv):
        """A Slurm client command in the controller namespace; its standard output."""
        done = subprocess.run(self._in_controller(*argv), capture_output=True, text=True,
                              env=self.env, timeout=60)
        if done.returncode != 0:
            raise SlurmError(f"{argv} ended with status {done.returncode}: {done.stderr}")
        return done.stdout

    def states(self):
        """node name -> its state as sinfo writes it in full (idle, draining, drained, ...)."""
        lines = self.run("sinfo", "--noheader", "--Node", "--format=%N %T").split()
        return dict(zip(lines[::2], lines[1::2]))

    def reason(self, node):
        """Why Slurm holds the node (its drain reason), or "none"."""
        return self.run("sinfo", "--noheader", "--Node", f"--nodes={node}", "--format=%E").strip()

    def wait_for_states(self, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            states = self.states()
            if all(states.get(name) == state for name, state in wanted.items()):
                return states
            if time.monotonic() > deadline:
                raise SlurmError(f"after {timeout} s the nodes are {states}, not {wanted}")
            time.sleep(0.5)

    def submit(self, node, *command):
        """A batch job pinned to NODE; its job ID."""
        out = self.run("sbatch", "--parsable", "-w", node.name, "--output=/dev/null",
                       "--chdir=/", "--wrap", " ".join(command))
        return out.strip().split(";")[0]

    def job(self, job_id):
        """The job's fields, as scontrol shows them."""
        return dict(re.findall(r"(\w+)=(\S*)", self.run("scontrol", "show", "job", "-o", job_id)))

    def wait_for_job(self, job_id, state, timeout=60):
        deadline = time.monotonic() + timeout
        while (job := self.job(job_id))["JobState"] != state:
            if time.monotonic() > deadline:
                raise SlurmError(f"job {job_id} is {job['JobState']} after {timeout} s, not {state}")
            time.sleep(0.5)
        return job

    def log(self):
        with open(os.path.join(self.dir, "slurmctld.log")) as f:
            return f.read()
