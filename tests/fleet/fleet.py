"""Test fleets: simulated hosts reached over SSH, each node a network namespace of its own.

A controller namespace holds a private bridge; every node is a network namespace joined to it by
a veth pair, with an address that exists only inside these namespaces, and runs its own sshd in
a mount namespace where its simulated host (PCI tree, bundle tool) and private /run (the lock),
/var/lib, /var/log and /root are bound. ansible-playbook runs in the controller namespace with
HOME, its temporary and output directories inside the fleet's directory.
"""
import hashlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import time

SOURCE_DIR = os.environ.get("ZOMEK_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "sim"))

import simhost  # noqa: E402
from slurm_cluster import NODE_REBOOT, SlurmCluster  # noqa: E402

ZOMEK = os.environ.get("ZOMEK_BIN", "")
ANSIBLE_DIR = os.path.join(SOURCE_DIR, "ansible")
SUBNET = "10.213.0"
SSHD = "/usr/sbin/sshd"

SSHD_CONFIG = """\
ListenAddress {address}:22
HostKey {node}/ssh_host_ed25519_key
PidFile {node}/sshd.pid
AuthorizedKeysFile {node}/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
UseDNS no
PrintMotd no
PrintLastLog no
MaxStartups 100
Subsystem sftp internal-sftp
"""

ANSIBLE_CFG = """\
[defaults]
host_key_checking = True
local_tmp = {base}/controller/tmp
# The local connection's own temporary files; the nodes get theirs from the inventory.
remote_tmp = {base}/controller/tmp
retry_files_enabled = False
forks = 10
timeout = 10
roles_path = {ansible_dir}/roles
interpreter_python = /usr/bin/python3
stdout_callback = default

[ssh_connection]
pipelining = True
ssh_args = -F /dev/null -o UserKnownHostsFile={base}/controller/known_hosts \
-o IdentitiesOnly=yes -o ControlMaster=auto -o ControlPersist=30s -o ServerAliveInterval=2
control_path_dir = {base}/controller/cp
"""

# The controller's scontrol: Slurm's own, with each call noted.
SCONTROL = """#!/usr/bin/python3
import json, os, sys
with open({calls!r}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
os.execv("/usr/bin/scontrol", ["scontrol"] + sys.argv[1:])
"""

# The node's shutdown and reboot, which the reboot module runs: a simulated reboot.
SHUTDOWN = """#!/bin/sh
exec {node_reboot} {node_dir}
"""


def sh(*argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs)


class Node:
    def __init__(self, fleet, index, functions):
        self.name = f"node{index}"
        self.address = f"{SUBNET}.{10 + index}"
        self.netns = f"{fleet.prefix}-{index}"
        self.dir = os.path.join(fleet.base, self.name)
        self.host = simhost.build_host(os.path.join(self.dir, "host"), functions)
        self.sshd = None
        self.slurmd = None
        for sub in ("run/sshd", "run/lock", "varlib", "log", "root"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o755, exist_ok=True)
        self.new_boot_id()
        for command in ("shutdown", "reboot"):
            Fleet._write(os.path.join(self.host, "sbin", command),
                         SHUTDOWN.format(node_reboot=NODE_REBOOT, node_dir=self.dir), 0o755)

    @property
    def boot_id_file(self):
        return os.path.join(self.dir, "boot_id")

    def new_boot_id(self):
        with open("/proc/sys/kernel/random/uuid") as source:
            Fleet._write(self.boot_id_file, source.read())

    def boot_id(self):
        with open(self.boot_id_file) as f:
            return f.read().strip()

    def reboots(self):
        """When each simulated reboot began (seconds since the epoch)."""
        try:
            with open(os.path.join(self.dir, "reboots")) as f:
                return [float(line) for line in f]
        except FileNotFoundError:
            return []

    @property
    def private_run(self):
        return os.path.join(self.dir, "run")

    @property
    def var_lib_zomek(self):
        return os.path.join(self.dir, "varlib", "zomek")

    def writes(self):
        return simhost.writes(self.host)

    def write_runs(self):
        return [r for r in simhost.runs(self.host) if r.step in ("-o", "-b")]

    def lock_file(self):
        directory = os.path.join(self.private_run, "zomek")
        os.makedirs(directory, mode=0o755, exist_ok=True)
        return os.path.join(directory, "zomek.lock")

    def binds(self):
        return ["--bind", self.private_run, "/run",
                "--bind", os.path.join(self.dir, "varlib"), "/var/lib",
                "--bind", os.path.join(self.dir, "log"), "/var/log",
                "--bind", os.path.join(self.dir, "root"), "/root",
                "--bind", self.boot_id_file, "/proc/sys/kernel/random/boot_id"]

    def stop_sshd(self):
        """The node goes away: its sshd and every connection it serves end."""
        pids = self.sessions() + [self.sshd.pid]
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        self.sshd.wait(timeout=10)

    def sessions(self):
        """Pids of every process below the sshd listener: the connections and their commands.
        A detached async job has left that tree and is not among them."""
        with open(os.path.join(self.dir, "sshd.pid")) as f:
            parents = [f.read().strip()]
        found = []
        while parents:
            out = subprocess.run(["pgrep", "-P", ",".join(parents)], capture_output=True,
                                 text=True).stdout
            parents = out.split()
            found += [int(p) for p in parents]
        return found


class Fleet:
    """Brings up nodes on a private bridge; `close` removes every trace, also after a failure."""

    def __init__(self, base, node_functions, slurm=False):
        self.base = base
        OPEN_FLEETS.append(self)
        self.prefix = f"zf{os.getpid()}"
        self.controller_ns = f"{self.prefix}-c"
        self.namespaces = []
        self.nodes = []
        self.controller = os.path.join(base, "controller")
        for sub in ("home", "tmp", "cp", "bin", "reports"):
            os.makedirs(os.path.join(self.controller, sub), exist_ok=True)
        self.key = os.path.join(self.controller, "id_ed25519")
        sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.key)
        self.scontrol_calls = os.path.join(self.controller, "scontrol.calls")
        self.slurm = None
        self._write(os.path.join(self.controller, "ansible.cfg"),
                    ANSIBLE_CFG.format(base=base, ansible_dir=ANSIBLE_DIR))
        try:
            self._add_netns(self.controller_ns)
            self._ip(self.controller_ns, "link", "add", "br0", "type", "bridge")
            self._ip(self.controller_ns, "addr", "add", f"{self.controller_address}/24",
                     "dev", "br0")
            self._ip(self.controller_ns, "link", "set", "br0", "up")
            for index, functions in enumerate(node_functions, start=1):
                self._add_node(Node(self, index, functions))
            self._wait_for_sshd()
            self._write_known_hosts()
            self.bundle, self.bundle_sha256 = self._make_bundle()
            self._write(os.path.join(self.controller, "bin", "scontrol"),
                        SCONTROL.format(calls=self.scontrol_calls), 0o755)
            if slurm:
                self.slurm = SlurmCluster(self)
        except BaseException:
            self.close()
            raise

    controller_address = f"{SUBNET}.1"

    @staticmethod
    def _write(path, text, mode=0o644):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    @staticmethod
    def _ip(netns, *args):
        sh("ip", "-n", netns, *args)

    def _add_netns(self, name):
        sh("ip", "netns", "add", name)
        self.namespaces.append(name)
        self._ip(name, "link", "set", "lo", "up")

    def _add_node(self, node):
        self.nodes.append(node)
        self._add_netns(node.netns)
        port = f"p{len(self.nodes)}"
        self._ip(self.controller_ns, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                 "netns", node.netns)
        self._ip(self.controller_ns, "link", "set", port, "master", "br0", "up")
        self._ip(node.netns, "addr", "add", f"{node.address}/24", "dev", "eth0")
        self._ip(node.netns, "link", "set", "eth0", "up")
        sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
           os.path.join(node.dir, "ssh_host_ed25519_key"))
        shutil.copy(self.key + ".pub", os.path.join(node.dir, "authorized_keys"))
        config = os.path.join(node.dir, "sshd_config")
        self._write(config, SSHD_CONFIG.format(address=node.address, node=node.dir))
        # The host's sbin is bound over /usr/sbin inside, so sshd is started from a copy there.
        shutil.copy(SSHD, os.path.join(node.host, "sbin", "sshd"))
        log = open(os.path.join(node.dir, "sshd.log"), "w")
        node.sshd = subprocess.Popen(
            ["ip", "netns", "exec", node.netns, "unshare", "--uts", "--", "/bin/sh", "-c",
             'hostname "$0" && exec "$@"', node.name, simhost.RUNNER, node.host, *node.binds(), "--", SSHD, "-D", "-e", "-f", config],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        log.close()

    def _wait_for_sshd(self, timeout=10):
        deadline = time.monotonic() + timeout
        for node in self.nodes:
            pid_file = os.path.join(node.dir, "sshd.pid")
            while not os.path.exists(pid_file):
                if node.sshd.poll() is not None or time.monotonic() > deadline:
                    with open(os.path.join(node.dir, "sshd.log")) as f:
                        raise RuntimeError(f"sshd of {node.name} did not start: {f.read()}")
                time.sleep(0.05)

    def _write_known_hosts(self):
        lines = []
        for node in self.nodes:
            with open(os.path.join(node.dir, "ssh_host_ed25519_key.pub")) as f:
                kind, key = f.read().split()[:2]
            lines.append(f"{node.address} {kind} {key}\n")
        self._write(os.path.join(self.controller, "known_hosts"), "".join(lines))

    def _make_bundle(self):
        """The simulated bundle of the first node, as the tarball the playbooks ship."""
        path = os.path.join(self.controller, "bundle.tar.gz")
        with tarfile.open(path, "w:gz") as tar:
            tar.add(os.path.join(self.nodes[0].host, "work", "nic_fw"), arcname="nic_fw")
        with open(path, "rb") as f:
            return path, hashlib.sha256(f.read()).hexdigest()

    def inventory(self, unreachable=()):
        """An inventory of the nodes; names in `unreachable` get an address nobody answers."""
        lines = ["[fleet]"]
        for node in self.nodes:
            address = f"{SUBNET}.250" if node.name in unreachable else node.address
            lines.append(f"{node.name} ansible_host={address}")
        lines += ["", "[fleet:vars]", "ansible_user=root",
                  f"ansible_ssh_private_key_file={self.key}",
                  "ansible_remote_tmp=/tmp/ansible-remote",
                  "ansible_async_dir=/tmp/ansible-async", ""]
        path = os.path.join(self.controller, "inventory.ini")
        self._write(path, "\n".join(lines))
        return path

    def start_playbook(self, name, check=False, unreachable=(), args=(), **extra_vars):
        """Starts ansible/NAME.yml against the fleet in the controller namespace, with ARGS
        added to its command line; a variable given as None is left out."""
        variables = {"zomek_bundle": self.bundle, "zomek_bundle_sha256": self.bundle_sha256,
                     "zomek_binary": ZOMEK, "zomek_report_dir": self.report_dir,
                     "zomek_poll_interval": 1, "zomek_lock_retry_delay": 1}
        variables.update(extra_vars)
        variables = {key: value for key, value in variables.items() if value is not None}
        vars_file = os.path.join(self.controller, "vars.json")
        self._write(vars_file, json.dumps(variables))
        env = {"PATH": os.path.join(self.controller, "bin") + ":" + os.environ["PATH"],
               "HOME": os.path.join(self.controller, "home"),
               "ANSIBLE_CONFIG": os.path.join(self.controller, "ansible.cfg"),
               "ANSIBLE_NOCOLOR": "1", "LC_ALL": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}
        # Without a cluster, Slurm's commands find no configuration and fail.
        env["SLURM_CONF"] = (self.slurm.conf if self.slurm is not None
                             else os.path.join(self.controller, "no-slurm.conf"))
        argv = ["ip", "netns", "exec", self.controller_ns, "ansible-playbook",
                "-i", self.inventory(unreachable), os.path.join(ANSIBLE_DIR, name + ".yml"),
                "-e", "@" + vars_file] + (["--check"] if check else []) + list(args)
        return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, cwd=self.controller)

    def playbook(self, name, timeout=300, **options):
        """Runs ansible/NAME.yml to its end; returns (status, output)."""
        proc = self.start_playbook(name, **options)
        try:
            output, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            output, _ = proc.communicate()
            raise AssertionError(f"{name} did not end within {timeout} s:\n{output}")
        return proc.returncode, output

    @property
    def report_dir(self):
        return os.path.join(self.controller, "reports")

    def scontrol_calls_made(self):
        """The scontrol calls of the playbooks that ask Slurm for something (not `show`)."""
        if not os.path.exists(self.scontrol_calls):
            return []
        with open(self.scontrol_calls) as f:
            return [call for call in map(json.loads, f) if call[:1] != ["show"]]

    def bundle_with(self, name, *members):
        """A tarball of the simulated bundle with MEMBERS ((TarInfo, bytes or None), ...) added
        and every member's TarInfo passed through; returns (path, sha256)."""
        path = os.path.join(self.controller, name + ".tar.gz")
        with tarfile.open(path, "w:gz") as tar:
            tar.add(os.path.join(self.nodes[0].host, "work", "nic_fw"), arcname="nic_fw")
            for info, data in members:
                tar.addfile(info, None if data is None else io.BytesIO(data))
        with open(path, "rb") as f:
            return path, hashlib.sha256(f.read()).hexdigest()

    def set_host_vars(self, node, **variables):
        """Variables of one node, in host_vars/ beside the inventory."""
        directory = os.path.join(self.controller, "host_vars")
        os.makedirs(directory, exist_ok=True)
        self._write(os.path.join(directory, node.name + ".json"), json.dumps(variables))

    def close(self):
        """Ends every process inside the fleet's namespaces, removes them and the directory."""
        for name in reversed(self.namespaces):
            remove_namespace(name)
        self.namespaces = []
        daemons = [node.sshd for node in self.nodes] + [node.slurmd for node in self.nodes]
        if self.slurm is not None:
            daemons += [self.slurm.munged, self.slurm.slurmctld]
        for daemon in daemons:
            if daemon is not None:
                daemon.wait(timeout=10)
        shutil.rmtree(self.base, ignore_errors=True)
        if self in OPEN_FLEETS:
            OPEN_FLEETS.remove(self)


OPEN_FLEETS = []


def close_all():
    for open_fleet in list(OPEN_FLEETS):
        open_fleet.close()


def remove_namespace(name):
    out = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True).stdout
    for pid in out.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
    subprocess.run(["ip", "netns", "del", name], capture_output=True)


def remove_stale_namespaces():
    """Namespaces of an earlier test run that was killed outright (its process is gone)."""
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for name in re.findall(r"^(zf(\d+)-\w+)", out, re.M):
        if not os.path.exists(f"/proc/{name[1]}"):
            remove_namespace(name[0])
